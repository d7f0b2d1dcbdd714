// Threads that run posted tasks, started as tasks come (up to a bound) and
// kept for later calls; and a queue that runs its tasks one after another
// on such a pool, in the order posted.
//
// Thread safety: post() may be called from any thread. Destroying a pool
// waits for the tasks posted to it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kel::manager {

class task_pool {
public:
    explicit task_pool(int max_threads);
    ~task_pool();
    task_pool(const task_pool&) = delete;
    task_pool& operator=(const task_pool&) = delete;

    /// Runs `task` on a pool thread; on the caller's thread when no thread
    /// can be had. A task must not throw.
    void post(std::function<void()> task);
    int max_threads() const noexcept { return max_threads_; }

private:
    void work();

    const int max_threads_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    int idle_ = 0;
    bool stopping_ = false;
};

/// Tasks run one at a time, in the order posted, on a pool that outlives
/// the queue's last task.
class serial_queue {
public:
    explicit serial_queue(task_pool& pool) : state_(std::make_shared<state>(pool)) {}
    void post(std::function<void()> task);

private:
    struct state {
        explicit state(task_pool& p) : pool(p) {}
        task_pool& pool;
        std::mutex lock;
        std::deque<std::function<void()>> tasks;
        bool draining = false;
    };
    static void drain(const std::shared_ptr<state>& s);

    std::shared_ptr<state> state_;
};

/// Counts tasks still to finish; wait() returns once every one has.
class task_count {
public:
    void add(int n = 1);
    void done();
    void wait();

private:
    std::mutex lock_;
    std::condition_variable zero_;
    int left_ = 0;
};

} // namespace kel::manager
