#include "transport/symbol_codec.h"

#include "kellicextreg/lic_error.h"
#include "records/c_int.h"
#include "transport/symbol_alphabet.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace kel::transport {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the group loads below read the bit stream as a little-endian word");

// A group of `bits` bytes holds exactly eight symbols of `bits` bits each, so
// every width is handled as whole 64-bit words, never bit by bit: encoding is
// one load, four pair lookups and one store per group, decoding likewise.
constexpr int symbols_per_group = 8;
constexpr std::uint16_t invalid_pair = 0x8000;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Encoding: 2*Bits bits to their two characters (low symbol first).
template <int Bits>
struct symbol_pair_table {
    std::array<std::uint16_t, std::size_t{1} << (2 * Bits)> chars{};

    explicit symbol_pair_table(std::string_view alphabet)
    {
        constexpr unsigned mask = (1u << Bits) - 1;
        for (unsigned v = 0; v < chars.size(); ++v)
            chars[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(alphabet[v & mask]) |
                                                  static_cast<unsigned char>(alphabet[v >> Bits]) << 8);
    }
};

// Decoding: two characters to their 2*Bits bits, or invalid_pair when either
// is outside the alphabet (blanks included).
struct char_pair_table {
    std::array<std::uint16_t, 65536> bits{};

    char_pair_table(std::string_view alphabet, int width)
    {
        std::array<int, 256> single;
        single.fill(-1);
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            single[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
        for (unsigned index = 0; index < bits.size(); ++index) {
            const int low = single[index & 0xFF];
            const int high = single[index >> 8];
            bits[index] = low < 0 || high < 0 ? invalid_pair : static_cast<std::uint16_t>(low | high << width);
        }
    }
};

// The alphabets are fixed, so each table is built on the first use of its
// version and kept: small bodies must not pay for it every time.
template <typename Table, typename... Args>
const Table& table_for(int version, Args... args)
{
    static std::array<std::once_flag, max_encoding_version> once;
    static std::array<std::unique_ptr<Table>, max_encoding_version> tables;
    const auto v = static_cast<std::size_t>(version);
    std::call_once(once[v], [v, args...] { tables[v] = std::make_unique<Table>(symbol_alphabets[v], args...); });
    return *tables[v];
}

// `in` must have 8 readable bytes and `out` 8 writable bytes per group.
template <int Bits>
void encode_groups(const unsigned char* in, std::size_t groups, const symbol_pair_table<Bits>& pairs, char* out)
{
    constexpr std::uint64_t mask = (std::uint64_t{1} << (2 * Bits)) - 1;
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint64_t word = 0;
        std::memcpy(&word, in, sizeof word);
        in += Bits;
        const std::uint64_t chars = std::uint64_t{pairs.chars[word & mask]} |
                                    std::uint64_t{pairs.chars[(word >> (2 * Bits)) & mask]} << 16 |
                                    std::uint64_t{pairs.chars[(word >> (4 * Bits)) & mask]} << 32 |
                                    std::uint64_t{pairs.chars[(word >> (6 * Bits)) & mask]} << 48;
        std::memcpy(out, &chars, sizeof chars);
        out += symbols_per_group;
    }
}

// Returns false when a symbol is outside the alphabet. `in` must have 8
// readable bytes and `out` 8 writable bytes per group.
template <int Bits>
bool decode_groups(const char* in, std::size_t groups, const char_pair_table& pairs, unsigned char* out)
{
    std::uint16_t bad = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint64_t chars = 0;
        std::memcpy(&chars, in, sizeof chars);
        in += symbols_per_group;
        const std::uint16_t p0 = pairs.bits[chars & 0xFFFF];
        const std::uint16_t p1 = pairs.bits[(chars >> 16) & 0xFFFF];
        const std::uint16_t p2 = pairs.bits[(chars >> 32) & 0xFFFF];
        const std::uint16_t p3 = pairs.bits[chars >> 48];
        bad = static_cast<std::uint16_t>(bad | p0 | p1 | p2 | p3);
        const std::uint64_t word = std::uint64_t{p0} | std::uint64_t{p1} << (2 * Bits) |
                                   std::uint64_t{p2} << (4 * Bits) | std::uint64_t{p3} << (6 * Bits);
        std::memcpy(out, &word, sizeof word);
        out += Bits;
    }
    return (bad & invalid_pair) == 0;
}

// Appends the symbols of `text` to `out`, trailing zero symbols included.
template <int Bits>
void encode_with(std::string_view text, int version, std::string& out)
{
    const std::size_t count = (text.size() * 8 + Bits - 1) / Bits;
    const std::size_t start = out.size();
    out.resize(start + count + symbols_per_group); // room for whole 8-byte stores
    const auto& pairs = table_for<symbol_pair_table<Bits>>(version);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    // Whole 8-byte loads are safe while 8 bytes remain; the rest goes through
    // a zero-padded copy (bits past the end are 0).
    const std::size_t groups = text.size() >= 8 ? (text.size() - 8) / Bits + 1 : 0;
    char* dst = out.data() + start;
    encode_groups<Bits>(in, groups, pairs, dst);
    const std::size_t done = groups * Bits;
    if (done < text.size()) {
        unsigned char tail[24] = {};
        std::memcpy(tail, in + done, text.size() - done);
        const std::size_t tail_groups = (text.size() - done + Bits - 1) / Bits;
        encode_groups<Bits>(tail, tail_groups, pairs, dst + groups * symbols_per_group);
    }
    out.resize(start + count);
}

// Sets the bits of `symbols` into the zeroed `out`, which has 8 bytes of
// slack past the decoded size.
template <int Bits>
bool decode_with(std::string_view symbols, int version, unsigned char* out)
{
    const auto& pairs = table_for<char_pair_table>(version, Bits);
    const std::size_t groups = symbols.size() / symbols_per_group;
    if (!decode_groups<Bits>(symbols.data(), groups, pairs, out))
        return false;
    const std::size_t rest = symbols.size() - groups * symbols_per_group;
    if (rest == 0)
        return true;
    char tail[symbols_per_group];
    std::memset(tail, symbol_alphabets[static_cast<std::size_t>(version)][0], sizeof tail);
    std::memcpy(tail, symbols.data() + groups * symbols_per_group, rest);
    unsigned char bytes[8];
    if (!decode_groups<Bits>(tail, 1, pairs, bytes))
        return false;
    std::memcpy(out + groups * Bits, bytes, (rest * Bits + 7) / 8);
    return true;
}

// "%d" as the C library reads it (an overflowing number saturates); `pos`
// moves past the number.
bool read_version(std::string_view value, std::size_t& pos, int& version)
{
    const std::size_t used = kel::records::scan_c_int(value.substr(pos), version);
    pos += used;
    return used != 0;
}

// The candidate symbols after `pos`: leading and trailing blanks skipped, not
// yet cut at an inner blank. Decoding tries the whole candidate in one pass
// and only when a character fails cuts the run at its first blank and tries
// again, so the usual value (ending in a line end) is read once.
std::string_view symbol_candidate(std::string_view value, std::size_t pos)
{
    while (pos < value.size() && is_blank(value[pos]))
        ++pos;
    std::size_t end = value.size();
    while (end > pos && is_blank(value[end - 1]))
        --end;
    return value.substr(pos, end - pos);
}

std::string_view cut_at_blank(std::string_view symbols)
{
    std::size_t end = 0;
    while (end < symbols.size() && !is_blank(symbols[end]))
        ++end;
    return symbols.substr(0, end);
}

} // namespace

std::string lic_symbol_codec::encode(std::string_view text, std::size_t min_symbols) const
{
    const symbol_alphabet alphabet = lookup_alphabet(encoding_version_);
    std::string out;
    if (prefix_flag_ != 0) {
        out = std::to_string(encoding_version_);
        out += 'V';
    }
    const std::size_t prefix = out.size();
    switch (alphabet.bits) {
    case 4:
        encode_with<4>(text, encoding_version_, out);
        break;
    case 5:
        encode_with<5>(text, encoding_version_, out);
        break;
    default:
        encode_with<6>(text, encoding_version_, out);
        break;
    }
    std::size_t kept = out.size();
    while (kept > prefix && out[kept - 1] == alphabet.symbols[0])
        --kept;
    out.resize(kept);
    if (kept - prefix < min_symbols)
        out.append(min_symbols - (kept - prefix), alphabet.symbols[0]);
    return out;
}

std::optional<int> lic_symbol_codec::peek_version(std::string_view value)
{
    std::size_t pos = 0;
    int version = 0;
    if (!read_version(value, pos, version))
        return std::nullopt;
    return version;
}

std::optional<std::string> lic_symbol_codec::decode(std::string_view value)
{
    std::string_view symbols;
    if (prefix_flag_ != 0) {
        std::size_t pos = 0;
        int version = 0;
        if (!read_version(value, pos, version))
            raise_lic_error(KEL_LIC_INFO_BAD_ENCODING_HEADER);
        encoding_version_ = version;
        // Like "%dV%s": a version without the letter has no symbols.
        if (pos < value.size() && value[pos] == 'V')
            symbols = symbol_candidate(value, pos + 1);
    } else {
        symbols = symbol_candidate(value, 0);
    }

    const symbol_alphabet alphabet = lookup_alphabet(encoding_version_);
    const int version = encoding_version_;
    const auto decode_run = [&alphabet, version](std::string_view run, std::string& out) {
        // (symbols x bits / 8) + 2 zeroed bytes, plus slack for whole 8-byte stores.
        const std::size_t size = run.size() * static_cast<std::size_t>(alphabet.bits) / 8 + 2;
        out.assign(size + 8, '\0');
        auto* buffer = reinterpret_cast<unsigned char*>(out.data());
        switch (alphabet.bits) {
        case 4:
            return decode_with<4>(run, version, buffer);
        case 5:
            return decode_with<5>(run, version, buffer);
        default:
            return decode_with<6>(run, version, buffer);
        }
    };
    std::string out;
    if (!decode_run(symbols, out)) {
        const std::string_view run = cut_at_blank(symbols);
        if (run.size() == symbols.size() || !decode_run(run, out))
            return std::nullopt;
    }
    out.resize(std::strlen(out.c_str()));
    return out;
}

} // namespace kel::transport
