// The registrations database in SQLite: one row per (ALKI, KelVersion,
// HOSTNAME, MACAddress), whose row id is the registration serial.
// Thread-safe: every operation holds the store's lock for one transaction.
#pragma once

#include "core/serial_store.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kel::server {

class registration_store final : public serial_store {
public:
    /// Opens (creating when missing) the SQLite file at `path` in WAL mode;
    /// ":memory:" gives a private in-memory store. Throws std::runtime_error.
    explicit registration_store(const std::string& path);
    ~registration_store() override;
    registration_store(const registration_store&) = delete;
    registration_store& operator=(const registration_store&) = delete;

    /// All entries in one transaction, synced to disk before it returns: one
    /// commit serves many registrations. An entry fails alone when its serial
    /// no longer fits an Integer; all fail when the transaction does.
    serial_results register_all(std::span<const registration_entry> entries) override;
    /// The file was opened at start; a failing disk fails each registration.
    bool reachable() override { return true; }
    std::string statistics() const override;

    /// One registration in its own transaction.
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
    std::optional<int> upsert(const registration_entry& entry);

    std::unique_ptr<sqlite3_stmt, stmt_finalizer> upsert_;
    std::unique_ptr<sqlite3_stmt, stmt_finalizer> begin_;
    std::unique_ptr<sqlite3_stmt, stmt_finalizer> commit_;
    std::unique_ptr<sqlite3_stmt, stmt_finalizer> rollback_;
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<std::uint64_t> registered_{0};
};

} // namespace kel::server
