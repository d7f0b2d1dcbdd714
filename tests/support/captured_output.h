// Captures what the process writes to one of its descriptors (standard
// output or error) while the object lives, through a temporary file put in
// its place. Not thread-safe; one capture per descriptor at a time.
#pragma once

#include <string>

namespace kel::test {

class captured_output {
public:
    explicit captured_output(int fd);
    ~captured_output();
    captured_output(const captured_output&) = delete;
    captured_output& operator=(const captured_output&) = delete;

    /// Everything written so far.
    std::string text() const;

private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

} // namespace kel::test
