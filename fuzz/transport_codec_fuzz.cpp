// The body codec on arbitrary input: decoding never crashes, and whatever
// decodes, and any text at all, survives an encode/decode round trip.
#include "transport/symbol_codec.h"

#include "kellicextreg/lic_error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// The codec's diagnostic lines for unknown versions go to standard output;
// libFuzzer reports on standard error, so they are dropped here.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kel::transport::lic_symbol_codec;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Raw input as text: every version gives it back up to its first zero byte.
    const std::string_view text = input.substr(0, input.find('\0'));
    for (int version = 0; version < 4; ++version) {
        lic_symbol_codec codec;
        const auto back = codec.decode(lic_symbol_codec(1, version).encode(input));
        if (!back || *back != text)
            std::abort();
    }

    try {
        lic_symbol_codec codec;
        const auto decoded = codec.decode(input);
        if (decoded) {
            lic_symbol_codec again;
            const auto twice = again.decode(lic_symbol_codec(1, codec.encoding_version()).encode(*decoded));
            if (!twice || *twice != *decoded)
                std::abort();
        }
    } catch (const KL::lic_error& e) {
        if (e.get_code() != 12 && e.get_code() != 14)
            std::abort();
    }
    return 0;
}
