// The bodies of the registration exchange, as client and server write and
// read them. A request body is the request record serialized in version 1
// with its version line and encoded in version 3; a reply body is
// "KelLicInfoData=<encoded reply record>\n", possibly with text around it.
// Stateless functions: safe to call from any thread.
#pragma once

#include "transport/reply_marker.h"

#include <optional>
#include <string>
#include <string_view>

class lic_info_coll;

namespace kel::transport {

/// Result codes the registration server puts in a reply's RESULT fields:
/// batch-level 30 when the request could not be read, otherwise one per
/// returned record.
enum server_result : int {
    result_registered = 0,
    result_corrupt_data = 30,
    result_signing_failed = 31,
    result_license_file_failed = 32,
    result_store_failed = 33,
    result_store_read_failed = 34,
    result_unknown_alki = 35,
    result_version_not_offered = 36,
};

/// The request body of `request`. Record errors raised while serializing
/// propagate.
std::string encode_request_body(const lic_info_coll& request);

/// Reads the reply record out of `body`: the value after the first "=" that
/// follows the marker, up to the first blank or line end. Returns false and
/// leaves `reply` untouched when there is no marker, no "=" after it, or the
/// value holds characters outside its alphabet; record errors raised while
/// decoding or parsing propagate.
bool decode_reply_body(std::string_view body, lic_info_coll& reply);

/// The request record of a request body, or std::nullopt when the body is
/// not one (unknown or unreadable version, foreign characters, a text that
/// does not parse). Never throws a record error and writes nothing.
std::optional<lic_info_coll> decode_request_body(std::string_view body);

/// The reply body of `reply`: the marker, "=", the encoded record and a line
/// end.
std::string encode_reply_body(const lic_info_coll& reply);

} // namespace kel::transport
