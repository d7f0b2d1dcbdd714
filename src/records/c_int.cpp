/*
 * Parses a decimal int as "%d" would, clamping out-of-range values instead of overflowing;
 * parse_c_int only asks scan_c_int whether any digit was read.
 */
#include "records/c_int.h"

#include <climits>
#include <cstdint>

namespace kel::records {

namespace {

bool is_c_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool parse_c_int(std::string_view text, int& value) noexcept
{
    return scan_c_int(text, value) != 0;
}

std::size_t scan_c_int(std::string_view text, int& value) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digits_start = i;
    std::int64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Accumulation stops once the value passes INT_MAX + 1, so magnitude fits in int64
        // whatever the digit count; the later digits are still consumed.
        if (magnitude <= std::int64_t{INT_MAX} + 1) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
        ++i;
    }
    // With no digit, `value` is left unchanged, even after a sign.
    if (i == digits_start) {
        return 0;
    }
    std::int64_t v = negative ? -magnitude : magnitude;
    // For "  -2147483649x", magnitude reaches 2147483649, v is clamped to INT_MIN, and 13 is
    // returned.
    if (v > INT_MAX) {
        v = INT_MAX;
    } else if (v < INT_MIN) {
        v = INT_MIN;
    }
    value = static_cast<int>(v);
    return i;
}

} // namespace kel::records
