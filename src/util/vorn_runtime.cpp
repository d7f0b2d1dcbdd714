/*
 * Counts memory-system starts in one atomic counter. Allocation succeeds only while the count is
 * above zero. Each terminate lowers the count by one and never below zero. Blocks come from malloc
 * and go back to free.
 */
#include "util/vorn_runtime.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>

namespace {
std::atomic<int> mmgr_starts{0};
}

void initialize_mmgr_system() noexcept
{
    mmgr_starts.fetch_add(1, std::memory_order_acq_rel);
}

void terminate_mmgr_system() noexcept
{
    int n = mmgr_starts.load(std::memory_order_acquire);
    // On failure, compare_exchange_weak reloads n, so a concurrent change is retried. A terminate
    // at zero does nothing.
    while (n > 0 && !mmgr_starts.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
    }
}

bool mmgr_system_running() noexcept
{
    return mmgr_starts.load(std::memory_order_acquire) > 0;
}

void* vorn_allocate(std::size_t size, int /*memory_type*/, int /*call_kind*/, const char* /*source*/, int /*line*/,
                    const char* /*tag*/) noexcept
{
    if (!mmgr_system_running())
        return nullptr;
    // A zero-byte request asks malloc for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void vorn_free(void* block) noexcept
{
    std::free(block);
}

int vorn_fprintf(std::FILE* stream, const char* format, ...)
{
    if (stream == nullptr || format == nullptr)
        return -1;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stream, format, args);
    va_end(args);
    return n;
}
