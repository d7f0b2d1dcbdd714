// The record reader over store files it did not write. The first byte picks
// the form: a store of the right layout whose rows come from the input
// (wrong types, odd positions, names of any bytes, missing types keys), or
// the input bytes as the whole file. Reading may refuse or raise a record
// error, never crash, and a refused file is left as it was.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/local_host_mgr.h"
#include "kellicextreg/lic_error.h"

namespace {

class no_network final : public kel::platform::netinfo {
public:
    kel::platform::host_names names() const override { return {"FUZZ", "fuzz", "fuzz", ""}; }
    std::vector<kel_mac_address> primary_macs() const override { return {}; }
    std::vector<kel_mac_address> adapter_macs() const override { return {}; }
};

const std::string& store_path()
{
    static const std::string path = "/dev/shm/kel_fuzz_store_" + std::to_string(::getpid()) + ".db";
    return path;
}

void remove_store()
{
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((store_path() + suffix).c_str());
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rows of the store layout, below keys 1 (root), 2 (Software), 3 (the base).
void fill_rows(FuzzedDataProvider& input)
{
    {
        std::string error;
        bool denied = false;
        if (!kel::platform::store_db::open(store_path(), true, error, denied))
            std::abort(); // a fresh file must always become a store
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(store_path().c_str(), &db) != SQLITE_OK)
        std::abort();
    sqlite3_exec(db,
                 "PRAGMA synchronous=OFF; BEGIN;"
                 "INSERT INTO reg_key(id, parent, name) VALUES(2, 1, 'Software'), (3, 2, 'KelThrdPty');",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* add_key = nullptr;
    sqlite3_stmt* add_value = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO reg_key(parent, name) VALUES(?1, ?2)", -1, &add_key, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO reg_value(key, position, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)",
                       -1, &add_value, nullptr);
    std::int64_t keys = 3;
    while (input.remaining_bytes() > 0) {
        if (input.ConsumeBool()) {
            sqlite3_bind_int64(add_key, 1, input.ConsumeIntegralInRange<std::int64_t>(1, keys));
            const std::string name = input.ConsumeRandomLengthString(16);
            sqlite3_bind_text(add_key, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(add_key) == SQLITE_DONE)
                keys = sqlite3_last_insert_rowid(db);
            sqlite3_reset(add_key);
            continue;
        }
        sqlite3_bind_int64(add_value, 1, input.ConsumeIntegralInRange<std::int64_t>(1, keys));
        sqlite3_bind_int64(add_value, 2, input.ConsumeIntegralInRange<std::int64_t>(-2, 8));
        const std::string name = input.ConsumeRandomLengthString(16);
        sqlite3_bind_text(add_value, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(add_value, 4, input.PickValueInArray({0, 1, 4, 7, -1}));
        const std::string data = input.ConsumeRandomLengthString(32);
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            sqlite3_bind_int64(add_value, 5, input.ConsumeIntegral<std::int64_t>());
            break;
        case 1:
            sqlite3_bind_text(add_value, 5, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
            break;
        case 2:
            sqlite3_bind_blob(add_value, 5, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
            break;
        default:
            sqlite3_bind_null(add_value, 5);
        }
        sqlite3_step(add_value);
        sqlite3_reset(add_value);
    }
    sqlite3_finalize(add_key);
    sqlite3_finalize(add_value);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void read_everything()
{
    kel::host::kel_lic_local_host_mgr host(std::make_shared<no_network>(), store_path());
    lic_info_array records;
    try {
        host.get_applications_lic_info(records);
    } catch (const KL::lic_error&) {
    }
    for (int index : {0, 1, 2}) {
        try {
            host.get_application_lic_info(index, records);
        } catch (const KL::lic_error&) {
        }
    }
    KELUString company;
    try {
        host.get_company_name(company);
    } catch (const KL::lic_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    remove_store();
    if (data[0] & 1) {
        FuzzedDataProvider input(data + 1, size - 1);
        fill_rows(input);
        read_everything();
    } else {
        const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
        {
            std::ofstream out(store_path(), std::ios::binary);
            out << file;
        }
        read_everything();
        // Opened as a store or refused: a file that is not one stays as it was.
        if (file.size() >= 16 && file.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0 &&
            read_all(store_path()) != file)
            std::abort();
    }
    remove_store();
    return 0;
}
