/*
 * Starts child processes with fork and execve and supervises them. spawn_process resolves the
 * program before forking and maps the chosen descriptors onto 0 to 2 in the child. A failed exec
 * comes back through a close-on-exec report pipe that stays empty on success. run_command builds
 * three pipes around spawn_process and hands the parent's ends to child_exchange, whose single
 * poll loop writes the input and drains both outputs until all close or the deadline passes; the
 * child is then killed if late, and reaped. terminate_and_wait, temp_dir and the file helpers
 * stand on their own.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kel::test {

namespace {

using clock = std::chrono::steady_clock;

// Maps a wait status to a shell-style code: exit 3 gives 3, death by SIGKILL (9) gives 137, and
// any other status gives -1.
int decode_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The program file as execvp would find it, looked up before the fork: the
// child of a threaded parent may only make async-signal-safe calls.
std::string resolve_program(const std::string& name)
{
    // A name with a slash is taken as a path and used as given, with no PATH search.
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to this fixed list of directories.
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty element stands for the current directory, so "/usr/bin::" tries "/usr/bin/name"
        // and then "./name".
        const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // When no candidate is executable, the bare name is returned and execve's own error is
        // what reaches the parent through the report pipe.
        if (colon == std::string_view::npos)
            return name;
        dirs.remove_prefix(colon + 1);
    }
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* program, char* const* args, const int (&fds)[3], pid_t parent, int report)
{
    // A target that already holds the wanted descriptor has its close-on-exec flag cleared so it
    // survives execve; any other target gets a dup2 copy, which does not carry the flag. A dup2
    // failure skips the exec and goes to the error report.
    for (int target = 0; target < 3; ++target) {
        if (fds[target] == target)
            ::fcntl(target, F_SETFD, 0);
        else if (::dup2(fds[target], target) < 0)
            break;
    }
    // Dies with the starting thread; a parent gone before this call would
    // never send the signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent)
        ::execve(program, args, environ);
    // errno may hold 0 when only the parent check failed, so ECHILD is sent then, and the parent
    // always reads a nonzero value.
    const int error = errno != 0 ? errno : ECHILD;
    // The result is ignored because the child exits 127 either way, and the parent treats any
    // bytes read as failure.
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// The waited-for status of `pid`.
int reap(pid_t pid)
{
    int status = 0;
    // Retries only while a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Feeds a child its input and collects its standard output and error, all
// through one poll loop so that neither side can block the other.
class child_exchange {
public:
    child_exchange(unique_fd to_child, std::string_view input, unique_fd out, unique_fd err)
        : to_child_(std::move(to_child)), input_(input), outputs_{std::move(out), std::move(err)}
    {
        // With no input, the write end closes at once so the child sees end of file. Otherwise it
        // is made non-blocking, so a full pipe cannot stall the loop.
        if (input_.empty())
            to_child_.reset();
        else
            ::fcntl(to_child_.get(), F_SETFL, O_NONBLOCK);
    }

    // Runs until the input is written and both outputs are closed (true), or
    // until `end` passes (false). A failing poll ends the exchange early.
    bool run(clock::time_point end, command_result& result)
    {
        std::string* sinks[2] = {&result.out, &result.err};
        while (outputs_[0] || outputs_[1] || to_child_) {
            // The remaining time is recomputed each round, so interruptions and partial reads
            // cannot stretch the exchange past end.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fds[3];
            // Only open descriptors are polled, so n runs from 0 to 3 and a slot has no fixed
            // role; serve tells them apart by descriptor value.
            nfds_t n = 0;
            for (const unique_fd& fd : outputs_)
                if (fd)
                    fds[n++] = {fd.get(), POLLIN, 0};
            if (to_child_)
                fds[n++] = {to_child_.get(), POLLOUT, 0};
            if (::poll(fds, n, static_cast<int>(left)) < 0) {
                if (errno == EINTR)
                    continue;
                // Returning true here means run_command waits for the child without killing it.
                return true;
            }
            for (nfds_t k = 0; k < n; ++k)
                if (fds[k].revents != 0)
                    serve(fds[k].fd, sinks);
        }
        return true;
    }

private:
    void serve(int fd, std::string* const (&sinks)[2])
    {
        // Checked first; once the input end is reset, get() is -1 and can no longer match a polled
        // descriptor.
        if (to_child_ && fd == to_child_.get()) {
            feed();
            return;
        }
        for (int i = 0; i < 2; ++i)
            if (outputs_[i] && fd == outputs_[i].get())
                drain(outputs_[i], *sinks[i]);
    }

    // Writes what the pipe takes; a broken pipe counts as all written.
    void feed()
    {
        // written_ carries the offset across calls, so each write resumes after the bytes the pipe
        // already took.
        const ssize_t w = ::write(to_child_.get(), input_.data() + written_, input_.size() - written_);
        if (w > 0)
            written_ += static_cast<std::size_t>(w);
        // EPIPE lands here (run_command ignores SIGPIPE), along with any other hard error.
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            written_ = input_.size();
        // Closing the write end once everything is written is what gives the child end of file.
        if (written_ == input_.size())
            to_child_.reset();
    }

    static void drain(unique_fd& from, std::string& sink)
    {
        char buffer[65536];
        const ssize_t r = ::read(from.get(), buffer, sizeof buffer);
        if (r > 0)
            sink.append(buffer, static_cast<std::size_t>(r));
        else if (r == 0 || (errno != EINTR && errno != EAGAIN))
            from.reset();
    }

    unique_fd to_child_;
    // Only a view: run_command's input parameter outlives the exchange, which is local to that
    // call.
    std::string_view input_;
    std::size_t written_ = 0;
    // Index 0 is standard output and index 1 is standard error, matching sinks in run.
    unique_fd outputs_[2];
};

} // namespace

// Closes the held descriptor, if any, then holds fd; the default -1 leaves the object empty.
void unique_fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

pipe_fds make_pipe()
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of every child; spawn_process hands the wanted ends over
    // explicitly with dup2.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    return {unique_fd(fds[0]), unique_fd(fds[1])};
}

pid_t spawn_process(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd)
{
    if (argv.empty())
        throw std::runtime_error("spawn_process: no program");
    const std::string program = resolve_program(argv[0]);
    // The pointers into argv remain valid in the forked child, which has its own copy of this
    // memory.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    unique_fd null_fd;
    // /dev/null is opened only when some stream asks for it, and read-write so one descriptor can
    // serve as input and output.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
        null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null_fd)
            throw std::runtime_error(std::string("/dev/null: ") + std::strerror(errno));
    }
    const int fds[3] = {in_fd < 0 ? null_fd.get() : in_fd, out_fd < 0 ? null_fd.get() : out_fd,
                        err_fd < 0 ? null_fd.get() : err_fd};
    // The child reports a failed exec through this pipe; a successful exec
    // closes it empty.
    pipe_fds report = make_pipe();
    // Taken before fork so the child can compare getppid against it and notice a parent that has
    // already gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0)
        exec_child(program.c_str(), args.data(), fds, parent, report.write.get());
    // The parent's copy of the write end must close, or the read below would never see end of file
    // after a successful exec.
    report.write.reset();
    int error = 0;
    ssize_t n = 0;
    // Returns either the child's error number or 0 bytes once execve closes the close-on-exec
    // write end.
    do
        n = ::read(report.read.get(), &error, sizeof error);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        // The child exits 127 after reporting; reaping it here leaves no zombie.
        reap(pid);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

command_result run_command(const std::vector<std::string>& argv, std::string_view input,
                           std::chrono::milliseconds deadline)
{
    // A child that exits before reading all its input must not kill the caller.
    std::signal(SIGPIPE, SIG_IGN);
    pipe_fds in = make_pipe();
    pipe_fds out = make_pipe();
    pipe_fds err = make_pipe();
    const pid_t pid = spawn_process(argv, in.read.get(), out.write.get(), err.write.get());
    // The parent's copies of the child's ends must close, or the output pipes never reach end of
    // file and the exchange runs until the deadline.
    in.read.reset();
    out.write.reset();
    err.write.reset();

    command_result result;
    child_exchange exchange(std::move(in.write), input, std::move(out.read), std::move(err.read));
    const bool finished = exchange.run(clock::now() + deadline, result);
    // The late child is killed before reap, which would otherwise block until it ended by itself.
    if (!finished)
        ::kill(pid, SIGKILL);
    const int status = reap(pid);
    // The throw comes only after reap, so a late child is never left unreaped.
    if (!finished)
        throw std::runtime_error(argv[0] + " did not end within " + std::to_string(deadline.count()) + " ms");
    result.exit_code = decode_status(status);
    return result;
}

// Polls with WNOHANG every 5 ms rather than blocking, so the grace period can be enforced, then
// sends SIGKILL and waits blocking. A waitpid failure other than EINTR, such as for a pid that is
// not a child, gives -1.
int terminate_and_wait(pid_t pid, std::chrono::milliseconds grace, int signal)
{
    ::kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return decode_status(status);
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return decode_status(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

temp_dir::temp_dir()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern holds the created path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; removal failures are dropped.
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // One check after the write covers both a failed open and a failed write.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened yields an empty string rather than an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_link(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

} // namespace kel::test
