/*
 * Tests lic_date's behaviour: fields that roll over like a calendar, refusal of days before the
 * epoch or past year 9999, conversion to and from time_t in the local zone, parsing and formatting
 * through yyyy, mm and dd patterns, and comparisons. A fixture fixes the process time zone to
 * Berlin before each test, because instant-based results depend on the zone. Errors are checked
 * with raises, which compares both the code and the exact message. After each run of failing
 * calls, a check confirms that the date kept its earlier day.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "kellicextreg/lic_date.h"
#include "kellicextreg/lic_info_values.h"
#include "record_test_support.h"

namespace {

using records_test::raises;

// These must match the lic_error table word for word, since raises compares them with the codes 35
// and 36.
const char* const bad_format = "Invalid date format";
const char* const bad_value = "Invalid date value";

class lic_date_test : public testing::Test {
protected:
    // Berlin lies east of UTC and has daylight saving time, and the instant and 1970-01-01 cases
    // below depend on both.
    void SetUp() override { records_test::use_berlin_time(); }
};

// EXPECT rather than ASSERT, so a loop over rows reports every wrong field instead of stopping at
// the first.
void expect_day(const lic_date& d, int y, int m, int day)
{
    EXPECT_EQ(d.get_year(), y);
    EXPECT_EQ(d.get_month(), m);
    EXPECT_EQ(d.get_day(), day);
}

TEST_F(lic_date_test, set_normalises_out_of_range_fields)
{
    // Input year, month and day, then the expected normalised year, month and day.
    struct row {
        int y, m, d, ey, em, ed;
    };
    // Overflow carries into the next field: February 2001 has 28 days, so 2/30 becomes 3/2. Month
    // 13 of 2023 becomes January 2024. Day 0 of March 2024 is the last day of the leap February,
    // 2/29.
    const row rows[] = {
        {2024, 3, 5, 2024, 3, 5},  {2001, 2, 30, 2001, 3, 2},  {2023, 13, 1, 2024, 1, 1},    {2024, 3, 0, 2024, 2, 29},
        {2023, 2, 29, 2023, 3, 1}, {2024, 3, 31, 2024, 3, 31}, {2024, 10, 27, 2024, 10, 27}, {1970, 1, 2, 1970, 1, 2},
    };
    for (const auto& r : rows) {
        // A fresh date per row, so no row depends on what the previous one left behind.
        lic_date d;
        d.set(r.y, r.m, r.d);
        expect_day(d, r.ey, r.em, r.ed);
    }
}

TEST_F(lic_date_test, days_before_the_epoch_are_refused_and_leave_the_date)
{
    // A known starting day, so the final check can prove that none of the failing calls below
    // changed it.
    lic_date d(2010, 5, 6);
    EXPECT_TRUE(raises([&] { d.set(1969, 12, 31); }, 36, bad_value));
    // Local 00:00:01 of the first day lies before the epoch east of UTC.
    EXPECT_TRUE(raises([&] { d.set(1970, 1, 1); }, 36, bad_value));
    EXPECT_TRUE(raises([&] { d.set_from_time(-1); }, 36, bad_value));
    // The most negative int as a month is still reported as a bad value, and does not wrap into an
    // accepted year.
    EXPECT_TRUE(raises([&] { d.set(2000, -2147483647 - 1, 1); }, 36, bad_value));
    // Five-digit years could not be read back from any text form.
    EXPECT_TRUE(raises([&] { d.set(9999, 12, 32); }, 36, bad_value));
    // 99 months and 99 days normalise past year 9999, so this is a value error and not a format
    // error.
    EXPECT_TRUE(raises([&] { d.set_from_text("9999/99/99", "yyyy/mm/dd"); }, 36, bad_value));
    expect_day(d, 2010, 5, 6);
}

TEST_F(lic_date_test, local_day_of_an_instant)
{
    lic_date d;
    // 2024-03-04 23:30 UTC is already March 5 in Berlin.
    d.set_from_time(1709595000);
    expect_day(d, 2024, 3, 5);
    d.set(2024, 7, 1);
    EXPECT_EQ(d.to_time(), 1719784801); // 2024-07-01 00:00:01 CEST

    std::tm now{};
    // The expected day is found independently through localtime_r on now plus three days of
    // seconds, and set_days_from_today must agree with it.
    const std::time_t t = std::time(nullptr) + 86400 * 3;
    localtime_r(&t, &now);
    d.set_days_from_today(3);
    expect_day(d, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
}

TEST_F(lic_date_test, parse_by_format_positions)
{
    lic_date d;
    // 9999-12-31 is the last accepted day; one day later is refused above.
    d.set(9999, 12, 31);
    expect_day(d, 9999, 12, 31);
    d.set_from_text("2024/03/05", "yyyy/mm/dd");
    expect_day(d, 2024, 3, 5);
    // Output separators come from the pattern, and both lowercase and uppercase field letters are
    // accepted.
    EXPECT_EQ(d.to_text("mm-dd-yyyy"), "03-05-2024");
    EXPECT_EQ(d.to_text("YYYY/MM/DD"), "2024/03/05");
    EXPECT_EQ(d.to_text("MM/DD/YYYY"), "03/05/2024");
    EXPECT_EQ(d.to_text("yyyy-mm-dd"), "2024-03-05");

    // Separators are not examined.
    d.set_from_text("2024.03.06", "YYYY-MM-DD");
    expect_day(d, 2024, 3, 6);
    // Fields are taken by their position in the pattern: mm at 0, dd at 3 and yyyy at 6 give month
    // 12, day 31 and year 1999.
    d.set_from_text("12x31y1999", "mm/dd/yyyy");
    expect_day(d, 1999, 12, 31);
    // Fields stop at the first non-digit; a day field cut at the end still parses.
    d.set_from_text("2024/03/5", "yyyy/mm/dd");
    expect_day(d, 2024, 3, 5);
    // Parsed fields go through the same rollover as set, so February 29 of 2023 reads as March 1.
    d.set_from_text("2023/02/29", "yyyy/mm/dd");
    expect_day(d, 2023, 3, 1);
}

TEST_F(lic_date_test, parse_failures_keep_the_date)
{
    lic_date d(2010, 5, 6);
    // With a one-digit month the day no longer sits at its position in the pattern, so the text is
    // a format error, not a misread day.
    EXPECT_TRUE(raises([&] { d.set_from_text("2024/3/5", "yyyy/mm/dd"); }, 35, bad_format));
    // Separators in the text are not checked, but the pattern itself is: a dotted pattern is
    // refused.
    EXPECT_TRUE(raises([&] { d.set_from_text("2024/03/05", "yyyy.mm.dd"); }, 35, bad_format));
    // A field mixing the two cases is refused, even though all-lowercase and all-uppercase
    // patterns both work.
    EXPECT_TRUE(raises([&] { d.set_from_text("2024/03/05", "Yyyy/mm/dd"); }, 35, bad_format));
    EXPECT_TRUE(raises([&] { d.set_from_text("abcd/03/05", "yyyy/mm/dd"); }, 35, bad_format));
    EXPECT_TRUE(raises([&] { d.set_from_text("", "yyyy/mm/dd"); }, 35, bad_format));
    // Well-formed text naming a day before the epoch gets the value error 36, not the format error
    // 35.
    EXPECT_TRUE(raises([&] { d.set_from_text("1960/01/01", "yyyy/mm/dd"); }, 36, bad_value));
    // to_text refuses an unaccepted pattern with the same format error that parsing uses.
    EXPECT_TRUE(raises([&] { (void)d.to_text("dd.mm.yyyy"); }, 35, bad_format));
    expect_day(d, 2010, 5, 6);
}

TEST_F(lic_date_test, comparisons_use_stored_fields)
{
    // Construction keeps 2/30 as given. Normalised, a would be March 1, the same day as b.
    const lic_date a(2024, 2, 30);
    const lic_date b(2024, 3, 1);
    // less reports 1 only because the stored fields 2/30 and 3/1 are compared as they stand.
    EXPECT_EQ(a.less(b), 1);
    EXPECT_EQ(b.greater(a), 1);
    EXPECT_EQ(a.less_or_equal(a), 1);
    EXPECT_EQ(b.less_or_equal(a), 0);
    EXPECT_EQ(a.greater(a), 0);
    EXPECT_EQ(lic_date(2023, 12, 31).less(lic_date(2024, 1, 1)), 1);
}

TEST_F(lic_date_test, date_values_are_equal_when_they_name_the_same_day)
{
    // equal_value compares the days the two values name, while get_date still returns the raw
    // fields (day 30).
    const date_lic_info unnormalised("D", lic_date(2001, 2, 30));
    const date_lic_info normalised("D", lic_date(2001, 3, 2));
    EXPECT_EQ(unnormalised.equal_value(normalised), 1);
    EXPECT_EQ(unnormalised.get_date().get_day(), 30);
    EXPECT_EQ(unnormalised.equal_value(date_lic_info("D", lic_date(2001, 3, 3))), 0);
    // A value of another type never compares equal, even when it is set to 0.
    EXPECT_EQ(unnormalised.equal_value(int_lic_info("D", 0)), 0);
    // A default date_lic_info holds 2000/01/01, the same default that serialization writes for
    // lic_date().
    expect_day(date_lic_info().get_date(), 2000, 1, 1);
}

} // namespace
