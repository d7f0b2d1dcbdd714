// Several processes on one store file: concurrent replaces, a writer killed
// in the middle of its work, and a user who may read but not write the store.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "host/host_test_support.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;

// Whole: every value carries the record's tag and the count matches its width.
::testing::AssertionResult whole_record(const lic_info_array& records)
{
    // Exactly one record must come back; any other count is reported as the failure message.
    if (records.get_count() != 1)
        return ::testing::AssertionFailure() << records.get_count() << " records";
    const lic_info_coll& record = records.get_coll(0);
    const lic_info* tag = record.find("Tag");
    const lic_info* width = record.find("Width");
    if (tag == nullptr || width == nullptr)
        return ::testing::AssertionFailure() << "no Tag or Width";
    // Beyond the V values the record holds three members, Tag and Width among them, so Width 12
    // needs 15 members and Width 3 needs 6.
    if (record.get_count() != width->get_integer() + 3)
        return ::testing::AssertionFailure() << record.get_count() << " members for width " << width->get_integer();
    // A record stitched together from two writes would show a V value whose text differs from Tag.
    for (int i = 0; i < width->get_integer(); ++i) {
        const lic_info* value = record.find(("V" + std::to_string(i)).c_str());
        if (value == nullptr || std::string(value->get_string()) != tag->get_string())
            return ::testing::AssertionFailure() << "V" << i << " does not carry tag " << tag->get_string();
    }
    return ::testing::AssertionSuccess();
}

// The temp dir is declared before path, so it exists when path is built from it; each test gets
// its own store file.
class store_processes : public ::testing::Test {
protected:
    // Holds the directory that path points into.
    kel::test::temp_dir dir;
    std::string path = (dir / "store.db").string();
};

TEST_F(store_processes, concurrent_replaces_leave_one_whole_record)
{
    kel::host::kel_lic_local_host_mgr reader(host_test::one_adapter(), path);
    const std::string helper = KEL_HOST_HELPER;
    std::thread writers[2];
    kel::test::command_result results[2];
    // Counts writers whose command has not returned; the read loop runs until it reaches zero.
    std::atomic<int> running{2};
    // The two writers get different arguments (a with 12, b with 3), so a mix of their records
    // cannot pass whole_record.
    const char* shapes[2][2] = {{"a", "12"}, {"b", "3"}};
    for (int w = 0; w < 2; ++w)
        writers[w] = std::thread([&, w] {
            results[w] = kel::test::run_command({helper, "replace-loop", path, "7", shapes[w][0], shapes[w][1], "150"},
                                                {}, 120s);
            // Decremented only after the command returns, so reads cover each writer's whole run.
            --running;
        });
    // Read alongside the writers: once the record exists it never goes
    // away, and every record seen is whole.
    int seen = 0;
    for (int i = 0; running > 0; ++i) {
        lic_info_array records;
        const int result = reader.get_application_lic_info(7, records);
        // Once any read has found the record, a later miss is a failure.
        if (seen > 0 && result != 1) {
            ADD_FAILURE() << "the record was gone at read " << i;
            break;
        }
        if (result == 1) {
            const auto whole = whole_record(records);
            if (!whole) {
                ADD_FAILURE() << "read " << i << ": " << whole.message();
                break;
            }
            ++seen;
        }
    }
    for (auto& w : writers)
        w.join();
    for (const auto& r : results)
        ASSERT_EQ(r.exit_code, 0) << r.err;
    lic_info_array records;
    ASSERT_EQ(reader.get_application_lic_info(7, records), 1);
    EXPECT_TRUE(whole_record(records));
    // Shows at least one read overlapped the writing instead of all reads finding an empty store.
    EXPECT_GT(seen, 0);
}

TEST_F(store_processes, writer_killed_mid_replace_leaves_old_or_new_record_whole)
{
    const std::string helper = KEL_HOST_HELPER;
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 random(12345);
    for (int round = 0; round < 6; ++round) {
        kel::test::pipe_fds out = kel::test::make_pipe();
        const pid_t pid = kel::test::spawn_process({helper, "replace-forever", path, "3"}, -1, out.write.get(), -1);
        // Dropping the parent's copy of the write end lets the read below end instead of blocking
        // if the writer dies before writing.
        out.write.reset();
        char ready[6] = {};
        // Waits for five bytes from the writer, so the timed kill starts only after it is running.
        ASSERT_EQ(::read(out.read.get(), ready, 5), 5) << "the writer did not start";
        // random() % 60 gives 0 to 59, so the writer is killed 5 to 64 ms after it signals.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
        // A status of 128 plus SIGKILL's number shows the writer died by the kill.
        EXPECT_EQ(kel::test::terminate_and_wait(pid, 0ms, SIGKILL), 128 + SIGKILL);

        kel::host::kel_lic_local_host_mgr reader(host_test::one_adapter(), path);
        lic_info_array records;
        // The same store file carries over between rounds, so each kill may land on a replace of
        // an existing record.
        ASSERT_EQ(reader.get_application_lic_info(3, records), 1) << "round " << round;
        ASSERT_TRUE(whole_record(records)) << "round " << round;
    }
}

TEST_F(store_processes, user_without_write_access_gets_zero_and_one_clear_line)
{
    // 0755 lets other users enter and read the directory but not create files in it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    {
        // The inner scope closes the owner's manager before another user touches the file.
        kel::host::kel_lic_local_host_mgr owner(host_test::one_adapter(), path);
        lic_info_coll record;
        record.add_string("A", "owned by root");
        ASSERT_EQ(owner.set_application_lic_info(5, record), 1);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The store is created 0644: readable by others, writable only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Snapshot of the bytes to prove the refused writes changed nothing.
    const std::string before = kel::test::read_file(path);

    const auto result = kel::test::run_command({KEL_HOST_HELPER, "write-as-user", path, "65534"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Set and erase both return 0, while the read still returns 1 and finds the one record.
    EXPECT_EQ(result.out, "set=0 erase=0 read=1 records=1\n");
    EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("KEL_LIC_STORE"), std::string::npos) << result.err;
    // Exactly one line on stderr, and it names both the path and KEL_LIC_STORE.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(kel::test::read_file(path), before);
}

} // namespace
