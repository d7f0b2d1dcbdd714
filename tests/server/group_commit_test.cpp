// The writer commits what waits at the moment as one group, and a group in
// SQLite is one transaction: the same identity twice in it keeps one serial,
// and nothing is handed out unless the commit succeeded.
#include "core/group_commit.h"
#include "core/registration_store.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace kel::server;

// All entries share ALKI 1001, R25, the MAC address, purpose 1 and the date, so the host alone
// tells one identity from another.
registration_entry entry(const std::string& host)
{
    return {{1001, "R25", host, "00:11:22:33:44:55"}, 1, "2026/03/01"};
}

// Holds the first group until released, and records each group's size.
class gated_store final : public serial_store {
public:
    // Called with each group. It records the group's size, wakes await_groups, then blocks until
    // open(), so that later submissions collect into the next group. Serials are numbered
    // consecutively from 1 across groups.
    serial_results register_all(std::span<const registration_entry> entries) override
    {
        std::unique_lock guard(lock_);
        sizes_.push_back(entries.size());
        // Without this notify, await_groups would sleep until open() is called, and in the test
        // open() comes only after await_groups returns.
        wake_.notify_all();
        wake_.wait(guard, [this] { return open_; });
        serial_results serials;
        for (std::size_t i = 0; i < entries.size(); ++i)
            serials.push_back(static_cast<int>(next_++));
        return serials;
    }
    bool reachable() override { return true; }
    std::string statistics() const override { return {}; }

    // Blocks until at least n groups have reached the store.
    void await_groups(std::size_t n)
    {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return sizes_.size() >= n; });
    }
    void open()
    {
        std::lock_guard guard(lock_);
        // open_ is never reset, so every group after the release passes straight through.
        open_ = true;
        wake_.notify_all();
    }
    std::vector<std::size_t> sizes()
    {
        std::lock_guard guard(lock_);
        return sizes_;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::size_t> sizes_;
    bool open_ = false;
    std::size_t next_ = 1;
};

TEST(group_commit, what_waits_during_a_commit_is_the_next_group_in_order)
{
    gated_store store;
    std::vector<std::promise<serial_results>> done(4);
    {
        group_commit writer(store);
        writer.submit({entry("a")}, [&](serial_results s) { done[0].set_value(std::move(s)); });
        // Waiting until the first group is held guarantees that the next three submissions arrive
        // during the commit, so they must form one group of four entries.
        store.await_groups(1);
        // Three requests, one of two entries, arrive while the first group is held.
        writer.submit({entry("b"), entry("c")}, [&](serial_results s) { done[1].set_value(std::move(s)); });
        writer.submit({entry("d")}, [&](serial_results s) { done[2].set_value(std::move(s)); });
        writer.submit({entry("e")}, [&](serial_results s) { done[3].set_value(std::move(s)); });
        // The promises are read after the writer goes out of scope, which expects every submitted
        // request to have had its callback by then.
        store.open();
    }
    EXPECT_EQ(store.sizes(), (std::vector<std::size_t>{1, 4}));
    EXPECT_EQ(done[0].get_future().get(), (serial_results{1}));
    // Serials follow submission order within the second group: b and c get 2 and 3, d gets 4 and e
    // gets 5.
    EXPECT_EQ(done[1].get_future().get(), (serial_results{2, 3}));
    EXPECT_EQ(done[2].get_future().get(), (serial_results{4}));
    EXPECT_EQ(done[3].get_future().get(), (serial_results{5}));
}

TEST(sqlite_group, one_identity_twice_in_a_group_keeps_one_serial)
{
    kel::test::temp_dir dir;
    registration_store store((dir / "r.db").string());
    // x appears twice in one transaction. Both entries get the same serial, and only two rows
    // result.
    const std::vector<registration_entry> group{entry("x"), entry("y"), entry("x")};
    const serial_results serials = store.register_all(group);
    ASSERT_EQ(serials.size(), 3u);
    ASSERT_TRUE(serials[0] && serials[1]);
    EXPECT_EQ(serials[0], serials[2]);
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_EQ(store.count(), 2);
}

TEST(sqlite_group, a_group_that_cannot_commit_hands_out_no_serial)
{
    kel::test::temp_dir dir;
    const std::string path = (dir / "r.db").string();
    registration_store store(path);
    // Another connection holds the write lock past the busy time-out.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::vector<registration_entry> group{entry("p"), entry("q")};
    const serial_results serials = store.register_all(group);
    // Every entry of the failed group gets nullopt; no partial serials are handed out.
    EXPECT_EQ(serials, (serial_results{std::nullopt, std::nullopt}));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // A count of 0 shows the failed group left no rows. Once the lock is rolled back, the same
    // group commits.
    EXPECT_EQ(store.count(), 0);
    EXPECT_TRUE(store.register_all(group)[0].has_value());
}

} // namespace
