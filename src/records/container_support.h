// Helpers shared by the two containers.
#pragma once

#include <memory>
#include <vector>

#include "kellicextreg/lic_info.h"
#include "kellicextreg/lic_info_stream.h"

namespace kel::records {

using member_list = std::vector<std::unique_ptr<lic_info>>;

/// Appends to the member list with the growth rule of the containers: an
/// empty capacity becomes exactly what is needed, any other is doubled until
/// it suffices. Raises 20 for an absent object.
void append_member(member_list& members, std::unique_ptr<lic_info> object);

/// A copy of `object` for appending; raises 19 for an absent object.
std::unique_ptr<lic_info> copy_member(const lic_info* object);

/// Replaces the member at `index`; raises 21 for an absent object.
void replace_member(member_list& members, std::size_t index, std::unique_ptr<lic_info> object);

/// Replaces the members of a container by copies of `source`, each added
/// through `add` so that the container's own member rules apply. The old
/// members live until the copy is done: `source` may be one of them or lie
/// inside one. On a broken rule the members copied so far stay.
template <typename Add>
void assign_members(member_list& members, const member_list& source, Add add)
{
    member_list old;
    old.swap(members);
    for (const auto& member : source) {
        add(member.get());
    }
}

/// The member at `index`, or null outside the bounds.
inline lic_info* member_at(const member_list& members, int index) noexcept
{
    if (index < 0 || static_cast<std::size_t>(index) >= members.size()) {
        return nullptr;
    }
    return members[static_cast<std::size_t>(index)].get();
}

/// What the containers use of a stream beyond its interface.
class stream_access {
public:
    /// Deeper than any record nests; a text that nests deeper is refused so
    /// that hostile input cannot exhaust the stack.
    static constexpr int max_nesting = 256;

    static std::size_t cursor(const lic_info_stream& stream) noexcept { return stream.cursor_; }
    /// Room for `size` bytes of text without reallocating.
    static void reserve(lic_info_stream& stream, std::size_t size) { stream.text_.reserve(size); }
    /// Raises 4 when the text nests deeper than max_nesting.
    static void enter_container(lic_info_stream& stream);
    static void leave_container(lic_info_stream& stream) noexcept
    {
        if (stream.depth_ > 0) {
            --stream.depth_;
        }
    }
};

/// Bounds the nesting of containers while reading a text.
class nesting_guard {
public:
    explicit nesting_guard(lic_info_stream& stream) : stream_(stream) { stream_access::enter_container(stream_); }
    ~nesting_guard() { stream_access::leave_container(stream_); }
    nesting_guard(const nesting_guard&) = delete;
    nesting_guard& operator=(const nesting_guard&) = delete;

private:
    lic_info_stream& stream_;
};

} // namespace kel::records
