// Body codec throughput on 1 MiB, against a straightforward bit-accumulator
// loop and memcpy in the same binary. Goal: encode and decode each at least
// 3x the accumulator loop.
#include "transport/symbol_alphabet.h"
#include "transport/symbol_codec.h"
#include "transport_ratio_report.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

using kel::transport::lic_symbol_codec;

// 1 << 20 gives 1048576, the size of the sample text and of every byte count reported below.
constexpr std::size_t mebibyte = 1 << 20;
constexpr int version = 3;
constexpr int bits = 5;

const std::string& sample_text()
{
    static const std::string text = [] {
        // The fixed seed makes each run encode the same text. Bytes are drawn from 1 to 255 with
        // no zero, which accumulator_decode needs, since its strlen trim would cut the text at the
        // first zero byte.
        std::mt19937 random(42);
        std::uniform_int_distribution<int> byte(1, 255);
        std::string t(mebibyte, '\0');
        for (auto& c : t)
            c = static_cast<char>(byte(random));
        return t;
    }();
    return text;
}

const std::string& sample_encoded()
{
    // Built once and shared by both decode benchmarks and by the accumulator's agreement checks.
    static const std::string encoded = lic_symbol_codec(1, version).encode(sample_text());
    return encoded;
}

// The baseline: bits pushed through an accumulator one byte or symbol at a
// time, into a buffer sized up front as the codec's is.
std::string accumulator_encode(std::string_view text)
{
    const std::string_view alphabet = kel::transport::symbol_alphabets[version];
    // The output is two prefix characters plus one symbol per 5 bits, rounded up. For 1 MiB,
    // 8388608 bits / 5 is 1677721.6, so the buffer holds 1677722 symbols plus 2.
    std::string out(2 + (text.size() * 8 + bits - 1) / bits, '\0');
    out[0] = '3';
    out[1] = 'V';
    char* p = out.data() + 2;
    std::uint32_t acc = 0;
    int held = 0;
    for (const char c : text) {
        // Each byte goes above the bits still held, and symbols are taken from the low end. Input
        // is therefore emitted least significant bit first.
        acc |= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << held;
        held += 8;
        while (held >= bits) {
            *p++ = alphabet[acc & 31u];
            acc >>= bits;
            held -= bits;
        }
    }
    // Fewer than 5 bits are left here; they become one last symbol, padded with zero bits.
    if (held > 0)
        *p++ = alphabet[acc & 31u];
    std::size_t kept = static_cast<std::size_t>(p - out.data());
    // Trailing zero-valued symbols are trimmed, but never the prefix. kel_encode_accumulator
    // checks that this matches the codec's output.
    while (kept > 2 && out[kept - 1] == alphabet[0])
        --kept;
    out.resize(kept);
    return out;
}

std::string accumulator_decode(std::string_view value)
{
    const std::string_view alphabet = kel::transport::symbol_alphabets[version];
    std::array<int, 256> values;
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    const std::string_view symbols = value.substr(2);
    // At most 5 bits per symbol produce a byte, so symbols * 5 / 8 plus one spare byte for the
    // final partial group is enough.
    std::string out(symbols.size() * bits / 8 + 1, '\0');
    char* p = out.data();
    std::uint32_t acc = 0;
    int held = 0;
    for (const char c : symbols) {
        const int v = values[static_cast<unsigned char>(c)];
        // Any character outside the alphabet makes the whole decode return an empty string.
        if (v < 0)
            return {};
        acc |= static_cast<std::uint32_t>(v) << held;
        held += bits;
        if (held >= 8) {
            *p++ = static_cast<char>(acc & 0xFFu);
            acc >>= 8;
            held -= 8;
        }
    }
    // Bits left from the final partial group become one more byte only if they are not all zero.
    if (acc != 0)
        *p++ = static_cast<char>(acc);
    out.resize(static_cast<std::size_t>(p - out.data()));
    // This cuts the result at the first zero byte, removing zero padding that came from the last
    // group.
    out.resize(std::strlen(out.c_str()));
    return out;
}

void kel_encode_groups(benchmark::State& state)
{
    const lic_symbol_codec codec(1, version);
    for (auto _ : state)
        benchmark::DoNotOptimize(codec.encode(sample_text()));
    // Decode benchmarks also count the 1 MiB of plain text, so encode and decode rates are in the
    // same units.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibyte));
}

void kel_encode_accumulator(benchmark::State& state)
{
    // The baseline is checked against the codec once before timing, so the ratio compares work
    // that gives identical output.
    if (accumulator_encode(sample_text()) != sample_encoded()) {
        state.SkipWithError("baseline disagrees with the codec");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(accumulator_encode(sample_text()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibyte));
}

void kel_decode_groups(benchmark::State& state)
{
    for (auto _ : state) {
        // The codec is built inside the loop, so its setup cost is timed with each decode.
        lic_symbol_codec codec;
        benchmark::DoNotOptimize(codec.decode(sample_encoded()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibyte));
}

void kel_decode_accumulator(benchmark::State& state)
{
    if (accumulator_decode(sample_encoded()) != sample_text()) {
        state.SkipWithError("baseline disagrees with the codec");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(accumulator_decode(sample_encoded()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibyte));
}

void kel_memcpy(benchmark::State& state)
{
    std::string target(mebibyte, '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), sample_text().data(), mebibyte);
        // target is never read, and this keeps the copy from being dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mebibyte));
}

BENCHMARK(kel_encode_groups)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_encode_accumulator)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_decode_groups)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_decode_accumulator)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_memcpy)->Unit(benchmark::kMicrosecond);

} // namespace

// Each ratio is the baseline's seconds divided by the subject's. A value of 3 means the grouped
// codec takes a third of the accumulator's time.
int main(int argc, char** argv)
{
    // Goals: both codec ratios against the accumulator at least 3x; memcpy for scale.
    return kel::bench::run_with_ratios(
        argc, argv,
        {
            {"encode 1 MiB: groups vs accumulator (goal >= 3)", "kel_encode_groups", "kel_encode_accumulator"},
            {"decode 1 MiB: groups vs accumulator (goal >= 3)", "kel_decode_groups", "kel_decode_accumulator"},
            {"encode 1 MiB: groups vs memcpy", "kel_encode_groups", "kel_memcpy"},
            {"decode 1 MiB: groups vs memcpy", "kel_decode_groups", "kel_memcpy"},
        });
}
