// Shared pieces of the manager tests and benchmarks: hosts with fixed
// identities over real store files, a listener that records its calls, and
// a kel-lic-server whose catalogue offers the applications the tests use.
#pragma once

#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/lic_info_helpers.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/server_process.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kel::test {

/// ALKI 1001 to 1005, each with R24 and R25.
inline constexpr const char* five_product_catalogue =
    R"({"products": [)"
    R"({"alki": 1001, "name": "Modeller A", "versions": ["R24", "R25"]},)"
    R"({"alki": 1002, "name": "Modeller B", "versions": ["R24", "R25"]},)"
    R"({"alki": 1003, "name": "Modeller C", "versions": ["R24", "R25"]},)"
    R"({"alki": 1004, "name": "Modeller D", "versions": ["R24", "R25"]},)"
    R"({"alki": 1005, "name": "Modeller E", "versions": ["R24", "R25"]}]})";

/// The identity every fixture host answers with.
inline constexpr const char* fixture_full_name = "pc1.corp.example";
inline constexpr const char* fixture_mac = "02:00:00:00:00:01";

/// Makes the manager reach hosts with fixed identities: the local machine's
/// records in `dir`/local.db, a network node's in `dir`/<name>.db. Each
/// host read sleeps `delay` first (a slow node). Restores the facade when
/// it goes.
class fixture_hosts {
public:
    explicit fixture_hosts(std::filesystem::path dir, std::chrono::milliseconds delay = {});
    ~fixture_hosts();
    fixture_hosts(const fixture_hosts&) = delete;
    fixture_hosts& operator=(const fixture_hosts&) = delete;

    std::filesystem::path local_store() const { return dir_ / "local.db"; }
    std::filesystem::path node_store(const std::string& name) const { return dir_ / (name + ".db"); }
    /// Reading back what was written on node `name` raises a record error.
    void break_read_back(std::string name) { broken_node_ = std::move(name); }
    /// The host the manager would use for `name` (local when `local`).
    kel_lic_host_mgr host(const std::string& name, bool local) const;

private:
    std::filesystem::path dir_;
    std::chrono::milliseconds delay_;
    std::string broken_node_;
};

/// One application record as an installer builds it.
lic_info_coll make_app(int alki, const char* version = "R25", int purpose = 1);

/// Records every notification as a line of text, in order:
///   "cleared", "added g0 g1", "update g0/r0 g1/r1", "end <last> <status>"
/// (g: GUIINDEX, r: REGINDEX, "-" for a missing one). Thread-safe.
class recording_listener final : public kel_lic_registration_listener {
public:
    void onApplicationsCleared() override;
    void onApplicationsAdded(lic_info_array& applications) override;
    void onApplicationsUpdate(lic_info_array& applications) override;
    void onRegistrationEnd(int last_result, int run_status) override;

    std::vector<std::string> calls() const;
    /// Waits (generously) until onRegistrationEnd came `count` times; false
    /// on time-out.
    bool wait_for_end(int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    /// Called inside onApplicationsUpdate, after recording, with the number
    /// of updates so far.
    std::function<void(int)> on_update;
    /// Called inside onRegistrationEnd, after recording.
    std::function<void()> on_end;

private:
    void record(std::string line);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
    int updates_ = 0;
    int ends_ = 0;
};

/// A test's world: a kel-lic-server (HTTP or HTTPS) offering the five
/// products, the client's settings pointing at it, fixture hosts over real
/// store files, and the proxy prompt answering Cancel.
class manager_world {
public:
    explicit manager_world(bool tls = false);
    ~manager_world();

    server_process& server() { return server_; }
    fixture_hosts& hosts() { return hosts_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    temp_dir dir_;
    cleared_client_settings cleared_;
    server_process server_;
    scoped_env url_;
    scoped_env ca_;
    scoped_env key_{"KEL_LIC_SERVER_KEY", std::nullopt};
    fixture_hosts hosts_;
};

/// The record `alki` as the host's store holds it; empty when it has none.
lic_info_coll stored_record(kel_lic_host_mgr host, int alki);

int int_field(const lic_info_coll& record, const char* name, int missing = -999);
std::string text_field(const lic_info_coll& record, const char* name);

} // namespace kel::test
