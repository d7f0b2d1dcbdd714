/*
 * Worker threads are started lazily, up to the pool's bound. They take tasks first in, first out
 * from one deque under one mutex, and the destructor lets them empty that deque before joining
 * them. serial_queue keeps its own deque and has at most one drain task posted to the pool at a
 * time, so its tasks run in order and never overlap. task_count is a counter with a condition
 * variable: add before posting, done at the end of each task, wait for zero.
 */
#include "manager/task_pool.h"

#include <system_error>

namespace kel::manager {

// A bound of zero or less becomes one thread.
task_pool::task_pool(int max_threads) : max_threads_(max_threads < 1 ? 1 : max_threads) {}

task_pool::~task_pool()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void task_pool::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        tasks_.push_back(std::move(task));
        // A thread is started only when every one has work: a pool serving
        // one slow node at a time stays one thread.
        if (idle_ < static_cast<int>(tasks_.size()) && static_cast<int>(threads_.size()) < max_threads_) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads only make the pool slower.
            }
        }
        if (!threads_.empty()) {
            wake_.notify_one();
            return;
        }
        // No thread exists, so every earlier post ran its own task inline and popped it. The back
        // of the deque is therefore the task just pushed.
        task = std::move(tasks_.back());
        tasks_.pop_back();
    }
    task();
}

void task_pool::work()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(hold, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        // The wait ends with an empty deque only when stopping, so every task posted before
        // destruction still runs.
        if (tasks_.empty())
            return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        hold.unlock();
        task();
        hold.lock();
    }
}

void serial_queue::post(std::function<void()> task)
{
    bool start = false;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->tasks.push_back(std::move(task));
        // The draining flag means a drain task is already posted. A later post only queues its
        // task, and that drain picks it up.
        start = !state_->draining;
        state_->draining = true;
    }
    if (start)
        state_->pool.post([s = state_] { drain(s); });
}

// The drain holds the shared state, so the state stays alive if the serial_queue is destroyed
// while tasks remain. The flag is cleared under the lock, so a task posted after that starts a new
// drain.
void serial_queue::drain(const std::shared_ptr<state>& s)
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> hold(s->lock);
            if (s->tasks.empty()) {
                s->draining = false;
                return;
            }
            task = std::move(s->tasks.front());
            s->tasks.pop_front();
        }
        task();
    }
}

void task_count::add(int n)
{
    std::lock_guard<std::mutex> hold(lock_);
    left_ += n;
}

void task_count::done()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (--left_ == 0)
        zero_.notify_all();
}

void task_count::wait()
{
    std::unique_lock<std::mutex> hold(lock_);
    // Comparing with at most zero lets wait return at once when nothing was added.
    zero_.wait(hold, [this] { return left_ <= 0; });
}

} // namespace kel::manager
