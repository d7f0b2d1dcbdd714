// The store layer against real SQLite files: registry semantics, result
// numbers, file creation, and files it must refuse and leave as they are.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/lic_registry.h"
#include "platform/store_db.h"
#include "platform/store_file.h"
#include "support/process.h"

namespace {

using kel::platform::key_access;
using kel::platform::lic_registry;
using kel::platform::reg_key;
using kel::platform::store_db;

// Wraps store_db::open for tests: the denied flag is discarded, the message is copied out only
// when a pointer is given, and a null result means the open was refused.
std::unique_ptr<store_db> open_db(const std::string& path, bool writable, std::string* error = nullptr)
{
    std::string message;
    bool denied = false;
    auto db = store_db::open(path, writable, message, denied);
    if (error != nullptr)
        *error = message;
    return db;
}

// Runs SQL on the file with plain SQLite, outside the layer.
void raw_sql(const std::string& path, const char* sql)
{
    // Used to shape files behind the layer's back; the ASSERT returns early from this void
    // function, and a failed statement reports SQLite's own message.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Each test gets its own temporary folder; path only names a file there, which exists once some
// test opens it.
class store_layer : public ::testing::Test {
protected:
    kel::test::temp_dir dir;
    std::string path = (dir / "store.db").string();
};

TEST_F(store_layer, creates_folder_and_file_with_their_modes_whatever_the_umask)
{
    const std::string nested = (dir / "a" / "b" / "store.db").string();
    // Under umask 077 created folders and files would lose their group and other bits, so
    // expecting 0755 for both new parent folders and 0644 for the file shows the layer sets the
    // modes itself and creates missing parents. The mask is restored before any ASSERT can return,
    // so later tests see the original one.
    const mode_t old_mask = ::umask(077);
    auto db = open_db(nested, true);
    ::umask(old_mask);
    ASSERT_TRUE(db);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Connections laying out the same new file at once: SQLite refuses one of
// them at once rather than letting it wait, and that must not fail the open.
TEST_F(store_layer, connections_opening_a_new_store_at_once_all_succeed)
{
    // A new file each round, since the clash only happens while the file is still being laid out;
    // twenty rounds make a lost open likely to show.
    constexpr int rounds = 20;
    constexpr int connections = 6;
    for (int round = 0; round < rounds; ++round) {
        const std::string fresh = (dir / ("fresh" + std::to_string(round) + ".db")).string();
        std::atomic<int> waiting{connections};
        std::atomic<int> opened{0};
        // One error slot per thread avoids sharing a string; the failure message prints all six
        // slots, so it must change along with connections.
        std::vector<std::string> errors(connections);
        std::vector<std::thread> threads;
        for (int i = 0; i < connections; ++i)
            threads.emplace_back([&, i] {
                // The waiting counter is a start barrier: each thread decrements it, then spins
                // until all six have, so the opens begin together.
                --waiting;
                while (waiting.load() > 0)
                    std::this_thread::yield();
                if (open_db(fresh, true, &errors[i]))
                    ++opened;
            });
        for (std::thread& t : threads)
            t.join();
        ASSERT_EQ(opened.load(), connections)
            << "round " << round << ": " << errors[0] << errors[1] << errors[2] << errors[3] << errors[4] << errors[5];
    }
}

TEST_F(store_layer, keys_and_values_ignore_ascii_case_and_keep_creation_order)
{
    auto db = open_db(path, true);
    ASSERT_TRUE(db);
    lic_registry reg(*db);
    reg_key key;
    // Creating a three-level path from the root succeeds in one call, and opening it with
    // different ASCII case finds the same key id.
    ASSERT_EQ(reg.create_key(reg.root(), key, "Software\\KelThrdPty\\1"), 1);
    reg_key same;
    EXPECT_EQ(reg.open_key(reg.root(), same, "SOFTWARE\\kelthrdpty\\1", key_access::write), 1);
    EXPECT_EQ(same.id, key.id);
    {
        int error = 0;
        EXPECT_EQ(reg.open_key(reg.root(), same, "Software\\K\xC3\x89lThrdPty", key_access::read, &error), 0);
        EXPECT_EQ(error, 2); // not ASCII
    }

    ASSERT_EQ(reg.set_string(key, "Zeta", "1"), 1);
    ASSERT_EQ(reg.set_dword(key, "alpha", 2), 1);
    ASSERT_EQ(reg.set_string(key, "Mid", "3"), 1);
    // The replacement keeps the value's position and its first spelling, so the count stays 3 and
    // enumeration still shows "Zeta".
    ASSERT_EQ(reg.set_string(key, "ZETA", "replaced"), 1); // in place, same name
    int count = 0;
    ASSERT_EQ(reg.count_values(key, count), 1);
    ASSERT_EQ(count, 3);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name;
        int type = 0;
        ASSERT_EQ(reg.enum_value(key, i, name, type), 1);
        names.push_back(name + ":" + std::to_string(type));
    }
    // Enumeration follows creation order, not name order; type 1 is the string values and 4 the
    // dword.
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta:1", "alpha:4", "Mid:1"}));
    std::string text;
    EXPECT_EQ(reg.query_string(key, "zeta", text), 1);
    EXPECT_EQ(text, "replaced");
    std::uint32_t number = 0;
    EXPECT_EQ(reg.query_dword(key, "ALPHA", number), 1);
    EXPECT_EQ(number, 2u);
    std::u16string wide;
    // A non-ASCII value name is accepted on the wide path, unlike the non-ASCII key path refused
    // above.
    ASSERT_EQ(reg.set_wstring(key, u"W\u00E9", u"\u00FCber"), 1);
    EXPECT_EQ(reg.query_wstring(key, u"W\u00E9", wide), 1);
    EXPECT_EQ(wide, u"\u00FCber");
    // After the wide value the key holds four values, so index 4 is one past the end and returns
    // 0; count is only reused as the type output.
    EXPECT_EQ(reg.enum_value(key, 4, text, count), 0);
}

// Each failure returns 0 and reports its number through error: a missing key 2, a null path 3, an
// unopened parent handle 6, a doubled backslash (an empty path segment) 161, and a single
// 256-character segment 87.
TEST_F(store_layer, open_key_answers_windows_numbers)
{
    auto db = open_db(path, true);
    ASSERT_TRUE(db);
    lic_registry reg(*db);
    reg_key key;
    ASSERT_EQ(reg.create_key(reg.root(), key, "A\\B"), 1);
    reg_key out;
    EXPECT_EQ(reg.open_key(reg.root(), out, "A\\B", key_access::read), 1);
    {
        int error = 0;
        EXPECT_EQ(reg.open_key(reg.root(), out, "A\\C", key_access::read, &error), 0);
        EXPECT_EQ(error, 2);
    }
    {
        int error = 0;
        EXPECT_EQ(reg.open_key(reg.root(), out, nullptr, key_access::read, &error), 0);
        EXPECT_EQ(error, 3);
    }
    {
        int error = 0;
        EXPECT_EQ(reg.open_key(reg_key{}, out, "A", key_access::read, &error), 0);
        EXPECT_EQ(error, 6);
    }
    {
        int error = 0;
        EXPECT_EQ(reg.open_key(reg.root(), out, "A\\\\B", key_access::read, &error), 0);
        EXPECT_EQ(error, 161);
    }
    {
        int error = 0;
        EXPECT_EQ(reg.open_key(reg.root(), out, std::string(256, 'k').c_str(), key_access::read, &error), 0);
        EXPECT_EQ(error, 87);
    }
    // None of the failed opens leaves out holding a key, and create_key with a null path also
    // returns 0.
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(reg.create_key(reg.root(), out, nullptr), 0);

    // A read-only connection refuses write access and every write.
    db.reset();
    auto read_only = open_db(path, false);
    ASSERT_TRUE(read_only);
    lic_registry reader(*read_only);
    {
        int error = 0;
        EXPECT_EQ(reader.open_key(reader.root(), out, "A\\B", key_access::write, &error), 0);
        EXPECT_EQ(error, 5);
    }
    ASSERT_EQ(reader.open_key(reader.root(), out, "A\\B", key_access::read), 1);
    EXPECT_EQ(reader.set_string(out, "x", "y"), 0);
    EXPECT_EQ(reader.create_key(reader.root(), out, "A\\D"), 0);
}

// A key with sub-keys cannot be deleted; a leaf can be deleted once, and a second delete returns
// 0.
TEST_F(store_layer, key_with_sub_keys_is_not_deleted)
{
    auto db = open_db(path, true);
    ASSERT_TRUE(db);
    lic_registry reg(*db);
    reg_key key;
    ASSERT_EQ(reg.create_key(reg.root(), key, "A\\B\\C"), 1);
    ASSERT_EQ(reg.set_string(key, "v", "1"), 1);
    EXPECT_EQ(reg.delete_key(reg.root(), "A\\B"), 0);
    EXPECT_EQ(reg.delete_key(reg.root(), "A\\B\\C"), 1);
    EXPECT_EQ(reg.delete_key(reg.root(), "A\\B\\C"), 0);
    // The handle was not closed, but writes through it fail once its key is gone.
    EXPECT_EQ(reg.set_string(key, "v", "2"), 0); // the handle's key is gone
    // With C gone, B has no sub-keys left and can be deleted, leaving A with zero sub-keys.
    EXPECT_EQ(reg.delete_key(reg.root(), "A\\B"), 1);
    int count = -1;
    reg_key a;
    ASSERT_EQ(reg.open_key(reg.root(), a, "A", key_access::read), 1);
    EXPECT_EQ(reg.count_subkeys(a, count), 1);
    EXPECT_EQ(count, 0);
}

// The layer stores its schema number in SQLite's user_version; 2 is taken as newer than the
// layer's own, so both writable and read-only opens are refused and the file's bytes stay
// identical.
TEST_F(store_layer, schema_version_is_kept_and_a_newer_one_refused)
{
    ASSERT_TRUE(open_db(path, true));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), kel::platform::store_schema_version);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    raw_sql(path, "PRAGMA user_version=2");
    const std::string before = kel::test::read_file(path);
    std::string error;
    EXPECT_FALSE(open_db(path, true, &error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    EXPECT_FALSE(open_db(path, false));
    EXPECT_EQ(kel::test::read_file(path), before);
}

TEST_F(store_layer, foreign_database_is_refused_and_left_alone)
{
    // A valid SQLite file holding only a table of its own; the layer must refuse it with "not a
    // record store" and write nothing to it.
    raw_sql(path, "CREATE TABLE other(x); INSERT INTO other VALUES(1)");
    const std::string before = kel::test::read_file(path);
    std::string error;
    EXPECT_FALSE(open_db(path, true, &error));
    EXPECT_NE(error.find("not a record store"), std::string::npos) << error;
    EXPECT_EQ(kel::test::read_file(path), before);
}

TEST_F(store_layer, corrupt_file_fails_every_operation_and_stays_byte_for_byte)
{
    std::string garbage;
    // A fixed byte pattern, so every run sees the same 8192-byte file.
    for (int i = 0; i < 8192; ++i)
        garbage.push_back(static_cast<char>((i * 7919) % 251));
    kel::test::write_file(path, garbage);
    // A truncated real store as well: a valid header, missing pages.
    const std::string truncated_path = (dir / "truncated.db").string();
    {
        auto db = open_db(truncated_path, true);
        ASSERT_TRUE(db);
        lic_registry reg(*db);
        reg_key key;
        // Two hundred keys grow the store past its first pages, so the cut below keeps a real
        // header and loses data.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(reg.create_key(reg.root(), key, ("Software\\KelThrdPty\\" + std::to_string(i)).c_str()), 1);
    }
    const std::string whole = kel::test::read_file(truncated_path);
    // Keeping 4096 plus 100 bytes and removing the -wal and -shm side files leaves nothing from
    // which the missing pages could come back.
    kel::test::write_file(truncated_path, whole.substr(0, 4096 + 100));
    ::unlink((truncated_path + "-wal").c_str());
    ::unlink((truncated_path + "-shm").c_str());

    for (const std::string& file : {path, truncated_path}) {
        SCOPED_TRACE(file);
        const std::string before = kel::test::read_file(file);
        kel::platform::store_file store(file);
        // acquire may refuse a file outright and return null; when it opens one, reads and creates
        // inside a transaction must fail, and in both cases the file must equal its earlier bytes.
        for (bool write : {false, true}) {
            store_db* db = store.acquire(write);
            if (db == nullptr)
                continue;
            // Opened (the header looked sound): the operations fail instead.
            kel::platform::store_transaction tx(*db, write);
            lic_registry reg(*db);
            reg_key key;
            EXPECT_EQ(reg.open_key(reg.root(), key, "Software\\KelThrdPty\\150", key_access::read), 0);
            EXPECT_EQ(reg.create_key(reg.root(), key, "Software\\KelThrdPty\\999"), 0);
        }
        EXPECT_EQ(kel::test::read_file(file), before);
    }
}

// An unset or empty KEL_LIC_STORE gives the default path; a non-empty one is used as is. The
// variable is unset at the end so later tests see the default.
TEST_F(store_layer, store_path_comes_from_the_environment)
{
    ::unsetenv("KEL_LIC_STORE");
    EXPECT_EQ(kel::platform::store_path_from_environment(), "/var/lib/kellicextreg/store.db");
    ::setenv("KEL_LIC_STORE", "", 1);
    EXPECT_EQ(kel::platform::store_path_from_environment(), "/var/lib/kellicextreg/store.db");
    ::setenv("KEL_LIC_STORE", path.c_str(), 1);
    EXPECT_EQ(kel::platform::store_path_from_environment(), path);
    ::unsetenv("KEL_LIC_STORE");
}

} // namespace
