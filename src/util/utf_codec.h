// Strict conversions between UTF-8, UTF-16 and UTF-32 for KELUString.
//
// Unlike the lenient record-model conversion, these never pass malformed
// input through: an ill-formed UTF-8 sequence (overlong, surrogate, above
// U+10FFFF, truncated) or an unpaired surrogate becomes one U+FFFD per
// maximal ill-formed subpart. Every function is pure and thread-safe; a
// measuring call and a writing call over the same input agree on the size,
// so callers allocate exactly once.
#pragma once

#include <cstddef>

namespace kel::utf {

inline constexpr char32_t replacement = 0xFFFD;

/// Decodes one code point from [p, end) (p < end), advancing p by at least
/// one byte.
char32_t decode_utf8(const unsigned char*& p, const unsigned char* end) noexcept;

/// Decodes one code point from [p, end) (p < end), advancing p by one or two
/// units; an unpaired surrogate gives U+FFFD.
inline char32_t decode_utf16(const char16_t*& p, const char16_t* end) noexcept
{
    char16_t u = *p++;
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    if (u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
        char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (*p - 0xDC00);
        ++p;
        return c;
    }
    return replacement;
}

/// Units that `c` takes in UTF-16 (invalid code points count as U+FFFD).
inline std::size_t utf16_width(char32_t c) noexcept
{
    return (c >= 0x10000 && c <= 0x10FFFF) ? 2 : 1;
}

/// Writes `c` as UTF-16 at out; returns the units written (1 or 2).
std::size_t encode_utf16(char32_t c, char16_t* out) noexcept;

/// Bytes that `c` takes in UTF-8 (invalid code points count as U+FFFD).
std::size_t utf8_width(char32_t c) noexcept;

/// Writes `c` as UTF-8 at out; returns the bytes written (1 to 4).
std::size_t encode_utf8(char32_t c, char* out) noexcept;

/// UTF-16 units needed for `n` bytes of UTF-8 (no terminator).
std::size_t utf8_to_utf16_length(const char* s, std::size_t n) noexcept;
/// Converts `n` bytes of UTF-8; `out` holds utf8_to_utf16_length units.
void utf8_to_utf16_write(const char* s, std::size_t n, char16_t* out) noexcept;

/// UTF-8 bytes needed for `n` units of UTF-16 (no terminator).
std::size_t utf16_to_utf8_length(const char16_t* s, std::size_t n) noexcept;
/// Converts `n` units of UTF-16; `out` holds utf16_to_utf8_length bytes.
void utf16_to_utf8_write(const char16_t* s, std::size_t n, char* out) noexcept;

/// UTF-16 units needed for `n` UTF-32 characters.
std::size_t utf32_to_utf16_length(const wchar_t* s, std::size_t n) noexcept;
void utf32_to_utf16_write(const wchar_t* s, std::size_t n, char16_t* out) noexcept;

} // namespace kel::utf
