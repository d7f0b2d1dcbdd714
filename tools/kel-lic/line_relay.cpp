/*
 * Redirects the process's standard output into a pipe while a line_relay lives. A reader thread
 * splits what arrives into lines and hands each one to the caller's callback, together with a
 * duplicate of the real standard output. The constructor sets up the pipe and starts the thread.
 * The destructor puts the descriptor back, which closes the pipe's last write end so the reader
 * sees end of file and can be joined. If any setup step fails, saved_stdout_ stays -1 and nothing
 * is redirected.
 */
#include "kel-lic/line_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kel::tool {

line_relay::line_relay(std::function<void(std::string_view, int)> show) : show_(std::move(show))
{
    int ends[2];
    // Text already buffered must reach the terminal now; flushed after the swap, it would go into
    // the pipe instead.
    std::fflush(stdout);
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return; // lines then go straight to the terminal: untidy, not lost
    // The copy is placed at descriptor 3 or above, so it never takes 0 to 2, and it is closed on
    // exec.
    saved_stdout_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_stdout_ < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) {
        if (saved_stdout_ >= 0)
            ::close(saved_stdout_);
        saved_stdout_ = -1;
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::close(ends[1]);
    // Only the read end goes to the thread. The write end now lives only at STDOUT_FILENO, so
    // restoring standard output in the destructor is what ends the reader.
    reader_ = std::thread([this, from = ends[0]] { pass_lines(from); });
}

line_relay::~line_relay()
{
    if (saved_stdout_ < 0)
        return;
    // Buffered text still goes through the pipe before the write end closes, so the reader hands
    // it over too.
    std::fflush(stdout);
    // The pipe's last write end closes here: the reader meets its end.
    ::dup2(saved_stdout_, STDOUT_FILENO);
    // The reader passes saved_stdout_ to show_, so the thread must be joined before that
    // descriptor is closed.
    reader_.join();
    ::close(saved_stdout_);
}

void line_relay::pass_lines(int from)
{
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        // Example: with pending "a\nb\nc", the lines "a" and "b" are shown, start ends at 4, and
        // the erase below keeps "c" for the next read.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            show_(std::string_view(pending).substr(start, end - start), saved_stdout_);
        pending.erase(0, start);
    }
    // A last line without a newline is still handed over at end of file.
    if (!pending.empty())
        show_(pending, saved_stdout_);
    ::close(from);
}

} // namespace kel::tool
