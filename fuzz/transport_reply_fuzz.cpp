// The reply reader and decoder fed arbitrary reply bodies, cut into chunks
// anywhere. Input: one byte n (low 3 bits: how many chunk sizes follow,
// bit 3: the read after the sizes fails), n size bytes, then the body.
#include "kellicextreg/lic_info_coll.h"
#include "transport/reply_reader.h"
#include "util/error_bracket.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t sizes = data[0] & 7u;
    const bool fail_after_sizes = (data[0] & 8u) != 0;
    if (size < 1 + sizes)
        return 0;
    std::vector<std::size_t> chunks;
    for (std::size_t i = 0; i < sizes; ++i)
        chunks.push_back(std::size_t{data[1 + i]} * 37 + 1); // 1 to 9 436 bytes, below and above a read
    const std::string_view body(reinterpret_cast<const char*>(data + 1 + sizes), size - 1 - sizes);

    std::size_t at = 0;
    std::size_t reads = 0;
    const kel::transport::chunk_reader read = [&](char* buffer, std::size_t room) -> std::optional<std::size_t> {
        const std::size_t index = reads++;
        if (fail_after_sizes && index == chunks.size())
            return std::nullopt;
        const std::size_t most = chunks.empty() ? room : chunks[index % chunks.size()];
        const std::size_t n = std::min({room, most, body.size() - at});
        body.copy(buffer, n, at);
        at += n;
        return n;
    };
    lic_info_coll reply;
    kel::run_in_error_bracket([&] { kel::transport::read_reply_record(read, reply); });
    return 0;
}
