// Reading a reply body chunk by chunk, as the exchange receives it: the
// marker "KelLicInfoData" and the "=" after it must lie in the text of the
// first chunk (up to its first zero byte); the value then runs on through
// the following chunks. Stateless functions; safe on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class lic_info_coll;

namespace kel::transport {

/// Size of one read.
inline constexpr std::size_t reply_chunk_size = 4096;
/// Most reply bytes read and kept; a longer body is read only this far.
inline constexpr std::size_t reply_text_limit = std::size_t{16} << 20;

/// Reads up to `size` bytes into `buffer`: the count read (0 at the end),
/// or nothing when the read failed.
using chunk_reader = std::function<std::optional<std::size_t>(char* buffer, std::size_t size)>;

/// The reply text from the marker on, or nothing when the first chunk holds
/// no marker with an "=" after it. A failed read writes "InternetReadFile
/// failed" on standard error and raises the transport error for it.
std::optional<std::string> read_reply_text(const chunk_reader& read);

/// Reads the reply and decodes and parses its value into `reply`. False
/// (nothing written, no message) when there is no value or it holds
/// characters outside its alphabet; record errors raised while decoding or
/// parsing propagate, as does a failed read.
bool read_reply_record(const chunk_reader& read, lic_info_coll& reply);

} // namespace kel::transport
