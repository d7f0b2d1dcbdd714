// The state behind the browser page: one registration manager for this
// machine or for a list of network nodes, the rows the page shows (kept
// from the manager's listener calls, so a running worker's lists are never
// read), and a bounded log of events for the page's event stream.
//
// Thread-safe: requests arrive on the web server's connection threads and
// listener calls on the manager's worker.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class kel_lic_reg_mgr;

namespace kel::tool::ui {

/// The outcome of one API call: an HTTP status and a JSON body.
struct api_answer {
    unsigned status = 200;
    nlohmann::json body;
};

/// A file the page downloads.
struct download {
    std::string name;
    std::string content;
};

class session {
public:
    /// Lists the applications of `nodes` (this machine when empty).
    explicit session(std::vector<std::string> nodes);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    /// Dispatches `POST /api/<name>` with its parsed body.
    api_answer post(const std::string& name, const nlohmann::json& body);
    /// Company, nodes, mode, consent, run state and rows.
    nlohmann::json state();
    /// Every text the page shows, by key.
    static nlohmann::json texts();
    /// The error report of the last run, or nothing when it cannot be written.
    std::optional<download> error_report();

    /// Events after `after` (a sequence number), at most `wait` from now;
    /// `after` moves on. Empty with `reload` set when events were dropped
    /// before the reader got them; empty on timeout and after shutdown().
    std::vector<std::string> events_after(std::uint64_t& after, std::chrono::milliseconds wait, bool& reload);
    /// The latest sequence number: a new reader starts from there.
    std::uint64_t latest_event();
    /// Wakes every waiting reader for good and stops a running registration.
    void shutdown();
    bool is_shut_down();

private:
    class listener;

    api_answer set_company(const nlohmann::json& body);
    api_answer set_nodes(const nlohmann::json& body);
    api_answer declare_application(const nlohmann::json& body);
    api_answer upgrade(const nlohmann::json& body);
    api_answer start_registration(const nlohmann::json& body);
    api_answer stop_registration();
    api_answer check_connection();

    // Caller holds lock_ and no run is in progress.
    void rebuild_manager_locked();
    void reload_rows_locked();
    nlohmann::json state_locked();

    // Called by the listener (events_lock_ only).
    void rows_cleared();
    void rows_added(std::vector<nlohmann::json> rows);
    void rows_updated(const std::vector<nlohmann::json>& rows);
    void run_ended(int last_result, int run_status);
    void publish_locked(const char* name, const nlohmann::json& data);

    std::mutex lock_; // the manager, the node list, the company and consent
    std::unique_ptr<listener> listener_;
    std::unique_ptr<kel_lic_reg_mgr> manager_;
    std::vector<std::string> nodes_;
    std::string company_;
    std::optional<bool> consent_;
    std::filesystem::path report_dir_;

    std::mutex events_lock_; // rows_, events_ and shut_down_; taken after lock_
    std::condition_variable events_changed_;
    std::vector<nlohmann::json> rows_;
    std::deque<std::string> events_;
    std::uint64_t last_event_ = 0;
    bool shut_down_ = false;
};

} // namespace kel::tool::ui
