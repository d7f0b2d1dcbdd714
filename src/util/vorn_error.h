// The core library's error raising and the per-thread error bracket.
//
// sys_error throws vorn_exception; error_begin/error_end bracket a region on
// the calling thread, whose error mark (two words) a caller may save and
// restore around it. All bracket state is per thread.
#pragma once

#include <atomic>
#include <exception>
#include <string>

/// Error information attached to a core-library error, shared by reference
/// count: add() takes a reference, remove() drops one and destroys the
/// object with the last. Objects must be heap-allocated.
class error_info_base {
public:
    error_info_base() = default;
    error_info_base(const error_info_base&) = delete;
    error_info_base& operator=(const error_info_base&) = delete;

    void add() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void remove() const noexcept;
    int references() const noexcept { return refs_.load(std::memory_order_acquire); }
    /// A description for diagnostics.
    virtual const char* text() const noexcept { return ""; }

protected:
    virtual ~error_info_base() = default;

private:
    mutable std::atomic<int> refs_{0};
};

/// The core library's exception: an error number and optional information,
/// held by reference.
class vorn_exception : public std::exception {
public:
    explicit vorn_exception(int number, const error_info_base* info = nullptr);
    vorn_exception(const vorn_exception& other) noexcept;
    vorn_exception& operator=(const vorn_exception& other) noexcept;
    ~vorn_exception() override;

    int number() const noexcept { return number_; }
    const error_info_base* info() const noexcept { return info_; }
    /// "<code name>: <text>" of the registered module entry, or a generic text.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int number_;
    const error_info_base* info_;
    std::string what_;
};

/// Raises error `number` as a vorn_exception; never returns.
[[noreturn]] void sys_error(int number);
[[noreturn]] void sys_error(int number, const error_info_base* info);

/// The thread's error mark.
struct error_mark {
    long words[2];
};

/// A saved copy of an error mark.
struct exception_save {
    long words[2] = {0, 0};
    int saved = 0;
};

/// Opens a bracket on this thread (brackets nest).
void error_begin() noexcept;
/// Closes the innermost bracket; without an open bracket it does nothing.
void error_end() noexcept;
/// Depth of open brackets on this thread.
int error_depth() noexcept;
/// The thread's error mark.
error_mark& get_error_mark() noexcept;
