/*
 * Keeps the set of open connections with their deadlines, a count per peer address and the
 * progress of any request body, and shuts down connections that are overdue or over a limit. watch
 * and forget enter and remove a connection; set_deadline, start_body and add_body move its
 * deadline as a request proceeds. run calls cut_overdue every 250 ms, and cut_over trims the
 * busiest address down to a limit. All state is guarded by lock_, and the cut flag makes sure each
 * connection leaves the counts only once.
 */
#include "connection_deadlines.h"

#include <sys/socket.h>

#include <limits>

namespace kel::server {

void connection_deadlines::watch(tracked_connection& connection, deadline_clock::time_point deadline)
{
    std::lock_guard guard(lock_);
    connection.deadline = deadline;
    connections_.insert(&connection);
    ++per_address_[connection.address];
    ++open_;
}

void connection_deadlines::forget(tracked_connection& connection)
{
    std::lock_guard guard(lock_);
    // A connection that was cut was already discounted in cut, so decrementing here as well would
    // count it twice.
    if (connections_.erase(&connection) == 0 || connection.cut)
        return;
    if (const auto it = per_address_.find(connection.address); it != per_address_.end() && --it->second == 0)
        per_address_.erase(it);
    --open_;
}

void connection_deadlines::set_deadline(tracked_connection& connection, deadline_clock::time_point deadline)
{
    std::lock_guard guard(lock_);
    if (connection.cut)
        return;
    connection.deadline = deadline;
    // A default body_start is how cut_over tells a connection without a body.
    connection.body_start = {};
    connection.body_received = 0;
}

void connection_deadlines::start_body(tracked_connection& connection, deadline_clock::time_point deadline)
{
    std::lock_guard guard(lock_);
    if (connection.cut)
        return;
    connection.deadline = deadline;
    connection.body_start = deadline_clock::now();
    connection.body_received = 0;
}

void connection_deadlines::add_body(tracked_connection& connection, std::uint64_t bytes,
                                    deadline_clock::duration extension)
{
    std::lock_guard guard(lock_);
    if (connection.cut)
        return;
    connection.body_received += bytes;
    // Each received chunk pushes the deadline further out, so a steady body never times out while
    // a stalled one does.
    connection.deadline += extension;
}

// Takes no lock itself; both callers hold lock_ while calling it.
void connection_deadlines::cut(tracked_connection& connection)
{
    ::shutdown(connection.fd, SHUT_RDWR);
    // Once is enough: the loop closes the connection on its next turn.
    connection.cut = true;
    // A maximal deadline keeps the connection out of any deadline ordering afterwards.
    connection.deadline = deadline_clock::time_point::max();
    if (const auto it = per_address_.find(connection.address); it != per_address_.end() && --it->second == 0)
        per_address_.erase(it);
    --open_;
}

std::size_t connection_deadlines::cut_overdue(deadline_clock::time_point now)
{
    std::lock_guard guard(lock_);
    std::size_t count = 0;
    for (tracked_connection* connection : connections_) {
        if (connection->cut || connection->deadline > now)
            continue;
        cut(*connection);
        ++count;
    }
    return count;
}

std::vector<std::string> connection_deadlines::cut_over(std::size_t limit, deadline_clock::time_point now)
{
    std::lock_guard guard(lock_);
    std::vector<std::string> peers;
    // Each round picks the address holding the most open connections; on a tie the first one met
    // in the map wins, because the comparison is strict.
    while (open_ > limit) {
        const std::string* busiest = nullptr;
        std::size_t most = 0;
        for (const auto& [address, held] : per_address_) {
            if (held > most) {
                most = held;
                busiest = &address;
            }
        }
        if (!busiest)
            break;
        // The slowest body first, in bytes per second since it began; without
        // a body, the connection nearest its deadline.
        tracked_connection* victim = nullptr;
        double slowest = std::numeric_limits<double>::infinity();
        for (tracked_connection* connection : connections_) {
            if (connection->cut || connection->address != *busiest)
                continue;
            if (connection->body_start != deadline_clock::time_point{}) {
                // The added millisecond avoids dividing by zero when the body has just begun: 5000
                // bytes after 2 s gives about 2499 bytes per second.
                const double seconds = std::chrono::duration<double>(now - connection->body_start).count() + 1e-3;
                const double rate = static_cast<double>(connection->body_received) / seconds;
                // A connection with a body always displaces a chosen one without a body, so bodies
                // are cut first.
                if (!victim || victim->body_start == deadline_clock::time_point{} || rate < slowest) {
                    victim = connection;
                    slowest = rate;
                }
            } else if (!victim || (victim->body_start == deadline_clock::time_point{} &&
                                   connection->deadline < victim->deadline)) {
                victim = connection;
            }
        }
        if (!victim)
            break;
        cut(*victim);
        peers.push_back(victim->peer);
    }
    return peers;
}

void connection_deadlines::run(std::stop_token stop)
{
    std::unique_lock guard(lock_);
    while (!stop.stop_requested()) {
        // The predicate never holds, so the wait ends only on its timeout or on a stop request.
        wake_.wait_for(guard, stop, std::chrono::milliseconds(250), [] { return false; });
        // The lock is released because cut_overdue takes lock_ itself.
        guard.unlock();
        cut_overdue(deadline_clock::now());
        guard.lock();
    }
}

} // namespace kel::server
