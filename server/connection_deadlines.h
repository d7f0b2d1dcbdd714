// Cuts connections that overrun their deadline. The event loop only knows an
// idle time-out, which a client sending one byte at a time never reaches: a
// watcher thread shuts such a socket down, and the loop then closes it as a
// connection the peer dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_set>

namespace kel::server {

using deadline_clock = std::chrono::steady_clock;

struct tracked_connection {
    int fd = -1;
    std::string peer;                      ///< "address:port" of the client, for the log
    deadline_clock::time_point deadline{}; ///< guarded by the registry's lock
    unsigned requests = 0;                 ///< request lines read
};

class connection_deadlines {
public:
    /// The connection stays known until forget(); its socket must stay open
    /// until then, so that a cut never reaches a reused descriptor.
    void watch(tracked_connection& connection, deadline_clock::time_point deadline);
    void forget(tracked_connection& connection);
    void set_deadline(tracked_connection& connection, deadline_clock::time_point deadline);

    /// Shuts down every connection past its deadline; returns how many.
    std::size_t cut_overdue(deadline_clock::time_point now);
    /// Cuts overdue connections a few times a second until `stop`.
    void run(std::stop_token stop);

private:
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::unordered_set<tracked_connection*> connections_;
};

} // namespace kel::server
