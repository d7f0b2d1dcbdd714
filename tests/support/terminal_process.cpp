/*
 * Runs a program on a fresh pseudo-terminal so tests can drive interactive prompts. Standard input
 * and standard error go to the terminal, and standard output goes either to the terminal or to a
 * separate pipe. Everything read from the terminal collects in screen_. wait_for reads until a
 * text shows up, type sends keystrokes, and finish drains both streams and reaps the child. After
 * finish, pid_ is -1, so signal and the destructor no longer touch the process; without finish,
 * the destructor kills it.
 */
#include "support/terminal_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kel::test {

terminal_process::terminal_process(const std::vector<std::string>& argv, bool output_on_terminal)
{
    master_ = unique_fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string slave = ::ptsname(master_.get());
    // The argument array is built before fork because the child may only make async-signal-safe
    // calls. The pointers stay valid as long as `argv` lives.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pipe_fds out = make_pipe();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls here: a new session whose controlling
        // terminal is the slave.
        ::setsid();
        // Opening the slave after setsid, without O_NOCTTY, makes it the new session's controlling
        // terminal.
        const int tty = ::open(slave.c_str(), O_RDWR);
        if (tty < 0 || ::dup2(tty, 0) < 0 || ::dup2(tty, 2) < 0 ||
            ::dup2(output_on_terminal ? tty : out.write.get(), 1) < 0)
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The parent closes its write end so the pipe reaches end-of-file once the child and its
    // descendants close theirs.
    out.write.reset();
    out_ = std::move(out.read);
}

terminal_process::~terminal_process()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool terminal_process::wait_for(std::string_view text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // screen_ keeps everything read so far, so text that arrived during an earlier call still
    // counts as found.
    while (screen_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{master_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
        // A read result of 0 or an error means the terminal has closed, so the text can no longer
        // appear.
        if (n <= 0)
            return false;
        screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool terminal_process::type(std::string_view text)
{
    // There is a single write: true only if every byte was accepted at once.
    return ::write(master_.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void terminal_process::signal(int signal) const
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

terminal_process::outcome terminal_process::finish()
{
    // Both the terminal and the output are read to their ends together: a
    // program writing more than either holds would otherwise never end.
    outcome result;
    bool terminal_open = true;
    bool output_open = true;
    char buffer[4096];
    while (terminal_open || output_open) {
        // A descriptor of -1 makes poll skip that entry, so a stream that has closed is no longer
        // watched.
        pollfd p[2] = {{terminal_open ? master_.get() : -1, POLLIN, 0}, {output_open ? out_.get() : -1, POLLIN, 0}};
        // Sixty seconds without any activity on either stream ends the draining, even if a stream
        // is still open.
        if (::poll(p, 2, 60'000) <= 0)
            break;
        if (p[0].revents != 0) {
            const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
            if (n > 0)
                screen_.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                terminal_open = false; // EIO once the program and its children closed it
        }
        if (p[1].revents != 0) {
            const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
            if (n > 0)
                result.out.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                output_open = false;
        }
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_)
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return result;
}

} // namespace kel::test
