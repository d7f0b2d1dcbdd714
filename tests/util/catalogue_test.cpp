// The process-wide message catalogue. Tests run in definition order within
// this binary; the first one sees the table before any catalogue exists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kellicextreg/lic_message_catalogue.h"

namespace {

// Ignores whether the id was found; a miss is told apart from a text only by the separate checks
// on get_message's return.
std::u16string text_of(int id)
{
    KELUString out;
    lic_message_catalogue::get_message(id, out);
    return out.wide();
}

// In a fresh process of its own: any test before it may have loaded the
// catalogue.
TEST(message_catalogue, empty_before_any_catalogue_is_constructed)
{
    // With the threadsafe style the child re-executes the binary and runs only this test, instead
    // of forking a process where earlier tests ran.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // get_message must return 0 for a miss and leave out exactly as it was.
    EXPECT_EXIT(
        {
            KELUString out("unchanged");
            const bool empty =
                lic_message_catalogue::get_message(116, out) == 0 && std::string_view(out.narrow()) == "unchanged";
            std::exit(empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(message_catalogue, construction_loads_the_built_in_texts)
{
    // Building a catalogue fills the shared table, which the static get_message then reads.
    const lic_message_catalogue catalogue;
    struct Case {
        int id;
        const char16_t* text;
    } cases[] = {
        {100, u"Temporary"},
        {102, u"Production"},
        {116, u"Registration succeeded."},
        {125, u"The provided Version does not match the provided Application ID."},
        {151, u"Registration stopped per user request"},
        {201, u"The registration server failed to generate the license (GILT)."},
        {221, u"Licensing server connection KO."},
        {180, u"An application is already registered with this Application ID on this machine."},
        {181, u"The provided Version is invalid."},
        {500, u"OK"},
        {1011, u"Application"},
        {1022, u"Application"},
        {1106, u"Version:"},
        {1202, u"Original Purpose"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(c.id), c.text) << c.id;
    // The ids are not contiguous; the gaps 115 and 1015 are used as unknown ids in the next test.
    const int all_ids[] = {100,  101,  102,  116,  117,  118,  119,  120,  121,  122,  123,  124,  125,  150,
                           151,  200,  201,  202,  203,  204,  205,  220,  221,  180,  181,  500,  501,  1000,
                           1001, 1002, 1003, 1004, 1005, 1010, 1011, 1012, 1013, 1014, 1016, 1017, 1020, 1021,
                           1022, 1023, 1100, 1101, 1102, 1103, 1104, 1105, 1106, 1200, 1201, 1202};
    // The count guards the list against an entry being dropped or added by mistake.
    EXPECT_EQ(std::size(all_ids), 54u);
    for (int id : all_ids)
        EXPECT_FALSE(text_of(id).empty()) << id;
}

TEST(message_catalogue, unknown_identifier_leaves_output_unchanged)
{
    const lic_message_catalogue catalogue;
    // Covers 0, a negative id and gaps between known ids.
    for (int id : {999, 0, -1, 115, 1015}) {
        KELUString out("kept");
        EXPECT_EQ(lic_message_catalogue::get_message(id, out), 0) << id;
        EXPECT_STREQ(out.narrow(), "kept");
    }
}

TEST(message_catalogue, replacement_keeps_one_entry_and_construction_restores_built_ins)
{
    // The same id is set twice; the last text wins and only one entry is kept.
    lic_message_catalogue::set_message(116, L"first");
    lic_message_catalogue::set_message(116, KELUString("second"));
    EXPECT_EQ(text_of(116), u"second");
    lic_message_catalogue::set_message(7777, L"caf\u00E9 \U0001F600");
    // A character outside the Basic Multilingual Plane comes back as a UTF-16 surrogate pair.
    EXPECT_EQ(text_of(7777), u"caf\u00E9 \xD83D\xDE00");
    // A null pointer is stored as an empty text, not refused.
    lic_message_catalogue::set_message(7778, static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(text_of(7778), u"");
    {
        // A new catalogue reloads the built-in text for 116 over "second". Ids with no built-in
        // text, like 7777, keep what was set.
        const lic_message_catalogue refresh;
    }
    EXPECT_EQ(text_of(116), u"Registration succeeded.");
    EXPECT_EQ(text_of(7777), u"caf\u00E9 \xD83D\xDE00") << "texts under other identifiers stay";
}

TEST(message_catalogue, concurrent_managers_writers_and_readers)
{
    constexpr int rounds = 200;
    // Loaded first: each test runs in a process of its own, where the table
    // starts empty and the reader could otherwise come before any writer.
    const lic_message_catalogue loaded;
    std::vector<std::thread> threads;
    // Two threads keep reloading the table (rounds / 10 = 20 times each), while one writer swaps
    // the text of 117 and one reader checks it.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < rounds / 10; ++i)
                const lic_message_catalogue catalogue;
        });
    threads.emplace_back([] {
        for (int i = 0; i < rounds; ++i)
            lic_message_catalogue::set_message(117, i % 2 ? u"odd" : u"Registration failed.");
    });
    bool all_valid = true;
    // The reader accepts only the two texts the writer stores, so a reload must also leave one of
    // them. all_valid is read only after the join.
    threads.emplace_back([&all_valid] {
        for (int i = 0; i < rounds; ++i) {
            const std::u16string s = text_of(117);
            if (s != u"odd" && s != u"Registration failed.")
                all_valid = false;
        }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(all_valid);
}

} // namespace
