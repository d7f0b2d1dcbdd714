// Construction, assignment and the narrow/wide conversions of KELUString.
#include "kellicextreg/kel_ustring.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>
#include <vector>

#include "kellicextreg/lic_utf.h"
#include "util/kel_ustring_storage.h"
#include "util/utf_codec.h"

using kel::ustring_detail::allocate_bytes;
using kel::ustring_detail::allocate_units;
using kel::ustring_detail::unit_length;

namespace {

// Formatting buffers up to this size live on the stack of the call.
constexpr int inline_format_limit = 1024;

char16_t* decode_narrow(const char* s, std::size_t n)
{
    char16_t* out = allocate_units(kel::utf::utf8_to_utf16_length(s, n));
    kel::utf::utf8_to_utf16_write(s, n, out);
    return out;
}

char16_t* decode_utf32(const wchar_t* s, std::size_t n)
{
    char16_t* out = allocate_units(kel::utf::utf32_to_utf16_length(s, n));
    kel::utf::utf32_to_utf16_write(s, n, out);
    return out;
}

template <typename Unit>
char16_t* copy_units(const Unit* s, std::size_t n)
{
    char16_t* out = allocate_units(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char16_t>(s[i]);
    return out;
}

// "%f" of DBL_MAX takes 317 characters.
using number_buffer = std::array<char, 400>;

char16_t* decode_printed(const number_buffer& buf, int n)
{
    return decode_narrow(buf.data(), static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(buf.size()) - 1)));
}

} // namespace

KELUString::KELUString() noexcept = default;

KELUString::KELUString(std::nullptr_t) noexcept {}

KELUString::KELUString(adopt_tag, char16_t* text) noexcept : text_(text) {}

KELUString::KELUString(const char* text)
{
    if (text != nullptr)
        text_ = decode_narrow(text, std::strlen(text));
}

KELUString::KELUString(int size, const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    try {
        assign_formatted(size, pattern, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

// At most `size` bytes are kept: the buffer is one byte longer and cleared,
// so a cut result is still terminated.
void KELUString::assign_formatted(int size, const char* pattern, va_list args)
{
    if (pattern == nullptr)
        return;
    const std::size_t cap = static_cast<std::size_t>(std::max(size, 0)) + 1;
    std::array<char, inline_format_limit + 1> local{};
    std::vector<char> heap;
    char* buf = local.data();
    if (size > inline_format_limit) {
        heap.assign(cap, '\0');
        buf = heap.data();
    }
    std::vsnprintf(buf, cap, pattern, args);
    text_ = decode_narrow(buf, std::strlen(buf));
}

KELUString::KELUString(const wchar_t* text)
{
    if (text != nullptr)
        text_ = decode_utf32(text, std::wcslen(text));
}

KELUString::KELUString(const unsigned short* text)
{
    if (text == nullptr)
        return;
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    text_ = copy_units(text, n);
}

KELUString::KELUString(const char16_t* text)
{
    if (text != nullptr)
        text_ = copy_units(text, unit_length(text));
}

KELUString::KELUString(int size, const wchar_t* pattern, ...)
{
    if (pattern == nullptr)
        return;
    const std::size_t cap = static_cast<std::size_t>(std::max(size, 0)) + 1;
    std::array<wchar_t, inline_format_limit + 1> local{};
    std::vector<wchar_t> heap;
    wchar_t* buf = local.data();
    if (size > inline_format_limit) {
        heap.assign(cap, L'\0');
        buf = heap.data();
    }
    va_list args;
    va_start(args, pattern);
    // On overflow glibc writes cap - 1 characters without a terminator and
    // returns -1; the cleared buffer supplies the terminator.
    std::vswprintf(buf, cap, pattern, args);
    va_end(args);
    buf[cap - 1] = L'\0';
    text_ = decode_utf32(buf, std::wcslen(buf));
}

KELUString::KELUString(wchar_t ch)
{
    const wchar_t one[1] = {ch};
    text_ = decode_utf32(one, 1);
}

KELUString::KELUString(char16_t ch) : text_(allocate_units(1))
{
    text_[0] = ch;
}

KELUString::KELUString(bool value) : KELUString(value ? "TRUE" : "FALSE") {}

KELUString::KELUString(double value)
{
    number_buffer buf{};
    text_ = decode_printed(buf, std::snprintf(buf.data(), buf.size(), "%f", value));
}

KELUString::KELUString(float value) : KELUString(static_cast<double>(value)) {}

KELUString::KELUString(int value)
{
    number_buffer buf{};
    text_ = decode_printed(buf, std::snprintf(buf.data(), buf.size(), "%d", value));
}

KELUString::KELUString(long value)
{
    number_buffer buf{};
    text_ = decode_printed(buf, std::snprintf(buf.data(), buf.size(), "%ld", value));
}

// Stops early at a terminator inside the range: the text would end there
// anyway, and a short terminated buffer is then never read past its end.
KELUString::KELUString(const char16_t* buffer, int start, int count)
{
    if (buffer == nullptr || start < 0 || count <= 0)
        return;
    const char16_t* from = buffer + start;
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(count) && from[n] != 0)
        ++n;
    text_ = copy_units(from, n);
}

KELUString::KELUString(const KELUString& other)
{
    if (other.text_ != nullptr)
        text_ = copy_units(other.text_, unit_length(other.text_));
}

KELUString::KELUString(KELUString&& other) noexcept
    : text_(std::exchange(other.text_, nullptr)), narrow_(other.narrow_.exchange(nullptr))
{}

KELUString& KELUString::operator=(const KELUString& other)
{
    if (this == &other)
        return *this;
    char16_t* copy = other.text_ != nullptr ? copy_units(other.text_, unit_length(other.text_)) : nullptr;
    std::free(text_);
    text_ = copy;
    drop_narrow();
    return *this;
}

KELUString& KELUString::operator=(KELUString&& other) noexcept
{
    if (this == &other)
        return *this;
    std::free(text_);
    drop_narrow();
    text_ = std::exchange(other.text_, nullptr);
    narrow_.store(other.narrow_.exchange(nullptr));
    return *this;
}

KELUString::~KELUString()
{
    std::free(text_);
    drop_narrow();
}

void KELUString::drop_narrow() noexcept
{
    std::free(narrow_.exchange(nullptr));
}

int KELUString::length() const noexcept
{
    return static_cast<int>(unit_length(text_));
}

// Scans only up to the index, so walking a text with at() stays linear per call.
char16_t KELUString::at(int index) const noexcept
{
    if (index < 0 || text_ == nullptr)
        return 0;
    for (int i = 0; i < index; ++i)
        if (text_[i] == 0)
            return 0;
    return text_[index];
}

// Concurrent first calls may each build the form; one wins the publication
// and the others free theirs, so readers never see a half-built cache.
const char* KELUString::narrow() const
{
    char* cached = narrow_.load(std::memory_order_acquire);
    if (cached != nullptr || text_ == nullptr)
        return cached;
    const std::size_t n = unit_length(text_);
    char* built = allocate_bytes(kel::utf::utf16_to_utf8_length(text_, n));
    kel::utf::utf16_to_utf8_write(text_, n, built);
    char* expected = nullptr;
    if (narrow_.compare_exchange_strong(expected, built, std::memory_order_acq_rel))
        return built;
    std::free(built);
    return expected;
}

const char16_t* KELUString::wide()
{
    if (text_ == nullptr)
        text_ = allocate_units(0);
    return text_;
}

const char16_t* KELUString::wide() const noexcept
{
    return text_ != nullptr ? text_ : u"";
}

std::wstring KELUString::to_wstring() const
{
    std::wstring out;
    if (text_ == nullptr)
        return out;
    const char16_t* p = text_;
    const char16_t* end = text_ + unit_length(text_);
    out.reserve(static_cast<std::size_t>(end - p));
    while (p < end)
        out.push_back(static_cast<wchar_t>(kel::utf::decode_utf16(p, end)));
    return out;
}

void KELUString::copy_to_wide(int start, int end, char16_t* buffer, int offset) const noexcept
{
    if (buffer == nullptr || offset < 0)
        return;
    buffer[offset] = 0;
    const int stop = std::min(end, length());
    if (start < 0 || start >= stop)
        return;
    std::copy(text_ + start, text_ + stop, buffer + offset);
    buffer[offset + (stop - start)] = 0;
}

void KELUString::copy_to_narrow(int start, int end, char* buffer, int offset) const
{
    if (buffer == nullptr || offset < 0)
        return;
    buffer[offset] = '\0';
    const int len = length();
    if (start < 0 || start >= len)
        return;
    const std::size_t full = kel::utf::utf16_to_utf8_length(text_, static_cast<std::size_t>(len));
    const long budget = std::min<long>(end, static_cast<long>(full)) - start;
    if (budget <= 0)
        return;
    // Whole characters only, like the runtime's wide-to-multibyte conversion.
    const char16_t* p = text_ + start;
    const char16_t* stop = text_ + len;
    char* out = buffer + offset;
    std::size_t used = 0;
    while (p < stop) {
        const char32_t c = kel::utf::decode_utf16(p, stop);
        if (used + kel::utf::utf8_width(c) > static_cast<std::size_t>(budget))
            break;
        used += kel::utf::encode_utf8(c, out + used);
    }
    out[used] = '\0';
}

int KELUString::reserve(int count)
{
    if (text_ != nullptr)
        return 0;
    text_ = allocate_units(static_cast<std::size_t>(std::max(count, 0)));
    text_[0] = 0;
    return 1;
}

KELUString operator+(const KELUString& a, const KELUString& b)
{
    return a.concat(b);
}

// Goes through the record model's UTF-8 form, so what this yields is exactly
// what a serialised record would carry back; the strict decoding on the way
// in turns the lenient form of an unpaired surrogate into U+FFFD.
KELUString KELUString::to_utf8_chars() const
{
    if (length() == 0)
        return {};
    std::vector<char> bytes(utf16_to_utf8(text_));
    const std::size_t written = utf16_to_utf8(text_, bytes.data());
    return KELUString(adopt_tag{}, decode_narrow(bytes.data(), written - 1));
}
