// While a line_relay lives, what is written to standard output (the
// library's messages among it) goes through a pipe and is handed over line
// by line, so that a display redrawn in place on the same terminal can step
// aside for each line instead of being written into.
#pragma once

#include <functional>
#include <string_view>
#include <thread>

namespace kel::tool {

class line_relay {
public:
    /// `show` is called on the relay's own thread with each line (without
    /// its end) and a descriptor of the real standard output to write it to.
    explicit line_relay(std::function<void(std::string_view line, int out)> show);
    /// Restores standard output and hands over what is left.
    ~line_relay();
    line_relay(const line_relay&) = delete;
    line_relay& operator=(const line_relay&) = delete;

    bool active() const { return saved_stdout_ >= 0; }

private:
    void pass_lines(int from);

    std::function<void(std::string_view, int)> show_;
    int saved_stdout_ = -1;
    std::thread reader_;
};

} // namespace kel::tool
