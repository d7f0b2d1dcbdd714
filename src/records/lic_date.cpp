// Calendar days through the C library's local time (mktime, localtime_r).
#include "kellicextreg/lic_date.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "kellicextreg/lic_error.h"
#include "records/c_int.h"

namespace {

// Local 00:00:01 of the day; -1 when the fields cannot be represented.
std::int64_t local_time_of(int year, int month, int day) noexcept
{
    // Guards the two subtractions below: a year under INT_MIN + 1900 or a month of INT_MIN would
    // overflow int, so such input gets -1 and every caller raises a bad date value.
    if (year < INT_MIN + 1900 || month == INT_MIN) {
        return -1;
    }
    // mktime normalises fields that are out of range rather than refusing them, so year 2020,
    // month 13, day 1 becomes 2021-01-01, and day 0 becomes the last day of the month before.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 1;
    // A negative tm_isdst lets mktime decide for itself whether daylight saving is in force on
    // that day.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

enum class field_order { year_month_day, month_day_year };

struct date_format {
    const char* name;
    field_order order;
    const char* pattern;
};

// Each layout is listed under a lower-case and an upper-case name with the same pattern; names are
// matched exactly, so a mixed spelling such as "Yyyy/mm/dd" is refused.
constexpr date_format formats[] = {
    {"yyyy/mm/dd", field_order::year_month_day, "%04d/%02d/%02d"},
    {"YYYY/MM/DD", field_order::year_month_day, "%04d/%02d/%02d"},
    {"yyyy-mm-dd", field_order::year_month_day, "%04d-%02d-%02d"},
    {"YYYY-MM-DD", field_order::year_month_day, "%04d-%02d-%02d"},
    {"mm/dd/yyyy", field_order::month_day_year, "%02d/%02d/%04d"},
    {"MM/DD/YYYY", field_order::month_day_year, "%02d/%02d/%04d"},
    {"mm-dd-yyyy", field_order::month_day_year, "%02d-%02d-%04d"},
    {"MM-DD-YYYY", field_order::month_day_year, "%02d-%02d-%04d"},
};

// Returns a reference into the static table; a null or unlisted name raises, and raise_lic_error
// always throws, so control never falls off the end.
const date_format& find_format(const char* name)
{
    if (name != nullptr) {
        for (const auto& f : formats) {
            if (std::strcmp(f.name, name) == 0) {
                return f;
            }
        }
    }
    raise_lic_error(KEL_LIC_INFO_BAD_DATE_FORMAT);
}

// A field is cut at the end of the text and empty when it starts beyond it;
// the separators between fields are never looked at.
bool parse_field(std::string_view text, std::size_t pos, std::size_t length, int& value)
{
    const std::string_view field = pos >= text.size() ? std::string_view{} : text.substr(pos, length);
    return kel::records::parse_c_int(field, value);
}

} // namespace

void lic_date::set(int year, int month, int day)
{
    // Going out to a time and back stores normalised fields: "2024/02/30" read through
    // set_from_text ends up as 2024-03-01. Any negative result raises, whether mktime failed or
    // the day lies before the epoch.
    const std::int64_t t = local_time_of(year, month, day);
    if (t < 0) {
        raise_lic_error(KEL_LIC_INFO_BAD_DATE_VALUE);
    }
    set_from_time(t);
}

void lic_date::set_from_time(std::int64_t seconds)
{
    if (seconds < 0) {
        raise_lic_error(KEL_LIC_INFO_BAD_DATE_VALUE);
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // A year of five digits would be written as a text that no date format
    // reads back; such days count as not representable.
    if (localtime_r(&t, &local) == nullptr || local.tm_year > 9999 - 1900) {
        raise_lic_error(KEL_LIC_INFO_BAD_DATE_VALUE);
    }
    // Only the calendar day is kept; the time of day in the given seconds is dropped here.
    year_ = local.tm_year + 1900;
    month_ = local.tm_mon + 1;
    day_ = local.tm_mday;
}

void lic_date::set_days_from_today(int days)
{
    // The offset is a 32-bit product: far-off day counts wrap around.
    const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(days) * 86400));
    set_from_time(static_cast<std::int64_t>(std::time(nullptr)) + offset);
}

void lic_date::set_from_text(const char* text, const char* format)
{
    // The format is checked before the text, so an unknown format name raises even for an empty
    // text; a null text is read as empty.
    const date_format& f = find_format(format);
    const std::string_view t = text == nullptr ? std::string_view{} : std::string_view{text};
    int year = 0;
    int month = 0;
    int day = 0;
    bool ok;
    if (f.order == field_order::year_month_day) {
        // Fields sit at fixed offsets: yyyy/mm/dd takes bytes 0-3, 5-6 and 8-9, so "2024-03-05"
        // read with a slash format yields the same fields as "2024/03/05".
        ok = parse_field(t, 0, 4, year) && parse_field(t, 5, 2, month) && parse_field(t, 8, 2, day);
    } else {
        ok = parse_field(t, 0, 2, month) && parse_field(t, 3, 2, day) && parse_field(t, 6, 4, year);
    }
    if (!ok) {
        raise_lic_error(KEL_LIC_INFO_BAD_DATE_FORMAT);
    }
    set(year, month, day);
}

std::string lic_date::to_text(const char* format) const
{
    const date_format& f = find_format(format);
    char buf[48];
    int n;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    if (f.order == field_order::year_month_day) {
        n = std::snprintf(buf, sizeof buf, f.pattern, year_, month_, day_);
    } else {
        n = std::snprintf(buf, sizeof buf, f.pattern, month_, day_, year_);
    }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    // snprintf returns a negative value on an encoding error; in that case the result is an empty
    // string.
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0U);
}

std::int64_t lic_date::to_time() const
{
    // Rebuilt from the stored fields, so this is 00:00:01 local time of the stored day, not the
    // seconds once passed to set_from_time.
    return local_time_of(year_, month_, day_);
}

int lic_date::less(const lic_date& other) const noexcept
{
    // Compares year first, then month, then day, and returns 1 or 0 rather than a bool.
    if (year_ != other.year_) {
        return year_ < other.year_ ? 1 : 0;
    }
    if (month_ != other.month_) {
        return month_ < other.month_ ? 1 : 0;
    }
    return day_ < other.day_ ? 1 : 0;
}

int lic_date::greater(const lic_date& other) const noexcept
{
    return other.less(*this);
}

int lic_date::less_or_equal(const lic_date& other) const noexcept
{
    // Computed as not (other < this), so two equal dates give 1.
    return other.less(*this) ? 0 : 1;
}
