/*
 * Tests the symbol codec that turns byte text into a version prefix plus alphabet symbols, and
 * back. A bit-by-bit reference encoder checks the codec's output on known answers and on random
 * text of every short length. Decoding must adopt the version from the prefix, stop at blanks and
 * zero bytes, and refuse foreign characters. Bad headers, unknown versions and malformed alphabets
 * must throw lic_error codes 14, 12 and 13, and the last two also print diagnostic lines to
 * stdout. peek_version must stay silent.
 */
#include "transport/symbol_alphabet.h"
#include "transport/symbol_codec.h"

#include "kellicextreg/lic_error.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

using kel::transport::lic_symbol_codec;
using kel::transport::lookup_alphabet;
using kel::transport::symbol_alphabets;

// prefix 1 writes the version and 'V' before the symbols; min_symbols pads with the zero symbol,
// as "3VBCAAAA" shows.
std::string encode(int version, std::string_view text, int prefix = 1, std::size_t min_symbols = 0)
{
    return lic_symbol_codec(prefix, version).encode(text, min_symbols);
}

std::string decode(std::string_view value)
{
    lic_symbol_codec codec;
    auto text = codec.decode(value);
    EXPECT_TRUE(text.has_value()) << value;
    return text.value_or("<none>");
}

// The reference loop: one bit at a time, straight from the bit order rule.
std::string reference_symbols(int version, std::string_view text)
{
    // Symbol width follows from the alphabet size: 16 gives 4 bits, 32 gives 5, any other size 6.
    const std::string_view alphabet = symbol_alphabets[static_cast<std::size_t>(version)];
    const int bits = alphabet.size() == 16 ? 4 : alphabet.size() == 32 ? 5 : 6;
    // Rounds the bit count up to whole symbols. For one byte with 5-bit symbols that is (8 + 4) /
    // 5 = 2.
    const std::size_t count = (text.size() * 8 + static_cast<std::size_t>(bits) - 1) / static_cast<std::size_t>(bits);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned value = 0;
        for (int j = 0; j < bits; ++j) {
            const std::size_t k = i * static_cast<std::size_t>(bits) + static_cast<std::size_t>(j);
            // Bit k comes from byte k / 8 at position k % 8, least significant first. Bits past
            // the end of the text read as zero, which pads the last symbol.
            const unsigned bit = k / 8 < text.size() ? (static_cast<unsigned char>(text[k / 8]) >> (k % 8)) & 1u : 0u;
            // The first bit taken becomes the symbol's lowest bit. For "A" (0x41) with 5 bits the
            // first symbol gets bits 1,0,0,0,0, value 1. The second gets 0,1 plus padding, value
            // 2.
            value |= bit << j;
        }
        out += alphabet[value];
    }
    // Trailing zero symbols are dropped, so "\x01\x00\x00" (five symbols, values 1,0,0,0,0) gives
    // one symbol.
    while (!out.empty() && out.back() == alphabet[0])
        out.pop_back();
    return out;
}

// Returns the lic_error code, or -1 when the action throws nothing. Other exception types are not
// caught and fail the test.
int caught_code(auto&& action)
{
    try {
        action();
    } catch (const KL::lic_error& e) {
        return e.get_code();
    }
    return -1;
}

TEST(symbol_codec, one_byte_A_gives_symbol_values_1_and_2)
{
    EXPECT_EQ(encode(3, "A"), "3VBC");
    EXPECT_EQ(decode("3VBC"), "A");
}

TEST(symbol_codec, known_answers_for_each_alphabet)
{
    struct case_t {
        int version;
        std::string_view text;
        std::string_view encoded;
    };
    // "Hi" = 0x48 0x69: bits, least significant first, 0001 0010 1001 0110.
    const std::array<case_t, 8> cases{{
        {0, "Hi", "0V8496"},
        {1, "Hi", "1V8AQ"},
        {2, "Hi", "2VIlG"},
        {3, "Hi", "3VIK2"},
        {0, "\x10", "0V01"},        // high nibble 1, low nibble 0: the leading zero stays
        {3, "\x01\x00\x00", "3VB"}, // trailing zero symbols dropped
        {3, "", "3V"},
        {2, "\xff\xff\xff", "2V____"},
    }};
    // Each case is checked twice: against its fixed answer and against the reference loop, so both
    // the table and the loop are tested.
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.version, c.text), c.encoded) << c.version;
        EXPECT_EQ(encode(c.version, c.text), std::to_string(c.version) + "V" + reference_symbols(c.version, c.text));
    }
}

TEST(symbol_codec, without_prefix_and_with_minimum_length)
{
    // Prefix 0 writes the bare symbols; the decode at the end of this test needs a codec built
    // with version 3 to read them back.
    EXPECT_EQ(encode(3, "A", 0), "BC");
    EXPECT_EQ(encode(3, "A", 1, 6), "3VBCAAAA");
    EXPECT_EQ(encode(0, "", 1, 3), "0V000");
    lic_symbol_codec codec(0, 3);
    EXPECT_EQ(codec.decode("BCAAAA").value(), "A");
}

TEST(symbol_codec, reply_value_of_prefix_alone_decodes_to_empty_text)
{
    lic_symbol_codec codec;
    EXPECT_EQ(codec.decode("3V").value(), "");
    EXPECT_EQ(codec.encoding_version(), 3);
}

TEST(symbol_codec, decode_adopts_version_and_stops_at_first_blank)
{
    lic_symbol_codec codec;
    // Leading blanks are skipped and the symbols end at CR. Version 1 is read from the prefix and
    // stays on the codec afterwards.
    EXPECT_EQ(codec.decode("  1V8AQ\r\nrest of the body").value(), "Hi");
    EXPECT_EQ(codec.encoding_version(), 1);
    EXPECT_EQ(decode("3VIK2 more"), "Hi");
    // A leading '+' is taken as the sign of the version number.
    EXPECT_EQ(decode("+2VIlG"), "Hi");
    EXPECT_EQ(decode("3V IK2"), "Hi"); // like "%s", blanks before the symbols are skipped
    EXPECT_EQ(decode("3X"), "");       // a version without the letter has no symbols
}

TEST(symbol_codec, decoded_text_ends_at_first_zero_byte)
{
    // Decoded text ends at the first NUL byte, which is why the random round trips below draw
    // bytes from 1 to 255 only.
    EXPECT_EQ(decode(encode(3, std::string("ab\0cd", 5))), "ab");
}

TEST(symbol_codec, character_outside_alphabet_gives_no_text)
{
    // A foreign character anywhere, even after a long run of valid symbols, yields nullopt rather
    // than an exception.
    for (std::string_view value : {"3Va", "3VBC1", "0Vg", "1VW", "2V+", "3VAAAAAAAAAAAAAA8"}) {
        lic_symbol_codec codec;
        EXPECT_FALSE(codec.decode(value).has_value()) << value;
    }
}

TEST(symbol_codec, unreadable_header_raises_14)
{
    // Input with no version number before 'V' (empty, blanks only, a letter first, a bare sign)
    // throws code 14 rather than returning nullopt.
    for (std::string_view value : {"", "   ", "V3", "KelLic", "-V"}) {
        lic_symbol_codec codec;
        EXPECT_EQ(caught_code([&] { (void)codec.decode(value); }), 14) << value;
    }
}

TEST(symbol_codec, peek_version_reads_the_prefix_silently)
{
    const struct {
        std::string_view value;
        std::optional<int> version;
    } cases[] = {{"3VIK2", 3},       {"  +2VIlG", 2},      {"9VAAAA", 9},       {"-1V", -1}, {"99999999999V", INT_MAX},
                 {"", std::nullopt}, {"V3", std::nullopt}, {"-V", std::nullopt}};
    // peek_version returns the number even for versions decode rejects (9, -1), clamps an
    // overflowing number to INT_MAX, and gives nullopt without a number.
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(lic_symbol_codec::peek_version(c.value), c.version) << c.value;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.value;
    }
}

TEST(symbol_codec, unknown_version_raises_12_with_its_lines)
{
    for (int version : {4, -1, 99}) {
        testing::internal::CaptureStdout();
        lic_symbol_codec codec;
        const int code = caught_code([&] { (void)codec.decode(std::to_string(version) + "VAB"); });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 12);
        // Each line ends in "<br/>". num_bits is 0 because no alphabet was found, and the printed
        // maximum is 4 although only versions 0 to 3 encode.
        EXPECT_EQ(out,
                  "version: " + std::to_string(version) + "<br/>\nnum_bits: 0<br/>\nMAX_ENCODING_VERSION: 4<br/>\n");
    }
    testing::internal::CaptureStdout();
    // A default-built codec has version -1, which the printed lines show, so encode needs a codec
    // built with a version.
    EXPECT_EQ(caught_code([] { (void)lic_symbol_codec().encode("x"); }), 12); // a new codec has no version
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "version: -1<br/>\nnum_bits: 0<br/>\nMAX_ENCODING_VERSION: 4<br/>\n");
}

TEST(symbol_codec, alphabet_of_wrong_length_raises_13_with_its_lines)
{
    // The same lookup works on a table the caller passes. 16 characters give 4 bits; 5 characters
    // match no allowed size and throw 13.
    const std::array<std::string_view, 2> table{"0123456789ABCDEF", "ABCDE"};
    EXPECT_EQ(lookup_alphabet(0, table).bits, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(caught_code([&] { (void)lookup_alphabet(1, table); }), 13);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "version: 1<br/>\nnum_bits: 0<br/>\nnum_char: 5<br/>\nalphabet: 'ABCDE'<br/>\n");
}

TEST(symbol_codec, alphabets_are_distinct_blank_free_and_sized)
{
    // Versions 1 and 3 both use 32 symbols. Only alphanumerics, '-' and '_' are allowed, so no
    // symbol can be a blank that would end a decode early.
    const std::array<std::size_t, 4> sizes{16, 32, 64, 32};
    for (std::size_t v = 0; v < symbol_alphabets.size(); ++v) {
        const std::string_view a = symbol_alphabets[v];
        EXPECT_EQ(a.size(), sizes[v]);
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a.find(a[i]), i) << "duplicate in version " << v;
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(a[i])) || a[i] == '-' || a[i] == '_');
        }
    }
}

TEST(symbol_codec, round_trips_every_length_and_version)
{
    // A fixed seed keeps failures reproducible. Lengths 0 to 64 cover every remainder of the bit
    // count against 4-, 5- and 6-bit symbols.
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> byte(1, 255);
    for (int version = 0; version < 4; ++version) {
        for (std::size_t length = 0; length <= 64; ++length) {
            for (int sample = 0; sample < 8; ++sample) {
                std::string text(length, '\0');
                for (auto& c : text)
                    c = static_cast<char>(byte(random));
                const std::string encoded = encode(version, text);
                ASSERT_EQ(encoded, std::to_string(version) + "V" + reference_symbols(version, text));
                lic_symbol_codec codec;
                ASSERT_EQ(codec.decode(encoded).value(), text) << version << " " << length;
            }
        }
    }
}

TEST(symbol_codec, round_trips_large_random_text)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(1, 255);
    // An odd length of about 100 kB, to exercise long inputs in each of the four versions.
    std::string text(100003, '\0');
    for (auto& c : text)
        c = static_cast<char>(byte(random));
    for (int version = 0; version < 4; ++version) {
        lic_symbol_codec codec;
        EXPECT_EQ(codec.decode(encode(version, text)).value(), text);
    }
}

} // namespace
