// --json output: the JSON document alone on standard output. While a
// json_output with `active` lives, whatever else is written to standard
// output (the library's progress texts among them) goes to standard error.
// One per process, on the main thread.
#pragma once

#include <nlohmann/json.hpp>

namespace kel::tool {

class json_output {
public:
    explicit json_output(bool active);
    ~json_output();
    json_output(const json_output&) = delete;
    json_output& operator=(const json_output&) = delete;

    bool active() const { return active_; }
    /// Writes the command's answer, `members` with its exit status and
    /// error (see json_answer.h), to the real standard output.
    void emit(nlohmann::json members, int status);

private:
    bool active_;
    int saved_stdout_ = -1;
};

} // namespace kel::tool
