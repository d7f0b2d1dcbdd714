// Typed reads and set-or-add writes of record fields by name.
#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_helpers.h"

namespace {

// Null for a null name, for a missing member or for a member of another type, so a typed get never
// converts.
const lic_info* member_of_type(const lic_info_coll& record, const char* name, int type) {
    if (name == nullptr) return nullptr;
    const lic_info* m = record.find(name);
    return m != nullptr && m->get_type() == type ? m : nullptr;
}

// Adds when the name is null or not yet present and answers 1; otherwise it answers what the set
// answers.
template <typename Add, typename Set>
int put(lic_info_coll& record, const char* name, Add add, Set set) {
    if (name == nullptr || record.find(name) == nullptr) {
        add();
        return 1;
    }
    return set();
}

} // namespace

// Each get answers 1 and writes `out` only when the member exists with the asked type; otherwise
// it answers 0 and leaves `out` unchanged.
int lic_info_get_logical(const lic_info_coll& record, const char* name, int& out) {
    const lic_info* m = member_of_type(record, name, lic_type_logical);
    if (m == nullptr) return 0;
    out = m->get_logical();
    return 1;
}

int lic_info_get_integer(const lic_info_coll& record, const char* name, int& out) {
    const lic_info* m = member_of_type(record, name, lic_type_integer);
    if (m == nullptr) return 0;
    out = m->get_integer();
    return 1;
}

int lic_info_get_string(const lic_info_coll& record, const char* name, std::string& out) {
    const lic_info* m = member_of_type(record, name, lic_type_string);
    if (m == nullptr) return 0;
    out = m->get_string();
    return 1;
}

int lic_info_get_wstring(const lic_info_coll& record, const char* name, KELUString& out) {
    const lic_info* m = member_of_type(record, name, lic_type_wstring);
    if (m == nullptr) return 0;
    out = KELUString(m->get_wstring());
    return 1;
}

int lic_info_get_date(const lic_info_coll& record, const char* name, lic_date& out) {
    const lic_info* m = member_of_type(record, name, lic_type_date);
    if (m == nullptr) return 0;
    out = m->get_date();
    return 1;
}

int lic_info_get_coll(const lic_info_coll& record, const char* name, lic_info_coll& out) {
    const lic_info* m = member_of_type(record, name, lic_type_collection);
    if (m == nullptr) return 0;
    out = m->get_coll();
    return 1;
}

int lic_info_get_array(const lic_info_coll& record, const char* name, lic_info_array& out) {
    const lic_info* m = member_of_type(record, name, lic_type_array);
    if (m == nullptr) return 0;
    out = m->get_array();
    return 1;
}

// A null name goes to the add, which refuses it like the empty name.
int lic_info_put_logical(lic_info_coll& record, const char* name, int value) {
    // put has already sent any null name to the add, so the set never sees null.
    return put(
        record, name, [&] { record.add_logical(name != nullptr ? name : "", value); },
        [&] { return record.set_logical(name, value); });
}

int lic_info_put_integer(lic_info_coll& record, const char* name, int value) {
    return put(
        record, name, [&] { record.add_integer(name != nullptr ? name : "", value); },
        [&] { return record.set_integer(name, value); });
}

int lic_info_put_string(lic_info_coll& record, const char* name, const char* value) {
    // A null value is stored as the empty string, by the add and the set alike.
    const char* text = value != nullptr ? value : "";
    return put(
        record, name, [&] { record.add_string(name != nullptr ? name : "", text); },
        [&] { return record.set_string(name, text); });
}

// The value goes to the add or the set as given, null included.
int lic_info_put_wstring(lic_info_coll& record, const char* name, const char16_t* value) {
    return put(
        record, name, [&] { record.add_wstring(name != nullptr ? name : "", value); },
        [&] { return record.set_wstring(name, value); });
}

int lic_info_put_date(lic_info_coll& record, const char* name, const lic_date& value) {
    return put(
        record, name, [&] { record.add_date(name != nullptr ? name : "", value); },
        [&] { return record.set_date(name, value); });
}

int lic_info_put_coll(lic_info_coll& record, const char* name, const lic_info_coll& value) {
    return put(
        record, name, [&] { record.add_coll(name != nullptr ? name : "", value); },
        [&] { return record.set_coll(name, value); });
}

int lic_info_put_array(lic_info_coll& record, const char* name, const lic_info_array& value) {
    return put(
        record, name, [&] { record.add_array(name != nullptr ? name : "", value); },
        [&] { return record.set_array(name, value); });
}

// A null value answers 0 and changes nothing. Otherwise the add is tried first; a lic_error from
// it falls back to setting the member by name, and with a null name the record then stays
// unchanged. Either way the answer is 1; the set's own answer is not returned.
int lic_info_put(lic_info_coll& record, const char* name, const lic_info* value) {
    if (value == nullptr) return 0;
    try {
        // `name` is not passed to the add; it serves only the fallback.
        record.add(value);
    } catch (const KL::lic_error&) {
        if (name != nullptr) record.set(name, *value);
    }
    return 1;
}

// Copies the member named `name` from source into target through lic_info_put, with its
// add-then-set fallback. Answers 0 for a null name or a member missing in source; otherwise 1,
// even when the put changed nothing.
int lic_info_copy(const lic_info_coll& source, lic_info_coll& target, const char* name) {
    if (name == nullptr) return 0;
    const lic_info* m = source.find(name);
    if (m == nullptr) return 0;
    lic_info_put(target, name, m);
    return 1;
}
