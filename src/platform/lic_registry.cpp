/*
 * Maps registry-style keys and values onto two store tables: reg_key rows form a tree through
 * their parent id, and reg_value rows belong to a key. Path calls (open, create, delete) go
 * through walk, which resolves one component at a time with find_child and key_exists. Reads go
 * through subkeys and values, which load a key's rows once and keep them in per-key caches that
 * name lookups then scan. Each write drops the cache entries it makes stale, so the next read
 * reloads from the store.
 */
#include "platform/lic_registry.h"

#include <sqlite3.h>

#include "kellicextreg/lic_utf.h"

namespace kel::platform {

namespace {

// The root's row id: the constructor seeds live_ with it, so it is never looked up, and delete_key
// refuses it.
constexpr std::int64_t root_id = 1;

// Only 'A' to 'Z' are folded; other bytes, including UTF-8 sequences, are kept as they are.
std::string lower_ascii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Applies the same ASCII-only folding as lower_ascii but builds no copies; "Serial" and "SERIAL"
// match, while "Serial" and "Serial2" fail on the size check first.
bool equal_nocase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A REG_SZ value ends at its first zero byte.
std::string_view until_nul(std::string_view text) noexcept
{
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

} // namespace

// The root is part of the layout: it always exists.
lic_registry::lic_registry(store_db& db) : db_(db), live_{root_id} {}

reg_key lic_registry::root() const noexcept
{
    return reg_key{root_id, db_.writable()};
}

// Resolves one name under one parent. If subkeys has cached that parent's list, its lower-cased
// index answers without a query. Otherwise one SELECT runs: SQLITE_DONE with no row becomes
// reg_not_found, and other SQLite codes pass through registry_result.
int lic_registry::find_child(std::int64_t parent, std::string_view name, std::int64_t& id)
{
    // A parent whose sub-keys were read answers from that list.
    if (auto listed = subkeys_.find(parent); listed != subkeys_.end()) {
        const auto found = listed->second.ids.find(lower_ascii(name));
        if (found == listed->second.ids.end())
            return reg_not_found;
        id = found->second;
        return reg_success;
    }
    store_statement stmt = db_.statement("SELECT id FROM reg_key WHERE parent = ?1 AND name = ?2");
    if (!stmt || stmt.bind(1, parent) != SQLITE_OK || stmt.bind(2, name) != SQLITE_OK)
        return reg_io_failed;
    const int rc = stmt.step();
    if (rc == SQLITE_ROW) {
        id = stmt.column_int(0);
        return reg_success;
    }
    return rc == SQLITE_DONE ? reg_not_found : registry_result(rc);
}

// Only positive answers are remembered. A missing key is asked for again each time, so one that
// walk creates later is still found. A failed statement counts as absent.
bool lic_registry::key_exists(std::int64_t id)
{
    if (live_.count(id) != 0)
        return true;
    store_statement stmt = db_.statement("SELECT 1 FROM reg_key WHERE id = ?1");
    if (!stmt || stmt.bind(1, id) != SQLITE_OK || stmt.step() != SQLITE_ROW)
        return false;
    live_.insert(id);
    return true;
}

// Resolves path below parent one '\\'-separated part at a time, leaving the last reached id in id.
// With create set, each missing part is inserted under the current id. An empty path never enters
// the loop and yields the parent's own id.
int lic_registry::walk(const reg_key& parent, const char* path, bool create, std::int64_t& id)
{
    if (path == nullptr)
        return reg_path_not_found;
    if (!parent.is_open() || !key_exists(parent.id))
        return reg_invalid_handle;
    id = parent.id;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t sep = rest.find('\\');
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        // A trailing separator, as in "A\\", leaves rest empty after a found separator; a leading
        // or doubled one gives an empty part.
        if (part.empty() || (sep != std::string_view::npos && rest.empty()))
            return reg_bad_pathname;
        if (part.size() > reg_max_key_name)
            return reg_invalid_parameter;
        std::int64_t child = 0;
        int rc = find_child(id, part, child);
        if (rc == reg_not_found && create) {
            store_statement insert = db_.statement("INSERT INTO reg_key(parent, name) VALUES(?1, ?2)");
            if (!insert || insert.bind(1, id) != SQLITE_OK || insert.bind(2, part) != SQLITE_OK)
                return reg_io_failed;
            rc = insert.step() == SQLITE_DONE ? reg_success : reg_io_failed;
            child = db_.last_insert_id();
            // The parent's cached child list lacks the new key, so it is dropped and reloaded on
            // next use.
            subkeys_.erase(id);
        }
        if (rc != reg_success)
            return rc;
        id = child;
        live_.insert(id);
    }
    return reg_success;
}

// Write access on a read-only store is refused with reg_access_denied before any walk. The
// handle's writable flag follows the requested access, not the parent's.
int lic_registry::open_key(const reg_key& parent, reg_key& out, const char* path, key_access access, int* error)
{
    out = reg_key{};
    const bool write = access == key_access::write;
    std::int64_t id = 0;
    const int rc = write && !db_.writable() ? reg_access_denied : walk(parent, path, false, id);
    if (error != nullptr)
        *error = rc;
    if (rc != reg_success)
        return 0;
    out = reg_key{id, write};
    return 1;
}

int lic_registry::create_key(const reg_key& parent, reg_key& out, const char* path)
{
    out = reg_key{};
    // Creating needs both a writable store and a parent handle opened for writing.
    if (path == nullptr || !db_.writable() || !parent.writable)
        return 0;
    std::int64_t id = 0;
    if (walk(parent, path, true, id) != reg_success)
        return 0;
    out = reg_key{id, true};
    return 1;
}

int lic_registry::delete_key(const reg_key& parent, const char* path)
{
    // An empty path is rejected here because walk would resolve it to the parent itself.
    if (path == nullptr || *path == '\0' || !db_.writable())
        return 0;
    std::int64_t id = 0;
    if (walk(parent, path, false, id) != reg_success || id == root_id)
        return 0;
    int count = 0;
    // The delete is refused when the sub-keys cannot be counted or any exist. Values are removed
    // before the key row.
    if (!count_subkeys(reg_key{id, false}, count) || count != 0)
        return 0;
    store_statement drop_values = db_.statement("DELETE FROM reg_value WHERE key = ?1");
    if (!drop_values || drop_values.bind(1, id) != SQLITE_OK || drop_values.step() != SQLITE_DONE)
        return 0;
    store_statement drop_key = db_.statement("DELETE FROM reg_key WHERE id = ?1");
    subkeys_.clear(); // the parent's list
    values_.erase(id);
    live_.erase(id);
    return drop_key && drop_key.bind(1, id) == SQLITE_OK && drop_key.step() == SQLITE_DONE ? 1 : 0;
}

// Loads a key's children once, in the store's ORDER BY name, and keeps them until a create or
// delete drops them. If two names differ only in ASCII case, both appear in names, but ids keeps
// the first one. A step error caches nothing and returns null.
const lic_registry::child_list* lic_registry::subkeys(const reg_key& key)
{
    if (!key.is_open())
        return nullptr;
    auto found = subkeys_.find(key.id);
    if (found != subkeys_.end())
        return &found->second;
    if (!key_exists(key.id))
        return nullptr;
    store_statement stmt = db_.statement("SELECT name, id FROM reg_key WHERE parent = ?1 ORDER BY name");
    if (!stmt || stmt.bind(1, key.id) != SQLITE_OK)
        return nullptr;
    child_list children;
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        children.names.emplace_back(stmt.column_text(0));
        children.ids.emplace(lower_ascii(children.names.back()), stmt.column_int(1));
    }
    if (rc != SQLITE_DONE)
        return nullptr;
    return &subkeys_.emplace(key.id, std::move(children)).first->second;
}

// Loads values by stored position, then name. The column type decides the kind: INTEGER sets
// number, TEXT fills text, and anything else gets type -1, which the string and dword queries
// reject.
const lic_registry::value_rows* lic_registry::values(const reg_key& key)
{
    if (!key.is_open())
        return nullptr;
    auto found = values_.find(key.id);
    if (found != values_.end())
        return &found->second;
    if (!key_exists(key.id))
        return nullptr;
    store_statement stmt =
        db_.statement("SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY position, name");
    if (!stmt || stmt.bind(1, key.id) != SQLITE_OK)
        return nullptr;
    value_rows rows;
    rows.reserve(16);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        value_row& row = rows.emplace_back();
        row.name = stmt.column_text(0);
        row.type = static_cast<int>(stmt.column_int(1));
        const int kind = stmt.column_type(2);
        row.number = kind == SQLITE_INTEGER;
        if (row.number)
            row.integer = stmt.column_int(2);
        else if (kind == SQLITE_TEXT)
            row.text = stmt.column_text(2);
        else
            row.type = -1; // neither a number nor text: readable as nothing
    }
    if (rc != SQLITE_DONE)
        return nullptr;
    // A record operation works on a few keys at a time: a walk over many
    // records keeps only the latest.
    if (values_.size() >= 8)
        values_.clear();
    return &values_.emplace(key.id, std::move(rows)).first->second;
}

// Checks the value that enum_value last reported before the linear case-insensitive scan.
const lic_registry::value_row* lic_registry::find_value(const reg_key& key, std::string_view name)
{
    const value_rows* rows = values(key);
    if (rows == nullptr)
        return nullptr;
    if (key.id == enumerated_key_ && enumerated_index_ < rows->size() &&
        equal_nocase((*rows)[enumerated_index_].name, name))
        return &(*rows)[enumerated_index_];
    for (const value_row& row : *rows)
        if (equal_nocase(row.name, name))
            return &row;
    return nullptr;
}

int lic_registry::enum_key(const reg_key& key, int index, std::string& name)
{
    const child_list* children = subkeys(key);
    if (children == nullptr || index < 0 || static_cast<std::size_t>(index) >= children->names.size())
        return 0;
    name = children->names[static_cast<std::size_t>(index)];
    return 1;
}

int lic_registry::count_subkeys(const reg_key& key, int& count)
{
    count = 0;
    const child_list* children = subkeys(key);
    if (children == nullptr)
        return 0;
    count = static_cast<int>(children->names.size());
    return 1;
}

int lic_registry::count_values(const reg_key& key, int& count)
{
    count = 0;
    const value_rows* rows = values(key);
    if (rows == nullptr)
        return 0;
    count = static_cast<int>(rows->size());
    return 1;
}

// Records key and index for the fast path in find_value.
int lic_registry::enum_value(const reg_key& key, int index, std::string& name, int& type)
{
    const value_rows* rows = values(key);
    if (rows == nullptr || index < 0 || static_cast<std::size_t>(index) >= rows->size())
        return 0;
    const value_row& row = (*rows)[static_cast<std::size_t>(index)];
    name = row.name;
    type = row.type;
    enumerated_key_ = key.id;
    enumerated_index_ = static_cast<std::size_t>(index);
    return 1;
}

// Text is cut at its first zero byte before it is measured. The terminator is counted, so with a
// limit of N, text of N-1 bytes passes and text of N bytes returns 0.
int lic_registry::query_string(const reg_key& key, const char* name, std::string& out)
{
    const value_row* row = name == nullptr ? nullptr : find_value(key, name);
    if (row == nullptr || row->number || row->type < 0)
        return 0;
    const std::string_view text = until_nul(row->text);
    if (text.size() + 1 > reg_max_string_bytes)
        return 0;
    out.assign(text);
    return 1;
}

int lic_registry::query_wstring(const reg_key& key, const char16_t* name, std::u16string& out)
{
    return name == nullptr ? 0 : query_wstring(key, std::string_view(utf16_to_utf8_string(name)), out);
}

// The conversion happens before the size check, so the limit counts UTF-16 units, not stored
// bytes.
int lic_registry::query_wstring(const reg_key& key, std::string_view name, std::u16string& out)
{
    const value_row* row = find_value(key, name);
    if (row == nullptr || row->number || row->type < 0)
        return 0;
    std::u16string text = utf8_to_utf16_string(until_nul(row->text));
    if (text.size() + 1 > reg_max_wstring_units)
        return 0;
    out = std::move(text);
    return 1;
}

// Checks only the storage kind, not the registry type, and keeps the low 32 bits; a stored -1
// reads back as 4294967295.
int lic_registry::query_dword(const reg_key& key, const char* name, std::uint32_t& out)
{
    const value_row* row = name == nullptr ? nullptr : find_value(key, name);
    if (row == nullptr || !row->number)
        return 0;
    out = static_cast<std::uint32_t>(row->integer);
    return 1;
}

// Shared by all setters. It needs a writable handle and store, an existing key, and a name of at
// most reg_max_value_name bytes.
int lic_registry::set_value(const reg_key& key, std::string_view name, int type, std::int64_t integer,
                            std::string_view text, bool number)
{
    if (!key.writable || !db_.writable() || name.size() > reg_max_value_name || !key_exists(key.id))
        return 0;
    // A new name goes after the key's last value; a known one keeps its place.
    store_statement stmt =
        db_.statement("INSERT INTO reg_value(key, position, name, type, data) "
                      "VALUES(?1, (SELECT ifnull(max(position), 0) + 1 FROM reg_value WHERE key = ?1), ?2, ?3, ?4) "
                      "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    // If a key's values hold positions 1 and 2, a new name gets 3; a key with no values gives 1.
    if (!stmt || stmt.bind(1, key.id) != SQLITE_OK || stmt.bind(2, name) != SQLITE_OK ||
        stmt.bind(3, type) != SQLITE_OK || (number ? stmt.bind(4, integer) : stmt.bind(4, text)) != SQLITE_OK)
        return 0;
    // The cached rows are dropped whether or not the step succeeds.
    values_.erase(key.id);
    return stmt.step() == SQLITE_DONE ? 1 : 0;
}

int lic_registry::set_string(const reg_key& key, const char* name, const char* text)
{
    if (name == nullptr || text == nullptr)
        return 0;
    return set_value(key, name, reg_sz, 0, text, false);
}

int lic_registry::set_wstring(const reg_key& key, const char16_t* name, const char16_t* text)
{
    if (name == nullptr || text == nullptr)
        return 0;
    return set_value(key, utf16_to_utf8_string(name), reg_sz, 0, utf16_to_utf8_string(text), false);
}

int lic_registry::set_dword(const reg_key& key, const char* name, std::uint32_t value)
{
    if (name == nullptr)
        return 0;
    // The bit pattern is kept: 0xFFFFFFFF is stored as -1, and query_dword turns it back.
    return set_value(key, name, reg_dword, static_cast<std::int32_t>(value), {}, true);
}

} // namespace kel::platform
