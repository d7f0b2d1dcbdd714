// Splitting a URL into the parts the exchange uses. Stateless; safe on any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel::inet {

/// Longest URL part accepted; a longer part makes the URL bad.
inline constexpr std::size_t max_url_part = 255;

struct url_parts {
    std::string scheme; ///< lower case
    std::string host;
    std::optional<std::uint16_t> port; ///< only when written in the URL
    std::string path;                  ///< starts with "/"
    std::string query;                 ///< "?..." or empty
};

/// The parts of an absolute URL with any scheme, or nothing when it cannot
/// be split, names no host, or one of its parts (user name and password
/// included) is longer than max_url_part. The path is taken as written.
std::optional<url_parts> split_url(std::string_view url);

} // namespace kel::inet
