// Lookup by name for large collections, kept beside the ordered members so
// that adding n members costs about n name checks, not n squared.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "records/container_support.h"

namespace kel::records {

class member_index {
public:
    /// Below this many members a scan is as quick as a lookup.
    static constexpr std::size_t min_members = 16;

    /// Indexes `members`; of equal names the first counts, as for a scan.
    explicit member_index(const member_list& members);

    /// The position of the member named `name`, or -1.
    int find(std::string_view name) const noexcept;
    /// Records `member` at `position` unless its name is already known. The
    /// key is the member's own name: it must be forgotten (or the index
    /// dropped) before that name changes or the member goes.
    void add(const lic_info& member, std::size_t position);
    /// Forgets `member`'s name when it is the one recorded at `position`.
    void forget(const lic_info& member, std::size_t position) noexcept;

private:
    std::unordered_map<std::string_view, std::size_t> positions_;
};

} // namespace kel::records
