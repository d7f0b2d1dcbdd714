// Where the serials live: an SQLite file on one machine, or a PostgreSQL
// database shared by several instances. A serial is handed out only once the
// row holding it is durable.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kel::server {

struct registration_key {
    int alki = 0;
    std::string kel_version;
    std::string hostname; // UTF-8
    std::string mac_address;
};

struct registration_entry {
    registration_key key;
    int purpose = 0;
    std::string reg_date;
};

/// The serial of each entry, in the entries' order; empty where it failed.
using serial_results = std::vector<std::optional<int>>;

class serial_store {
public:
    virtual ~serial_store() = default;

    /// Records each registration with its current purpose and day and returns
    /// its serial (the existing one for a known key), each only once durable.
    /// Thread-safe. Never throws: failures are empty results.
    virtual serial_results register_all(std::span<const registration_entry> entries) = 0;

    /// False while the database cannot be reached.
    virtual bool reachable() = 0;

    /// What the store did so far, for the log line at stop.
    virtual std::string statistics() const = 0;
};

} // namespace kel::server
