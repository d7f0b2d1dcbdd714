// What the store client and `kel-lic store serve` say to each other over the
// remote shell's standard input and output. Each message is one record in the
// serialized text form (version 1 with its version line), framed as its byte
// length in decimal, a line feed and the text, so that a record may hold line
// feeds. The first exchange is a "hello" carrying the protocol version.
// Stateless functions and a reader object used by one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kellicextreg/lic_info_coll.h"

namespace kel::host::store_protocol {

/// The version this build speaks; a node answering another is refused.
inline constexpr int version = 1;
/// Largest request the server takes and largest reply the client takes.
inline constexpr std::size_t max_request_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_reply_bytes = std::size_t{32} << 20;

// Field names of requests and replies.
inline constexpr const char* field_op = "Op";
inline constexpr const char* field_protocol = "Protocol";
inline constexpr const char* field_index = "Index";
inline constexpr const char* field_record = "Record";
inline constexpr const char* field_result = "Result";
inline constexpr const char* field_records = "Records";
inline constexpr const char* field_company = "Company";
inline constexpr const char* field_error = "Error";
inline constexpr const char* field_lic_error = "LicError";

// Operation names.
inline constexpr const char* op_hello = "hello";
inline constexpr const char* op_get = "get";
inline constexpr const char* op_get_all = "get_all";
inline constexpr const char* op_set = "set";
inline constexpr const char* op_add = "add";
inline constexpr const char* op_erase = "erase";
inline constexpr const char* op_company = "company";

/// The framed message of `record`. Raises record error 30 for a member name
/// with a space (records go through to_wire first).
std::string encode(const lic_info_coll& record);
/// The record of a message text; nothing when it does not parse.
std::optional<lic_info_coll> decode(std::string_view text);

/// A stored record in the form that travels: only the types a store keeps
/// (Logical, Integer, String, WideString), member names with ' ' and '%'
/// escaped as %20 and %25 (a store value name may hold a blank, the text
/// form's name may not).
lic_info_coll to_wire(const lic_info_coll& record);
/// The stored record of a travelled one; nothing when a name has a broken
/// escape or a member has a type a store does not keep.
std::optional<lic_info_coll> from_wire(const lic_info_coll& record);

/// Splits framed messages out of a byte stream fed piecewise.
class frame_reader {
public:
    explicit frame_reader(std::size_t limit) : limit_(limit) {}
    enum class status { incomplete, message, bad };

    void feed(std::string_view bytes) { buffer_.append(bytes); }
    /// The next whole message; `bad` for a length line that is not a
    /// number, or a length over the limit (the stream cannot be followed
    /// after that).
    status next(std::string& message);
    /// Bytes received and not yet handed out.
    std::size_t pending() const noexcept { return buffer_.size() - consumed_; }

private:
    std::size_t limit_;
    std::string buffer_;
    std::size_t consumed_ = 0;
};

} // namespace kel::host::store_protocol
