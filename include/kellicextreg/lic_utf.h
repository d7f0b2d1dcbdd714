// UTF-16 <-> UTF-8 conversion of wide record values. Stateless, thread-safe.
//
// The conversions are deliberately lenient and must stay so, because stored
// and exchanged texts rely on it: unpaired surrogates pass through as
// three-byte forms, five- and six-byte lead bytes are decoded, following
// bytes are not checked for the 10xxxxxx pattern, and a stray byte stands for
// itself as one code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kellicextreg/export.h"

/// Converts the NUL-terminated `src` to UTF-8. With `dst`, writes the bytes
/// and a NUL (dst must hold the size measured without `dst`) and returns the
/// byte count plus one; without `dst`, returns the size needed including the
/// NUL. A null `src` counts as the empty string.
KELLICEXTREG_API std::size_t utf16_to_utf8(const char16_t* src, char* dst = nullptr);

/// The same for the first `count` units of `src` (no terminator needed;
/// units after a 0 unit are converted too).
KELLICEXTREG_API std::size_t utf16_to_utf8(const char16_t* src, std::size_t count, char* dst);

/// Converts `count` bytes of UTF-8 at `src` to UTF-16, never reading past
/// them: a sequence cut short by the count is decoded from the bytes present.
/// With `dst`, writes the units and a terminating 0 (dst must hold the size
/// measured without `dst`) and returns the unit count plus one; without
/// `dst`, returns the size needed including the terminator.
KELLICEXTREG_API std::size_t utf8_to_utf16(const char* src, std::size_t count, char16_t* dst = nullptr);

/// The same conversions on whole views (every unit or byte of the view,
/// terminator not included in the result).
KELLICEXTREG_API std::string utf16_to_utf8_string(std::u16string_view src);
KELLICEXTREG_API std::u16string utf8_to_utf16_string(std::string_view src);
