// Collections past the size where lookup goes through an index must answer
// exactly as a scan in insertion order would.
#include <gtest/gtest.h>

#include <string>

#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"
#include "record_test_support.h"

namespace {

using records_test::raises;

constexpr int large = 200;

std::string name_of(int i)
{
    return "M" + std::to_string(i);
}

lic_info_coll numbered(int count, bool reversed = false)
{
    lic_info_coll coll;
    for (int k = 0; k < count; ++k) {
        const int i = reversed ? count - 1 - k : k;
        coll.add_integer(name_of(i).c_str(), i);
    }
    return coll;
}

TEST(large_collection, lookup_duplicates_and_equality_match_a_scan)
{
    lic_info_coll coll = numbered(large);
    for (int i = 0; i < large; ++i) {
        ASSERT_EQ(coll.find_index(name_of(i).c_str()), i);
        ASSERT_EQ(coll.find(name_of(i).c_str())->get_integer(), i);
    }
    EXPECT_EQ(coll.find("M200"), nullptr);
    EXPECT_EQ(coll.find(""), nullptr);
    EXPECT_EQ(coll.find(nullptr), nullptr);
    EXPECT_TRUE(
        raises([&] { coll.add_integer("M57", 1); }, 6, "Duplicate license info name not permitted in collections"));
    EXPECT_EQ(coll.get_count(), large);

    EXPECT_EQ(coll.equal_value(numbered(large, true)), 1);
    lic_info_coll other = numbered(large, true);
    other.set_integer("M3", -1);
    EXPECT_EQ(coll.equal_value(other), 0);
    EXPECT_EQ(other.find_index("M3"), large - 1 - 3); // a set keeps the position
    EXPECT_EQ(other.find("M3")->get_integer(), -1);
}

// Members renamed in place through the pointers handed out are found by their
// new names, and a duplicate made that way is refused on copy as before.
TEST(large_collection, renames_in_place_are_seen)
{
    lic_info_coll coll = numbered(large);
    coll.get(10)->set_name("Renamed");
    EXPECT_EQ(coll.find_index("Renamed"), 10);
    EXPECT_EQ(coll.find("M10"), nullptr);
    coll.add_integer("M10", 99); // the old name is free again
    EXPECT_EQ(coll.find_index("M10"), large);
    EXPECT_EQ(coll.find_index("Renamed"), 10);

    // A rename that duplicates a later name: the first in order is found,
    // before and after the collection grows again.
    coll.get(3)->set_name("M150");
    EXPECT_EQ(coll.find_index("M150"), 3);
    coll.add_integer("Extra", 1);
    EXPECT_EQ(coll.find_index("M150"), 3);
    EXPECT_EQ(coll.find("M3"), nullptr);
    EXPECT_TRUE(
        raises([&] { lic_info_coll copy(coll); }, 6, "Duplicate license info name not permitted in collections"));

    // Renaming a member of a member changes only the inner collection.
    lic_info_coll outer = numbered(large);
    outer.add_coll("Inner", numbered(large));
    outer.find("Inner")->get_coll().get(0)->set_name("First");
    EXPECT_EQ(outer.find("Inner")->get_coll().find_index("First"), 0);
    EXPECT_EQ(outer.find_index("M0"), 0);
    outer.find("Inner")->set_name("Moved");
    EXPECT_EQ(outer.find("Inner"), nullptr);
    EXPECT_EQ(outer.find_index("Moved"), large);
}

TEST(large_collection, copies_assignment_and_text_round_trip)
{
    const lic_info_coll source = numbered(large);
    lic_info_coll target = numbered(3);
    target = source;
    EXPECT_EQ(target.equal_value(source), 1);
    EXPECT_EQ(target.find_index("M199"), 199);
    target.clear();
    EXPECT_EQ(target.find("M1"), nullptr);
    target.add_integer("M1", 1);
    EXPECT_EQ(target.find_index("M1"), 0);

    lic_info_stream stream;
    stream.set_write_version(1, 1);
    source.serialize(stream);
    lic_info_stream reader{std::string_view(stream.get_text())};
    lic_info_coll read;
    read.deserialize(reader);
    EXPECT_EQ(read.equal_value(source), 1);
    EXPECT_EQ(read.find_index("M123"), 123);
}

} // namespace
