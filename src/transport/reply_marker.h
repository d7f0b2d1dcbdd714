// The name under which a reply body carries its encoded reply record:
// "KelLicInfoData=<encoded>". Written by the server, looked for by readers.
#pragma once

#include <string_view>

namespace kel::transport {

inline constexpr std::string_view reply_field_name = "KelLicInfoData";

} // namespace kel::transport
