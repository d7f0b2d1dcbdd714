/*
 * KELstr's out-of-line members: building from C strings, where null becomes the empty string, and
 * printf-style appending, which measures the text before writing it.
 */
#include "util/kel_str.h"

#include <cstdio>

KELstr::KELstr(const char* text) : text_(text != nullptr ? text : "") {}

KELstr& KELstr::operator=(const char* text)
{
    text_.assign(text != nullptr ? text : "");
    return *this;
}

KELstr& KELstr::append(const char* format, ...)
{
    if (format == nullptr)
        return *this;
    va_list args;
    va_start(args, format);
    // A pass with a null buffer only measures the formatted length; a zero or negative result
    // leaves the string unchanged.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        // Grown before the second pass, so nothing can throw between
        // va_start and va_end.
        const std::size_t old = text_.size();
        // One extra byte holds the terminator vsnprintf writes. For example, with old 3 and n 5
        // the size becomes 9, the write fills indices 3 to 8, and the resize to 8 drops the
        // terminator.
        text_.resize(old + static_cast<std::size_t>(n) + 1);
        // The first pass consumed the va_list, so it is started again.
        va_start(args, format);
        std::vsnprintf(text_.data() + old, static_cast<std::size_t>(n) + 1, format, args);
        va_end(args);
        text_.resize(old + static_cast<std::size_t>(n));
    }
    return *this;
}
