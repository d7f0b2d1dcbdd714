// Record errors: the one exception of the record model. Thread-safe: the
// message table is constant; an error object belongs to the thread holding it.
#pragma once

#include "kellicextreg/export.h"

namespace KL {

/// A record-model failure: a code and a message owned by the static error
/// table (valid for the life of the process). Copied by value.
class KELLICEXTREG_API lic_error {
public:
    lic_error(int code, const char* message) noexcept : code_(code), message_(message) {}

    int get_code() const noexcept { return code_; }
    const char* get_message() const noexcept { return message_; }
    void set_message(const char* message) noexcept { message_ = message; }

private:
    int code_;
    const char* message_;
};

} // namespace KL

/// Throws a KL::lic_error with the table's message for `code`; a code not in
/// the table becomes code 0, "Unknown licensing error". Never returns.
[[noreturn]] KELLICEXTREG_API void raise_lic_error(int code);
