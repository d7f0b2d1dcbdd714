// Record operations of the local host against the same work written as
// direct SQLite statements on the same layout and durability (WAL,
// synchronous=FULL, one transaction per operation). Goal: the library at
// most 1.5x the direct statements. Also the construction of the local host.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/local_host_mgr.h"
#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/lic_utf.h"
#include "transport_ratio_report.h"

namespace {

constexpr int values_per_record = 10;
// read_all on both sides is checked against this count.
constexpr int many_records = 1000;

// One fixed MAC as both primary and adapter address. It is the same text that append adds to each
// record the direct side reads.
class fixed_network final : public kel::platform::netinfo {
public:
    kel::platform::host_names names() const override { return {"BENCH", "bench", "bench", ""}; }
    std::vector<kel_mac_address> primary_macs() const override { return {kel_mac_address(2, 0, 0, 0, 0, 1)}; }
    std::vector<kel_mac_address> adapter_macs() const override { return primary_macs(); }
};

// A record of ten values of the storable types, like an application record.
lic_info_coll sample_record(int index)
{
    // Three integers, four narrow strings and three wide strings. The index sets alki and
    // reg_serial: index 7 gives alki 7 and reg_serial 100007.
    lic_info_coll record;
    record.add_integer(kel_lic_field::alki, index);
    record.add_string(kel_lic_field::kel_version, "24.1");
    record.add_wstring(kel_lic_field::application, u"Modelling Studio");
    record.add_wstring(kel_lic_field::customer, u"Kunde GmbH");
    record.add_wstring(kel_lic_field::company, u"Werkstatt M\u00FCller");
    record.add_integer(kel_lic_field::purpose, 1);
    record.add_string(kel_lic_field::hostname, "bench.example");
    record.add_integer(kel_lic_field::reg_serial, 100000 + index);
    record.add_string(kel_lic_field::reg_date, "2026/12/13");
    record.add_string(kel_lic_field::reg_key, "q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c2v3b4n5m6==");
    return record;
}

// Each instance owns a fresh temporary directory. Removing the whole directory also drops the WAL
// and shared-memory files beside the store.
struct bench_store {
    std::filesystem::path dir;
    std::string path;
    bench_store()
    {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a mutable string, and dir
        // is set only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "kel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir = pattern;
        path = (dir / "store.db").string();
    }
    ~bench_store()
    {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// ---- the same work in hand-written statements ----

struct stmt {
    // Prepared once and reused. Each user rebinds every parameter before stepping, since reset
    // keeps the old bindings.
    sqlite3_stmt* s = nullptr;
    stmt(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~stmt() { sqlite3_finalize(s); }
    stmt(const stmt&) = delete;
    stmt& operator=(const stmt&) = delete;
    void reset() { sqlite3_reset(s); }
};

class direct_store {
public:
    explicit direct_store(const std::string& path)
    {
        // The file is opened without create, so the library must have written the store first;
        // every direct benchmark calls filled_host before this.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("open");
        // Waits up to 15 s for a lock held by another connection to the same file instead of
        // failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 15000);
        // WAL and synchronous=FULL match the library's durability, so the comparison is like for
        // like.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        child_ = std::make_unique<stmt>(db_, "SELECT id FROM reg_key WHERE parent = ?1 AND name = ?2");
        // Ordering by position lines up the i-th row of a record key with the i-th row of its
        // types key, which append relies on.
        values_ =
            std::make_unique<stmt>(db_, "SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY position");
        // The inner join drops any record key without a "types" child. Names sort as text, so "10"
        // comes before "2".
        children_ = std::make_unique<stmt>(
            db_, "SELECT r.id, t.id FROM reg_key r JOIN reg_key t ON t.parent = r.id AND t.name = 'types' "
                 "WHERE r.parent = ?1 ORDER BY r.name");
        add_key_ = std::make_unique<stmt>(db_, "INSERT INTO reg_key(parent, name) VALUES(?1, ?2)");
        drop_values_ = std::make_unique<stmt>(db_, "DELETE FROM reg_value WHERE key = ?1");
        drop_key_ = std::make_unique<stmt>(db_, "DELETE FROM reg_key WHERE id = ?1");
        add_value_ = std::make_unique<stmt>(
            db_, "INSERT INTO reg_value(key, position, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
    }
    ~direct_store()
    {
        // All statements are finalized before closing, because sqlite3_close returns SQLITE_BUSY
        // while prepared statements remain.
        child_.reset();
        values_.reset();
        children_.reset();
        add_key_.reset();
        drop_values_.reset();
        drop_key_.reset();
        add_value_.reset();
        sqlite3_close(db_);
    }

    // Walks from key id 1 through "Software" to "KelThrdPty". A missing step yields 0, and later
    // lookups under 0 find nothing.
    std::int64_t base() { return child(child(1, "Software"), "KelThrdPty"); }

    void read_one(int index, lic_info_array& records)
    {
        records.clear();
        // An explicit transaction makes all lookups of one read see one snapshot, and the read
        // pays for one transaction as the library does.
        exec("BEGIN");
        const std::int64_t record_key = child(base(), std::to_string(index));
        // A missing record or types key leaves records empty; the caller then reports an error
        // after its loop.
        const std::int64_t types_key = record_key != 0 ? child(record_key, "types") : 0;
        if (types_key != 0)
            append(record_key, types_key, records);
        exec("COMMIT");
    }

    void read_all(lic_info_array& records)
    {
        records.clear();
        exec("BEGIN");
        sqlite3_stmt* s = children_->s;
        sqlite3_bind_int64(s, 1, base());
        while (sqlite3_step(s) == SQLITE_ROW)
            append(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), records);
        // The statement is reset before COMMIT so that no read is left open on the connection.
        children_->reset();
        exec("COMMIT");
    }

    void replace(int index, const lic_info_coll& record)
    {
        // IMMEDIATE takes the write lock at the start, so the lookups and writes below cannot be
        // interrupted by another writer.
        exec("BEGIN IMMEDIATE");
        const std::int64_t parent = base();
        const std::string name = std::to_string(index);
        if (const std::int64_t old_key = child(parent, name)) {
            const std::int64_t old_types = child(old_key, "types");
            // The types key goes first, then the record key, each losing its values before the key
            // itself. If there is no types key its id is 0 and both deletes match nothing.
            for (std::int64_t key : {old_types, old_key}) {
                run_with(*drop_values_, key);
                run_with(*drop_key_, key);
            }
        }
        const std::int64_t record_key = insert_key(parent, name);
        const std::int64_t types_key = insert_key(record_key, "types");
        // Each value is written twice at the same position: its data under the record key and its
        // type name under the types key. Integers are stored with type 4 and their number; narrow
        // and wide strings with type 1 and UTF-8 text.
        for (int i = 0; i < record.get_count(); ++i) {
            const lic_info& m = *record.get(i);
            const int type = m.get_type();
            if (type == lic_type_integer)
                insert_value(record_key, i, m.get_name(), 4, m.get_integer(), nullptr);
            else if (type == lic_type_string)
                insert_value(record_key, i, m.get_name(), 1, 0, m.get_string());
            else
                insert_value(record_key, i, m.get_name(), 1, 0, utf16_to_utf8_string(m.get_wstring()).c_str());
            insert_value(types_key, i, m.get_name(), 1, 0, lic_info::get_type_name(type));
        }
        exec("COMMIT");
    }

private:
    void exec(const char* sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // Returns 0 when there is no row. Binding the name static is enough because the statement is
    // reset before the string can go away.
    std::int64_t child(std::int64_t parent, const std::string& name)
    {
        sqlite3_stmt* s = child_->s;
        sqlite3_bind_int64(s, 1, parent);
        sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        const std::int64_t id = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        child_->reset();
        return id;
    }
    std::int64_t insert_key(std::int64_t parent, const std::string& name)
    {
        sqlite3_stmt* s = add_key_->s;
        sqlite3_bind_int64(s, 1, parent);
        sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_step(s);
        add_key_->reset();
        // The id of the key just inserted, used as the parent of the types key or of values.
        return sqlite3_last_insert_rowid(db_);
    }
    // Positions start at 1: element i is stored as i + 1. A null text selects the integer binding
    // of number.
    void insert_value(std::int64_t key, int position, const char* name, int type, int number, const char* text)
    {
        sqlite3_stmt* s = add_value_->s;
        sqlite3_bind_int64(s, 1, key);
        sqlite3_bind_int(s, 2, position + 1);
        sqlite3_bind_text(s, 3, name, -1, SQLITE_STATIC);
        sqlite3_bind_int(s, 4, type);
        if (text != nullptr)
            sqlite3_bind_text(s, 5, text, -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_int(s, 5, number);
        sqlite3_step(s);
        add_value_->reset();
    }
    // Binds the key as the only parameter and steps once; it serves both single-parameter DELETE
    // statements.
    void run_with(stmt& st, std::int64_t key)
    {
        sqlite3_bind_int64(st.s, 1, key);
        sqlite3_step(st.s);
        st.reset();
    }
    // Two passes over one statement: first the type names of the types key, then the values of the
    // record key. The loop stops at the shorter list.
    void append(std::int64_t record_key, std::int64_t types_key, lic_info_array& records)
    {
        std::vector<std::string> types;
        sqlite3_stmt* s = values_->s;
        sqlite3_bind_int64(s, 1, types_key);
        while (sqlite3_step(s) == SQLITE_ROW)
            types.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
        values_->reset();
        lic_info_coll record;
        sqlite3_bind_int64(s, 1, record_key);
        for (std::size_t i = 0; sqlite3_step(s) == SQLITE_ROW && i < types.size(); ++i) {
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            // The stored type name picks how column 2 is read back: integer, narrow text, or UTF-8
            // converted to a wide string.
            const int type = lic_info::get_type_from_name(types[i].c_str());
            if (type == lic_type_integer)
                record.add_integer(name, sqlite3_column_int(s, 2));
            else if (type == lic_type_string)
                record.add_string(name, reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
            else
                record.add_wstring(
                    name, utf8_to_utf16_string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2))).c_str());
        }
        values_->reset();
        record.add_string(kel_lic_field::mac_address, "02:00:00:00:00:01");
        records.add(record);
    }

    sqlite3* db_ = nullptr;
    std::unique_ptr<stmt> child_, values_, children_, add_key_, drop_values_, drop_key_, add_value_;
};

// A store holding `count` records, written by the library.
std::unique_ptr<kel::host::kel_lic_local_host_mgr> filled_host(const bench_store& store, int count)
{
    // Records go under keys 1..count. Any failed write throws, which aborts the benchmark setup.
    auto host = std::make_unique<kel::host::kel_lic_local_host_mgr>(std::make_shared<fixed_network>(), store.path);
    for (int i = 1; i <= count; ++i)
        if (host->set_application_lic_info(i, sample_record(i)) != 1)
            throw std::runtime_error("fill");
    return host;
}

void kel_read_one_library(benchmark::State& state)
{
    bench_store store;
    auto host = filled_host(store, 1);
    lic_info_array records;
    for (auto _ : state) {
        host->get_application_lic_info(1, records);
        benchmark::DoNotOptimize(records.get_count());
    }
    // Checks the last iteration's result only, after timing ends.
    if (records.get_count() != 1)
        state.SkipWithError("record not read");
}

void kel_read_one_direct(benchmark::State& state)
{
    bench_store store;
    filled_host(store, 1);
    direct_store direct(store.path);
    lic_info_array records;
    for (auto _ : state) {
        direct.read_one(1, records);
        benchmark::DoNotOptimize(records.get_count());
    }
    if (records.get_count() != 1)
        state.SkipWithError("record not read");
}

void kel_replace_library(benchmark::State& state)
{
    bench_store store;
    auto host = filled_host(store, 1);
    // The same record replaces record 1 on every iteration, so each iteration deletes the earlier
    // copy and writes a new one.
    const lic_info_coll record = sample_record(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(host->set_application_lic_info(1, record));
}

void kel_replace_direct(benchmark::State& state)
{
    bench_store store;
    filled_host(store, 1);
    direct_store direct(store.path);
    const lic_info_coll record = sample_record(1);
    for (auto _ : state)
        direct.replace(1, record);
}

// The store of many records, written once per run (a thousand durable
// replaces take a while) and shared by both sides.
const bench_store& many_records_store()
{
    // Function-local statics: the store is filled once, on first use by either read_all benchmark.
    // Its directory is removed when the program exits.
    static const bench_store store;
    // The comma expression runs filled_host once; the host it returns is dropped at once and only
    // the file stays.
    static const bool filled = (filled_host(store, many_records), true);
    (void)filled;
    return store;
}

void kel_read_all_library(benchmark::State& state)
{
    const bench_store& store = many_records_store();
    // A new host is opened on the existing store, so filling is not part of this benchmark.
    auto host = std::make_unique<kel::host::kel_lic_local_host_mgr>(std::make_shared<fixed_network>(), store.path);
    lic_info_array records;
    for (auto _ : state) {
        host->get_applications_lic_info(records);
        benchmark::DoNotOptimize(records.get_count());
    }
    if (records.get_count() != many_records)
        state.SkipWithError("records not read");
}

void kel_read_all_direct(benchmark::State& state)
{
    direct_store direct(many_records_store().path);
    lic_info_array records;
    for (auto _ : state) {
        direct.read_all(records);
        benchmark::DoNotOptimize(records.get_count());
    }
    if (records.get_count() != many_records)
        state.SkipWithError("records not read");
}

void kel_local_host_construction(benchmark::State& state)
{
    for (auto _ : state) {
        // Default-constructed and destroyed on every iteration, so both costs are measured.
        kel::host::kel_lic_local_host_mgr host;
        benchmark::DoNotOptimize(&host);
    }
}

// The interface table read at each construction, for its share of it.
void kel_netinfo_interfaces(benchmark::State& state)
{
    // Lists the interfaces of the real machine, to set against the construction cost above.
    const auto net = kel::platform::system_netinfo();
    for (auto _ : state) {
        auto list = net->interfaces();
        benchmark::DoNotOptimize(list.data());
    }
}

BENCHMARK(kel_read_one_library)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_read_one_direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_replace_library)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_replace_direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_read_all_library)->Unit(benchmark::kMillisecond);
BENCHMARK(kel_read_all_direct)->Unit(benchmark::kMillisecond);
BENCHMARK(kel_local_host_construction)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_netinfo_interfaces)->Unit(benchmark::kMicrosecond);

} // namespace

// Each triple names the direct benchmark first and the library one second.
int main(int argc, char** argv)
{
    // Printed ratios are library time over direct time: goal <= 1.5 each.
    return kel::bench::run_with_ratios(
        argc, argv,
        {
            {"read one record: library / direct (goal <= 1.5)", "kel_read_one_direct", "kel_read_one_library"},
            {"replace one record: library / direct (goal <= 1.5)", "kel_replace_direct", "kel_replace_library"},
            {"read 1000 records: library / direct (goal <= 1.5)", "kel_read_all_direct", "kel_read_all_library"},
        });
}
