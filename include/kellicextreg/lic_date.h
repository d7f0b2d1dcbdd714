// A calendar day of the local time zone. Value type, not thread-safe.
// Normalisation and conversions use the C library's local time (TZ).
#pragma once

#include <cstdint>
#include <string>

#include "kellicextreg/export.h"

/// Year, month (1-12) and day (1-31). Default 2000-01-01. Setters normalise
/// through mktime; the fields constructor stores its values unchanged.
class KELLICEXTREG_API lic_date {
public:
    lic_date() = default;
    lic_date(int year, int month, int day) noexcept : year_(year), month_(month), day_(day) {}

    int get_year() const noexcept { return year_; }
    int get_month() const noexcept { return month_; }
    int get_day() const noexcept { return day_; }

    /// Normalises (2001-02-30 becomes 2001-03-02) and stores; raises 36 when
    /// the day cannot be represented: before the epoch, or after 9999-12-31
    /// (the date is left unchanged).
    void set(int year, int month, int day);
    /// The local day of `seconds` since the epoch; raises 36 when negative or
    /// after 9999-12-31.
    void set_from_time(std::int64_t seconds);
    /// The local day of now + days * 86400 s; raises 36 when that is negative.
    void set_days_from_today(int days);
    /// Parses `text` by `format` ("yyyy/mm/dd", "yyyy-mm-dd", "mm/dd/yyyy",
    /// "mm-dd-yyyy", or the same in upper case); raises 35 for another format
    /// or a field that is not a number, 36 for a day that does not exist.
    void set_from_text(const char* text, const char* format);
    /// The fields as stored, in `format`; raises 35 for an unknown format.
    std::string to_text(const char* format) const;
    /// Seconds of local 00:00:01 of the day (mktime normalises the fields).
    std::int64_t to_time() const;

    /// Lexicographic comparisons of (year, month, day) as stored.
    int less(const lic_date& other) const noexcept;
    int greater(const lic_date& other) const noexcept;
    int less_or_equal(const lic_date& other) const noexcept;

private:
    int year_ = 2000;
    int month_ = 1;
    int day_ = 1;
};
