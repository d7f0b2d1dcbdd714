// The registrations database in PostgreSQL, shared by several instances of
// the server. A group of registrations is one transaction with one upsert
// per identity, sent and answered in one round trip; the database's unique
// key gives one serial per identity across all instances. Connections are
// kept between requests, each with its statement prepared once: one for the
// writer, one for health checks.
#pragma once

#include "core/serial_store.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pg_conn;

namespace kel::server {

/// True for "postgresql://..." and "postgres://..." connection URIs.
bool is_postgresql_uri(const std::string& db);

class pg_store final : public serial_store {
public:
    /// Connects, and creates or migrates the schema under an advisory lock so
    /// that instances starting together do it once. Throws std::runtime_error
    /// (never naming the password) when the database cannot be used.
    explicit pg_store(std::string uri);
    ~pg_store() override;
    pg_store(const pg_store&) = delete;
    pg_store& operator=(const pg_store&) = delete;

    /// All entries in one transaction; a lost connection is opened again
    /// once. When the database refuses the group, each entry is tried alone;
    /// while it is down each fails, with a line on standard error.
    serial_results register_all(std::span<const registration_entry> entries) override;
    bool reachable() override;
    std::string statistics() const override;

    /// The schema version this server creates and understands.
    static constexpr int schema_version = 1;

private:
    struct connection;
    struct connection_free {
        void operator()(connection* c) const;
    };
    using connection_ptr = std::unique_ptr<connection, connection_free>;

    /// An idle connection, or a new one; empty (with `error` set) when the
    /// database cannot be reached.
    connection_ptr take(std::string& error);
    enum class group_outcome { committed, failed, connection_lost };
    group_outcome commit_group(pg_conn* conn, std::span<const registration_entry> entries, serial_results& serials,
                               std::string& error);
    connection_ptr open(std::string& error, bool prepare) const;
    /// Keeps `c` for the next user, unless it was lost.
    void give_back(connection_ptr c);
    /// Closes `c` and every idle connection.
    void forget_all(connection_ptr c);

    std::string uri_;
    std::mutex lock_;
    std::vector<connection_ptr> idle_;
    std::atomic<std::uint64_t> round_trips_{0};
    std::atomic<std::uint64_t> registered_{0};
};

} // namespace kel::server
