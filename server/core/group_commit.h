// One writer for all connections: it takes every registration waiting at the
// moment, commits them in one transaction and then tells each request, so
// that one sync to disk serves the whole group.
#pragma once

#include "core/serial_store.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kel::server {

class group_commit {
public:
    /// Called on the writer thread once the group is durable (or failed):
    /// must be quick and must not throw.
    using completion = std::function<void(serial_results)>;

    /// `store` must outlive the writer.
    explicit group_commit(serial_store& store);
    /// Commits what is still waiting, then ends the writer.
    ~group_commit();
    group_commit(const group_commit&) = delete;
    group_commit& operator=(const group_commit&) = delete;

    /// Queues `entries`; `done` receives their serials, in order.
    void submit(std::vector<registration_entry> entries, completion done);

private:
    struct waiting {
        std::vector<registration_entry> entries;
        completion done;
    };
    void run();

    serial_store& store_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<waiting> queue_;
    bool closing_ = false;
    std::thread writer_;
};

} // namespace kel::server
