// The five scalar record values. Not thread-safe.
#pragma once

#include <string>

#include "kellicextreg/export.h"
#include "kellicextreg/lic_date.h"
#include "kellicextreg/lic_info.h"

/// A flag; any non-zero value is true, stored unchanged (1 and 2 differ).
class KELLICEXTREG_API log_lic_info final : public lic_info {
public:
    log_lic_info() = default;
    log_lic_info(const char* name, int value) : lic_info(name), value_(value) {}

    void write_value(lic_info_stream& stream) const override;
    void read_value(lic_info_stream& stream) override;
    int get_type() const override { return lic_type_logical; }
    int get_logical() const override { return value_; }
    lic_info* copy() const override;
    void print(std::FILE* out) const override;
    int equal_value(const lic_info& other) const override;

private:
    int value_ = 0;
};

class KELLICEXTREG_API int_lic_info final : public lic_info {
public:
    int_lic_info() = default;
    int_lic_info(const char* name, int value) : lic_info(name), value_(value) {}

    void write_value(lic_info_stream& stream) const override;
    void read_value(lic_info_stream& stream) override;
    int get_type() const override { return lic_type_integer; }
    int get_integer() const override { return value_; }
    lic_info* copy() const override;
    void print(std::FILE* out) const override;
    int equal_value(const lic_info& other) const override;

private:
    int value_ = 0;
};

/// A narrow byte string (any bytes except NUL).
class KELLICEXTREG_API str_lic_info final : public lic_info {
public:
    str_lic_info() = default;
    /// A null value is taken as the empty string.
    str_lic_info(const char* name, const char* value);

    void write_value(lic_info_stream& stream) const override;
    void read_value(lic_info_stream& stream) override;
    int get_type() const override { return lic_type_string; }
    const char* get_string() const override { return value_.c_str(); }
    lic_info* copy() const override;
    void print(std::FILE* out) const override;
    int equal_value(const lic_info& other) const override;

private:
    std::string value_;
};

/// A UTF-16 string, never absent (at least the empty string).
class KELLICEXTREG_API wstr_lic_info final : public lic_info {
public:
    wstr_lic_info() = default;
    /// Copies the units up to the terminator; a null value gives "".
    wstr_lic_info(const char* name, const char16_t* value);

    void write_value(lic_info_stream& stream) const override;
    void read_value(lic_info_stream& stream) override;
    int get_type() const override { return lic_type_wstring; }
    const char16_t* get_wstring() const override { return value_.c_str(); }
    lic_info* copy() const override;
    void print(std::FILE* out) const override;
    int equal_value(const lic_info& other) const override;

private:
    std::u16string value_;
};

/// A lic_date, stored as given (no normalisation); equal to another date
/// value when both name the same local day.
class KELLICEXTREG_API date_lic_info final : public lic_info {
public:
    date_lic_info() = default;
    date_lic_info(const char* name, const lic_date& value) : lic_info(name), value_(value) {}

    void write_value(lic_info_stream& stream) const override;
    void read_value(lic_info_stream& stream) override;
    int get_type() const override { return lic_type_date; }
    lic_date get_date() const override { return value_; }
    lic_info* copy() const override;
    void print(std::FILE* out) const override;
    int equal_value(const lic_info& other) const override;

private:
    lic_date value_;
};
