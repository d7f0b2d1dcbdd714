// The value base class: type table, typed getters of the wrong type, member
// reading and writing.
#include "kellicextreg/lic_info.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"
#include "kellicextreg/lic_info_values.h"

namespace {

struct type_entry {
    int code;
    const char* name;
};

// The last entry pairs lic_type_unknown with no name: get_type_name gives null for it, and
// get_type_from_name skips it when matching names.
constexpr type_entry type_table[] = {
    {lic_type_logical, "Logical"}, {lic_type_integer, "Integer"},
    {lic_type_string, "String"},   {lic_type_collection, "Collection"},
    {lic_type_array, "Array"},     {lic_type_wstring, "WideString"},
    {lic_type_date, "Date"},       {lic_type_unknown, nullptr},
};

} // namespace

// A null name is stored as empty, which a collection refuses and an array requires.
lic_info::lic_info(const char* name) : name_(name == nullptr ? "" : name) {}

// Only the name is copied; the owner link is not.
lic_info::lic_info(const lic_info& other) : name_(other.name_) {}

lic_info& lic_info::operator=(const lic_info& other)
{
    // Assigning through set_name means that, when this object belongs to a collection, that
    // collection is told its member was renamed.
    if (this != &other) {
        set_name(std::string_view(other.name_));
    }
    return *this;
}

lic_info::~lic_info() = default;

int lic_info::get_logical() const
{
    // Each typed getter here throws a wrong-type error, so asking a value for a type it does not
    // hold fails.
    raise_lic_error(KEL_LIC_INFO_WRONG_TYPE);
}
int lic_info::get_integer() const
{
    raise_lic_error(KEL_LIC_INFO_WRONG_TYPE);
}
const char* lic_info::get_string() const
{
    raise_lic_error(KEL_LIC_INFO_WRONG_TYPE);
}
const char16_t* lic_info::get_wstring() const
{
    raise_lic_error(KEL_LIC_INFO_WRONG_TYPE);
}
lic_date lic_info::get_date() const
{
    raise_lic_error(KEL_LIC_INFO_WRONG_TYPE);
}
lic_info_coll& lic_info::get_coll()
{
    raise_lic_error(KEL_LIC_INFO_WRONG_TYPE);
}
const lic_info_coll& lic_info::get_coll() const
{
    raise_lic_error(KEL_LIC_INFO_WRONG_TYPE);
}
lic_info_array& lic_info::get_array()
{
    raise_lic_error(KEL_LIC_INFO_WRONG_TYPE);
}
const lic_info_array& lic_info::get_array() const
{
    raise_lic_error(KEL_LIC_INFO_WRONG_TYPE);
}

void lic_info::set_name(const char* name)
{
    set_name(std::string_view(name == nullptr ? "" : name));
}

void lic_info::set_name(std::string_view name)
{
    // The name stops at the first NUL, so "ab\0c" is stored as "ab". The owner is told so that it
    // drops its name index; uniqueness within the owner is not checked again.
    name_.assign(name.substr(0, name.find('\0')));
    if (owner_ != nullptr) {
        owner_->member_renamed();
    }
}

int lic_info::is_equal(const lic_info& other) const
{
    // is_equal compares both names and values, while equal_value, which the containers use for
    // their members, compares values only.
    return name_ == other.name_ && equal_value(other) == 1 ? 1 : 0;
}

void lic_info::write(lic_info_stream& stream) const
{
    // A space would split the name token when read back.
    if (std::find(name_.begin(), name_.end(), ' ') != name_.end()) {
        raise_lic_error(KEL_LIC_INFO_NAME_WITH_SPACE);
    }
    // Type code and name in one piece: serialized text is built from many
    // small pieces, and each append costs a library call.
    char line[96];
    if (name_.size() <= sizeof line - 16) {
        // The worst case is 11 characters for the int, a space, 80 name bytes and a space, which
        // is 93 of the 96 bytes. A type code of 2 and the name "seats" give the piece "2 seats ".
        char* p = std::to_chars(line, line + 16, get_type()).ptr;
        *p++ = ' ';
        std::memcpy(p, name_.data(), name_.size());
        p += name_.size();
        *p++ = ' ';
        stream.write_text(std::string_view(line, static_cast<std::size_t>(p - line)), '\0');
    } else {
        // Longer names write the same bytes, but in two appends.
        stream.write_integer(get_type(), ' ');
        stream.write_text(name_, ' ');
    }
    write_value(stream);
}

lic_info* lic_info::read(lic_info_stream& stream)
{
    // The name is a view into the stream's text, and set_name copies it before the stream moves
    // on.
    const int type = stream.read_integer(' ');
    const std::string_view name = stream.read_token(' ');
    // An unknown type raises before the name is used. Once the object exists, it is freed if
    // read_value throws, and the caller owns what is returned.
    std::unique_ptr<lic_info> object(create(type));
    object->set_name(name);
    object->read_value(stream);
    return object.release();
}

lic_info* lic_info::create(int type)
{
    // Each case returns a new default value that the caller must delete; any other code raises an
    // unknown-type error.
    switch (type) {
    case lic_type_logical:
        return new log_lic_info();
    case lic_type_integer:
        return new int_lic_info();
    case lic_type_string:
        return new str_lic_info();
    case lic_type_collection:
        return new lic_info_coll();
    case lic_type_array:
        return new lic_info_array();
    case lic_type_wstring:
        return new wstr_lic_info();
    case lic_type_date:
        return new date_lic_info();
    default:
        raise_lic_error(KEL_LIC_INFO_UNKNOWN_TYPE);
    }
}

const char* lic_info::get_type_name(int type) noexcept
{
    for (const auto& entry : type_table) {
        if (entry.code == type) {
            return entry.name;
        }
    }
    return nullptr;
}

int lic_info::get_type_from_name(const char* name) noexcept
{
    if (name == nullptr) {
        return lic_type_unknown;
    }
    // Matching is exact and case-sensitive, so "integer" gives lic_type_unknown.
    for (const auto& entry : type_table) {
        if (entry.name != nullptr && std::strcmp(entry.name, name) == 0) {
            return entry.code;
        }
    }
    return lic_type_unknown;
}
