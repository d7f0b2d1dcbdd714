// Token operations of the serialized record text.
#include "kellicextreg/lic_info_stream.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_utf.h"
#include "records/c_int.h"

namespace {

// Values and names are short: an inline scan, eight bytes at a time, beats
// a library call here.
std::string_view up_to_nul(std::string_view text) noexcept
{
    std::size_t n = 0;
    while (text.size() - n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + n, sizeof w);
        // This is the well-known zero-byte test: the result is non-zero exactly when one of the
        // eight bytes is 0. That ends the word loop, and the byte loop then finds the position.
        if (((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0) {
            break;
        }
        n += 8;
    }
    while (n < text.size() && text[n] != '\0') {
        ++n;
    }
    return text.substr(0, n);
}

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

} // namespace

// Text from a C string already ends at its first NUL; a null pointer gives an empty text.
lic_info_stream::lic_info_stream(const char* text)
    : text_(text == nullptr ? std::string_view{} : std::string_view{text})
{}

// A view may hold NULs, so it is cut at the first one; "ab\0cd" keeps "ab".
lic_info_stream::lic_info_stream(std::string_view text) : text_(up_to_nul(text)) {}

void lic_info_stream::set_write_version(int version, int header)
{
    if (version != 0 && version != 1) {
        raise_lic_error(KEL_LIC_INFO_BAD_VERSION);
    }
    write_version_ = version;
    // header_ is shared with reading: set_read_version clears it, so a later read_header takes no
    // version line.
    header_ = header;
}

void lic_info_stream::set_read_version(int version)
{
    if (version != 0 && version != 1) {
        raise_lic_error(KEL_LIC_INFO_BAD_VERSION);
    }
    read_version_ = version;
    // The version set here is used as it is, and no version line is expected in the text.
    header_ = 0;
}

void lic_info_stream::clear() noexcept
{
    text_.clear();
    // Versions and the header setting are left unchanged.
    cursor_ = 0;
}

void lic_info_stream::write_header()
{
    if (write_version_ != 0 && write_version_ != 1) {
        raise_lic_error(KEL_LIC_INFO_BAD_VERSION);
    }
    if (header_ != 0) {
        // Version 1 with a header gives the line "1\n"; without a header nothing is written.
        write_integer(write_version_, '\n');
    }
}

void lic_info_stream::read_header()
{
    if (header_ != 0) {
        // A version read from the text replaces the one set before, and it must still be 0 or 1.
        read_version_ = read_integer('\n');
    }
    if (read_version_ != 0 && read_version_ != 1) {
        raise_lic_error(KEL_LIC_INFO_BAD_VERSION);
    }
}

void lic_info_stream::load_file(const char* path)
{
    std::unique_ptr<std::FILE, file_closer> file(path == nullptr ? nullptr : std::fopen(path, "r"));
    if (!file) {
        raise_lic_error(KEL_LIC_INFO_BAD_FILE);
    }
    std::string content;
    char piece[159];
    std::size_t got;
    // The whole file is read in pieces; a short read ends the loop, and ferror then tells an error
    // apart from end of file.
    while ((got = std::fread(piece, 1, sizeof piece, file.get())) > 0) {
        content.append(piece, got);
    }
    if (std::ferror(file.get()) != 0) {
        raise_lic_error(KEL_LIC_INFO_BAD_FILE);
    }
    // The content is cut at its first NUL, and reading starts again from the beginning.
    text_.assign(up_to_nul(content));
    cursor_ = 0;
}

void lic_info_stream::print(std::FILE* out) const
{
    std::fprintf(out, "%s\n", text_.c_str());
}

void lic_info_stream::write_integer(int value, char delimiter)
{
    char buf[16];
    // One byte is held back so that a delimiter always fits, since an int needs at most 11
    // characters; a NUL delimiter means no delimiter.
    char* end = std::to_chars(buf, buf + sizeof buf - 1, value).ptr;
    if (delimiter != '\0') {
        *end++ = delimiter;
    }
    text_.append(buf, end);
}

void lic_info_stream::write_logical(int value, char delimiter)
{
    // Any non-zero value is written as T.
    text_.push_back(value != 0 ? 'T' : 'F');
    if (delimiter != '\0') {
        text_.push_back(delimiter);
    }
}

void lic_info_stream::write_text(std::string_view text, char delimiter)
{
    text = up_to_nul(text);
    text_.append(text);
    if (delimiter != '\0') {
        text_.push_back(delimiter);
    }
}

void lic_info_stream::write_utf16_text(std::u16string_view text, bool with_length, char delimiter)
{
    text = text.substr(0, text.find(u'\0'));
    // Short values (the common case) are converted on the stack and appended
    // in one piece with their length.
    if (text.size() <= 24) {
        char line[112];
        char* p = line;
        char converted[80];
        const std::size_t size = utf16_to_utf8(text.data(), text.size(), converted) - 1;
        if (with_length) {
            p = std::to_chars(p, line + 16, static_cast<int>(size)).ptr;
            *p++ = ' ';
        }
        std::memcpy(p, converted, size);
        p += size;
        if (delimiter != '\0') {
            *p++ = delimiter;
        }
        text_.append(line, p);
        return;
    }
    // Measured first: the length goes before the text, and the text is then
    // converted straight into place.
    const std::size_t size = utf16_to_utf8(text.data(), text.size(), nullptr);
    if (with_length) {
        write_integer(static_cast<int>(size - 1), ' ');
    }
    const std::size_t start = text_.size();
    // The text is sized with room for the terminator so the converter can write it, then cut back
    // to drop it.
    text_.resize(start + size);
    utf16_to_utf8(text.data(), text.size(), text_.data() + start);
    text_.resize(start + size - 1);
    if (delimiter != '\0') {
        text_.push_back(delimiter);
    }
}

std::string_view lic_info_stream::read_token(char delimiter)
{
    // At the end, an empty view is returned without error; anywhere else, an empty token, as from
    // two delimiters in a row, raises.
    if (at_end()) {
        return {};
    }
    const std::string_view rest = std::string_view(text_).substr(cursor_);
    // Tokens are short: an inline scan beats a library call here.
    std::size_t pos = 0;
    while (pos < rest.size() && rest[pos] != delimiter) {
        ++pos;
    }
    // With no delimiter left, the rest is the token and the cursor moves to the end.
    if (pos == rest.size()) {
        pos = std::string_view::npos;
    }
    std::string_view token;
    if (pos == std::string_view::npos) {
        token = rest;
        cursor_ = text_.size();
    } else {
        token = rest.substr(0, pos);
        cursor_ += pos + 1;
    }
    if (token.empty()) {
        raise_lic_error(KEL_LIC_INFO_BAD_FORMAT);
    }
    // The view points into the stream's text and holds only until that text changes.
    return token;
}

std::string_view lic_info_stream::read_chars(int count)
{
    // A negative length can only come from a damaged text.
    if (count < 0) {
        raise_lic_error(KEL_LIC_INFO_BAD_FORMAT);
    }
    if (at_end()) {
        return {};
    }
    const std::string_view rest = std::string_view(text_).substr(cursor_);
    const std::string_view chars = rest.substr(0, static_cast<std::size_t>(count));
    // The count and one byte after it are skipped, and that byte is not checked: with "hello
    // world" left, a count of 5 gives "hello" and moves past the space.
    cursor_ += static_cast<std::size_t>(count) + 1;
    // A count of 0 gives an empty text and still skips one byte.
    if (count > 0 && chars.empty()) {
        raise_lic_error(KEL_LIC_INFO_BAD_FORMAT);
    }
    return chars;
}

int lic_info_stream::read_integer(char delimiter)
{
    int value = 0;
    // Any token that parse_c_int refuses raises a format error.
    if (!kel::records::parse_c_int(read_token(delimiter), value)) {
        raise_lic_error(KEL_LIC_INFO_BAD_FORMAT);
    }
    return value;
}

int lic_info_stream::read_logical(char delimiter)
{
    const std::string_view token = read_token(delimiter);
    // Only the exact tokens "T" and "F" are accepted.
    if (token == "T") {
        return 1;
    }
    if (token == "F") {
        return 0;
    }
    raise_lic_error(KEL_LIC_INFO_BAD_FORMAT);
}
