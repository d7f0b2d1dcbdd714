/*
 * Implements the core library's exception and the per-thread bracket counter. vorn_exception
 * builds its message text once, at construction, from the registered module entry. It shares its
 * optional info object by reference count: a reference is taken on construction, copy and
 * assignment, and dropped on destruction or reassignment. The bracket depth and the error mark are
 * thread_local, so each thread sees only its own.
 */
#include "util/vorn_error.h"

#include <cstdio>

#include "kellicextreg/lic_error_module.h"

namespace {

thread_local error_mark current_mark{{0, 0}};
thread_local int bracket_depth = 0;

// With no registered entry the text names the number; for example, 12 gives "core library error
// 12".
std::string describe(int number)
{
    if (const message_list* e = message_module::find_entry(number)) {
        return std::string(e->code_name) + ": " + e->text;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "core library error %d", number);
    return buf;
}

} // namespace

// fetch_sub returns the prior count, so the caller that sees 1 is the one that brought it to zero.
void error_info_base::remove() const noexcept
{
    // The last holder destroys the object: the reference count is its owner.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

vorn_exception::vorn_exception(int number, const error_info_base* info)
    : number_(number), info_(info), what_(describe(number))
{
    if (info_ != nullptr)
        info_->add();
}

vorn_exception::vorn_exception(const vorn_exception& other) noexcept
    : std::exception(other), number_(other.number_), info_(other.info_), what_()
{
    try {
        what_ = other.what_;
    } catch (...) { // an exception in flight must not throw while copied
    }
    if (info_ != nullptr)
        info_->add();
}

vorn_exception& vorn_exception::operator=(const vorn_exception& other) noexcept
{
    if (this == &other)
        return *this;
    // The new reference is taken before the old one is dropped, so reassigning from an exception
    // that shares the same info never lets its count reach zero in between.
    if (other.info_ != nullptr)
        other.info_->add();
    if (info_ != nullptr)
        info_->remove();
    number_ = other.number_;
    info_ = other.info_;
    try {
        what_ = other.what_;
    } catch (...) {
        what_.clear();
    }
    return *this;
}

vorn_exception::~vorn_exception()
{
    if (info_ != nullptr)
        info_->remove();
}

void sys_error(int number)
{
    throw vorn_exception(number);
}

void sys_error(int number, const error_info_base* info)
{
    throw vorn_exception(number, info);
}

void error_begin() noexcept
{
    ++bracket_depth;
}

void error_end() noexcept
{
    if (bracket_depth > 0)
        --bracket_depth;
}

int error_depth() noexcept
{
    return bracket_depth;
}

error_mark& get_error_mark() noexcept
{
    return current_mark;
}
