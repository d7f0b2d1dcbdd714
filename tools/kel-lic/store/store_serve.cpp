/*
 * Answers store requests over standard input and output. serve_store builds a host::store_service
 * on the path and hands host::serve_store a reader on descriptor 0 and a writer on descriptor 1,
 * then returns its status.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "host/store_service.h"
#include "kel-lic/store/store_commands.h"
#include "kel-lic/write_all.h"

namespace kel::tool {

int serve_store(const std::string& path)
{
    // A client gone away is a failed write, not a killed server.
    ::signal(SIGPIPE, SIG_IGN);
    host::store_service service(path);
    const host::byte_reader read = [](char* buffer, std::size_t size) -> long {
        for (;;) {
            // Retries only on EINTR. End of input (0) and other errors (-1 with errno) are passed
            // straight back.
            const ssize_t got = ::read(STDIN_FILENO, buffer, size);
            if (got >= 0 || errno != EINTR)
                return static_cast<long>(got);
        }
    };
    const host::byte_writer write = [](std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); };
    return host::serve_store(service, read, write);
}

} // namespace kel::tool
