#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kellicextreg/lic_utf.h"
#include "records/utf_reference.h"

namespace {

std::string to8(std::u16string_view s)
{
    // Goes through both the measuring and the writing form of the pointer API.
    const std::u16string z(s);
    const std::size_t size = utf16_to_utf8(z.c_str());
    std::string out(size, '\x7f');
    EXPECT_EQ(utf16_to_utf8(z.c_str(), out.data()), size);
    EXPECT_EQ(out.back(), '\0');
    out.pop_back();
    EXPECT_EQ(out, utf16_to_utf8_string(s));
    return out;
}

std::u16string to16(std::string_view s)
{
    const std::size_t size = utf8_to_utf16(s.data(), s.size());
    std::u16string out(size, u'\x7f');
    EXPECT_EQ(utf8_to_utf16(s.data(), s.size(), out.data()), size);
    EXPECT_EQ(out.back(), u'\0');
    out.pop_back();
    EXPECT_EQ(out, utf8_to_utf16_string(s));
    return out;
}

std::string bytes(std::initializer_list<unsigned> list)
{
    std::string s;
    for (unsigned b : list) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

TEST(utf, examples_in_both_directions)
{
    struct example {
        std::u16string wide;
        std::string narrow;
    };
    const example examples[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"Z\u00FCrich", "Z\xC3\xBCrich"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", bytes({0xF0, 0x9F, 0x98, 0x80})},
        {u"\U00020000", bytes({0xF0, 0xA0, 0x80, 0x80})},
        {u"\U0010FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        // Long enough to pass the eight-at-a-time ASCII path on both sides.
        {u"ASCII run of some length\u00E9 then more ASCII 0123456789",
         "ASCII run of some length\xC3\xA9 then more ASCII 0123456789"},
    };
    for (const auto& e : examples) {
        EXPECT_EQ(to8(e.wide), e.narrow);
        EXPECT_EQ(to16(e.narrow), e.wide);
    }
}

TEST(utf, unpaired_surrogates_pass_through_as_three_bytes)
{
    EXPECT_EQ(to8(std::u16string{char16_t(0xDC00)}), bytes({0xED, 0xB0, 0x80}));
    // A high surrogate in the last position.
    EXPECT_EQ(to8(std::u16string{u'a', char16_t(0xD83D)}), bytes({'a', 0xED, 0xA0, 0xBD}));
    // A high surrogate followed by a non-surrogate: both unchanged.
    EXPECT_EQ(to8(std::u16string{char16_t(0xD83D), u'x'}), bytes({0xED, 0xA0, 0xBD, 'x'}));
    // Two high surrogates: the second is not paired with what follows it.
    EXPECT_EQ(to8(std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}),
              bytes({0xED, 0xA0, 0x80, 0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}));
    // And back: three-byte forms of surrogates give the units unchanged.
    EXPECT_EQ(to16(bytes({0xED, 0xB0, 0x80})), std::u16string{char16_t(0xDC00)});
}

TEST(utf, lenient_decoding_of_stray_and_long_forms)
{
    EXPECT_EQ(to16(bytes({0xA9})), std::u16string{char16_t(0xA9)});
    // Following bytes are not checked for 10xxxxxx.
    EXPECT_EQ(to16(bytes({0xC3, 0x41})), std::u16string{char16_t(0xC1)});
    // Five- and six-byte forms: code points beyond U+10FFFF keep their low 16 bits.
    EXPECT_EQ(to16(bytes({0xF8, 0x88, 0x80, 0x80, 0x80})), std::u16string(1, u'\0'));
    EXPECT_EQ(to16(bytes({0xF9, 0x80, 0x80, 0x81, 0x81})), std::u16string{char16_t(0x0041)});
    EXPECT_EQ(to16(bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})), std::u16string{char16_t(0xFFFF)});
    // Code points from 0x10000 to 0x10FFFF become pairs, also from a five-byte form.
    EXPECT_EQ(to16(bytes({0xF8, 0x80, 0x90, 0x80, 0x80})), (std::u16string{char16_t(0xD800), char16_t(0xDC00)}));
}

TEST(utf, sequence_cut_by_the_count_uses_only_the_bytes_present)
{
    const std::string euro = "\xE2\x82\xAC";
    // The count ends inside the sequence; the byte after it must not be used.
    EXPECT_EQ(to16(std::string_view(euro).substr(0, 2)), std::u16string{char16_t((0x2 << 6) | 0x02)});
    EXPECT_EQ(to16(std::string_view(euro).substr(0, 1)), std::u16string{char16_t(0x2)});
    const std::string four = bytes({'a', 0xF0, 0x9F, 0x98});
    EXPECT_EQ(to16(four), (std::u16string{u'a', char16_t((((0 << 6) | 0x1F) << 6) | 0x18)}));
    // A heap buffer of exactly the count: AddressSanitizer catches any read beyond.
    const std::vector<char> exact{static_cast<char>(0xFC)};
    EXPECT_EQ(utf8_to_utf16(exact.data(), exact.size()), 2U);
}

TEST(utf, well_formed_text_round_trips)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        std::u16string s;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            switch (rng() % 4) {
            case 0:
                s.push_back(static_cast<char16_t>(0x20 + rng() % 0x5F));
                break;
            case 1:
                s.push_back(static_cast<char16_t>(0x80 + rng() % 0x780));
                break;
            case 2:
                s.push_back(static_cast<char16_t>(0xE000 + rng() % 0x1FFF));
                break;
            default: {
                const char32_t c = 0x10000 + rng() % 0x100000;
                s.push_back(static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10)));
                s.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
            }
            }
        }
        EXPECT_EQ(to16(to8(s)), s);
    }
}

// Long inputs run through the fast writers; any units and bytes, valid or
// not, must convert exactly as the one-at-a-time rules do.
TEST(utf, fast_writers_follow_the_general_rules)
{
    std::mt19937 rng(77);
    const char16_t unit_pool[] = {u'a',   u'Z',   0x7F,   0x80,   0x7FF,  0x800, 0xD7FF,
                                  0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
    const unsigned char byte_pool[] = {'a',  0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xDF, 0xE0, 0xE2, 0xED,
                                       0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFB, 0xFC, 0xFF, 0x00};
    for (int round = 0; round < 300; ++round) {
        std::u16string units;
        std::string bytes;
        const int n = static_cast<int>(rng() % 200);
        const bool runs = round % 2 == 0;
        for (int i = 0; i < n; ++i) {
            const int repeat = runs ? static_cast<int>(rng() % 20) + 1 : 1;
            const char16_t u = unit_pool[rng() % std::size(unit_pool)];
            const auto b = static_cast<char>(byte_pool[rng() % std::size(byte_pool)]);
            units.append(static_cast<std::size_t>(repeat), u == 0 ? u'x' : u);
            bytes.append(static_cast<std::size_t>(repeat), b);
        }
        ASSERT_EQ(to8(units), kel::records::utf16_to_utf8_reference(units));
        ASSERT_EQ(utf16_to_utf8(units.data(), units.size(), nullptr), to8(units).size() + 1);
        // The terminated form finds the end while writing: an exact-size
        // buffer shows any store past the measured room (under ASan).
        std::vector<char> exact(utf16_to_utf8(units.c_str()));
        ASSERT_EQ(utf16_to_utf8(units.c_str(), exact.data()), exact.size());
        ASSERT_EQ(std::string(exact.data()), kel::records::utf16_to_utf8_reference(units));
        ASSERT_EQ(to16(bytes), kel::records::utf8_to_utf16_reference(bytes));
    }
}

TEST(utf, null_sources_are_empty)
{
    EXPECT_EQ(utf16_to_utf8(nullptr), 1U);
    EXPECT_EQ(utf8_to_utf16(nullptr, 5), 1U);
}

} // namespace
