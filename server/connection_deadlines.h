// Cuts connections that overrun their deadline, and makes room when all
// connection slots are taken. The event loop only knows an idle time-out,
// which a client sending one byte at a time never reaches: a watcher thread
// shuts such a socket down, and the loop then closes it as a connection the
// peer dropped. Thread-safe: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kel::server {

using deadline_clock = std::chrono::steady_clock;

struct tracked_connection {
    int fd = -1;
    std::string address;   ///< the client's address, without the port
    std::string peer;      ///< "address:port" of the client, for the log
    unsigned requests = 0; ///< request lines read
    // Guarded by the registry's lock:
    deadline_clock::time_point deadline{};
    deadline_clock::time_point body_start{}; ///< zero while no body is being received
    std::uint64_t body_received = 0;
    bool cut = false; ///< shut down: no longer counted
};

class connection_deadlines {
public:
    /// The connection stays known until forget(); its socket must stay open
    /// until then, so that a cut never reaches a reused descriptor.
    void watch(tracked_connection& connection, deadline_clock::time_point deadline);
    void forget(tracked_connection& connection);
    /// A new deadline for a connection between requests or reading headers.
    void set_deadline(tracked_connection& connection, deadline_clock::time_point deadline);
    /// The headers are in and a body follows, to be in by `deadline`.
    void start_body(tracked_connection& connection, deadline_clock::time_point deadline);
    /// `bytes` more of the body arrived; the deadline moves `extension` later.
    void add_body(tracked_connection& connection, std::uint64_t bytes, deadline_clock::duration extension);

    /// Shuts down every connection past its deadline; returns how many.
    std::size_t cut_overdue(deadline_clock::time_point now);
    /// While more than `limit` connections are open, cuts one of the client
    /// address holding the most: the slowest body among them, or else the one
    /// nearest its deadline. A client with few connections is thus served
    /// even when a few addresses have taken every slot. Returns the peers cut.
    std::vector<std::string> cut_over(std::size_t limit, deadline_clock::time_point now);
    /// Cuts overdue connections a few times a second until `stop`.
    void run(std::stop_token stop);

private:
    void cut(tracked_connection& connection); // with the lock held

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::unordered_set<tracked_connection*> connections_;
    std::unordered_map<std::string, std::size_t> per_address_; ///< connections not cut
    std::size_t open_ = 0;
};

} // namespace kel::server
