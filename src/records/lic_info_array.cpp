// The list container: member rules, typed getters, equality, text forms.
#include "kellicextreg/lic_info_array.h"

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"
#include "kellicextreg/lic_info_values.h"
#include "records/container_support.h"

using kel::records::append_member;
using kel::records::copy_member;

lic_info_array::lic_info_array(const lic_info_array& other) : lic_info()
{
    // Members are copied one by one through add, so every copy passes check_member again. The name
    // is not taken from other; copy() sets it afterwards.
    kel::records::assign_members(members_, other.members_, [this](const lic_info* m) { add(m); });
}

lic_info_array& lic_info_array::operator=(const lic_info_array& other)
{
    if (this != &other) {
        // Assignment replaces the members and keeps this array's own name.
        kel::records::assign_members(members_, other.members_, [this](const lic_info* m) { add(m); });
    }
    return *this;
}

lic_info_array::~lic_info_array() = default;

lic_info* lic_info_array::get(int index) const noexcept
{
    return kel::records::member_at(members_, index);
}

void lic_info_array::clear() noexcept
{
    members_.clear();
}

// Array rules: members must be non-null and unnamed, and the first member fixes the type that
// every later one must have.
void lic_info_array::check_member(const lic_info* object) const
{
    if (object == nullptr) {
        raise_lic_error(KEL_LIC_INFO_NULL_ARRAY_MEMBER);
    }
    if (object->get_name()[0] != '\0') {
        raise_lic_error(KEL_LIC_INFO_ARRAY_MEMBER_NAMED);
    }
    if (!members_.empty() && object->get_type() != members_.front()->get_type()) {
        raise_lic_error(KEL_LIC_INFO_ARRAY_MEMBER_TYPE);
    }
}

void lic_info_array::append_owned(std::unique_ptr<lic_info> object)
{
    // The check comes before the append; if it throws, the unique_ptr still destroys the object.
    check_member(object.get());
    append_member(members_, std::move(object));
}

void lic_info_array::add(const lic_info* object)
{
    check_member(object);
    // The caller keeps its object, and the array stores a copy.
    append_member(members_, copy_member(object));
}

void lic_info_array::add_logical(int value)
{
    // These values are built with an empty name, so only the type rule can refuse them.
    append_owned(std::make_unique<log_lic_info>("", value));
}

void lic_info_array::add_integer(int value)
{
    append_owned(std::make_unique<int_lic_info>("", value));
}

void lic_info_array::add_string(const char* value)
{
    append_owned(std::make_unique<str_lic_info>("", value));
}

void lic_info_array::add_wstring(const char16_t* value)
{
    append_owned(std::make_unique<wstr_lic_info>("", value));
}

void lic_info_array::add_date(const lic_date& value)
{
    append_owned(std::make_unique<date_lic_info>("", value));
}

const lic_info& lic_info_array::element(int index) const
{
    // An empty array reports its own error before the bounds check: index 0 of an empty array
    // gives the empty-array error, while index 3 of a three-member array is out of bounds.
    if (members_.empty()) {
        raise_lic_error(KEL_LIC_INFO_EMPTY_ARRAY_GET);
    }
    if (index < 0 || index >= get_count()) {
        raise_lic_error(KEL_LIC_INFO_INDEX_OUT_OF_BOUNDS);
    }
    return *members_[static_cast<std::size_t>(index)];
}

int lic_info_array::get_logical(int index) const
{
    // The member's own getter raises a wrong-type error when the element holds another type.
    return element(index).get_logical();
}
int lic_info_array::get_integer(int index) const
{
    return element(index).get_integer();
}
const char* lic_info_array::get_string(int index) const
{
    return element(index).get_string();
}
const char16_t* lic_info_array::get_wstring(int index) const
{
    return element(index).get_wstring();
}
lic_date lic_info_array::get_date(int index) const
{
    return element(index).get_date();
}
const lic_info_coll& lic_info_array::get_coll(int index) const
{
    return element(index).get_coll();
}
const lic_info_array& lic_info_array::get_array(int index) const
{
    return element(index).get_array();
}

// Members are owned and mutable; only the lookup is shared with the const form.
lic_info_coll& lic_info_array::get_coll(int index)
{
    return const_cast<lic_info&>(element(index)).get_coll();
}

lic_info_array& lic_info_array::get_array(int index)
{
    return const_cast<lic_info&>(element(index)).get_array();
}

int lic_info_array::get_element_type() const
{
    if (members_.empty()) {
        // Because of this, find_value on an empty array raises instead of returning -1.
        raise_lic_error(KEL_LIC_INFO_EMPTY_ARRAY);
    }
    return members_.front()->get_type();
}

// Returns the first index whose value equals the given one, ignoring names, or -1 when the types
// differ or nothing matches.
int lic_info_array::find_value(const lic_info& value) const
{
    if (value.get_type() != get_element_type()) {
        return -1;
    }
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i]->equal_value(value) == 1) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

lic_info* lic_info_array::copy() const
{
    auto result = std::make_unique<lic_info_array>(*this);
    result->set_name(get_name());
    return result.release();
}

int lic_info_array::equal_value(const lic_info& other) const
{
    // Arrays are equal by value when their counts match and their members match pairwise in order;
    // two empty arrays are equal whatever element type they were built for.
    if (other.get_type() != lic_type_array) {
        return 0;
    }
    const lic_info_array& theirs = other.get_array();
    if (theirs.get_count() != get_count()) {
        return 0;
    }
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i]->equal_value(*theirs.members_[i]) != 1) {
            return 0;
        }
    }
    return 1;
}

void lic_info_array::write_value(lic_info_stream& stream) const
{
    // Members share one type and have no names, so only the element type (-1 for an empty array)
    // and the count are written, followed by each bare value. Three integers give the integer type
    // code, " 3\n" and then three values.
    stream.write_integer(members_.empty() ? -1 : members_.front()->get_type(), ' ');
    stream.write_integer(get_count(), '\n');
    for (const auto& member : members_) {
        member->write_value(stream);
    }
}

void lic_info_array::read_value(lic_info_stream& stream)
{
    kel::records::nesting_guard guard(stream);
    const int type = stream.read_integer(' ');
    // The element type is read only once; with a count of 0, create is never called, so the -1 of
    // an empty array reads back without error.
    const int count = stream.read_integer('\n');
    if (count < 0) {
        raise_lic_error(KEL_LIC_INFO_BAD_FORMAT);
    }
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<lic_info> member(lic_info::create(type));
        const std::size_t before = kel::records::stream_access::cursor(stream);
        member->read_value(stream);
        // A version-0 string at the end of the text reads as empty without
        // consuming anything; a count beyond the text must not make that
        // repeat until the count runs out.
        if (kel::records::stream_access::cursor(stream) == before) {
            raise_lic_error(KEL_LIC_INFO_BAD_FORMAT);
        }
        // append_owned applies the array rules again to each member that is read.
        append_owned(std::move(member));
    }
}

void lic_info_array::print(std::FILE* out) const
{
    // Prints a header line with the name and count, then each member prints itself.
    std::fprintf(out, "ARRAY\t%s\t%d\n", get_name(), get_count());
    for (const auto& member : members_) {
        member->print(out);
    }
}
