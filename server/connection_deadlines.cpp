#include "connection_deadlines.h"

#include <sys/socket.h>

namespace kel::server {

void connection_deadlines::watch(tracked_connection& connection, deadline_clock::time_point deadline)
{
    std::lock_guard guard(lock_);
    connection.deadline = deadline;
    connections_.insert(&connection);
}

void connection_deadlines::forget(tracked_connection& connection)
{
    std::lock_guard guard(lock_);
    connections_.erase(&connection);
}

void connection_deadlines::set_deadline(tracked_connection& connection, deadline_clock::time_point deadline)
{
    std::lock_guard guard(lock_);
    connection.deadline = deadline;
}

std::size_t connection_deadlines::cut_overdue(deadline_clock::time_point now)
{
    std::lock_guard guard(lock_);
    std::size_t cut = 0;
    for (tracked_connection* connection : connections_) {
        if (connection->deadline > now)
            continue;
        ::shutdown(connection->fd, SHUT_RDWR);
        // Once is enough: the loop closes the connection on its next turn.
        connection->deadline = deadline_clock::time_point::max();
        ++cut;
    }
    return cut;
}

void connection_deadlines::run(std::stop_token stop)
{
    std::unique_lock guard(lock_);
    while (!stop.stop_requested()) {
        wake_.wait_for(guard, stop, std::chrono::milliseconds(250), [] { return false; });
        guard.unlock();
        cut_overdue(deadline_clock::now());
        guard.lock();
    }
}

} // namespace kel::server
