// KELstr: the core library's narrow string, a value type over std::string.
// Not thread-safe: one object belongs to one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

class KELstr {
public:
    KELstr() = default;
    /// A null pointer gives the empty string.
    KELstr(const char* text); // NOLINT(google-explicit-constructor)
    KELstr(const KELstr&) = default;
    KELstr(KELstr&&) noexcept = default;
    KELstr& operator=(const KELstr&) = default;
    KELstr& operator=(KELstr&&) noexcept = default;
    KELstr& operator=(const char* text);
    ~KELstr() = default;

    /// Appends the printf-style formatted text.
    KELstr& append(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* c_str() const noexcept { return text_.c_str(); }
    /// Length in bytes.
    std::size_t length() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    const std::string& str() const noexcept { return text_; }

    friend bool operator==(const KELstr& a, const KELstr& b) noexcept { return a.text_ == b.text_; }

private:
    std::string text_;
};
