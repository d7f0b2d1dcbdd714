// The record container: member rules, replacement, equality, text forms.
#include "kellicextreg/lic_info_coll.h"

#include <new>
#include <string_view>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_stream.h"
#include "kellicextreg/lic_info_values.h"
#include "records/container_support.h"
#include "records/member_index.h"

using kel::records::append_member;
using kel::records::copy_member;

lic_info_coll::lic_info_coll() = default;

lic_info_coll::lic_info_coll(const char* name) : lic_info(name) {}

// Members are copied through add, which checks names and builds the index as members arrive; the
// name is left for copy() to set.
lic_info_coll::lic_info_coll(const lic_info_coll& other) : lic_info()
{
    kel::records::assign_members(members_, other.members_, [this](const lic_info* m) { add(m); });
}

lic_info_coll& lic_info_coll::operator=(const lic_info_coll& other)
{
    if (this != &other) {
        // The index is dropped first, so duplicate checks against the incoming members do not
        // consult an index built on the old ones.
        index_.reset();
        kel::records::assign_members(members_, other.members_, [this](const lic_info* m) { add(m); });
    }
    return *this;
}

lic_info_coll::~lic_info_coll() = default;

lic_info* lic_info_coll::get(int index) const noexcept
{
    return kel::records::member_at(members_, index);
}

void lic_info_coll::clear() noexcept
{
    // The index goes before the members, so no lookup can use one built on members that are gone.
    index_.reset();
    members_.clear();
}

lic_info* lic_info_coll::find(const char* name) const noexcept
{
    const int index = find_index(name);
    // Returns a non-owning pointer to the member, or null when no member has that name.
    return index < 0 ? nullptr : members_[static_cast<std::size_t>(index)].get();
}

int lic_info_coll::find_index(const char* name) const noexcept
{
    if (name == nullptr) {
        return -1;
    }
    const std::string_view wanted(name);
    // With an index, the lookup goes through it; without one, names are compared byte for byte in
    // member order.
    if (index_) {
        return index_->find(wanted);
    }
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i]->get_name_view() == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Collection rules: a member must be non-null and named, and its name must not be held by any
// current member.
void lic_info_coll::check_member(const lic_info* object) const
{
    if (object == nullptr) {
        raise_lic_error(KEL_LIC_INFO_NULL_COLL_MEMBER);
    }
    if (object->get_name()[0] == '\0') {
        raise_lic_error(KEL_LIC_INFO_COLL_MEMBER_UNNAMED);
    }
    if (find_index(object->get_name()) >= 0) {
        raise_lic_error(KEL_LIC_INFO_COLL_DUPLICATE_NAME);
    }
}

void lic_info_coll::member_renamed() noexcept
{
    // Called from lic_info::set_name on an owned member. The index keys on names, so it is
    // dropped, and lookups scan until adopt builds a new one.
    index_.reset();
}

void lic_info_coll::adopt(std::size_t position) noexcept
{
    lic_info& member = *members_[position];
    // Recording the owner is what lets a later rename reach member_renamed.
    member.owner_ = this;
    // The index only saves time: without memory for it, lookups scan.
    try {
        if (index_) {
            index_->add(member, position);
        } else if (members_.size() >= kel::records::member_index::min_members) {
            index_ = std::make_unique<kel::records::member_index>(members_);
        }
    } catch (const std::bad_alloc&) {
        index_.reset();
    }
}

void lic_info_coll::append_owned(std::unique_ptr<lic_info> object)
{
    // The check comes before the append, so a refused object leaves the collection unchanged.
    check_member(object.get());
    append_member(members_, std::move(object));
    adopt(members_.size() - 1);
}

void lic_info_coll::append_copy(const lic_info* object)
{
    check_member(object);
    append_member(members_, copy_member(object));
    adopt(members_.size() - 1);
}

void lic_info_coll::replace_member(int index, std::unique_ptr<lic_info> object)
{
    // No name check is made here: set_typed builds the replacement under the very name that was
    // looked up, so uniqueness still holds.
    const auto position = static_cast<std::size_t>(index);
    if (object && index_) {
        // The index keys on the old member's name, which goes with it.
        index_->forget(*members_.at(position), position);
    }
    kel::records::replace_member(members_, position, std::move(object));
    // adopt gives the new member its owner and, when there is an index, enters it at the same
    // position.
    adopt(position);
}

void lic_info_coll::add(const lic_info* object)
{
    append_copy(object);
}

void lic_info_coll::add_logical(const char* name, int value)
{
    // An empty name raises an unnamed-member error, and a name already taken raises a duplicate
    // error.
    append_owned(std::make_unique<log_lic_info>(name, value));
}

void lic_info_coll::add_integer(const char* name, int value)
{
    append_owned(std::make_unique<int_lic_info>(name, value));
}

void lic_info_coll::add_string(const char* name, const char* value)
{
    append_owned(std::make_unique<str_lic_info>(name, value));
}

void lic_info_coll::add_wstring(const char* name, const char16_t* value)
{
    append_owned(std::make_unique<wstr_lic_info>(name, value));
}

void lic_info_coll::add_date(const char* name, const lic_date& value)
{
    append_owned(std::make_unique<date_lic_info>(name, value));
}

void lic_info_coll::add_coll(const char* name, const lic_info_coll& value)
{
    // The stored copy takes the given name; the name inside value is ignored.
    std::unique_ptr<lic_info> member(value.copy());
    member->set_name(name);
    append_owned(std::move(member));
}

void lic_info_coll::add_array(const char* name, const lic_info_array& value)
{
    std::unique_ptr<lic_info> member(value.copy());
    member->set_name(name);
    append_owned(std::move(member));
}

namespace {

// The index of the member `name` when it has type `type`, else -1.
int typed_index(const lic_info_coll& coll, const char* name, int type)
{
    const int index = coll.find_index(name);
    // A member of another type counts as missing.
    if (index < 0 || coll.get(index)->get_type() != type) {
        return -1;
    }
    return index;
}

// A copy of a container under another name.
template <typename Container>
std::unique_ptr<lic_info> named_copy(const Container& value, const char* name)
{
    // The copy constructor does not take value's name, so the name is set here.
    auto member = std::make_unique<Container>(value);
    member->set_name(name);
    return member;
}

} // namespace

template <typename Make>
int lic_info_coll::set_typed(const char* name, int type, Make make)
{
    // Returns 0 and changes nothing when the name is missing or holds another type, so set_string
    // on an integer member "seats" returns 0. Otherwise the whole member is replaced by a new
    // object and 1 is returned.
    const int index = typed_index(*this, name, type);
    if (index < 0) {
        return 0;
    }
    replace_member(index, make());
    return 1;
}

int lic_info_coll::set_logical(const char* name, int value)
{
    return set_typed(name, lic_type_logical, [&] { return std::make_unique<log_lic_info>(name, value); });
}

int lic_info_coll::set_integer(const char* name, int value)
{
    return set_typed(name, lic_type_integer, [&] { return std::make_unique<int_lic_info>(name, value); });
}

int lic_info_coll::set_string(const char* name, const char* value)
{
    return set_typed(name, lic_type_string, [&] { return std::make_unique<str_lic_info>(name, value); });
}

int lic_info_coll::set_wstring(const char* name, const char16_t* value)
{
    return set_typed(name, lic_type_wstring, [&] { return std::make_unique<wstr_lic_info>(name, value); });
}

int lic_info_coll::set_date(const char* name, const lic_date& value)
{
    return set_typed(name, lic_type_date, [&] { return std::make_unique<date_lic_info>(name, value); });
}

int lic_info_coll::set_coll(const char* name, const lic_info_coll& value)
{
    return set_typed(name, lic_type_collection, [&] { return named_copy(value, name); });
}

int lic_info_coll::set_array(const char* name, const lic_info_array& value)
{
    return set_typed(name, lic_type_array, [&] { return named_copy(value, name); });
}

int lic_info_coll::set(const char* name, const lic_info& value)
{
    // The value's own name is ignored; only its type and contents are used, and the target must
    // already hold that type.
    if (find_index(name) < 0) {
        return 0;
    }
    switch (value.get_type()) {
    case lic_type_logical:
        return set_logical(name, value.get_logical());
    case lic_type_integer:
        return set_integer(name, value.get_integer());
    case lic_type_string:
        return set_string(name, value.get_string());
    case lic_type_wstring:
        return set_wstring(name, value.get_wstring());
    case lic_type_date:
        return set_date(name, value.get_date());
    case lic_type_collection:
        return set_coll(name, value.get_coll());
    case lic_type_array:
        return set_array(name, value.get_array());
    default:
        return 0;
    }
}

lic_info* lic_info_coll::copy() const
{
    auto result = std::make_unique<lic_info_coll>(*this);
    result->set_name(get_name());
    return result.release();
}

int lic_info_coll::equal_value(const lic_info& other) const
{
    // Order does not matter: with equal counts and unique names, finding each of their members
    // here under an equal name and value means both hold the same set, so {a=1, b=2} equals {b=2,
    // a=1}.
    if (other.get_type() != lic_type_collection) {
        return 0;
    }
    const lic_info_coll& theirs = other.get_coll();
    if (theirs.get_count() != get_count()) {
        return 0;
    }
    for (const auto& member : theirs.members_) {
        const lic_info* mine = find(member->get_name());
        if (mine == nullptr || mine->is_equal(*member) != 1) {
            return 0;
        }
    }
    return 1;
}

void lic_info_coll::write_value(lic_info_stream& stream) const
{
    // Unlike an array, each member is written whole, with its type code and name, through
    // lic_info::write.
    stream.write_integer(get_count(), '\n');
    for (const auto& member : members_) {
        member->write(stream);
    }
}

void lic_info_coll::read_value(lic_info_stream& stream)
{
    kel::records::nesting_guard guard(stream);
    const int count = stream.read_integer('\n');
    if (count < 0) {
        raise_lic_error(KEL_LIC_INFO_BAD_FORMAT);
    }
    // The count is never used to reserve: a text cannot be trusted for it.
    for (int i = 0; i < count; ++i) {
        // append_owned checks each member that is read, so an unnamed member or a repeated name in
        // the text raises.
        append_owned(std::unique_ptr<lic_info>(lic_info::read(stream)));
    }
}

void lic_info_coll::print(std::FILE* out) const
{
    std::fprintf(out, "COLLECTION\t%s\t%d\n", get_name(), get_count());
    for (const auto& member : members_) {
        member->print(out);
    }
}

void lic_info_coll::serialize(lic_info_stream& stream) const
{
    // The stream's earlier text is cleared, but its version and header settings are kept for
    // write_header.
    stream.clear();
    // Most records are requests and replies of well under a kilobyte.
    kel::records::stream_access::reserve(stream, 1024);
    stream.write_header();
    // The collection's own name is not written: only the header, the member count and the members.
    write_value(stream);
}

void lic_info_coll::deserialize(lic_info_stream& stream)
{
    // Members are cleared before reading; if reading then throws, the collection keeps the members
    // read so far.
    stream.rewind();
    clear();
    stream.read_header();
    read_value(stream);
}
