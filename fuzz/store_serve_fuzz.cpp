// The store server over arbitrary input, as a node gets it from the network:
// the bytes are the server's standard input. It may refuse anything, never
// crash, and everything it writes is a well-formed reply frame.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/store_protocol.h"
#include "host/store_service.h"

namespace {

const std::string& store_path()
{
    static const std::string path = "/dev/shm/kel_fuzz_serve_" + std::to_string(::getpid()) + ".db";
    return path;
}

void remove_store()
{
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((store_path() + suffix).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    remove_store();
    std::size_t at = 0;
    std::string output;
    {
        kel::host::store_service service(store_path());
        // Reads of varying size, so frames split at any byte.
        const kel::host::byte_reader read = [&](char* buffer, std::size_t room) -> long {
            const std::size_t n = std::min({room, size - at, std::size_t{1} + (at * 7919) % 4096});
            std::memcpy(buffer, data + at, n);
            at += n;
            return static_cast<long>(n);
        };
        const kel::host::byte_writer write = [&](std::string_view bytes) {
            output.append(bytes);
            return true;
        };
        kel::host::serve_store(service, read, write);
    }
    kel::host::store_protocol::frame_reader frames(kel::host::store_protocol::max_reply_bytes);
    frames.feed(output);
    std::string message;
    while (frames.next(message) == kel::host::store_protocol::frame_reader::status::message)
        if (!kel::host::store_protocol::decode(message))
            std::abort(); // a reply that does not parse
    if (frames.pending() != 0)
        std::abort(); // a reply cut short
    remove_store();
    return 0;
}
