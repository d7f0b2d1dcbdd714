// utf16_to_utf8 / utf8_to_utf16 over 16 MiB of mixed text against glibc
// iconv and memcpy of the same input, side by side.
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kellicextreg/lic_utf.h"

namespace {

// About 70% ASCII characters, the rest split over two-, three- and four-byte
// characters, until the UTF-8 form reaches 16 MiB. Characters come in short
// runs of one class, as words of one script do in real text.
struct mixed_text {
    // The UTF-16 form is built directly from generated code points, and utf8 is derived from it
    // once, so both members hold the same text.
    std::u16string utf16;
    std::string utf8;
};

const mixed_text& text()
{
    // A function-local static is initialised once, on first call, so every benchmark shares one
    // text and generating it stays out of every timing.
    static const mixed_text t = [] {
        mixed_text m;
        // The fixed seed 42 makes the text identical on every run, so results compare across runs.
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> pct(0, 99);
        std::uniform_int_distribution<int> run(1, 12);
        // 16U << 20 is 16 777 216 bytes of UTF-8; the loop stops only after the character that
        // reaches the target, so it may overshoot by up to 3 bytes.
        constexpr std::size_t target = 16U << 20;
        std::size_t bytes = 0;
        int kind = 0;
        int left = 0;
        while (bytes < target) {
            if (left == 0) {
                // Character classes by share of characters: 70% ASCII, 10%
                // each two-, three- and four-byte, in runs of 1 to 12.
                const int p = pct(rng);
                // Example: p = 75 gives kind 2. kind also equals the UTF-8 width of the class,
                // which the byte counter below relies on.
                kind = p < 70 ? 1 : p < 80 ? 2 : p < 90 ? 3 : 4;
                left = run(rng);
            }
            --left;
            char32_t c;
            switch (kind) {
            case 1:
                // rng() % 0x5F is 0 to 0x5E, so c is 0x20 to 0x7E: one UTF-8 byte.
                c = static_cast<char32_t>(0x20 + rng() % 0x5F);
                break;
            case 2:
                // c is 0xA0 to 0x79F, all below 0x800, so two UTF-8 bytes and one UTF-16 unit.
                c = static_cast<char32_t>(0xA0 + rng() % 0x700);
                break;
            case 3:
                // c is 0x4E00 to 0x9DFF, at least 0x800 and below the surrogate range at 0xD800,
                // so three UTF-8 bytes and one UTF-16 unit.
                c = static_cast<char32_t>(0x4E00 + rng() % 0x5000);
                break;
            default:
                // c is 0x1F300 to 0x1F5FF, above 0xFFFF, so four UTF-8 bytes and a surrogate pair.
                c = static_cast<char32_t>(0x1F300 + rng() % 0x300);
                break;
            }
            // Counts UTF-8 bytes without encoding anything, since kind equals each class's encoded
            // width.
            bytes += static_cast<std::size_t>(kind);
            // Surrogate split, e.g. c = 0x1F300: c - 0x10000 = 0xF300, high = 0xD800 | (0xF300 >>
            // 10) = 0xD83C, low = 0xDC00 | 0x300 = 0xDF00. c & 0x3FF equals (c - 0x10000) & 0x3FF
            // because 0x10000 is a multiple of 0x400.
            if (c >= 0x10000) {
                m.utf16.push_back(static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10)));
                m.utf16.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
            } else {
                m.utf16.push_back(static_cast<char16_t>(c));
            }
        }
        m.utf8 = utf16_to_utf8_string(m.utf16);
        return m;
    }();
    return t;
}

// Owns one iconv conversion descriptor and closes it in the destructor; copying is deleted so
// iconv_close runs once per descriptor.
class iconv_handle {
public:
    iconv_handle(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        // iconv_open signals failure with (iconv_t)-1, not null.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("iconv_open");
        }
    }
    ~iconv_handle() { iconv_close(cd_); }
    iconv_handle(const iconv_handle&) = delete;
    iconv_handle& operator=(const iconv_handle&) = delete;

    std::size_t convert(const void* in, std::size_t in_size, void* out, std::size_t out_size)
    {
        // A call with null input resets the descriptor's shift state, so each convert starts from
        // the initial state whatever the previous call left.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(static_cast<const char*>(in));
        char* dst = static_cast<char*>(out);
        std::size_t left = out_size;
        // iconv advances src and dst and decreases in_size and left; (size_t)-1 means an invalid
        // or incomplete sequence or a full output buffer, and here any of these throws.
        if (iconv(cd_, &src, &in_size, &dst, &left) == static_cast<std::size_t>(-1)) {
            throw std::runtime_error("iconv");
        }
        // Bytes written: the output size minus the room iconv left unused.
        return out_size - left;
    }

private:
    iconv_t cd_;
};

void BM_utf16_to_utf8(benchmark::State& state)
{
    const auto& t = text();
    // The one-argument call runs once to size the buffer outside the timing; ClobberMemory in the
    // loop keeps the writes into it from being dropped.
    std::vector<char> out(utf16_to_utf8(t.utf16.c_str()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(utf16_to_utf8(t.utf16.c_str(), out.data()));
        benchmark::ClobberMemory();
    }
    // Throughput counts input bytes, two per UTF-16 unit.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.utf16.size() * 2));
}
BENCHMARK(BM_utf16_to_utf8)->Unit(benchmark::kMillisecond);

void BM_utf16_to_utf8_counted(benchmark::State& state)
{
    const auto& t = text();
    // The counted form gets an explicit length, so it does not look for a terminator; the call
    // with a null output sizes the buffer.
    std::vector<char> out(utf16_to_utf8(t.utf16.data(), t.utf16.size(), nullptr));
    for (auto _ : state) {
        benchmark::DoNotOptimize(utf16_to_utf8(t.utf16.data(), t.utf16.size(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.utf16.size() * 2));
}
BENCHMARK(BM_utf16_to_utf8_counted)->Unit(benchmark::kMillisecond);

void BM_utf16_to_utf8_string(benchmark::State& state)
{
    const auto& t = text();
    for (auto _ : state) {
        // Each iteration also allocates the result string, which the buffer forms above do not.
        std::string s = utf16_to_utf8_string(t.utf16);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.utf16.size() * 2));
}
BENCHMARK(BM_utf16_to_utf8_string)->Unit(benchmark::kMillisecond);

void BM_iconv_utf16_to_utf8(benchmark::State& state)
{
    const auto& t = text();
    // The char16_t input is passed as raw bytes and read as UTF-16LE.
    iconv_handle cd("UTF-8", "UTF-16LE");
    // Sixteen bytes beyond the known UTF-8 size, so iconv does not stop for lack of room.
    std::vector<char> out(t.utf8.size() + 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cd.convert(t.utf16.data(), t.utf16.size() * 2, out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.utf16.size() * 2));
}
BENCHMARK(BM_iconv_utf16_to_utf8)->Unit(benchmark::kMillisecond);

void BM_memcpy_utf16(benchmark::State& state)
{
    const auto& t = text();
    std::vector<char16_t> out(t.utf16.size());
    for (auto _ : state) {
        // A plain copy of the same input bytes, the lower bound the converters are read against.
        std::memcpy(out.data(), t.utf16.data(), t.utf16.size() * 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.utf16.size() * 2));
}
BENCHMARK(BM_memcpy_utf16)->Unit(benchmark::kMillisecond);

void BM_utf8_to_utf16(benchmark::State& state)
{
    const auto& t = text();
    // Sized once by the call without an output buffer, outside the timing.
    std::vector<char16_t> out(utf8_to_utf16(t.utf8.data(), t.utf8.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(utf8_to_utf16(t.utf8.data(), t.utf8.size(), out.data()));
        benchmark::ClobberMemory();
    }
    // Throughput here counts UTF-8 input bytes, so this direction and the other are not measured
    // over equal byte counts.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.utf8.size()));
}
BENCHMARK(BM_utf8_to_utf16)->Unit(benchmark::kMillisecond);

void BM_utf8_to_utf16_string(benchmark::State& state)
{
    const auto& t = text();
    for (auto _ : state) {
        std::u16string s = utf8_to_utf16_string(t.utf8);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.utf8.size()));
}
BENCHMARK(BM_utf8_to_utf16_string)->Unit(benchmark::kMillisecond);

void BM_iconv_utf8_to_utf16(benchmark::State& state)
{
    const auto& t = text();
    iconv_handle cd("UTF-16LE", "UTF-8");
    std::vector<char16_t> out(t.utf16.size() + 16);
    for (auto _ : state) {
        // convert takes byte sizes, so the char16_t buffer passes out.size() * 2.
        benchmark::DoNotOptimize(cd.convert(t.utf8.data(), t.utf8.size(), out.data(), out.size() * 2));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.utf8.size()));
}
BENCHMARK(BM_iconv_utf8_to_utf16)->Unit(benchmark::kMillisecond);

void BM_memcpy_utf8(benchmark::State& state)
{
    const auto& t = text();
    std::vector<char> out(t.utf8.size());
    for (auto _ : state) {
        std::memcpy(out.data(), t.utf8.data(), t.utf8.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.utf8.size()));
}
BENCHMARK(BM_memcpy_utf8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
