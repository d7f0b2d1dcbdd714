/*
 * Opens and manages one SQLite connection to the record store, and maps SQLite results to registry
 * error numbers. store_db::open creates the folder and the file with fixed modes and opens the
 * connection. It then runs prepare_layout, which reads the layout version under a read snapshot
 * and, for a new writable file, lays out the tables under the write lock; open retries that step
 * on SQLITE_BUSY until the busy time-out. Prepared statements are cached per connection by SQL
 * pointer and lent out as store_statement, which resets them when released. store_transaction
 * opens a transaction or joins the one already open, and rolls back what it owns unless it was
 * committed.
 */
#include "platform/store_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kel::platform {

namespace {

// Ties layout_sql and the user_version written in prepare_layout to store_schema_version, so
// raising the version stops the build until both are updated.
static_assert(store_schema_version == 1, "the layout statement below creates layout 1");

// Long enough for an installer to finish its record operation.
constexpr int busy_timeout_ms = 15000;

// Keys form a tree through parent ids, and a name is unique per parent, compared
// case-insensitively through NOCASE. Values are keyed by key and name, and position with its index
// keeps their order. The root key (id 1, parent 0, empty name) is inserted together with the
// tables, and all of it runs in one exec inside prepare_layout's write transaction.
const char* const layout_sql = "CREATE TABLE reg_key("
                               " id INTEGER PRIMARY KEY,"
                               " parent INTEGER NOT NULL,"
                               " name TEXT NOT NULL COLLATE NOCASE,"
                               " UNIQUE(parent, name));"
                               "CREATE TABLE reg_value("
                               " key INTEGER NOT NULL,"
                               " position INTEGER NOT NULL,"
                               " name TEXT NOT NULL COLLATE NOCASE,"
                               " type INTEGER NOT NULL,"
                               " data,"
                               " PRIMARY KEY(key, name)) WITHOUT ROWID;"
                               "CREATE INDEX reg_value_order ON reg_value(key, position);"
                               "INSERT INTO reg_key(id, parent, name) VALUES(1, 0, '');";

// Creates the missing folders of `dir` with mode 0755 whatever the umask.
bool make_folders(const std::filesystem::path& dir, int& err)
{
    // An empty path, as for a bare file name with no parent, needs no folder.
    if (dir.empty())
        return true;
    std::error_code ec;
    // The error_code overload keeps a failed check from throwing; the folder then reads as
    // missing, and mkdir reports the real error.
    if (std::filesystem::is_directory(dir, ec))
        return true;
    // Parents are made first. The root's parent is the root itself, which ends the recursion.
    if (dir.has_parent_path() && dir.parent_path() != dir && !make_folders(dir.parent_path(), err))
        return false;
    // mkdir's mode is cut by the umask, so the chmod that follows restores 0755; with umask 077,
    // for example, mkdir alone would give 0700.
    if (::mkdir(dir.c_str(), 0755) != 0) {
        // Another process may have made the folder between the check and mkdir.
        if (errno == EEXIST)
            return true;
        err = errno;
        return false;
    }
    ::chmod(dir.c_str(), 0755);
    return true;
}

// Creates the file empty with mode 0644 when it is missing; an existing file
// is not touched.
bool make_file(const std::string& path, int& err)
{
    // O_EXCL leaves a file that already exists, or that another process has just created, as it
    // is; the fchmod after it undoes the umask as in make_folders.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return true;
        err = errno;
        return false;
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    return true;
}

// EROFS counts as a lack of permission, so open reports it through `denied` like EACCES and EPERM.
bool is_permission_error(int err)
{
    return err == EACCES || err == EPERM || err == EROFS;
}

} // namespace

int registry_result(int sqlite_code) noexcept
{
    // Masking with 0xFF reduces an extended code to its primary one: SQLITE_BUSY_SNAPSHOT (517)
    // becomes 5, SQLITE_BUSY, and maps to reg_lock_violation.
    switch (sqlite_code & 0xFF) {
    // ROW and DONE are normal outcomes of a step, so they count as success.
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return reg_success;
    case SQLITE_NOTFOUND:
        return reg_not_found;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
        return reg_access_denied;
    case SQLITE_NOMEM:
        return reg_out_of_memory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return reg_lock_violation;
    case SQLITE_FULL:
        return reg_disk_full;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return reg_bad_db;
    case SQLITE_CANTOPEN:
        return reg_cant_open;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
        return reg_invalid_parameter;
    // Every other code, SQLITE_ERROR and SQLITE_IOERR among them, becomes reg_io_failed.
    default:
        return reg_io_failed;
    }
}

store_statement::~store_statement()
{
    // A moved-from or empty statement holds null. The statement is reset and unbound but not
    // finalized, because store_db owns it in its cache and lends it out again.
    if (stmt_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

int store_statement::bind(int index, std::int64_t value) noexcept
{
    return sqlite3_bind_int64(stmt_, index, value);
}

int store_statement::bind(int index, std::string_view text) noexcept
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` need not outlive the bind; the
    // explicit length lets the view lack a terminating NUL.
    return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int store_statement::step() noexcept
{
    return sqlite3_step(stmt_);
}

std::int64_t store_statement::column_int(int index) const noexcept
{
    return sqlite3_column_int64(stmt_, index);
}

std::string_view store_statement::column_text(int index) const noexcept
{
    // A NULL column gives a null pointer and so an empty view. The view points into SQLite's
    // memory and holds only until the next step, reset or conversion of the column; text is
    // fetched before bytes so that the length matches the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (text == nullptr)
        return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

int store_statement::column_type(int index) const noexcept
{
    return sqlite3_column_type(stmt_, index);
}

void store_db::db_closer::operator()(sqlite3* db) const noexcept
{
    // close_v2 defers the close while any statement is unfinalized, which the store_db destructor
    // avoids by clearing the cache first.
    sqlite3_close_v2(db);
}
void store_db::stmt_finalizer::operator()(sqlite3_stmt* stmt) const noexcept
{
    sqlite3_finalize(stmt);
}

// Private, so only open builds one; it takes ownership of `db` even when the open failed.
store_db::store_db(sqlite3* db, std::string path, bool writable) noexcept
    : db_(db), path_(std::move(path)), writable_(writable)
{}

store_db::~store_db()
{
    statements_.clear(); // statements go before the connection
}

std::unique_ptr<store_db> store_db::open(const std::string& path, bool writable, std::string& error, bool& denied)
{
    // Reset first so that every early return answers a definite value.
    denied = false;
    if (path.empty()) {
        error = "no store path";
        return nullptr;
    }
    if (writable) {
        int err = 0;
        // The folder and the file are made here and not by SQLite, so their modes are fixed; the
        // err of whichever step failed decides `denied`.
        if (!make_folders(std::filesystem::path(path).parent_path(), err) || !make_file(path, err)) {
            denied = is_permission_error(err);
            error = std::strerror(err);
            return nullptr;
        }
    } else if (::access(path.c_str(), F_OK) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // The file exists by now: SQLite never creates it, so its mode stays ours.
    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    sqlite3* raw = nullptr;
    // NOMUTEX drops SQLite's per-connection locking, which fits a connection used from one thread
    // at a time.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Wrapped before rc is checked: SQLite may hand back a handle even when the open fails, and
    // the unique_ptr closes it on every return.
    std::unique_ptr<store_db> db(new store_db(raw, path, writable));
    if (rc != SQLITE_OK) {
        error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        // CANTOPEN counts as denied only for a writer that access also finds unable to write the
        // file.
        denied = (rc & 0xFF) == SQLITE_CANTOPEN && writable && ::access(path.c_str(), W_OK) != 0;
        return nullptr;
    }
    // SQLite quietly opens a file it may not write read-only.
    if (writable && sqlite3_db_readonly(raw, "main") == 1) {
        // The writer is refused as EACCES with `denied` set, so a caller can try again read-only.
        error = std::strerror(EACCES);
        denied = true;
        return nullptr;
    }
    // With primary codes only, sqlite3_errcode gives SQLITE_BUSY itself, so the retry test below
    // matches it.
    sqlite3_extended_result_codes(raw, 0);
    // Lock waits inside each layout attempt use this time-out; the loop below covers the immediate
    // "locked" answers that bypass it.
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    // Connections laying out a new file at once may be refused without
    // waiting: both hold a read lock and want the file to themselves, so
    // SQLite answers one of them "locked" at once instead of deadlocking.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
    int code = SQLITE_OK;
    // Each attempt reruns prepare_layout from the start. Only SQLITE_BUSY is retried, every 5 ms,
    // and a failure past the deadline keeps the last attempt's error.
    while (!db->prepare_layout(error, code)) {
        if (code != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return db;
}

// Checks the file before anything is written to it: a file that is not a
// store of a known layout is refused as it stands.
bool store_db::prepare_layout(std::string& error, int& code)
{
    // Left as SQLITE_OK for refusals that are not SQLite errors, so open does not retry them.
    code = SQLITE_OK;
    // Takes SQLite's message and code of the last failure, and returns false so that a branch can
    // end with return failed().
    auto failed = [this, &error, &code] {
        error = sqlite3_errmsg(db_.get());
        code = sqlite3_errcode(db_.get());
        return false;
    };
    // The cached statement is released, reset and unbound, when the lambda returns.
    auto read_int = [this](const char* sql, std::int64_t& out) {
        store_statement stmt = statement(sql);
        if (!stmt || stmt.step() != SQLITE_ROW)
            return false;
        out = stmt.column_int(0);
        return true;
    };
    std::int64_t version = 0;
    std::int64_t objects = 0;
    {
        // One snapshot: another process may be laying out the file meanwhile.
        store_transaction snapshot(*this, false);
        // A plain BEGIN, so the version and the object count come from one snapshot and a layout
        // half made by another process is not seen.
        if (!snapshot.active() || !read_int("PRAGMA user_version", version) ||
            !read_int("SELECT count(*) FROM sqlite_master", objects) || !snapshot.commit()) {
            return failed();
        }
    }
    // A newer layout is refused before anything is written.
    if (version > store_schema_version) {
        error = "the store was written by a newer version (layout " + std::to_string(version) + ")";
        return false;
    }
    // A user_version of 0 with schema objects present is some other SQLite database.
    if (version == 0 && objects != 0) {
        error = "the file is not a record store";
        return false;
    }
    if (!writable_) {
        // A reader cannot lay out a file, so a file still at version 0, as make_file leaves it, is
        // refused.
        if (version == 0) {
            error = "the store is empty";
            return false;
        }
        return true;
    }
    // The WAL files stay when the last writer closes, so that users who may
    // only read the store can still open it.
    int persist = 1;
    // Set before switching to WAL; the result of sqlite3_file_control is not checked.
    sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // A failure here ends the attempt, and open retries it when the code is SQLITE_BUSY.
    if (exec("PRAGMA journal_mode=WAL") != SQLITE_OK || exec("PRAGMA synchronous=FULL") != SQLITE_OK) {
        return failed();
    }
    if (version == store_schema_version)
        return true;
    // Another process may be laying out the same new file: decide under the
    // write lock.
    store_transaction tx(*this, true);
    // BEGIN IMMEDIATE takes the write lock, so only one process at a time reaches the version
    // check that follows.
    if (!tx.active() || !read_int("PRAGMA user_version", version)) {
        return failed();
    }
    // Another process laid out the file between the snapshot and the write lock, so there is
    // nothing to add.
    if (version == store_schema_version)
        return tx.commit() || failed();
    // Any version other than 0 fails here. The tables and the version number go in one
    // transaction, so a failure part way leaves version 0 and no tables.
    if (version != 0 || exec(layout_sql) != SQLITE_OK ||
        exec("PRAGMA user_version=1") /* store_schema_version */ != SQLITE_OK || !tx.commit()) {
        return failed();
    }
    return true;
}

store_statement store_db::statement(const char* sql)
{
    // Keyed by pointer, not by text, so the same SQL at two addresses is prepared twice.
    auto found = statements_.find(sql);
    if (found != statements_.end())
        return store_statement(found->second.get());
    sqlite3_stmt* raw = nullptr;
    // PERSISTENT hints that the statement is kept for long. A failed prepare is not cached, so the
    // next call tries again; raw is null for SQL that holds no statement.
    if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK || raw == nullptr)
        return store_statement();
    statements_.emplace(sql, std::unique_ptr<sqlite3_stmt, stmt_finalizer>(raw));
    return store_statement(raw);
}

int store_db::exec(const char* sql) noexcept
{
    // Runs each statement in `sql` in turn. The message is not kept, so callers read it through
    // sqlite3_errmsg.
    return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
}

std::int64_t store_db::last_insert_id() const noexcept
{
    return sqlite3_last_insert_rowid(db_.get());
}

bool store_db::in_transaction() const noexcept
{
    // SQLite leaves autocommit mode while a BEGIN is open.
    return sqlite3_get_autocommit(db_.get()) == 0;
}

// Starts as failed and changes only when it joins or begins a transaction. BEGIN IMMEDIATE takes
// the write lock at once, waiting up to the busy time-out, while a plain BEGIN defers locking
// until the first read.
store_transaction::store_transaction(store_db& db, bool write) noexcept : db_(db), state_(state::failed)
{
    // Joining ignores `write`, so the outer transaction keeps its kind.
    if (db.in_transaction())
        state_ = state::joined;
    else if (db.exec(write ? "BEGIN IMMEDIATE" : "BEGIN") == SQLITE_OK)
        state_ = state::owned;
}

store_transaction::~store_transaction()
{
    // Only an owned transaction that is not yet committed is rolled back; a joined one is left to
    // its owner.
    if (state_ == state::owned)
        db_.exec("ROLLBACK");
}

bool store_transaction::commit() noexcept
{
    // Joined work becomes durable only when the outer transaction commits.
    if (state_ == state::joined)
        return true;
    if (state_ != state::owned)
        return false;
    if (db_.exec("COMMIT") != SQLITE_OK)
        return false; // still owned: the destructor rolls back
    // done makes the destructor skip the rollback, and a second commit then answers false.
    state_ = state::done;
    return true;
}

} // namespace kel::platform
