/*
 * Keeps licence records as keys in a registry-like store. Each record sits under base_path\index
 * with one value per member, and its types subkey holds each member's type name under the member's
 * name. Every public operation opens a record_session (connection, transaction and lic_registry),
 * works through key open, create and delete calls, and commits only after all of them succeed.
 * Reading pairs record values with type entries by enumeration position, so both keys must hold
 * the same number of values. get_company_name walks the record keys and reads each one back
 * through the host manager.
 */
#include "host/record_storage.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/lic_utf.h"

namespace kel::host {

using platform::key_access;
using platform::lic_registry;
using platform::reg_key;
using platform::store_transaction;

namespace {

// Integer or logical members equal to this value are not written.
constexpr int all_bits = -1;

// Integer conversion of a record key name; text that is not a number gives 0.
int index_from_name(const std::string& name)
{
    // errno is cleared so that a range error from strtol can be seen; text with no leading digits
    // gives 0, so a key named "x" maps to index 0.
    errno = 0;
    const long value = std::strtol(name.c_str(), nullptr, 10);
    if (errno != 0 || value < INT_MIN || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

// Writes one member; false when it is not stored (skipped), `ok` false when
// the store refused it.
bool write_member(lic_registry& reg, const reg_key& record_key, const lic_info& member, bool& ok)
{
    const char* name = member.get_name();
    switch (member.get_type()) {
    case lic_type_logical:
    case lic_type_integer: {
        // A value with all bits set counts as unset: it never reaches the store and is absent when
        // the record is read back.
        const int value = member.get_type() == lic_type_logical ? member.get_logical() : member.get_integer();
        if (value == all_bits)
            return false;
        ok = reg.set_dword(record_key, name, static_cast<std::uint32_t>(value)) == 1;
        return true;
    }
    case lic_type_string: {
        const char* text = member.get_string();
        // A null string, or one of record_max_string_bytes bytes or more, is skipped, not
        // truncated.
        if (text == nullptr || std::strlen(text) >= record_max_string_bytes)
            return false;
        ok = reg.set_string(record_key, name, text) == 1;
        return true;
    }
    case lic_type_wstring: {
        const std::u16string wide_name = utf8_to_utf16_string(name);
        const char16_t* text = member.get_wstring();
        // Both the wide name and the text must be shorter than record_max_wstring_units code
        // units.
        if (wide_name.size() >= record_max_wstring_units || text == nullptr ||
            std::char_traits<char16_t>::length(text) >= record_max_wstring_units)
            return false;
        ok = reg.set_wstring(record_key, wide_name.c_str(), text) == 1;
        return true;
    }
    default:
        return false;
    }
}

// Reads value `name` as a member of type `type` into `record`; false when
// the value cannot be read as that type.
bool read_member(lic_registry& reg, const reg_key& record_key, const std::string& name, int type, lic_info_coll& record)
{
    switch (type) {
    case lic_type_logical:
    case lic_type_integer: {
        std::uint32_t value = 0;
        if (!reg.query_dword(record_key, name.c_str(), value))
            return false;
        // A logical reads back as 0 or 1, whatever nonzero DWORD was stored.
        if (type == lic_type_logical)
            record.add_logical(name.c_str(), value != 0 ? 1 : 0);
        else
            record.add_integer(name.c_str(), static_cast<int>(value));
        return true;
    }
    case lic_type_string: {
        std::string text;
        if (!reg.query_string(record_key, name.c_str(), text))
            return false;
        record.add_string(name.c_str(), text.c_str());
        return true;
    }
    case lic_type_wstring: {
        if (utf8_to_utf16(name.data(), name.size()) - 1 > platform::reg_max_value_name)
            return true; // a name the wide functions cannot take: left out
        std::u16string text;
        if (!reg.query_wstring(record_key, std::string_view(name), text))
            return false;
        record.add_wstring(name.c_str(), text.c_str());
        return true;
    }
    default:
        return false;
    }
}

} // namespace

int write_record(lic_registry& reg, const reg_key& record_key, const reg_key& types_key, const lic_info_coll& record,
                 bool& failed)
{
    // An empty record writes nothing and returns 0; otherwise the result is 1, and store refusals
    // show only through failed.
    if (record.get_count() == 0)
        return 0;
    for (int i = 0; i < record.get_count(); ++i) {
        const lic_info& member = *record.get(i);
        bool ok = true;
        // A skipped member gets no type entry either, so the value and type counts stay equal.
        if (!write_member(reg, record_key, member, ok))
            continue;
        const char* type_name = lic_info::get_type_name(member.get_type());
        // A refused value or type write sets failed, but the loop goes on with the remaining
        // members.
        if (!ok || !reg.set_string(types_key, member.get_name(), type_name))
            failed = true;
    }
    return 1;
}

int read_types(lic_registry& reg, const reg_key& types_key, int count, lic_info_array& names)
{
    names.clear();
    if (count <= 0)
        return 0;
    std::string name;
    std::string data;
    for (int i = 0; i < count; ++i) {
        int type = 0;
        // Only string-typed entries are accepted; any failure empties names and returns 0, so a
        // partial list is never used.
        if (!reg.enum_value(types_key, i, name, type) || type != platform::reg_sz ||
            !reg.query_string(types_key, name.c_str(), data)) {
            names.clear();
            return 0;
        }
        names.add_string(data.c_str());
    }
    return 1;
}

int read_values(lic_registry& reg, const reg_key& record_key, int count, const lic_info_array& names,
                lic_info_coll& record)
{
    record.clear();
    // names must hold exactly count string entries, one type name per value position.
    if (count <= 0 || names.get_count() != count || names.get_element_type() != lic_type_string)
        return 0;
    std::string name;
    for (int i = 0; i < count; ++i) {
        int registry_type = 0;
        // The type for value i is taken from type entry i, so the pairing is by enumeration
        // position, not by name.
        if (!reg.enum_value(record_key, i, name, registry_type) ||
            !read_member(reg, record_key, name, lic_info::get_type_from_name(names.get_string(i)), record)) {
            record.clear();
            return 0;
        }
    }
    return 1;
}

void add_mac_address(lic_info_coll& record, const kel_mac_address& mac)
{
    std::string mac_text;
    mac.to_string(mac_text);
    // An existing MAC field of a non-string type is left as it is; a string one is overwritten
    // with the host's address.
    const lic_info* stored = record.find(kel_lic_field::mac_address);
    if (stored == nullptr)
        record.add_string(kel_lic_field::mac_address, mac_text.c_str());
    else if (stored->get_type() == lic_type_string)
        record.set_string(kel_lic_field::mac_address, mac_text.c_str());
}

int read_record(lic_registry& reg, const reg_key& record_key, const reg_key& types_key, lic_info_coll& record)
{
    record.clear();
    int values = 0;
    int types = 0;
    // The value counts of both keys must match before either is enumerated.
    if (!reg.count_values(record_key, values) || !reg.count_values(types_key, types) || values != types)
        return 0;
    lic_info_array names;
    return read_types(reg, types_key, types, names) && read_values(reg, record_key, values, names, record) ? 1 : 0;
}

namespace {

// Reads the record below open keys and appends it, with the host's MAC
// address when one is given, when it can be read.
void append_record(lic_registry& reg, const reg_key& record_key, const reg_key& types_key, const kel_mac_address* mac,
                   lic_info_array& records)
{
    lic_info_coll record;
    if (!read_record(reg, record_key, types_key, record))
        return;
    if (mac != nullptr)
        add_mac_address(record, *mac);
    records.add(record);
}

} // namespace

namespace {

// The connection, transaction and registry of one record operation; false
// when the store cannot be opened as asked.
class record_session {
public:
    // With no database, or a transaction that did not start, reg_ stays empty and the session
    // tests false; callers check that before calling reg() or commit().
    record_session(platform::store_file& store, bool write)
    {
        platform::store_db* db = store.acquire(write);
        if (db == nullptr)
            return;
        tx_.emplace(*db, write);
        if (tx_->active())
            reg_.emplace(*db);
    }
    explicit operator bool() const noexcept { return reg_.has_value(); }
    lic_registry& reg() noexcept { return *reg_; }
    bool commit() noexcept { return tx_->commit(); }

private:
    std::optional<store_transaction> tx_;
    std::optional<lic_registry> reg_;
};

// The names of the record keys below the base key, in enumeration order;
// false when the base key cannot be opened.
bool record_key_names(lic_registry& reg, const std::string& base_path, reg_key& base, std::vector<std::string>& names)
{
    // count starts at 0, so a failed count_subkeys that leaves it untouched gives an empty list;
    // subkeys that fail to enumerate are left out.
    if (reg.open_key(reg.root(), base, base_path.c_str(), key_access::read) == 0)
        return false;
    int count = 0;
    reg.count_subkeys(base, count);
    for (int i = 0; i < count; ++i) {
        std::string name;
        if (reg.enum_key(base, i, name))
            names.push_back(std::move(name));
    }
    return true;
}

} // namespace

std::string record_storage::record_path(int index) const
{
    // e.g. index 7 gives the base path followed by a backslash and "7".
    return base_path_ + "\\" + std::to_string(index);
}

int record_storage::get_application_lic_info(int index, const kel_mac_address* mac, lic_info_array& records)
{
    records.clear();
    record_session session(store_, false);
    if (!session)
        return 0;
    lic_registry& reg = session.reg();
    reg_key record_key;
    reg_key types_key;
    // A missing record or types key gives 0; a record that cannot be read still gives 1, with
    // records left empty.
    if (reg.open_key(reg.root(), record_key, record_path(index).c_str(), key_access::read) == 0 ||
        reg.open_key(record_key, types_key, record_types_key, key_access::read) == 0)
        return 0;
    append_record(reg, record_key, types_key, mac, records);
    session.commit();
    return 1;
}

int record_storage::get_applications_lic_info(const kel_mac_address* mac, lic_info_array& records)
{
    records.clear();
    record_session session(store_, false);
    if (!session)
        return 0;
    lic_registry& reg = session.reg();
    reg_key base;
    std::vector<std::string> names;
    if (!record_key_names(reg, base_path_, base, names))
        return 0;
    for (const std::string& name : names) {
        reg_key record_key;
        reg_key types_key;
        // Records whose keys cannot be opened are passed over silently.
        if (reg.open_key(base, record_key, name.c_str(), key_access::read) != 0 &&
            reg.open_key(record_key, types_key, record_types_key, key_access::read) != 0)
            append_record(reg, record_key, types_key, mac, records);
    }
    session.commit();
    return 1;
}

int record_storage::store_record(int index, const lic_info_coll& record, bool replace)
{
    record_session session(store_, true);
    if (!session)
        return 0;
    lic_registry& reg = session.reg();
    const reg_key root = reg.root();
    const std::string path = record_path(index);
    reg_key record_key;
    reg_key types_key;
    // This open only probes whether the record exists: its status, not the key, picks the branch,
    // and the key is closed at once.
    int probe = platform::reg_success;
    reg.open_key(root, record_key, path.c_str(), key_access::read, &probe);
    reg.close_key(record_key);
    if (probe == platform::reg_not_found) {
        // New record: create the record key and its types subkey.
        if (!reg.create_key(root, record_key, path.c_str()) || !reg.create_key(record_key, types_key, record_types_key))
            return 0;
    } else if (probe == platform::reg_success) {
        // An existing record with replace false keeps its members, and those in record are written
        // over them.
        if (reg.open_key(root, record_key, path.c_str(), key_access::write) == 0 ||
            reg.open_key(record_key, types_key, record_types_key, key_access::write) == 0)
            return 0;
        // Both steps run in this one transaction: the old record is back
        // whole if anything below fails.
        if (replace && (!reg.delete_key(record_key, record_types_key) || !reg.delete_key(root, path.c_str()) ||
                        !reg.create_key(root, record_key, path.c_str()) ||
                        !reg.create_key(record_key, types_key, record_types_key)))
            return 0;
    } else {
        return 0;
    }
    bool failed = false;
    // The return value is not used: an empty record without failures still commits the keys opened
    // or created above.
    write_record(reg, record_key, types_key, record, failed);
    // Any refused write returns before commit.
    if (failed)
        return 0;
    return session.commit() ? 1 : 0;
}

int record_storage::set_application_lic_info(int index, const lic_info_coll& record)
{
    return store_record(index, record, true);
}

int record_storage::add_application_lic_info(int index, const lic_info_coll& record)
{
    return store_record(index, record, false);
}

int record_storage::erase_application_lic_info(int index)
{
    record_session session(store_, true);
    if (!session)
        return 0;
    lic_registry& reg = session.reg();
    const std::string path = record_path(index);
    reg_key record_key;
    // The types subkey is deleted before the record key itself.
    if (reg.open_key(reg.root(), record_key, path.c_str(), key_access::write) == 0 ||
        !reg.delete_key(record_key, record_types_key) || !reg.delete_key(reg.root(), path.c_str()))
        return 0;
    return session.commit() ? 1 : 0;
}

int record_storage::get_company_name(kel_lic_abstract_host_mgr& host, KELUString& name)
{
    // Cleared first, so every 0 return leaves an empty name.
    name = KELUString("");
    // One snapshot for the whole search: the reads below join it.
    record_session session(store_, false);
    if (!session)
        return 0;
    reg_key base;
    std::vector<std::string> names;
    if (!record_key_names(session.reg(), base_path_, base, names))
        return 0;
    for (const std::string& key_name : names) {
        lic_info_array records;
        // Each key name is turned back into an index and read through the host, so the records
        // come with the host's MAC; names that are not numbers map to index 0.
        if (host.get_application_lic_info(index_from_name(key_name), records) != 1)
            continue;
        for (int r = 0; r < records.get_count(); ++r) {
            const lic_info* company = records.get_coll(r).find(kel_lic_field::company);
            if (company == nullptr)
                continue;
            // The first record with a company field decides: a string or wide string value is
            // returned at once.
            if (company->get_type() == lic_type_string) {
                name = KELUString(company->get_string());
                return 1;
            }
            if (company->get_type() == lic_type_wstring) {
                name = KELUString(company->get_wstring());
                return 1;
            }
            break; // another type: not found here, go on with the next key
        }
    }
    return 0;
}

} // namespace kel::host
