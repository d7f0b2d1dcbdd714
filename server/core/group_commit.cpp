/*
 * A single writer thread groups registrations. submit appends to queue_ under lock_ and wakes the
 * writer. run takes the whole queue, flattens all its entries into one register_all call, and
 * gives each completion the slice of serials for its own entries. The destructor sets closing_ and
 * joins once the queue is empty.
 */
#include "core/group_commit.h"

#include <utility>

namespace kel::server {

// writer_ is the last member declared, so the thread starts only after store_, lock_ and queue_
// are initialised.
group_commit::group_commit(serial_store& store) : store_(store), writer_([this] { run(); }) {}

group_commit::~group_commit()
{
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void group_commit::submit(std::vector<registration_entry> entries, completion done)
{
    {
        std::lock_guard guard(lock_);
        queue_.push_back({std::move(entries), std::move(done)});
    }
    wake_.notify_one();
}

void group_commit::run()
{
    std::vector<waiting> group;
    std::vector<registration_entry> entries;
    for (;;) {
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return closing_ || !queue_.empty(); });
            // The writer returns only when closing and nothing waits, so anything submitted before
            // the destructor ran is still committed.
            if (queue_.empty())
                return;
            // Whatever arrived while the last group was syncing forms the
            // next one: the busier the server, the larger the groups.
            group.swap(queue_);
        }
        entries.clear();
        for (waiting& w : group)
            for (registration_entry& e : w.entries)
                entries.push_back(std::move(e));
        const serial_results serials = store_.register_all(entries);
        // Slices follow submission order: requests of 2 and 3 entries get serials [0,2) and [2,5).
        std::size_t next = 0;
        for (waiting& w : group) {
            const std::size_t count = w.entries.size();
            w.done(serial_results(serials.begin() + static_cast<std::ptrdiff_t>(next),
                                  serials.begin() + static_cast<std::ptrdiff_t>(next + count)));
            next += count;
        }
        // After clearing, the next swap hands this emptied storage back to queue_.
        group.clear();
    }
}

} // namespace kel::server
