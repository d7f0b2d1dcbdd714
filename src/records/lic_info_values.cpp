// The scalar values: their text forms, listing lines and equality.
#include "kellicextreg/lic_info_values.h"

#include <charconv>
#include <cstring>

#include "kellicextreg/lic_info_stream.h"
#include "kellicextreg/lic_utf.h"

namespace {

// One layout serves writing, reading and listing dates, so a date written here reads back with the
// same pattern.
constexpr const char* record_date_format = "yyyy/mm/dd";

// Version 1 precedes every string value by its byte length, so that it may be
// empty or hold line feeds; version 0 ends it at the line feed.
void write_string_value(lic_info_stream& stream, std::string_view value)
{
    // Length, value and line feed in one piece when short (see lic_info::write).
    char line[96];
    // The short path only applies when the whole piece fits in 96 bytes: up to 16 bytes are kept
    // for the decimal length and the space, which leaves 80 for the value plus its line feed. For
    // example, "abc" becomes the piece "3 abc\n", and the separator is '\0' because the line feed
    // is already inside the piece.
    if (stream.get_write_version() == 1 && value.size() <= sizeof line - 16) {
        char* p = std::to_chars(line, line + 16, static_cast<int>(value.size())).ptr;
        *p++ = ' ';
        std::memcpy(p, value.data(), value.size());
        p += value.size();
        *p++ = '\n';
        stream.write_text(std::string_view(line, static_cast<std::size_t>(p - line)), '\0');
        return;
    }
    // A longer value in version 1 gets the same layout in separate writes: the length and a space,
    // then the text, then the line feed.
    if (stream.get_write_version() == 1) {
        stream.write_integer(static_cast<int>(value.size()), ' ');
    }
    stream.write_text(value, '\n');
}

std::string_view read_string_value(lic_info_stream& stream)
{
    // Any read version other than 0 expects the length-prefixed form. This means the reader
    // accepts it for versions that the writer's check of exactly 1 does not produce.
    if (stream.get_read_version() != 0) {
        const int length = stream.read_integer(' ');
        // The value is exactly `length` bytes, so it may be empty or hold line feeds.
        return stream.read_chars(length);
    }
    return stream.read_token('\n');
}

} // namespace

// Logical

void log_lic_info::write_value(lic_info_stream& stream) const
{
    stream.write_logical(value_, '\n');
}

void log_lic_info::read_value(lic_info_stream& stream)
{
    value_ = stream.read_logical('\n');
}

lic_info* log_lic_info::copy() const
{
    return new log_lic_info(*this);
}

void log_lic_info::print(std::FILE* out) const
{
    std::fprintf(out, "LOGICAL\t%s\t", get_name());
    // Any non-zero value is listed as TRUE.
    std::fputs(value_ != 0 ? "TRUE\n" : "FALSE\n", out);
}

int log_lic_info::equal_value(const lic_info& other) const
{
    // A member of another type is never equal, even when its logical reading matches.
    return other.get_type() == get_type() && other.get_logical() == value_ ? 1 : 0;
}

// Integer

void int_lic_info::write_value(lic_info_stream& stream) const
{
    stream.write_integer(value_, '\n');
}

void int_lic_info::read_value(lic_info_stream& stream)
{
    value_ = stream.read_integer('\n');
}

lic_info* int_lic_info::copy() const
{
    return new int_lic_info(*this);
}

void int_lic_info::print(std::FILE* out) const
{
    std::fprintf(out, "INTEGER\t%s\t%d\n", get_name(), value_);
}

int int_lic_info::equal_value(const lic_info& other) const
{
    return other.get_type() == get_type() && other.get_integer() == value_ ? 1 : 0;
}

// String

str_lic_info::str_lic_info(const char* name, const char* value) : lic_info(name), value_(value == nullptr ? "" : value)
{}

void str_lic_info::write_value(lic_info_stream& stream) const
{
    write_string_value(stream, value_);
}

void str_lic_info::read_value(lic_info_stream& stream)
{
    value_.assign(read_string_value(stream));
}

lic_info* str_lic_info::copy() const
{
    return new str_lic_info(*this);
}

void str_lic_info::print(std::FILE* out) const
{
    std::fprintf(out, "STRING\t%s\t%s\n", get_name(), value_.c_str());
}

int str_lic_info::equal_value(const lic_info& other) const
{
    // strcmp stops at the first NUL on either side.
    return other.get_type() == get_type() && std::strcmp(other.get_string(), value_.c_str()) == 0 ? 1 : 0;
}

// WideString

wstr_lic_info::wstr_lic_info(const char* name, const char16_t* value)
    : lic_info(name), value_(value == nullptr ? u"" : value)
{}

void wstr_lic_info::write_value(lic_info_stream& stream) const
{
    // The flag asks for the length prefix only in version 1. The stored text is UTF-8, which
    // read_value converts back.
    stream.write_utf16_text(value_, stream.get_write_version() == 1, '\n');
}

void wstr_lic_info::read_value(lic_info_stream& stream)
{
    // The stored UTF-8 is converted back to UTF-16 here. A string with no NUL unit keeps its full
    // length after the resize.
    value_ = utf8_to_utf16_string(read_string_value(stream));
    // The value is a NUL-terminated string: a NUL unit would end it.
    value_.resize(std::char_traits<char16_t>::length(value_.c_str()));
}

lic_info* wstr_lic_info::copy() const
{
    return new wstr_lic_info(*this);
}

void wstr_lic_info::print(std::FILE* out) const
{
    // The wide value goes out as UTF-8 on the same narrow stream.
    std::fprintf(out, "WSTRING\t%s\t", get_name());
    const std::string utf8 = utf16_to_utf8_string(value_);
    std::fwrite(utf8.data(), 1, utf8.size(), out);
    std::fputc('\n', out);
}

int wstr_lic_info::equal_value(const lic_info& other) const
{
    return other.get_type() == get_type() && std::u16string_view(other.get_wstring()) == value_ ? 1 : 0;
}

// Date

void date_lic_info::write_value(lic_info_stream& stream) const
{
    stream.write_text(value_.to_text(record_date_format), '\n');
}

void date_lic_info::read_value(lic_info_stream& stream)
{
    // The token is copied because set_from_text takes NUL-terminated text.
    const std::string token(stream.read_token('\n'));
    value_.set_from_text(token.c_str(), record_date_format);
}

lic_info* date_lic_info::copy() const
{
    return new date_lic_info(*this);
}

void date_lic_info::print(std::FILE* out) const
{
    std::fprintf(out, "DATE\t%s\t%s\n", get_name(), value_.to_text(record_date_format).c_str());
}

int date_lic_info::equal_value(const lic_info& other) const
{
    // Dates are compared by their times, not by their text forms.
    return other.get_type() == get_type() && other.get_date().to_time() == value_.to_time() ? 1 : 0;
}
