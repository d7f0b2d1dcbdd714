// Writing a whole text to a descriptor, past short writes and signals.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kel::tool {

/// False when the descriptor stopped taking bytes before the end.
inline bool write_all(int fd, std::string_view rest)
{
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace kel::tool
