// Integer parsing shared by the token reader and the date parser.
#pragma once

#include <cstddef>
#include <string_view>

namespace kel::records {

/// Converts `text` the way "%d" does: leading white space skipped, optional
/// sign, digits up to the first non-digit. False when no digit follows;
/// values beyond the 32-bit range are clamped.
bool parse_c_int(std::string_view text, int& value) noexcept;

/// parse_c_int that also says where the number ends: the count of bytes
/// read (blanks, sign and digits), 0 when no digit follows.
std::size_t scan_c_int(std::string_view text, int& value) noexcept;

} // namespace kel::records
