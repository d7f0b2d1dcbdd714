// Host name pieces on narrow text. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kel::platform {

/// The text before the first '.', or all of it; nothing for empty text.
inline std::optional<std::string> first_label(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    return std::string(text.substr(0, text.find('.')));
}

/// The text after the first '.', or empty text; nothing for empty text.
inline std::optional<std::string> domain_part(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const std::size_t dot = text.find('.');
    return dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));
}

/// An ASCII letter, whatever the C locale says.
inline bool is_ascii_letter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace kel::platform
