/*
 * Runs tasks on one process-wide pool that starts threads on demand. The run method queues a task
 * and either wakes a waiting thread or starts a new one. Each thread takes tasks from the queue,
 * releasing the lock while a task runs. The destructor sets the stop flag, wakes every thread and
 * joins them, and threads finish queued tasks before returning.
 */
#include "transport/exchange_workers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kel::transport {

namespace {

class worker_pool {
public:
    static worker_pool& get()
    {
        static worker_pool pool;
        return pool;
    }

    void run(std::function<void()> task)
    {
        std::unique_lock guard(lock_);
        queue_.push_back(std::move(task));
        // For example, with 2 threads idle and 2 tasks queued, one thread is woken. With 1 idle
        // and 2 queued, a new thread is started.
        if (idle_ >= queue_.size()) {
            wake_.notify_one();
            return;
        }
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (...) {
            // If a thread cannot start, the task just queued is removed and the exception reaches
            // the caller.
            queue_.pop_back();
            throw;
        }
    }

    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

private:
    worker_pool() = default;
    ~worker_pool()
    {
        {
            const std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    void serve()
    {
        std::unique_lock guard(lock_);
        for (;;) {
            while (queue_.empty() && !stopping_) {
                ++idle_;
                wake_.wait(guard);
                --idle_;
            }
            if (queue_.empty())
                return; // stopping
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            task();
            // The task is destroyed before relocking, so its captures are released outside the
            // lock.
            task = nullptr;
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

void run_on_exchange_worker(std::function<void()> task)
{
    worker_pool::get().run(std::move(task));
}

} // namespace kel::transport
