/*
 * Picks a codec alphabet by version and derives its symbol width from its length: 16, 32 or 64
 * symbols give 4, 5 or 6 bits. Either failure writes diagnostic lines to standard output, flushes
 * them so they appear before the error, and then raises a record error.
 */
#include "transport/symbol_alphabet.h"

#include "kellicextreg/lic_error.h"

#include <cstddef>
#include <cstdio>

namespace kel::transport {

namespace {

int bits_for_length(std::size_t length)
{
    // For example, version 3's 32-symbol alphabet gives 5 bits.
    switch (length) {
    case 16:
        return 4;
    case 32:
        return 5;
    case 64:
        return 6;
    default:
        return 0;
    }
}

} // namespace

symbol_alphabet lookup_alphabet(int version, std::span<const std::string_view> table)
{
    // Checked before indexing; negative versions are refused too.
    if (version < 0 || static_cast<std::size_t>(version) >= table.size()) {
        // Diagnostic lines that log readers expect.
        std::printf("version: %d<br/>\n", version);
        std::printf("num_bits: %d<br/>\n", 0);
        // This is the constant limit even when a shorter table is passed.
        std::printf("MAX_ENCODING_VERSION: %d<br/>\n", max_encoding_version);
        std::fflush(stdout);
        raise_lic_error(KEL_LIC_INFO_BAD_ENCODING_VERSION);
    }
    const std::string_view symbols = table[static_cast<std::size_t>(version)];
    const int bits = bits_for_length(symbols.size());
    // Any other length, such as 10 symbols, cannot split bytes into whole symbols and is refused.
    if (bits == 0) {
        std::printf("version: %d<br/>\n", version);
        std::printf("num_bits: %d<br/>\n", bits);
        std::printf("num_char: %zu<br/>\n", symbols.size());
        std::printf("alphabet: '%.*s'<br/>\n", static_cast<int>(symbols.size()), symbols.data());
        std::fflush(stdout);
        raise_lic_error(KEL_LIC_INFO_BAD_ALPHABET);
    }
    return {symbols, bits};
}

} // namespace kel::transport
