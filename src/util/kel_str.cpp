#include "util/kel_str.h"

#include <cstdio>

KELstr::KELstr(const char* text) : text_(text != nullptr ? text : "") {}

KELstr& KELstr::operator=(const char* text) {
    text_.assign(text != nullptr ? text : "");
    return *this;
}

KELstr& KELstr::append(const char* format, ...) {
    if (format == nullptr) return *this;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n > 0) {
        const std::size_t old = text_.size();
        text_.resize(old + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text_.data() + old, static_cast<std::size_t>(n) + 1, format, args);
        text_.resize(old + static_cast<std::size_t>(n));
    }
    va_end(args);
    return *this;
}
