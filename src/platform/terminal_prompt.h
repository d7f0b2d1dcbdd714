// Questions on the controlling terminal (/dev/tty), for the prompts of the
// library when no front end has installed its own. Every question gives up
// at a deadline; hidden answers are read without echo, and the terminal's
// settings are restored afterwards. One session belongs to one thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kel::platform {

class terminal_session {
public:
    /// The controlling terminal, or nothing when the process has none.
    static std::optional<terminal_session> open();

    terminal_session(terminal_session&& other) noexcept;
    terminal_session& operator=(terminal_session&&) = delete;
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;
    ~terminal_session();

    /// Writes `text` to the terminal.
    void say(std::string_view text);
    /// Writes `question` and reads one line (without its line end). Nothing
    /// at end of input, on a read error or when `deadline` passes. With
    /// `hidden` the answer is not echoed.
    std::optional<std::string> ask(std::string_view question, bool hidden,
                                   std::chrono::steady_clock::time_point deadline);

private:
    explicit terminal_session(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace kel::platform
