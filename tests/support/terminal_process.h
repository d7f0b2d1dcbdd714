// A program run with a pseudo-terminal as its controlling terminal, standard
// input and standard error: the test reads what it shows there and types the
// answers. Its standard output goes to a pipe of its own, or to the same
// terminal when asked. Not thread-safe.
#pragma once

#include "support/process.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kel::test {

class terminal_process {
public:
    /// Starts `argv` (argv[0] a path) in a new session whose controlling
    /// terminal is the pseudo-terminal; throws std::runtime_error on failure.
    /// `output_on_terminal`: standard output is the terminal too, and
    /// outcome::out stays empty.
    explicit terminal_process(const std::vector<std::string>& argv, bool output_on_terminal = false);
    ~terminal_process();
    terminal_process(const terminal_process&) = delete;
    terminal_process& operator=(const terminal_process&) = delete;

    /// Reads the terminal until `text` has appeared; false after `timeout`.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Types `text` on the terminal; false when it could not be written.
    bool type(std::string_view text);
    /// Sends `signal` to the program.
    void signal(int signal) const;

    struct outcome {
        int exit_code = -1; ///< the exit status, or 128 + signal
        std::string out;    ///< standard output
    };
    /// Waits for the end of the program and collects its output.
    outcome finish();
    /// Everything the terminal showed so far.
    const std::string& screen() const { return screen_; }
    pid_t pid() const { return pid_; }

private:
    unique_fd master_;
    unique_fd out_;
    pid_t pid_ = -1;
    std::string screen_;
};

} // namespace kel::test
