#include "core/registration_store.h"

#include "core/file_access.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <limits>
#include <memory>
#include <stdexcept>

namespace kel::server {

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what)
{
    throw std::runtime_error("registrations database: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, sql);
}

// The pragma answers with the mode in force, which stays the old one where WAL
// cannot be used (a file system without shared memory, a read-only directory).
void require_wal(sqlite3* db)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &raw, nullptr) != SQLITE_OK)
        fail(db, "PRAGMA journal_mode=WAL");
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    if (sqlite3_step(raw) != SQLITE_ROW)
        fail(db, "PRAGMA journal_mode=WAL");
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const std::string in_force = mode ? mode : "";
    if (in_force != "wal")
        throw std::runtime_error("registrations database: cannot use write-ahead logging (journal mode stays \"" +
                                 in_force + "\")");
}

// Rows are never deleted, so the plain row id already never hands out a
// serial twice; AUTOINCREMENT would only add a write per registration.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS registrations (
  serial      INTEGER PRIMARY KEY,
  alki        INTEGER NOT NULL,
  kel_version TEXT NOT NULL,
  hostname    TEXT NOT NULL,
  mac_address TEXT NOT NULL,
  purpose     INTEGER NOT NULL,
  reg_date    TEXT NOT NULL,
  UNIQUE (alki, kel_version, hostname, mac_address)
))sql";

// A known key keeps its serial; purpose and day follow the latest request.
constexpr const char* upsert_sql = R"sql(
INSERT INTO registrations (alki, kel_version, hostname, mac_address, purpose, reg_date)
VALUES (?1, ?2, ?3, ?4, ?5, ?6)
ON CONFLICT (alki, kel_version, hostname, mac_address)
DO UPDATE SET purpose = excluded.purpose, reg_date = excluded.reg_date
RETURNING serial)sql";

// Host names and MAC addresses are for the operator only. SQLite gives its
// journal and WAL files the mode of the database file, so creating that file
// private keeps them private too; an existing file keeps the mode it has.
void create_private(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("registrations database: cannot open " + path + ": " + system_reason(errno));
    ::close(fd);
}

struct statement_reset {
    sqlite3_stmt* stmt;
    ~statement_reset()
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

bool step_once(sqlite3_stmt* stmt)
{
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

} // namespace

void registration_store::db_closer::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}
void registration_store::stmt_finalizer::operator()(sqlite3_stmt* stmt) const
{
    sqlite3_finalize(stmt);
}

registration_store::registration_store(const std::string& path)
{
    if (path != ":memory:")
        create_private(path);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
        const int error = raw ? sqlite3_system_errno(raw) : 0;
        fail(raw, "cannot open " + path + (error ? ": " + system_reason(error) : std::string()));
    }
    sqlite3_busy_timeout(raw, 5000);
    if (path != ":memory:")
        require_wal(raw);
    // A reply hands out a serial only once the row holding it is on disk:
    // FULL syncs the log at every commit, so a power loss cannot take back a
    // serial a client already holds and give it to the next new machine.
    // Group commit keeps the cost of that sync to one per group.
    exec(raw, "PRAGMA synchronous=FULL");
    exec(raw, schema);
    const auto prepare = [](sqlite3* db, const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            fail(db, std::string("prepare ") + sql);
        return std::unique_ptr<sqlite3_stmt, stmt_finalizer>(stmt);
    };
    upsert_ = prepare(raw, upsert_sql);
    begin_ = prepare(raw, "BEGIN IMMEDIATE");
    commit_ = prepare(raw, "COMMIT");
    rollback_ = prepare(raw, "ROLLBACK");
}

registration_store::~registration_store() = default;

std::optional<int> registration_store::upsert(const registration_entry& entry)
{
    sqlite3_stmt* stmt = upsert_.get();
    // Reset on every way out, so that a failed step never holds bound copies
    // of the request until the next call.
    const statement_reset reset{stmt};
    const auto bind_text = [stmt](int index, const std::string& text) {
        return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    };
    const registration_key& key = entry.key;
    if (sqlite3_bind_int(stmt, 1, key.alki) != SQLITE_OK || bind_text(2, key.kel_version) != SQLITE_OK ||
        bind_text(3, key.hostname) != SQLITE_OK || bind_text(4, key.mac_address) != SQLITE_OK ||
        sqlite3_bind_int(stmt, 5, entry.purpose) != SQLITE_OK || bind_text(6, entry.reg_date) != SQLITE_OK)
        return std::nullopt;
    if (sqlite3_step(stmt) != SQLITE_ROW)
        return std::nullopt;
    const sqlite3_int64 serial = sqlite3_column_int64(stmt, 0);
    if (sqlite3_step(stmt) != SQLITE_DONE || serial < 0 || serial > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(serial);
}

serial_results registration_store::register_all(std::span<const registration_entry> entries)
{
    serial_results serials(entries.size());
    if (entries.empty())
        return serials;
    std::lock_guard guard(lock_);
    if (!step_once(begin_.get()))
        return serials;
    for (std::size_t i = 0; i < entries.size(); ++i)
        serials[i] = upsert(entries[i]);
    // Nothing is handed out unless the commit, and with it the sync, succeeded.
    if (!step_once(commit_.get())) {
        step_once(rollback_.get());
        return serial_results(entries.size());
    }
    ++commits_;
    for (const auto& serial : serials)
        registered_ += serial ? 1 : 0;
    return serials;
}

std::optional<int> registration_store::register_application(const registration_key& key, int purpose,
                                                            const std::string& reg_date)
{
    const registration_entry entry{key, purpose, reg_date};
    return register_all(std::span(&entry, 1)).front();
}

std::string registration_store::statistics() const
{
    return std::to_string(registered_) + " registrations in " + std::to_string(commits_) + " commits";
}

long long registration_store::count()
{
    std::lock_guard guard(lock_);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "SELECT count(*) FROM registrations", -1, &raw, nullptr) != SQLITE_OK)
        fail(db_.get(), "prepare");
    std::unique_ptr<sqlite3_stmt, stmt_finalizer> stmt(raw);
    if (sqlite3_step(raw) != SQLITE_ROW)
        fail(db_.get(), "count");
    return sqlite3_column_int64(raw, 0);
}

} // namespace kel::server
