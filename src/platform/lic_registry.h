// Registry semantics over one store connection: keys with sub-keys, values
// kept in creation order with their registry type, key and value names
// compared without regard to ASCII case, a key with sub-keys never deleted.
// Made on the stack for one record operation, inside its transaction (other
// processes change nothing under it then); it caches what it read and
// drops from the cache what its own writes change. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contract/registration_contract.h"
#include "platform/store_db.h"

namespace kel::platform {

inline constexpr int reg_sz = 1;
inline constexpr int reg_dword = 4;

/// Longest key name, value name and stored text (in bytes, terminator
/// included) the layer accepts.
inline constexpr std::size_t reg_max_key_name = 255;
inline constexpr std::size_t reg_max_value_name = 16383;
inline constexpr std::size_t reg_max_string_bytes = contract::stored_text_limit;
inline constexpr std::size_t reg_max_wstring_units = contract::stored_text_limit;

enum class key_access { read, write };

/// A key handle: which key, opened how. Owns nothing in the store; close_key
/// only forgets it.
struct reg_key {
    std::int64_t id = 0;
    bool writable = false;
    bool is_open() const noexcept { return id != 0; }
};

class lic_registry {
public:
    explicit lic_registry(store_db& db);

    /// The store's root (the machine hive), writable when the connection is.
    reg_key root() const noexcept;

    /// Opens the '\\'-separated `path` below `parent`: 1, else 0 with
    /// `error` (when given) set to the registry number: 2 not found, 3 for a
    /// null path, 5 for write access to a read-only store, 6 for a parent
    /// that is not open or no longer exists, 161 for an empty path component,
    /// others for store failures.
    int open_key(const reg_key& parent, reg_key& out, const char* path, key_access access, int* error = nullptr);
    void close_key(reg_key& key) noexcept { key = reg_key{}; }
    /// Opens or creates every key of `path` for writing: 1, else 0.
    int create_key(const reg_key& parent, reg_key& out, const char* path);
    /// Deletes the key at `path` below `parent` with its values: 1, else 0
    /// (also when it still has sub-keys).
    int delete_key(const reg_key& parent, const char* path);

    /// Sub-keys are enumerated in name order (ASCII case ignored).
    int enum_key(const reg_key& key, int index, std::string& name);
    int count_subkeys(const reg_key& key, int& count);
    int count_values(const reg_key& key, int& count);
    /// Value `index` in creation order: its name and registry type.
    int enum_value(const reg_key& key, int index, std::string& name, int& type);

    /// Text of a REG_SZ value, fewer than 2000 bytes: 1, else 0.
    int query_string(const reg_key& key, const char* name, std::string& out);
    /// The same as UTF-16, fewer than 2000 units.
    int query_wstring(const reg_key& key, const char16_t* name, std::u16string& out);
    /// The same for a name already in UTF-8 (as enumeration gives it).
    int query_wstring(const reg_key& key, std::string_view name, std::u16string& out);
    /// A value holding a 32-bit number (whatever its registry type says).
    int query_dword(const reg_key& key, const char* name, std::uint32_t& out);

    /// Set a value (created at the end, or replaced in place): 1, else 0.
    int set_string(const reg_key& key, const char* name, const char* text);
    int set_wstring(const reg_key& key, const char16_t* name, const char16_t* text);
    int set_dword(const reg_key& key, const char* name, std::uint32_t value);

private:
    struct value_row {
        std::string name;
        int type = 0;
        bool number = false; ///< data is an integer, else text
        std::int64_t integer = 0;
        std::string text;
    };
    using value_rows = std::vector<value_row>;

    int find_child(std::int64_t parent, std::string_view name, std::int64_t& id);
    bool key_exists(std::int64_t id);
    int walk(const reg_key& parent, const char* path, bool create, std::int64_t& id);
    /// Valid until the next call (the cache keeps only a few keys).
    const value_rows* values(const reg_key& key);
    /// The sub-keys of a key, once read: names in enumeration order and ids
    /// by ASCII-lower-cased name.
    struct child_list {
        std::vector<std::string> names;
        std::unordered_map<std::string, std::int64_t> ids;
    };
    const child_list* subkeys(const reg_key& key);
    const value_row* find_value(const reg_key& key, std::string_view name);
    int set_value(const reg_key& key, std::string_view name, int type, std::int64_t integer, std::string_view text,
                  bool number);

    store_db& db_;
    std::unordered_map<std::int64_t, value_rows> values_;
    std::unordered_map<std::int64_t, child_list> subkeys_;
    std::unordered_set<std::int64_t> live_; ///< keys known to exist
    // The value last enumerated: readers usually query it next by name.
    std::int64_t enumerated_key_ = 0;
    std::size_t enumerated_index_ = 0;
};

} // namespace kel::platform
