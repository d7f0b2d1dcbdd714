// The symbol alphabets of the body codec, by encoding version. Client and
// server must use the same four strings; every one is safe in a form body and
// holds no blank, so an encoded value ends at the first blank.
// Constant data: safe to read from any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace kel::transport {

inline constexpr int max_encoding_version = 4;

inline constexpr std::array<std::string_view, max_encoding_version> symbol_alphabets{
    "0123456789ABCDEF",
    "0123456789ABCDEFGHIJKLMNOPQRSTUV",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567",
};

/// One alphabet with its symbol width.
struct symbol_alphabet {
    std::string_view symbols;
    int bits = 0; // 4, 5 or 6
};

/// Looks up the alphabet of `version` in `table`. A version outside the table
/// writes its diagnostic lines to standard output and raises record error 12;
/// an alphabet whose length is not 16, 32 or 64 writes its lines and raises 13.
symbol_alphabet lookup_alphabet(int version, std::span<const std::string_view> table = symbol_alphabets);

} // namespace kel::transport
