// The conversions one unit or byte at a time, without the fast paths: the
// oracle that tests and the fuzz target hold the fast writers against.
#pragma once

#include <string>
#include <string_view>

namespace kel::records {

std::string utf16_to_utf8_reference(std::u16string_view src);
std::u16string utf8_to_utf16_reference(std::string_view src);

} // namespace kel::records
