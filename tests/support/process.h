// Child processes for tests: run a command to its end, or keep one running.
// Programs are started directly (posix_spawnp), never through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kel::test {

struct command_result {
    int exit_code = -1; ///< the exit status, or 128 + signal
    std::string out;
    std::string err;
};

/// Runs `argv` with `input` on its standard input and collects both outputs.
/// Throws std::runtime_error when the program cannot be started.
command_result run_command(const std::vector<std::string>& argv, std::string_view input = {});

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

} // namespace kel::test
