// CriticalSection: a recursive lock that one thread may take several times.
// Thread-safe; not copyable.
#pragma once

#include <mutex>

#include "kellicextreg/export.h"

class KELLICEXTREG_API CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    /// Blocks until the calling thread holds the lock (again).
    void enter();
    /// Releases one hold of the calling thread.
    void leave();
    /// The underlying platform lock, for std::lock_guard and its kin.
    operator std::recursive_mutex&() noexcept { return mutex_; } // NOLINT(google-explicit-constructor)

private:
    std::recursive_mutex mutex_;
};
