// Typed reads and set-or-add writes of record fields by name.
#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_helpers.h"

#include <type_traits>

namespace {

// A member of another type counts as absent, so a typed read of a field stored under a different
// type fails rather than converting.
const lic_info* member_of_type(const lic_info_coll& record, const char* name, int type)
{
    if (name == nullptr)
        return nullptr;
    const lic_info* m = record.find(name);
    return m != nullptr && m->get_type() == type ? m : nullptr;
}

// 1 with `read` given the member when `record` has `name` of `type`, else 0.
template <typename Read>
int get_typed(const lic_info_coll& record, const char* name, int type, Read read)
{
    // out is written only on success; a missing member or a wrong type returns 0 and leaves out as
    // it was.
    const lic_info* m = member_of_type(record, name, type);
    if (m == nullptr)
        return 0;
    read(*m);
    return 1;
}

// Adds the member when missing, else sets it. A null name goes to the add,
// which refuses it like the empty name.
template <typename Value>
int put_typed(lic_info_coll& record, const char* name, std::type_identity_t<Value> value,
              void (lic_info_coll::*add)(const char*, Value), int (lic_info_coll::*set)(const char*, Value))
{
    // type_identity_t keeps value out of deduction, so Value comes from the member pointers alone
    // and the argument converts to their parameter type. A missing member is added and reported as
    // 1; an existing one is set, and set's own result is returned.
    if (name == nullptr || record.find(name) == nullptr) {
        (record.*add)(name != nullptr ? name : "", value);
        return 1;
    }
    return (record.*set)(name, value);
}

} // namespace

int lic_info_get_logical(const lic_info_coll& record, const char* name, int& out)
{
    // Each getter passes its type tag and a reader that copies the member's value into out.
    return get_typed(record, name, lic_type_logical, [&](const lic_info& m) { out = m.get_logical(); });
}

int lic_info_get_integer(const lic_info_coll& record, const char* name, int& out)
{
    return get_typed(record, name, lic_type_integer, [&](const lic_info& m) { out = m.get_integer(); });
}

int lic_info_get_string(const lic_info_coll& record, const char* name, std::string& out)
{
    return get_typed(record, name, lic_type_string, [&](const lic_info& m) { out = m.get_string(); });
}

int lic_info_get_wstring(const lic_info_coll& record, const char* name, KELUString& out)
{
    return get_typed(record, name, lic_type_wstring, [&](const lic_info& m) { out = KELUString(m.get_wstring()); });
}

int lic_info_get_date(const lic_info_coll& record, const char* name, lic_date& out)
{
    return get_typed(record, name, lic_type_date, [&](const lic_info& m) { out = m.get_date(); });
}

int lic_info_get_coll(const lic_info_coll& record, const char* name, lic_info_coll& out)
{
    return get_typed(record, name, lic_type_collection, [&](const lic_info& m) { out = m.get_coll(); });
}

int lic_info_get_array(const lic_info_coll& record, const char* name, lic_info_array& out)
{
    return get_typed(record, name, lic_type_array, [&](const lic_info& m) { out = m.get_array(); });
}

int lic_info_put_logical(lic_info_coll& record, const char* name, int value)
{
    return put_typed(record, name, value, &lic_info_coll::add_logical, &lic_info_coll::set_logical);
}

int lic_info_put_integer(lic_info_coll& record, const char* name, int value)
{
    return put_typed(record, name, value, &lic_info_coll::add_integer, &lic_info_coll::set_integer);
}

int lic_info_put_string(lic_info_coll& record, const char* name, const char* value)
{
    // A null string value is stored as the empty string.
    const char* text = value != nullptr ? value : "";
    return put_typed(record, name, text, &lic_info_coll::add_string, &lic_info_coll::set_string);
}

int lic_info_put_wstring(lic_info_coll& record, const char* name, const char16_t* value)
{
    return put_typed(record, name, value, &lic_info_coll::add_wstring, &lic_info_coll::set_wstring);
}

int lic_info_put_date(lic_info_coll& record, const char* name, const lic_date& value)
{
    return put_typed(record, name, value, &lic_info_coll::add_date, &lic_info_coll::set_date);
}

int lic_info_put_coll(lic_info_coll& record, const char* name, const lic_info_coll& value)
{
    return put_typed(record, name, value, &lic_info_coll::add_coll, &lic_info_coll::set_coll);
}

int lic_info_put_array(lic_info_coll& record, const char* name, const lic_info_array& value)
{
    return put_typed(record, name, value, &lic_info_coll::add_array, &lic_info_coll::set_array);
}

int lic_info_put(lic_info_coll& record, const char* name, const lic_info* value)
{
    if (value == nullptr)
        return 0;
    // The member is added under its own name. When add throws lic_error, the member is set under
    // name instead, or skipped when name is null. The result is 1 for any non-null value either
    // way.
    try {
        record.add(value);
    } catch (const KL::lic_error&) {
        if (name != nullptr)
            record.set(name, *value);
    }
    return 1;
}

int lic_info_copy(const lic_info_coll& source, lic_info_coll& target, const char* name)
{
    if (name == nullptr)
        return 0;
    // Returns 0 for a null name or a field that source lacks; otherwise returns 1 after
    // lic_info_put, whose result is not looked at.
    const lic_info* m = source.find(name);
    if (m == nullptr)
        return 0;
    lic_info_put(target, name, m);
    return 1;
}
