/*
 * Redirects one descriptor into an anonymous temporary file while the object lives, reads back
 * what was written with positional reads, and puts the original descriptor back on destruction.
 */
#include "support/captured_output.h"

#include <stdio.h>
#include <unistd.h>

#include <stdexcept>

namespace kel::test {

captured_output::captured_output(int fd) : fd_(fd)
{
    // Flushes every stdio stream so text buffered before the capture still goes to the old target
    // and not into the file.
    std::fflush(nullptr);
    std::FILE* tmp = std::tmpfile();
    if (tmp == nullptr)
        throw std::runtime_error("no temporary file for the capture");
    // The duplicate keeps the temporary file open after fclose, so the capture outlives the FILE
    // object.
    file_ = ::dup(::fileno(tmp));
    std::fclose(tmp);
    saved_ = ::dup(fd_);
    if (file_ < 0 || saved_ < 0 || ::dup2(file_, fd_) < 0)
        throw std::runtime_error("cannot capture descriptor " + std::to_string(fd_));
}

captured_output::~captured_output()
{
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(file_);
}

std::string captured_output::text() const
{
    std::fflush(nullptr);
    std::string out;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        // pread leaves the shared file offset alone, so text can be called repeatedly while writes
        // keep appending.
        const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

} // namespace kel::test
