/*
 * Maps each member's name to its position in the ordered list. The keys are views into the
 * members' own names, so an entry must be forgotten before its member changes name or goes.
 * Because emplace never replaces an entry, the first of equal names stays indexed.
 */
#include "records/member_index.h"

namespace kel::records {

member_index::member_index(const member_list& members)
{
    positions_.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        add(*members[i], i);
    }
}

int member_index::find(std::string_view name) const noexcept
{
    const auto found = positions_.find(name);
    return found == positions_.end() ? -1 : static_cast<int>(found->second);
}

void member_index::add(const lic_info& member, std::size_t position)
{
    positions_.emplace(member.get_name_view(), position);
}

void member_index::forget(const lic_info& member, std::size_t position) noexcept
{
    const auto found = positions_.find(member.get_name_view());
    // Only the entry at this exact position is erased, so forgetting a later duplicate leaves the
    // first member's entry in place.
    if (found != positions_.end() && found->second == position) {
        positions_.erase(found);
    }
}

} // namespace kel::records
