// The registrations database: one row per (ALKI, KelVersion, HOSTNAME,
// MACAddress), whose row id is the registration serial. Thread-safe: every
// operation holds the store's lock for one short transaction.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kel::server {

struct registration_key {
    int alki = 0;
    std::string kel_version;
    std::string hostname; // UTF-8
    std::string mac_address;
};

class registration_store {
public:
    /// Opens (creating when missing) the SQLite file at `path` in WAL mode;
    /// ":memory:" gives a private in-memory store. Throws std::runtime_error.
    explicit registration_store(const std::string& path);
    ~registration_store();
    registration_store(const registration_store&) = delete;
    registration_store& operator=(const registration_store&) = delete;

    /// Records the registration with its current purpose and day and returns
    /// its serial: the existing one for a known key, a new one otherwise.
    /// Empty when the database fails or the serial no longer fits an Integer.
    std::optional<int> register_application(const registration_key& key, int purpose, const std::string& reg_date);

    /// Number of registrations kept.
    long long count();

private:
    struct db_closer {
        void operator()(sqlite3* db) const;
    };
    struct stmt_finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    std::mutex lock_;
    std::unique_ptr<sqlite3, db_closer> db_;
    std::unique_ptr<sqlite3_stmt, stmt_finalizer> upsert_;
};

} // namespace kel::server
