// Child processes for tests: run a command to its end, or keep one running.
// Programs are started directly (fork + execv), never through a shell, and
// die with the thread that started them, so that a crashed or killed test
// leaves no server behind: start long-lived children from a thread that
// outlives them (the main thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kel::test {

/// An owned file descriptor, closed when the object goes.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

/// A pipe; both ends close on exec.
struct pipe_fds {
    unique_fd read;
    unique_fd write;
};
pipe_fds make_pipe();

/// Starts `argv` (argv[0] searched in PATH unless it holds a slash) with the
/// given descriptors as its standard input, output and error (-1: /dev/null).
/// The child is killed when the starting thread ends. Throws
/// std::runtime_error when the program cannot be started.
pid_t spawn_process(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd);

struct command_result {
    int exit_code = -1; ///< the exit status, or 128 + signal
    std::string out;
    std::string err;
};

/// Runs `argv` with `input` on its standard input and collects both outputs.
/// Throws std::runtime_error when the program cannot be started or does not
/// end within `deadline` (it is killed then).
command_result run_command(const std::vector<std::string>& argv, std::string_view input = {},
                           std::chrono::milliseconds deadline = std::chrono::seconds(60));

/// Sends `signal` (SIGTERM by default) and waits for the child; SIGKILL after
/// `grace`. Returns the exit code as run_command reports it.
int terminate_and_wait(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10), int signal = 15);

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
/// The target of a symbolic link (empty when it cannot be read).
std::string read_link(const std::filesystem::path& path);

} // namespace kel::test
