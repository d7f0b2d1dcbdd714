// secret_text: a string holding a credential, wiped when it is destroyed,
// moved from or wiped explicitly, so that a password does not linger in
// freed memory. Never printed by anything in the library. A value type
// for one thread at a time.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

class KELUString;

namespace kel::transport {

class secret_text {
public:
    secret_text() = default;
    explicit secret_text(std::string_view text)
    {
        text_.reserve(text.size()); // one allocation: growth would leave copies behind
        text_.assign(text);
    }
    secret_text(const secret_text& other) : secret_text(std::string_view(other.text_)) {}
    secret_text(secret_text&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    secret_text& operator=(const secret_text& other)
    {
        if (this != &other) {
            wipe();
            text_.reserve(other.text_.size());
            text_.assign(other.text_);
        }
        return *this;
    }
    secret_text& operator=(secret_text&& other) noexcept
    {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
            other.wipe();
        }
        return *this;
    }
    ~secret_text() { wipe(); }

    const std::string& str() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }

    void wipe() noexcept
    {
        explicit_bzero(text_.data(), text_.capacity());
        text_.clear();
    }

private:
    std::string text_;
};

/// Overwrites the text of `text` (its units and its cached UTF-8 form).
void wipe(KELUString& text) noexcept;

} // namespace kel::transport
