/*
 * Reads the server's own files whole. read_regular_file opens the path without blocking, checks
 * through fstat on that same descriptor that it is a regular file, and reads until end of file.
 * system_reason turns errno values into the text that every error message ends with.
 */
#include "core/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kel::server {

namespace {

// Closes the descriptor on every way out, including each throw after a successful open.
struct fd_closer {
    int fd;
    ~fd_closer() { ::close(fd); }
};

} // namespace

std::string system_reason(int error)
{
    char buffer[256];
    // Assigning the result to std::string needs the GNU form, which returns a pointer either into
    // buffer or to static text.
    return ::strerror_r(error, buffer, sizeof buffer);
}

file_contents read_regular_file(const std::string& path, std::string_view what)
{
    const std::string prefix = std::string(what) + ": ";
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error(prefix + "cannot open " + path + ": " + system_reason(errno));
    const fd_closer closer{fd};
    // fstat on the open descriptor, not stat on the path, so the checks apply to the file actually
    // read.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::runtime_error(prefix + "cannot read " + path + ": " + system_reason(errno));
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error(prefix + path + " is not a regular file" +
                                 (S_ISDIR(st.st_mode) ? " (it is a directory)" : ""));
    file_contents contents;
    // Keeps the permission, setuid, setgid and sticky bits: 0100644 becomes 0644.
    contents.mode = st.st_mode & 07777;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(prefix + "cannot read " + path + ": " + system_reason(errno));
        // End of file; an empty file gives empty text.
        if (n == 0)
            break;
        contents.text.append(buffer, static_cast<std::size_t>(n));
    }
    return contents;
}

} // namespace kel::server
