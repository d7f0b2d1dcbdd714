/*
 * Member-list helpers that report absent objects through raise_lic_error and bound how deep
 * containers nest through the stream's depth counter.
 */
#include "records/container_support.h"

#include "kellicextreg/lic_error.h"

namespace kel::records {

void append_member(member_list& members, std::unique_ptr<lic_info> object)
{
    if (!object) {
        raise_lic_error(KEL_LIC_INFO_NULL_MEMBER_APPEND);
    }
    const std::size_t needed = members.size() + 1;
    // Capacity 0 becomes exactly 1, and a full list of capacity 3 grows to 6. Reserving here keeps
    // push_back from choosing its own growth.
    if (needed > members.capacity()) {
        std::size_t capacity = members.capacity();
        if (capacity == 0) {
            capacity = needed;
        }
        while (capacity < needed) {
            capacity *= 2;
        }
        members.reserve(capacity);
    }
    members.push_back(std::move(object));
}

std::unique_ptr<lic_info> copy_member(const lic_info* object)
{
    if (object == nullptr) {
        raise_lic_error(KEL_LIC_INFO_NULL_MEMBER_COPY);
    }
    return std::unique_ptr<lic_info>(object->copy());
}

void replace_member(member_list& members, std::size_t index, std::unique_ptr<lic_info> object)
{
    if (!object) {
        raise_lic_error(KEL_LIC_INFO_NULL_MEMBER_REPLACE);
    }
    // at checks the index and throws std::out_of_range; the old member is destroyed when it is
    // replaced.
    members.at(index) = std::move(object);
}

void stream_access::enter_container(lic_info_stream& stream)
{
    // Checked before counting: from depth 0, 256 nested containers are accepted and the 257th is
    // refused.
    if (stream.depth_ >= max_nesting) {
        raise_lic_error(KEL_LIC_INFO_BAD_FORMAT);
    }
    ++stream.depth_;
}

} // namespace kel::records
