// Buffer helpers shared by the KELUString translation units. Buffers come
// from the C allocator because the exported layout says so: a client may
// have been built against a library that frees them with free().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kel::ustring_detail {

/// Room for `units` units plus the terminator, terminated at `units`.
inline char16_t* allocate_units(std::size_t units)
{
    auto* p = static_cast<char16_t*>(std::malloc((units + 1) * sizeof(char16_t)));
    if (p == nullptr)
        throw std::bad_alloc();
    p[units] = 0;
    return p;
}

inline char* allocate_bytes(std::size_t bytes)
{
    auto* p = static_cast<char*>(std::malloc(bytes + 1));
    if (p == nullptr)
        throw std::bad_alloc();
    p[bytes] = 0;
    return p;
}

inline std::size_t unit_length(const char16_t* s) noexcept
{
    std::size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

} // namespace kel::ustring_detail
