// KELUString: the UTF-16 string of the exported interface.
//
// Text is kept as char16_t units; "narrow" text is UTF-8 whatever the C
// locale, and invalid input sequences become U+FFFD. wchar_t is 32-bit on
// this platform, so wchar_t text is converted (UTF-32 <-> UTF-16) at the
// boundary while char16_t and unsigned short text is copied unit for unit.
//
// Null text and zero-length text both read as empty; they differ only in
// compare() (null sorts first) and narrow() (null for null text).
//
// Thread safety: const operations may run concurrently on one object (the
// narrow cache is published atomically); anything non-const needs the
// caller's synchronisation, like any value type.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <string>

#include "kellicextreg/export.h"

class KELLICEXTREG_API KELUString {
public:
    KELUString() noexcept;
    KELUString(std::nullptr_t) noexcept; // NOLINT: null text, like a null pointer
    /// UTF-8 text; a null pointer gives null text.
    KELUString(const char* text); // NOLINT(google-explicit-constructor)
    /// The pattern formatted printf-style into at most `size` bytes, then
    /// decoded as UTF-8; a null pattern gives null text.
    KELUString(int size, const char* pattern, ...) __attribute__((format(printf, 3, 4)));
    /// UTF-32 text; a null pointer gives null text.
    KELUString(const wchar_t* text);        // NOLINT(google-explicit-constructor)
    KELUString(const unsigned short* text); // NOLINT(google-explicit-constructor)
    KELUString(const char16_t* text);       // NOLINT(google-explicit-constructor)
    /// Wide formatting into at most `size` wchar_t characters.
    KELUString(int size, const wchar_t* pattern, ...);
    explicit KELUString(wchar_t ch);
    explicit KELUString(char16_t ch);
    explicit KELUString(bool value);
    explicit KELUString(double value);
    explicit KELUString(float value);
    explicit KELUString(int value);
    explicit KELUString(long value);
    /// `count` units of `buffer` from `start`; null text for a null buffer or
    /// a negative start or non-positive count.
    KELUString(const char16_t* buffer, int start, int count);

    KELUString(const KELUString& other);
    KELUString(KELUString&& other) noexcept;
    KELUString& operator=(const KELUString& other);
    KELUString& operator=(KELUString&& other) noexcept;
    virtual ~KELUString();

    int length() const noexcept;
    /// The unit at `index`, or 0 outside 0..length()-1.
    char16_t at(int index) const noexcept;
    /// UTF-8 form, built once and cached; null for null text. Owned by the
    /// string and valid until the text changes or the string is destroyed.
    const char* narrow() const;
    /// The units; null text first becomes zero-length text, so never null.
    const char16_t* wide();
    /// As above, without changing the object: null text reads as u"".
    const char16_t* wide() const noexcept;
    /// The text as UTF-32 (wchar_t); unpaired surrogates become U+FFFD.
    std::wstring to_wstring() const;
    bool is_null() const noexcept { return text_ == nullptr; }

    int compare(const KELUString& other) const noexcept;
    int compare_nocase(const KELUString& other) const;
    int equals(const KELUString& other) const noexcept;
    int equals_nocase(const KELUString& other) const;

    int find(char16_t unit, int start = 0) const noexcept;
    int find(const KELUString& other, int start = 0) const noexcept;
    int find_last(char16_t unit) const noexcept;
    int find_last(char16_t unit, int start) const noexcept;
    int find_last_after(char16_t unit, int position) const noexcept;
    int find_last(const KELUString& other) const noexcept;
    int find_last(const KELUString& other, int start) const noexcept;
    bool starts_with(const KELUString& other, int position = 0) const noexcept;
    bool ends_with(const KELUString& other) const noexcept;
    bool ends_with_nocase(const KELUString& other) const;
    bool ends_with(char16_t unit) const noexcept;

    KELUString substring(int start) const;
    KELUString substring(int start, int end) const;
    KELUString trim() const;
    KELUString to_lower() const;
    KELUString to_upper() const;
    KELUString replace_char(char16_t from, char16_t to) const;
    KELUString concat(const KELUString& other) const;
    unsigned int hash() const noexcept;

    /// Writes a terminator at buffer[offset], then units start..min(end,
    /// length)-1 from there on, terminated. The caller sizes the buffer.
    void copy_to_wide(int start, int end, char16_t* buffer, int offset) const noexcept;
    /// Writes a terminator at buffer[offset], then the UTF-8 form of the text
    /// from unit `start`, whole characters only, at most min(end, byte length
    /// of the whole UTF-8 form) - start bytes, terminated.
    void copy_to_narrow(int start, int end, char* buffer, int offset) const;
    /// The text taken through its UTF-8 bytes and back.
    KELUString to_utf8_chars() const;
    /// On null text only: storage for `count` units holding the empty text.
    int reserve(int count);

private:
    struct adopt_tag {};
    KELLICEXTREG_LOCAL KELUString(adopt_tag, char16_t* text) noexcept; // takes ownership (malloc'd)
    KELLICEXTREG_LOCAL void drop_narrow() noexcept;
    KELLICEXTREG_LOCAL void assign_formatted(int size, const char* pattern, va_list args)
        __attribute__((format(printf, 3, 0)));

    char16_t* text_ = nullptr;
    mutable std::atomic<char*> narrow_{nullptr};
};

KELLICEXTREG_API KELUString operator+(const KELUString& a, const KELUString& b);
