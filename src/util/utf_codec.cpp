/*
 * Converts text between UTF-8, UTF-16 and UTF-32 in two passes. A length function walks the input
 * with the same decoder as its write partner and sums the widths, so the caller can size the
 * buffer exactly before the write function fills it. Decoders return one code point per call and
 * advance the input pointer. Encoders write one code point and return how many units they used,
 * and the write loops add that to their output pointer. Width and encode functions both turn a
 * non-scalar into U+FFFD first, so they always agree.
 */
#include "util/utf_codec.h"

namespace kel::utf {

namespace {

// Accepts values up to U+10FFFF outside the surrogate block D800–DFFF; for example, 0xD800 and
// 0x110000 both fail.
bool is_scalar(char32_t c) noexcept
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

bool in(unsigned char b, unsigned char lo, unsigned char hi) noexcept
{
    return b >= lo && b <= hi;
}

} // namespace

// Well-formed sequences after the Unicode table of UTF-8 byte ranges; the
// second byte's range depends on the lead so that overlong forms, surrogates
// and values above U+10FFFF are refused without decoding them first.
char32_t decode_utf8(const unsigned char*& p, const unsigned char* end) noexcept
{
    const unsigned char b0 = *p++;
    if (b0 < 0x80)
        return b0;
    // trail counts the continuation bytes still to read. lo and hi bound only the next byte, and
    // start at the general continuation range 80–BF.
    int trail = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t c = 0;
    // Leads C0 and C1 could only give overlong two-byte forms, so the two-byte range starts at C2.
    if (in(b0, 0xC2, 0xDF)) {
        trail = 1;
        c = b0 & 0x1F;
    } else if (in(b0, 0xE0, 0xEF)) {
        trail = 2;
        c = b0 & 0x0F;
        // After E0 the second byte must be at least A0, which refuses overlong forms. After ED it
        // must be at most 9F, which refuses surrogates.
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (in(b0, 0xF0, 0xF4)) {
        trail = 3;
        c = b0 & 0x07;
        // After F0 the second byte must be at least 90, and after F4 at most 8F, which keeps
        // results at or below U+10FFFF.
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // A stray continuation byte or a lead of C0, C1 or F5–FF gives one U+FFFD and consumes
        // only that byte.
        return replacement;
    }
    for (int i = 0; i < trail; ++i) {
        // The offending byte is left unread, so the next call starts on it. For example, E0 80
        // gives U+FFFD for E0, then U+FFFD again for 80.
        if (p == end || !in(*p, lo, hi))
            return replacement; // maximal subpart consumed
        // Example: E2 82 AC gives c = 0x02, then 0x82, then 0x20AC.
        c = (c << 6) | (*p++ & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return c;
}

std::size_t encode_utf16(char32_t c, char16_t* out) noexcept
{
    if (!is_scalar(c))
        c = replacement;
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    // Example: U+1F600 leaves 0xF600, which gives D800+0x3D = D83D and DC00+0x200 = DE00.
    c -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

std::size_t utf8_width(char32_t c) noexcept
{
    if (!is_scalar(c))
        c = replacement;
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

std::size_t encode_utf8(char32_t c, char* out) noexcept
{
    if (!is_scalar(c))
        c = replacement;
    auto put = [&](std::size_t i, char32_t v) { out[i] = static_cast<char>(static_cast<unsigned char>(v)); };
    if (c < 0x80) {
        put(0, c);
        return 1;
    }
    if (c < 0x800) {
        put(0, 0xC0 | (c >> 6));
        put(1, 0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        put(0, 0xE0 | (c >> 12));
        put(1, 0x80 | ((c >> 6) & 0x3F));
        put(2, 0x80 | (c & 0x3F));
        return 3;
    }
    put(0, 0xF0 | (c >> 18));
    put(1, 0x80 | ((c >> 12) & 0x3F));
    put(2, 0x80 | ((c >> 6) & 0x3F));
    put(3, 0x80 | (c & 0x3F));
    return 4;
}

std::size_t utf8_to_utf16_length(const char* s, std::size_t n) noexcept
{
    auto p = reinterpret_cast<const unsigned char*>(s);
    const auto end = p + n;
    std::size_t units = 0;
    // Each decode moves p by at least one byte, so the loop ends. The sum matches what
    // utf8_to_utf16_write emits for the same bytes.
    while (p < end)
        units += utf16_width(decode_utf8(p, end));
    return units;
}

void utf8_to_utf16_write(const char* s, std::size_t n, char16_t* out) noexcept
{
    auto p = reinterpret_cast<const unsigned char*>(s);
    const auto end = p + n;
    while (p < end)
        out += encode_utf16(decode_utf8(p, end), out);
}

std::size_t utf16_to_utf8_length(const char16_t* s, std::size_t n) noexcept
{
    const char16_t* end = s + n;
    std::size_t bytes = 0;
    while (s < end)
        bytes += utf8_width(decode_utf16(s, end));
    return bytes;
}

void utf16_to_utf8_write(const char16_t* s, std::size_t n, char* out) noexcept
{
    const char16_t* end = s + n;
    while (s < end)
        out += encode_utf8(decode_utf16(s, end), out);
}

std::size_t utf32_to_utf16_length(const wchar_t* s, std::size_t n) noexcept
{
    std::size_t units = 0;
    // Each wchar_t is taken as one code point with no surrogate pairing. Out-of-range values count
    // as one unit, which matches encode_utf16's replacement.
    for (std::size_t i = 0; i < n; ++i)
        units += utf16_width(static_cast<char32_t>(s[i]));
    return units;
}

void utf32_to_utf16_write(const wchar_t* s, std::size_t n, char16_t* out) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out += encode_utf16(static_cast<char32_t>(s[i]), out);
}

} // namespace kel::utf
