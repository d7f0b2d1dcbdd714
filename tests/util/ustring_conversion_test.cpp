// KELUString conversions between UTF-8 ("narrow"), UTF-16 and wchar_t text.
// Narrow text is UTF-8 whatever the C locale, so every case runs once under
// "C" and once under a UTF-8 locale and must give the same result.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "kellicextreg/kel_ustring.h"

namespace {

class LocaleScope {
public:
    explicit LocaleScope(const char* name)
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current != nullptr ? current : "C";
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

class under_locale : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        scope_ = std::make_unique<LocaleScope>(GetParam());
        // A missing locale is a broken test machine, not a reason to skip.
        ASSERT_TRUE(scope_->ok()) << "locale " << GetParam() << " is not installed";
    }
    void TearDown() override { scope_.reset(); }

private:
    std::unique_ptr<LocaleScope> scope_;
};

struct RoundTrip {
    const char* utf8;
    const char16_t* utf16;
    const wchar_t* utf32;
};

const RoundTrip round_trips[] = {
    {"plain ASCII", u"plain ASCII", L"plain ASCII"},
    {"Z\xC3\xBCrich", u"Z\u00FCrich", L"Z\u00FCrich"},
    {"\xE6\x9D\xB1\xE4\xBA\xAC", u"\u6771\u4EAC", L"\u6771\u4EAC"},
    {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", L"\U0001F600"},
    {"a\xF0\xA0\x80\x80z\xE2\x82\xAC", u"a\xD840\xDC00z\u20AC", L"a\U00020000z\u20AC"},
    {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", L"\U0010FFFF"},
};

TEST_P(under_locale, non_ascii_and_supplementary_text_round_trips)
{
    for (const auto& c : round_trips) {
        const KELUString from_narrow(c.utf8);
        const KELUString from_utf16(c.utf16);
        const KELUString from_wchar(c.utf32);
        EXPECT_EQ(std::u16string(from_narrow.wide()), c.utf16) << c.utf8;
        EXPECT_EQ(from_utf16.compare(from_narrow), 0) << c.utf8;
        EXPECT_EQ(from_wchar.compare(from_narrow), 0) << c.utf8;
        EXPECT_STREQ(from_utf16.narrow(), c.utf8);
        EXPECT_STREQ(from_wchar.narrow(), c.utf8);
        EXPECT_EQ(from_utf16.to_wstring(), c.utf32) << c.utf8;
        EXPECT_EQ(from_utf16.to_utf8_chars().compare(from_utf16), 0) << c.utf8;
    }
}

TEST_P(under_locale, invalid_utf8_becomes_replacement_characters)
{
    struct Case {
        const char* bytes;
        const char16_t* expected;
    } cases[] = {
        {"\xC3", u"\xFFFD"},                               // truncated two-byte sequence
        {"a\xE2\x82", u"a\xFFFD"},                         // truncated at the end, one maximal subpart
        {"\xC0\xAF", u"\xFFFD\xFFFD"},                     // overlong
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},           // encoded surrogate
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"}, // above U+10FFFF
        {"\xFF\xFE", u"\xFFFD\xFFFD"},
        {"\x80x", u"\xFFFDx"}, // stray continuation byte
        {"\xF0\x9F\x98"
         "A",
         u"\xFFFD"
         "A"},
        {"\xF8\x88\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"}, // five-byte form
    };
    for (const auto& c : cases) {
        const KELUString s(c.bytes);
        EXPECT_EQ(std::u16string(s.wide()), c.expected);
        EXPECT_EQ(s.length(), static_cast<int>(std::u16string(c.expected).size()));
    }
}

TEST_P(under_locale, unpaired_surrogates_narrow_to_replacement_characters)
{
    struct Case {
        const char16_t* units;
        const char* narrow;
    } cases[] = {
        {u"\xDC00", "\xEF\xBF\xBD"},
        {u"a\xD800", "a\xEF\xBF\xBD"},
        {u"\xD800"
         "b",
         "\xEF\xBF\xBD"
         "b"},
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // reversed pair
    };
    for (const auto& c : cases) {
        const KELUString s(c.units);
        EXPECT_STREQ(s.narrow(), c.narrow);
        EXPECT_EQ(s.length(), static_cast<int>(std::u16string(c.units).size())) << "units are kept as given";
    }
    // Through the record model's lenient form, a lone surrogate is three bytes
    // (ED B0 80) that strict decoding turns into one U+FFFD each.
    EXPECT_EQ(std::u16string(KELUString(u"a\xDC00").to_utf8_chars().wide()), u"a\xFFFD\xFFFD\xFFFD");
    EXPECT_TRUE(KELUString("").to_utf8_chars().is_null());
}

TEST_P(under_locale, invalid_wchar_values_become_replacement_characters)
{
    const wchar_t text[] = {L'a', static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0xD800),
                            L'b', static_cast<wchar_t>(-1),       0};
    EXPECT_EQ(std::u16string(KELUString(text).wide()), u"a\xFFFD\xFFFD"
                                                       "b\xFFFD");
}

INSTANTIATE_TEST_SUITE_P(locales, under_locale, ::testing::Values("C", "C.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param) == "C" ? std::string("C") : std::string("C_UTF8");
                         });

} // namespace
