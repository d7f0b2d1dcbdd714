// The general conversion loops, one unit or byte at a time, with the record
// model's lenient rules; the sinks either count or store. The fast writers of
// lic_utf.cpp hand them the rare forms and the tails, and the tests' reference
// converter is these loops alone. Stateless; safe from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kel::records::utf_general {

// Counts bytes or units; the writing sink stores them as well.
struct counting_sink8 {
    std::size_t n = 0;
    void put(unsigned char) noexcept { ++n; }
    void put_ascii4(std::uint64_t) noexcept { n += 4; }
};

struct writing_sink8 {
    char* out;
    std::size_t n = 0;
    void put(unsigned char b) noexcept { out[n++] = static_cast<char>(b); }
    void put_ascii4(std::uint64_t w) noexcept
    {
        // Four little-endian 16-bit ASCII units to four bytes.
        out[n] = static_cast<char>(w);
        out[n + 1] = static_cast<char>(w >> 16);
        out[n + 2] = static_cast<char>(w >> 32);
        out[n + 3] = static_cast<char>(w >> 48);
        n += 4;
    }
};

template <typename Sink>
inline void encode_utf8(Sink& sink, std::uint32_t c) noexcept
{
    int trailing;
    unsigned char lead;
    if (c < 0x80) {
        sink.put(static_cast<unsigned char>(c));
        return;
    }
    if (c < 0x800) {
        trailing = 1;
        lead = 0xC0;
    } else if (c < 0x10000) {
        trailing = 2;
        lead = 0xE0;
    } else if (c < 0x200000) {
        trailing = 3;
        lead = 0xF0;
    } else if (c < 0x4000000) {
        trailing = 4;
        lead = 0xF8;
    } else if (c < 0x80000000U) {
        trailing = 5;
        lead = 0xFC;
    } else {
        return; // no form for larger values
    }
    sink.put(static_cast<unsigned char>(lead | (c >> (6 * trailing))));
    for (int k = trailing - 1; k >= 0; --k) {
        sink.put(static_cast<unsigned char>(0x80 | ((c >> (6 * k)) & 0x3F)));
    }
}

template <typename Sink>
void convert_16_to_8(const char16_t* s, std::size_t n, Sink& sink) noexcept
{
    constexpr std::uint64_t non_ascii4 = 0xFF80FF80FF80FF80ULL;
    std::size_t i = 0;
    while (i < n) {
        while (i + 4 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, sizeof w);
            if ((w & non_ascii4) != 0) {
                break;
            }
            if constexpr (std::endian::native == std::endian::little) {
                sink.put_ascii4(w);
            } else {
                for (int k = 0; k < 4; ++k) {
                    sink.put(static_cast<unsigned char>(s[i + k]));
                }
            }
            i += 4;
        }
        if (i >= n) {
            break;
        }
        const std::uint32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const std::uint32_t v = s[i + 1];
            if (v >= 0xDC00 && v <= 0xDFFF) {
                encode_utf8(sink, 0x10000 + (((u & 0x3FF) << 10) | (v & 0x3FF)));
            } else {
                // Not a pair: both pass through unchanged, the second one
                // without being looked at as a lead of its own.
                encode_utf8(sink, u);
                encode_utf8(sink, v);
            }
            i += 2;
        } else {
            encode_utf8(sink, u);
            ++i;
        }
    }
}

struct counting_sink16 {
    std::size_t n = 0;
    void put(char16_t) noexcept { ++n; }
    void put_ascii8(const unsigned char*) noexcept { n += 8; }
};

struct writing_sink16 {
    char16_t* out;
    std::size_t n = 0;
    void put(char16_t u) noexcept { out[n++] = u; }
    void put_ascii8(const unsigned char* p) noexcept
    {
        for (int k = 0; k < 8; ++k) {
            out[n + k] = p[k];
        }
        n += 8;
    }
};

template <typename Sink>
void convert_8_to_16(const unsigned char* s, std::size_t n, Sink& sink) noexcept
{
    constexpr std::uint64_t non_ascii8 = 0x8080808080808080ULL;
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, sizeof w);
            if ((w & non_ascii8) != 0) {
                break;
            }
            sink.put_ascii8(s + i);
            i += 8;
        }
        if (i >= n) {
            break;
        }
        const unsigned char b = s[i];
        if (b < 0xC0) {
            // ASCII, and a stray continuation byte standing for itself.
            sink.put(b);
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t c;
        if (b >= 0xFC) {
            length = 6;
            c = b & 0x01U;
        } else if (b >= 0xF8) {
            length = 5;
            c = b & 0x03U;
        } else if (b >= 0xF0) {
            length = 4;
            c = b & 0x07U;
        } else if (b >= 0xE0) {
            length = 3;
            c = b & 0x0FU;
        } else {
            length = 2;
            c = b & 0x1FU;
        }
        // A sequence cut short by the count is decoded from the bytes present.
        if (length > n - i) {
            length = n - i;
        }
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (s[i + k] & 0x3FU);
        }
        i += length;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            sink.put(static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10)));
            sink.put(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        } else {
            sink.put(static_cast<char16_t>(c & 0xFFFF));
        }
    }
}

} // namespace kel::records::utf_general
