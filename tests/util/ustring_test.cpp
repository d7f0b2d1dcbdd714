// KELUString: null versus empty, the search family at its bounds, copies
// and transforms.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kellicextreg/kel_ustring.h"

namespace {

// Compares the units of a string with an expected UTF-16 literal.
std::u16string units(const KELUString& s)
{
    return std::u16string(s.wide());
}

// Both forms have length 0. Null narrows to nullptr and empty narrows to "". compare orders null
// before empty (-1, and 1 the other way), and equals reports them unequal with 0.
TEST(kel_ustring, null_and_empty_differ_only_in_compare_and_narrow)
{
    const KELUString null_text;
    const KELUString empty_text("");
    EXPECT_EQ(null_text.length(), 0);
    EXPECT_EQ(empty_text.length(), 0);
    EXPECT_EQ(null_text.narrow(), nullptr);
    ASSERT_NE(empty_text.narrow(), nullptr);
    EXPECT_STREQ(empty_text.narrow(), "");
    EXPECT_EQ(null_text.compare(empty_text), -1);
    EXPECT_EQ(empty_text.compare(null_text), 1);
    EXPECT_EQ(null_text.compare(KELUString()), 0);
    EXPECT_EQ(empty_text.compare(KELUString("")), 0);
    EXPECT_EQ(null_text.equals(empty_text), 0);
    // Null pointers of either character type construct null text.
    EXPECT_EQ(KELUString(static_cast<const char*>(nullptr)).narrow(), nullptr);
    EXPECT_EQ(KELUString(static_cast<const wchar_t*>(nullptr)).is_null(), true);
}

// The const wide() hands out a pointer to empty units without changing the object. The non-const
// call turns null into zero-length text.
TEST(kel_ustring, wide_never_returns_null)
{
    const KELUString const_null;
    ASSERT_NE(const_null.wide(), nullptr);
    EXPECT_TRUE(const_null.is_null()); // the const form leaves the object alone

    KELUString s;
    ASSERT_NE(s.wide(), nullptr);
    EXPECT_EQ(s.wide()[0], u'\0');
    EXPECT_EQ(s.compare(KELUString("")), 0); // now zero-length text
}

// Units are compared by their 16-bit values. 'B' (0x42) sorts before 'a' (0x61), and U+FFFF
// (0xFFFF) sorts after the high surrogate 0xD83D, so supplementary characters do not follow code
// point order.
TEST(kel_ustring, compare_is_ordinal_on_units)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expected;
    } cases[] = {
        {u"abc", u"abc", 0},
        {u"abc", u"abd", -1},
        {u"abd", u"abc", 1},
        {u"ab", u"abc", -1},
        {u"abc", u"ab", 1},
        {u"B", u"a", -1},
        {u"\xFFFF", u"\xD83D\xDE00", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KELUString(c.a).compare(KELUString(c.b)), c.expected) << std::string(KELUString(c.a).narrow());
    }
    // equals_nocase returns 0 for unequal text, and the case-blind compare still puts null before
    // empty.
    EXPECT_EQ(KELUString("ABC").compare_nocase(KELUString("abc")), 0);
    EXPECT_EQ(KELUString("ABC").equals_nocase(KELUString("abd")), 0);
    EXPECT_EQ(KELUString().compare_nocase(KELUString("")), -1);
}

// Any index outside 0..length-1, negative ones included, yields 0 instead of reading past the
// text.
TEST(kel_ustring, at_outside_the_text_is_zero)
{
    const KELUString s("ab");
    EXPECT_EQ(s.at(0), u'a');
    EXPECT_EQ(s.at(1), u'b');
    EXPECT_EQ(s.at(2), 0);
    EXPECT_EQ(s.at(-1), 0);
    EXPECT_EQ(KELUString().at(0), 0);
}

// The search starts at start and includes it: "abca" from 3 finds 3. A start equal to the length
// or negative gives -1, as do null and empty text.
TEST(kel_ustring, find_unit_at_its_bounds)
{
    struct Case {
        const char* text;
        char16_t unit;
        int start;
        int expected;
    } cases[] = {
        {"abca", u'a', 0, 0},   {"abca", u'a', 1, 3},  {"abca", u'a', 3, 3}, {"abca", u'a', 4, -1},
        {"abca", u'a', -1, -1}, {"abca", u'x', 0, -1}, {"", u'a', 0, -1},    {nullptr, u'a', 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KELUString(c.text).find(c.unit, c.start), c.expected)
            << (c.text ? c.text : "(null)") << " @" << c.start;
}

// An empty pattern always gives -1. From 5 only one unit of "abcabc" is left, so "bc" cannot fit.
// Overlapping matches count: "aa" in "aaa" from 1 is 1.
TEST(kel_ustring, find_string_at_its_bounds)
{
    struct Case {
        const char* text;
        const char* pattern;
        int start;
        int expected;
    } cases[] = {
        {"abcabc", "bc", 0, 1},   {"abcabc", "bc", 2, 4}, {"abcabc", "bc", 5, -1}, {"abcabc", "bc", 6, -1},
        {"abcabc", "bc", -1, -1}, {"abc", "", 0, -1},     {"abc", "", 3, -1},      {"", "a", 0, -1},
        {"abc", "abcd", 0, -1},   {"abc", "abc", 0, 0},   {nullptr, "a", 0, -1},   {"aaa", "aa", 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KELUString(c.text).find(KELUString(c.pattern), c.start), c.expected)
            << (c.text ? c.text : "(null)") << " / " << c.pattern << " @" << c.start;
}

// find_last(unit, pos) searches backward from pos inclusive. Passing 2 finds 0, and a pos equal to
// the length or negative gives -1.
TEST(kel_ustring, find_last_family_at_its_bounds)
{
    const KELUString s("abcabc");
    EXPECT_EQ(s.find_last(u'a'), 3);
    EXPECT_EQ(s.find_last(u'a', 2), 0);
    EXPECT_EQ(s.find_last(u'a', 5), 3);
    EXPECT_EQ(s.find_last(u'a', 6), -1);
    EXPECT_EQ(s.find_last(u'a', -1), -1);
    EXPECT_EQ(s.find_last(u'x'), -1);
    EXPECT_EQ(KELUString().find_last(u'a'), -1);

    // find_last_after gives the last occurrence strictly after pos: 'a' after 0 is 3, and after 3
    // there is none.
    EXPECT_EQ(s.find_last_after(u'a', 0), 3);
    EXPECT_EQ(s.find_last_after(u'a', 3), -1);
    EXPECT_EQ(s.find_last_after(u'c', 4), 5);
    EXPECT_EQ(s.find_last_after(u'c', 5), -1); // the last index
    EXPECT_EQ(s.find_last_after(u'c', 6), -1);
    EXPECT_EQ(s.find_last_after(u'c', -1), -1);

    // With a string, the match must start at or before pos: "bc" with 3 is 1, with 4 is 4, with 0
    // is -1. Empty or longer patterns give -1.
    EXPECT_EQ(s.find_last(KELUString("bc")), 4);
    EXPECT_EQ(s.find_last(KELUString("bc"), 3), 1);
    EXPECT_EQ(s.find_last(KELUString("bc"), 4), 4);
    EXPECT_EQ(s.find_last(KELUString("bc"), 5), 4);
    EXPECT_EQ(s.find_last(KELUString("bc"), 0), -1);
    EXPECT_EQ(s.find_last(KELUString("ab"), 0), 0);
    EXPECT_EQ(s.find_last(KELUString("bc"), 6), -1);
    EXPECT_EQ(s.find_last(KELUString("")), -1);
    EXPECT_EQ(s.find_last(KELUString("abcabcx")), -1);
}

// starts_with compares at the given offset, so "bc" at 1 matches and any negative offset does not.
// Empty other text is never a prefix or suffix, even of empty text.
TEST(kel_ustring, starts_and_ends_with)
{
    struct Case {
        const char* text;
        const char* other;
        int position;
        bool starts;
        bool ends;
    } cases[] = {
        {"abc", "ab", 0, true, false},    {"abc", "bc", 1, true, true},   {"abc", "c", 3, false, true},
        {"abc", "abcd", 0, false, false}, {"abc", "", 0, false, false},   {"", "", 0, false, false},
        {"abc", "abc", 0, true, true},    {"abc", "a", -1, false, false}, {"bc", "abc", 0, false, false},
    };
    for (const auto& c : cases) {
        const KELUString text(c.text);
        EXPECT_EQ(text.starts_with(KELUString(c.other), c.position), c.starts) << c.text << " / " << c.other;
        EXPECT_EQ(text.ends_with(KELUString(c.other)), c.ends) << c.text << " / " << c.other;
    }
    EXPECT_TRUE(KELUString("Report.TXT").ends_with_nocase(KELUString(".txt")));
    EXPECT_FALSE(KELUString("Report.TXT").ends_with(KELUString(".txt")));
    // A unit suffix needs at least one unit, so empty text does not end with '\0'.
    EXPECT_TRUE(KELUString("abc").ends_with(u'c'));
    EXPECT_FALSE(KELUString("abc").ends_with(u'b'));
    EXPECT_FALSE(KELUString("").ends_with(u'\0'));
}

// The range is half-open [start, end). Any start >= end, negative bound or end past the length
// yields empty text rather than a clipped one.
TEST(kel_ustring, substring_gives_empty_outside_the_text)
{
    const KELUString s("hello");
    struct Case {
        int start;
        int end;
        const char16_t* expected; // null: empty result
    } cases[] = {
        {0, 5, u"hello"}, {1, 3, u"el"},   {4, 5, u"o"},    {2, 2, nullptr},  {3, 2, nullptr},
        {-1, 2, nullptr}, {0, 6, nullptr}, {5, 5, nullptr}, {0, -1, nullptr},
    };
    for (const auto& c : cases) {
        const KELUString sub = s.substring(c.start, c.end);
        if (c.expected == nullptr)
            EXPECT_EQ(sub.length(), 0) << c.start << ".." << c.end;
        else
            EXPECT_EQ(units(sub), c.expected) << c.start << ".." << c.end;
    }
    EXPECT_EQ(units(s.substring(1)), u"ello");
    EXPECT_EQ(s.substring(5).length(), 0);
}

// Space, \t, \n, \r, \v and \f count as blank. A result with nothing left is null text, not empty
// text.
TEST(kel_ustring, trim_drops_blank_units_at_both_ends)
{
    struct Case {
        const char* text;
        const char16_t* expected; // null: empty
    } cases[] = {
        {"  a b \t\n", u"a b"}, {"\r\n\tx", u"x"}, {"x", u"x"}, {"   ", nullptr}, {"", nullptr}, {"\v\f", nullptr},
    };
    for (const auto& c : cases) {
        const KELUString t = KELUString(c.text).trim();
        if (c.expected == nullptr) {
            EXPECT_EQ(t.length(), 0) << c.text;
            EXPECT_EQ(t.narrow(), nullptr) << "empty trim result is null text";
        } else {
            EXPECT_EQ(units(t), c.expected) << c.text;
        }
    }
    // A supplementary character at an end is kept whole.
    EXPECT_EQ(units(KELUString(u" \xD83D\xDE00 ").trim()), u"\xD83D\xDE00");
}

// h = h * 33 + unit, kept to 32 bits: "A" is 65, and "AB" is 65 * 33 + 66 = 2211. Forty 0xFFFF
// units overflow many times, so this checks the wraparound against uint32_t arithmetic.
TEST(kel_ustring, hash_is_times_33_plus_unit_modulo_32_bits)
{
    EXPECT_EQ(KELUString("A").hash(), 65u);
    EXPECT_EQ(KELUString("AB").hash(), 2211u);
    EXPECT_EQ(KELUString("").hash(), 0u);
    EXPECT_EQ(KELUString().hash(), 0u);
    const std::u16string long_text(40, u'\xFFFF');
    std::uint32_t expected = 0;
    for (char16_t u : long_text)
        expected = expected * 33u + u;
    EXPECT_EQ(KELUString(long_text.c_str()).hash(), expected);
}

// The first argument caps the result in units. INT_MIN needs 11 and fits in 16, while 40 x's are
// cut to 32. 31 y's plus '-' is exactly 32, so nothing is lost.
TEST(kel_ustring, formatted_constructor_cuts_to_size)
{
    EXPECT_STREQ(KELUString(16, "%d", INT_MIN).narrow(), "-2147483648");
    EXPECT_STREQ(KELUString(16, "%d", INT_MAX).narrow(), "2147483647");
    const std::string forty(40, 'x');
    EXPECT_EQ(KELUString(32, "%s", forty.c_str()).length(), 32);
    EXPECT_EQ(KELUString(32, "%s-", std::string(31, 'y').c_str()).length(), 32);
    const std::string big(3000, 'z');
    EXPECT_EQ(KELUString(1024, "%s", big.c_str()).length(), 1024);
    EXPECT_EQ(KELUString(2000, "%s", big.c_str()).length(), 2000); // heap buffer
    EXPECT_EQ(KELUString(2000, "%s", "short").length(), 5);
    // A null format gives null text, but a size of 0 gives non-null empty text, and a negative
    // size gives length 0.
    EXPECT_TRUE(KELUString(16, static_cast<const char*>(nullptr)).is_null());
    const KELUString zero(0, "%s", "abc");
    EXPECT_FALSE(zero.is_null());
    EXPECT_EQ(zero.length(), 0);
    EXPECT_EQ(KELUString(-5, "%s", "abc").length(), 0);
    // A cut inside a multibyte sequence leaves U+FFFD, never a partial read.
    EXPECT_EQ(units(KELUString(2, "%s", "a\xE2\x82\xAC")), u"a\xFFFD");
}

// %lc of U+1F600 becomes a surrogate pair, so "5-" plus 2 units is 4 units, within the cap of 16.
TEST(kel_ustring, wide_formatted_constructor_cuts_to_size)
{
    EXPECT_EQ(units(KELUString(4, L"%ls", L"abcdef")), u"abcd");
    EXPECT_EQ(units(KELUString(16, L"%d-%lc", 5, static_cast<wint_t>(0x1F600))), u"5-\xD83D\xDE00");
    EXPECT_EQ(KELUString(2000, L"%ls", std::wstring(3000, L'q').c_str()).length(), 2000);
    EXPECT_TRUE(KELUString(16, static_cast<const wchar_t*>(nullptr)).is_null());
}

// Booleans become "TRUE"/"FALSE" and floating values take six decimals. A supplementary wchar_t
// becomes a surrogate pair.
TEST(kel_ustring, value_constructors)
{
    EXPECT_STREQ(KELUString(true).narrow(), "TRUE");
    EXPECT_STREQ(KELUString(false).narrow(), "FALSE");
    EXPECT_STREQ(KELUString(1.5).narrow(), "1.500000");
    EXPECT_STREQ(KELUString(0.25f).narrow(), "0.250000");
    EXPECT_STREQ(KELUString(-7).narrow(), "-7");
    EXPECT_STREQ(KELUString(123456789L).narrow(), "123456789");
    EXPECT_EQ(units(KELUString(u'x')), u"x");
    EXPECT_EQ(units(KELUString(L'\x1F600')), u"\xD83D\xDE00");
    // (buffer, start, count) takes count units from start: 6 and 5 give "world". A negative start
    // or zero count gives null text, and the copy also stops at the terminator.
    const char16_t buffer[] = u"hello world";
    EXPECT_EQ(units(KELUString(buffer, 6, 5)), u"world");
    EXPECT_TRUE(KELUString(buffer, -1, 3).is_null());
    EXPECT_TRUE(KELUString(buffer, 0, 0).is_null());
    const char16_t short_buffer[] = u"ab";
    EXPECT_EQ(units(KELUString(short_buffer, 0, 50)), u"ab") << "stops at the terminator";
    // A raw unsigned short array is read as UTF-16 units up to its zero.
    const unsigned short raw[] = {0x48, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(units(KELUString(raw)), u"H\xD83D\xDE00");
}

// Each assignment must replace the cached narrow form too, including self-assignment and
// assignment of null text, which narrows to nullptr again.
TEST(kel_ustring, copy_assignment_keeps_narrow_form_in_step)
{
    KELUString a("first");
    const KELUString b("second");
    ASSERT_STREQ(a.narrow(), "first");
    a = b;
    EXPECT_STREQ(a.narrow(), "second");
    KELUString& self = a;
    a = self;
    EXPECT_STREQ(a.narrow(), "second");
    a = KELUString();
    EXPECT_EQ(a.narrow(), nullptr);
    KELUString moved(std::move(a));
    EXPECT_TRUE(moved.is_null());
    KELUString c(b);
    EXPECT_EQ(c.equals(b), 1);
}

// Transforms return new strings. Null text stays null, and concatenating with null text yields the
// other operand.
TEST(kel_ustring, transforms_copy)
{
    EXPECT_EQ(units(KELUString("MiXeD 1").to_lower()), u"mixed 1");
    EXPECT_EQ(units(KELUString("MiXeD 1").to_upper()), u"MIXED 1");
    EXPECT_TRUE(KELUString().to_lower().is_null());
    EXPECT_EQ(units(KELUString("a.b.c").replace_char(u'.', u'/')), u"a/b/c");
    EXPECT_EQ(units(KELUString("ab") + KELUString("cd")), u"abcd");
    EXPECT_EQ(units(KELUString().concat(KELUString("x"))), u"x");
    EXPECT_EQ(units(KELUString("x").concat(KELUString())), u"x");
    // An unpaired surrogate passes through case mapping unchanged.
    EXPECT_EQ(units(KELUString(u"A\xDC00").to_lower()), u"a\xDC00");
}

// Units of [start, end) go to buf starting at the offset (2), followed by a terminator, and buf[0]
// is untouched. end is clamped to the length, while an empty, reversed, negative or past-the-end
// range writes only the terminator.
TEST(kel_ustring, copy_to_wide_writes_the_clamped_range)
{
    const KELUString s("hello");
    struct Case {
        int start;
        int end;
        const char16_t* expected;
    } cases[] = {
        {1, 3, u"el"}, {0, 99, u"hello"}, {3, 3, u""}, {4, 2, u""}, {-1, 3, u""}, {5, 9, u""},
    };
    for (const auto& c : cases) {
        char16_t buf[16];
        std::fill(std::begin(buf), std::end(buf), u'#');
        s.copy_to_wide(c.start, c.end, buf, 2);
        EXPECT_EQ(buf[0], u'#');
        EXPECT_EQ(std::u16string(buf + 2), c.expected) << c.start << ".." << c.end;
    }
}

// Characters whose UTF-8 bytes would overrun the range limit are left out whole. With 0..4, 'a'
// (1) and U+00E9 (2) fill 3 bytes, and U+20AC needs 3 more, so it is dropped.
TEST(kel_ustring, copy_to_narrow_writes_whole_characters_within_the_budget)
{
    const KELUString s(u"a\u00E9\u20AC"); // 1 + 2 + 3 bytes
    struct Case {
        int start;
        int end;
        const char* expected;
    } cases[] = {
        {0, 99, "a\xC3\xA9\xE2\x82\xAC"},
        {0, 4, "a\xC3\xA9"},
        {0, 2, "a"},
        {1, 99, "\xC3\xA9\xE2\x82\xAC"},
        {1, 3, "\xC3\xA9"},
        {0, 0, ""},
        {3, 9, ""},
        {-1, 9, ""},
    };
    for (const auto& c : cases) {
        char buf[32];
        std::fill(std::begin(buf), std::end(buf), '#');
        s.copy_to_narrow(c.start, c.end, buf, 1);
        EXPECT_EQ(buf[0], '#');
        EXPECT_STREQ(buf + 1, c.expected) << c.start << ".." << c.end;
    }
}

// reserve acts only on null text: it returns 1 and leaves zero-length text. On text that is
// already non-null it returns 0 and leaves the content alone.
TEST(kel_ustring, reserve_only_on_null_text)
{
    KELUString s;
    EXPECT_EQ(s.reserve(10), 1);
    EXPECT_FALSE(s.is_null());
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.compare(KELUString("")), 0);
    EXPECT_EQ(s.reserve(10), 0);
    KELUString t("x");
    EXPECT_EQ(t.reserve(4), 0);
    EXPECT_EQ(units(t), u"x");
}

// Four threads call narrow() on one const string and must all get the same pointer holding the
// same UTF-8 text.
TEST(kel_ustring, concurrent_narrow_on_a_shared_string_agrees)
{
    const KELUString shared(u"gro\u00DF \xD83D\xDE00");
    std::vector<const char*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = shared.narrow(); });
    for (auto& t : threads)
        t.join();
    for (const char* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_STREQ(seen[0], "gro\xC3\x9F \xF0\x9F\x98\x80");
}

} // namespace
