// One open connection to a record store file (SQLite). Not thread-safe: a
// connection belongs to one host object, which is used from one thread at a
// time. Other processes may use the same file at once: WAL, a busy time-out
// (they wait rather than fail) and one transaction per record operation keep
// every record whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace kel::platform {

/// Registry results (Windows error numbers) that the store layer answers.
inline constexpr int reg_success = 0;
inline constexpr int reg_not_found = 2;
inline constexpr int reg_path_not_found = 3;
inline constexpr int reg_access_denied = 5;
inline constexpr int reg_invalid_handle = 6;
inline constexpr int reg_out_of_memory = 14;
inline constexpr int reg_lock_violation = 33;
inline constexpr int reg_invalid_parameter = 87;
inline constexpr int reg_disk_full = 112;
inline constexpr int reg_bad_pathname = 161;
inline constexpr int reg_more_data = 234;
inline constexpr int reg_bad_db = 1009;
inline constexpr int reg_cant_open = 1011;
inline constexpr int reg_io_failed = 1016;

/// The registry result for an SQLite result code (reg_io_failed when there
/// is no closer match).
int registry_result(int sqlite_code) noexcept;

/// Version of the store layout kept in the file's user_version.
inline constexpr int store_schema_version = 1;

class store_db;

/// A prepared statement of a connection, reset and unbound when released.
class store_statement {
public:
    store_statement() = default;
    explicit store_statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
    store_statement(store_statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    store_statement& operator=(store_statement&&) = delete;
    store_statement(const store_statement&) = delete;
    ~store_statement();

    explicit operator bool() const noexcept { return stmt_ != nullptr; }
    /// Each bind answers the SQLite result (0 for success).
    int bind(int index, std::int64_t value) noexcept;
    int bind(int index, std::string_view text) noexcept;
    /// SQLITE_ROW, SQLITE_DONE or an error.
    int step() noexcept;
    std::int64_t column_int(int index) const noexcept;
    std::string_view column_text(int index) const noexcept;
    /// SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
    int column_type(int index) const noexcept;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

class store_db {
public:
    /// Opens the store file at `path`. With `writable`, a missing folder is
    /// created (mode 0755) and a missing file too (0644), and the file is
    /// given the store layout when empty. A file that is not a store, is
    /// corrupt or has a newer layout is refused and left untouched. Null with
    /// `error` set on failure; `denied` tells a lack of permission apart.
    static std::unique_ptr<store_db> open(const std::string& path, bool writable, std::string& error, bool& denied);
    ~store_db();
    store_db(const store_db&) = delete;
    store_db& operator=(const store_db&) = delete;

    bool writable() const noexcept { return writable_; }
    const std::string& path() const noexcept { return path_; }

    /// The cached statement for `sql` (a string literal: the pointer is the
    /// cache key); empty when it cannot be prepared.
    store_statement statement(const char* sql);
    /// Runs SQL without results; the SQLite result.
    int exec(const char* sql) noexcept;
    std::int64_t last_insert_id() const noexcept;
    /// Whether a transaction is open on the connection.
    bool in_transaction() const noexcept;

private:
    store_db(sqlite3* db, std::string path, bool writable) noexcept;
    bool prepare_layout(std::string& error, int& code);

    struct db_closer {
        void operator()(sqlite3* db) const noexcept;
    };
    struct stmt_finalizer {
        void operator()(sqlite3_stmt* stmt) const noexcept;
    };
    std::unique_ptr<sqlite3, db_closer> db_;
    std::string path_;
    bool writable_;
    std::unordered_map<const char*, std::unique_ptr<sqlite3_stmt, stmt_finalizer>> statements_;
};

/// One transaction of a record operation. Writers take the write lock at the
/// start (so they queue behind other writers instead of failing on upgrade);
/// readers see one snapshot. Inside an open transaction it joins that one.
/// Rolled back unless committed.
class store_transaction {
public:
    store_transaction(store_db& db, bool write) noexcept;
    ~store_transaction();
    store_transaction(const store_transaction&) = delete;
    store_transaction& operator=(const store_transaction&) = delete;

    bool active() const noexcept { return state_ != state::failed; }
    /// True when the work is durable (or joined an outer transaction).
    bool commit() noexcept;

private:
    enum class state { failed, owned, joined, done };
    store_db& db_;
    state state_;
};

} // namespace kel::platform
