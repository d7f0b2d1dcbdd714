/*
 * Asks questions on the process's controlling terminal and gives up at a deadline.
 * terminal_session owns a descriptor on /dev/tty; say writes to it, and ask writes a question and
 * reads bytes up to a newline. For hidden answers, echo_off switches echo off for the length of
 * one ask and then restores the saved settings. The answer's buffer is wiped wherever it is
 * dropped.
 */
#include "platform/terminal_prompt.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kel::platform {

namespace {

// Echo off for the lifetime of the object, when the terminal allows it.
class echo_off {
public:
    explicit echo_off(int fd) : fd_(fd)
    {
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        // ECHO off hides the typed answer while ECHONL still echoes the newline, so the cursor
        // moves on after Enter; TCSAFLUSH drops input typed before the prompt.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~echo_off()
    {
        if (active_)
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    echo_off(const echo_off&) = delete;
    echo_off& operator=(const echo_off&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

} // namespace

std::optional<terminal_session> terminal_session::open()
{
    // O_NOCTTY keeps this open from making /dev/tty the controlling terminal; the open fails when
    // the process has no controlling terminal.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return terminal_session(fd);
}

terminal_session::terminal_session(terminal_session&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

terminal_session::~terminal_session()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void terminal_session::say(std::string_view text)
{
    // write may take only part of the text or be interrupted; any other failure drops the rest
    // without notice.
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<std::string> terminal_session::ask(std::string_view question, bool hidden,
                                                 std::chrono::steady_clock::time_point deadline)
{
    std::optional<echo_off> quiet;
    if (hidden)
        quiet.emplace(fd_);
    say(question);
    std::string line;
    line.reserve(256);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        // Waits at most 1 s at a time, so the deadline is checked again at least once a second.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char c = 0;
        const ssize_t n = ::read(fd_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        if (c == '\n')
            return line;
        // A full buffer of 256 becomes one of 512: the text is copied into the new buffer, the old
        // bytes are wiped, and then the strings are swapped.
        if (line.size() == line.capacity()) {
            // Grow by hand so that a hidden answer leaves no copy behind.
            std::string bigger;
            bigger.reserve(line.capacity() * 2);
            bigger = line;
            explicit_bzero(line.data(), line.capacity());
            line.swap(bigger);
        }
        line += c;
    }
    // The partial answer is wiped when no line is returned; with `hidden`, a newline ends the line
    // of the unanswered prompt.
    explicit_bzero(line.data(), line.capacity());
    if (hidden)
        say("\n");
    return std::nullopt;
}

} // namespace kel::platform
