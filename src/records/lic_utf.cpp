// UTF-16 <-> UTF-8 with the record model's lenient rules (see lic_utf.h).
// Each direction has one general loop, which measures, writes the rare forms
// and the last few units or bytes, and a fast writer for the bulk that keeps
// the same rules; tests and the fuzz target hold the two against each other.
#include "kellicextreg/lic_utf.h"
#include "records/utf_general_loops.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using namespace kel::records::utf_general;

// Fast writers. Both keep the exact rules of the general loops and hand the
// rare forms and the last few units or bytes to them.

// Long runs of ASCII go sixteen bytes at a time.
#if defined(__SSE2__)

// How many of the next sixteen bytes, from the start, are ASCII.
inline std::size_t ascii_prefix16(const unsigned char* s) noexcept
{
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
    return static_cast<std::size_t>(std::countr_zero(mask | 0x10000U));
}

inline void widen_bytes8(const unsigned char* s, char16_t* out) noexcept
{
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
}
#else

inline std::size_t ascii_prefix16(const unsigned char* s) noexcept
{
    std::size_t k = 0;
    while (k < 16 && s[k] < 0x80) {
        ++k;
    }
    return k;
}

inline void widen_bytes8(const unsigned char* s, char16_t* out) noexcept
{
    for (int k = 0; k < 8; ++k) {
        out[k] = s[k];
    }
}
#endif

// The UTF-8 form of every unit, as a little-endian word of up to three
// bytes with the byte count in the top byte (surrogates are never looked up).
// Mixed scripts make the class of the next character unpredictable; a table
// lookup has no branch to mispredict.
struct bmp_utf8_words {
    std::uint32_t word[0x10000];
    bmp_utf8_words() noexcept
    {
        for (std::uint32_t u = 0; u < 0x10000; ++u) {
            if (u < 0x80) {
                word[u] = u | (1U << 24);
            } else if (u < 0x800) {
                word[u] = (0xC0 | (u >> 6)) | ((0x80 | (u & 0x3F)) << 8) | (2U << 24);
            } else {
                word[u] =
                    (0xE0 | (u >> 12)) | ((0x80 | ((u >> 6) & 0x3F)) << 8) | ((0x80 | (u & 0x3F)) << 16) | (3U << 24);
            }
        }
    }
};

static_assert(std::endian::native == std::endian::little,
              "the writers store the table words byte by byte as little-endian words");

// Static storage rather than the heap: the writers are noexcept.
const std::uint32_t* bmp_utf8_table() noexcept
{
    static const bmp_utf8_words table;
    return table.word;
}

// Real text comes in runs of one script, so a plain chain of tests on the
// character class predicts well; runs of ASCII go eight or sixteen at a time.
std::size_t write_16_to_8(const char16_t* s, std::size_t n, char* out) noexcept
{
    const std::uint32_t* const table = bmp_utf8_table();
    std::size_t i = 0;
    std::size_t o = 0;
    while (n - i >= 8) {
        const std::uint32_t u = s[i];
        if ((u & 0xF800) != 0xD800) {
            // Four bytes of room: each of the eight units left yields one at
            // least; the byte after a shorter form is overwritten later.
            const std::uint32_t w = table[u];
            std::memcpy(out + o, &w, 4);
            o += w >> 24;
            ++i;
        } else if (const std::uint32_t v = s[i + 1]; u <= 0xDBFF && (v & 0xFC00) == 0xDC00) {
            const std::uint32_t c = 0x10000 + (((u & 0x3FF) << 10) | (v & 0x3FF));
            out[o] = static_cast<char>(0xF0 | (c >> 18));
            out[o + 1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[o + 2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o + 3] = static_cast<char>(0x80 | (c & 0x3F));
            o += 4;
            i += 2;
        } else {
            // Unpaired surrogates by the general rule; the next unit exists
            // since eight are left.
            std::size_t units = 1;
            if (u <= 0xDBFF) {
                units = 2;
            }
            writing_sink8 sink{out + o};
            convert_16_to_8(s + i, units, sink);
            o += sink.n;
            i += units;
        }
    }
    writing_sink8 tail{out + o};
    convert_16_to_8(s + i, n - i, tail);
    return o + tail.n;
}

// The terminated form in one pass: the end is found while converting. A
// four-byte store is safe when two more non-zero units follow, since each
// yields at least one byte of the room the caller measured.
std::size_t write_16z_to_8(const char16_t* s, char* out) noexcept
{
    const std::uint32_t* const table = bmp_utf8_table();
    std::size_t i = 0;
    std::size_t o = 0;
    for (;;) {
        const std::uint32_t u = s[i];
        if (u == 0) {
            return o;
        }
        if ((u & 0xF800) != 0xD800) {
            const std::uint32_t w = table[u];
            const std::size_t bytes = w >> 24;
            if (s[i + 1] != 0 && s[i + 2] != 0) {
                std::memcpy(out + o, &w, 4);
            } else {
                std::memcpy(out + o, &w, bytes);
            }
            o += bytes;
            ++i;
            continue;
        }
        // Surrogates by the general rule: a high one takes the next unit
        // with it unless that is the terminator.
        const std::size_t units = (u <= 0xDBFF && s[i + 1] != 0) ? 2 : 1;
        writing_sink8 sink{out + o};
        convert_16_to_8(s + i, units, sink);
        o += sink.n;
        i += units;
    }
}

std::size_t write_8_to_16(const unsigned char* s, std::size_t n, char16_t* out) noexcept
{
    std::size_t i = 0;
    std::size_t o = 0;
    // With sixteen bytes left no sequence is cut by the count.
    while (n - i >= 16) {
        const std::uint32_t b = s[i];
        if (b < 0x80) {
            // A run of k ASCII bytes needs exactly k units of room, so only
            // whole groups of eight are widened at once.
            const std::size_t k = ascii_prefix16(s + i);
            if (k >= 8) {
                widen_bytes8(s + i, out + o);
                if (k == 16) {
                    widen_bytes8(s + i + 8, out + o + 8);
                }
                i += k & 0x18;
                o += k & 0x18;
            } else {
                for (std::size_t j = 0; j < k; ++j) {
                    out[o + j] = static_cast<char16_t>(s[i + j]);
                }
                i += k;
                o += k;
            }
        } else if (b < 0xC0) {
            // ASCII, and a stray continuation byte standing for itself.
            out[o++] = static_cast<char16_t>(b);
            ++i;
        } else if (b < 0xE0) {
            out[o++] = static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3FU));
            i += 2;
        } else if (b < 0xF0) {
            out[o++] = static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3FU) << 6) | (s[i + 2] & 0x3FU));
            i += 3;
        } else if (b < 0xF8) {
            const std::uint32_t c =
                ((b & 0x07) << 18) | ((s[i + 1] & 0x3FU) << 12) | ((s[i + 2] & 0x3FU) << 6) | (s[i + 3] & 0x3FU);
            if (c >= 0x10000 && c <= 0x10FFFF) {
                out[o] = static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10));
                out[o + 1] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
                o += 2;
            } else {
                out[o++] = static_cast<char16_t>(c & 0xFFFF);
            }
            i += 4;
        } else {
            // Five and six bytes by the general rule (one sequence).
            const std::size_t length = b >= 0xFC ? 6 : 5;
            writing_sink16 sink{out + o};
            convert_8_to_16(s + i, length, sink);
            o += sink.n;
            i += length;
        }
    }
    writing_sink16 tail{out + o};
    convert_8_to_16(s + i, n - i, tail);
    return o + tail.n;
}

// Four units per step: the tests are independent, so they overlap, and no
// unit past the terminator is read.
std::size_t length16(const char16_t* s) noexcept
{
    if (s == nullptr) {
        return 0;
    }
    std::size_t n = 0;
    for (;;) {
        if (s[n] == 0) {
            return n;
        }
        if (s[n + 1] == 0) {
            return n + 1;
        }
        if (s[n + 2] == 0) {
            return n + 2;
        }
        if (s[n + 3] == 0) {
            return n + 3;
        }
        n += 4;
    }
}

} // namespace

std::size_t utf16_to_utf8(const char16_t* src, char* dst)
{
    if (dst == nullptr) {
        counting_sink8 sink;
        convert_16_to_8(src, length16(src), sink);
        return sink.n + 1;
    }
    const std::size_t written = src == nullptr ? 0 : write_16z_to_8(src, dst);
    dst[written] = '\0';
    return written + 1;
}

std::size_t utf16_to_utf8(const char16_t* src, std::size_t count, char* dst)
{
    if (src == nullptr) {
        count = 0;
    }
    if (dst == nullptr) {
        counting_sink8 sink;
        convert_16_to_8(src, count, sink);
        return sink.n + 1;
    }
    const std::size_t written = write_16_to_8(src, count, dst);
    dst[written] = '\0';
    return written + 1;
}

std::size_t utf8_to_utf16(const char* src, std::size_t count, char16_t* dst)
{
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    if (src == nullptr) {
        count = 0;
    }
    if (dst == nullptr) {
        counting_sink16 sink;
        convert_8_to_16(s, count, sink);
        return sink.n + 1;
    }
    const std::size_t written = write_8_to_16(s, count, dst);
    dst[written] = 0;
    return written + 1;
}

std::string utf16_to_utf8_string(std::u16string_view src)
{
    // A unit never takes more than three bytes (a pair of units takes four);
    // one more byte stands for the terminator the fast writer may touch.
    std::string out(src.size() * 3 + 1, '\0');
    out.resize(write_16_to_8(src.data(), src.size(), out.data()));
    return out;
}

std::u16string utf8_to_utf16_string(std::string_view src)
{
    // A byte never yields more than one unit (four bytes yield at most two);
    // one more unit stands for the terminator the fast writer may touch.
    std::u16string out(src.size() + 1, u'\0');
    out.resize(write_8_to_16(reinterpret_cast<const unsigned char*>(src.data()), src.size(), out.data()));
    return out;
}
