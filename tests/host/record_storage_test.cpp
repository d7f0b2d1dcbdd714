// The application records of a host in a real store file: what is stored,
// what is skipped, what a foreign or damaged record gives, replace versus
// merge, erase, and the company name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_test_support.h"
#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_helpers.h"
#include "support/process.h"

namespace {

using kel::platform::key_access;
using kel::platform::lic_registry;
using kel::platform::reg_key;
using strings = std::vector<std::string>;

class record_storage : public ::testing::Test {
protected:
    kel::test::temp_dir dir;
    // path is built from dir, so dir has to be declared first: members are initialized in
    // declaration order, and moving dir below would build the path from a folder not yet made.
    std::string path = (dir / "store" / "store.db").string();
    // Declared after path because its initializer reads path. The store file does not exist until
    // something writes it, which base_key_missing_versus_empty depends on.
    kel::host::kel_lic_local_host_mgr host{host_test::one_adapter(), path};

    // Reads record `index`; the record, or an empty one when none was read.
    lic_info_coll read(int index, int expected_result = 1)
    {
        lic_info_array records;
        // expected_result defaults to 1 for a record that opens; the erase test passes 0 to read
        // an index whose key is gone.
        EXPECT_EQ(host.get_application_lic_info(index, records), expected_result);
        // One index names at most one record, so a read gives zero or one entry.
        EXPECT_LE(records.get_count(), 1);
        // An empty record comes back when nothing was read, so callers can call member_names or
        // get_count without checking first.
        return records.get_count() == 1 ? lic_info_coll(records.get_coll(0)) : lic_info_coll();
    }

    // Writes raw values below "Software\KelThrdPty\<key>" and its types key.
    template <class Fill>
    void raw_record(const char* key, Fill fill)
    {
        // Opens the store directly, not through the host, so the test can write values and types
        // the host would never write itself.
        auto db = host_test::open_store(path);
        kel::platform::store_transaction tx(*db, true);
        lic_registry reg(*db);
        reg_key record_key;
        reg_key types_key;
        // The key name is the text after the base path. For example, "9" gives
        // Software\KelThrdPty\9, and "6\\extra" gives a sub-key extra below record 6's key.
        ASSERT_EQ(reg.create_key(reg.root(), record_key, (std::string("Software\\KelThrdPty\\") + key).c_str()), 1);
        // The types key sits below the record key and maps each value name to a type name.
        ASSERT_EQ(reg.create_key(record_key, types_key, "types"), 1);
        fill(reg, record_key, types_key);
        // Nothing is visible to the host's later reads until this commit.
        ASSERT_TRUE(tx.commit());
    }
};

TEST_F(record_storage, four_types_round_trip_with_their_types_key)
{
    lic_info_coll record;
    record.add_logical("Flag", 2);
    record.add_integer("Count", 7);
    record.add_string("Name", "caf\xC3\xA9");
    record.add_wstring("Wide", u"Z\u00FCrich \U0001F600");
    ASSERT_EQ(host.set_application_lic_info(5, record), 1);

    {
        auto db = host_test::open_store(path);
        lic_registry reg(*db);
        reg_key record_key;
        reg_key types_key;
        ASSERT_EQ(reg.open_key(reg.root(), record_key, "Software\\KelThrdPty\\5", key_access::read), 1);
        ASSERT_EQ(reg.open_key(record_key, types_key, "types", key_access::read), 1);
        // value_names gives "name=stored type". Logicals and integers share one stored type, and
        // narrow and wide strings share another, so only the types key tells Flag from Count and
        // Name from Wide.
        EXPECT_EQ(host_test::value_names(reg, record_key), (strings{"Flag=4", "Count=4", "Name=1", "Wide=1"}));
        // Every types entry is text whatever the member's kind.
        EXPECT_EQ(host_test::value_names(reg, types_key), (strings{"Flag=1", "Count=1", "Name=1", "Wide=1"}));
        std::string type_name;
        for (auto [name, type] :
             {std::pair{"Flag", "Logical"}, {"Count", "Integer"}, {"Name", "String"}, {"Wide", "WideString"}}) {
            ASSERT_EQ(reg.query_string(types_key, name, type_name), 1);
            EXPECT_EQ(type_name, type);
        }
    }

    const lic_info_coll back = read(5);
    // Members come back in the order they were written, and the read appends the host's MACAddress
    // at the end.
    EXPECT_EQ(host_test::member_names(back), (strings{"Flag", "Count", "Name", "Wide", "MACAddress"}));
    // The record's own name is not stored and comes back empty.
    EXPECT_STREQ(back.get_name(), "");
    EXPECT_EQ(back.find("Flag")->get_logical(), 1); // true, as a flag
    EXPECT_EQ(back.find("Count")->get_integer(), 7);
    EXPECT_STREQ(back.find("Name")->get_string(), "caf\xC3\xA9");
    EXPECT_EQ(std::u16string(back.find("Wide")->get_wstring()), u"Z\u00FCrich \U0001F600");
    EXPECT_STREQ(back.find("MACAddress")->get_string(), "02:00:00:00:00:01");
}

TEST_F(record_storage, members_that_cannot_be_stored_are_skipped)
{
    const std::string long_text(2000, 'x');
    const std::u16string long_wide(2000, u'y');
    lic_info_coll inner;
    inner.add_integer("X", 1);
    lic_info_array list;
    list.add_integer(1);
    lic_info_coll record;
    record.add_integer("MinusOne", -1);
    record.add_logical("LogicalMinusOne", -1);
    record.add_date("Day", lic_date(2024, 3, 5));
    record.add_coll("Inner", inner);
    record.add_array("List", list);
    record.add_string("LongText", long_text.c_str());
    record.add_string("JustFits", long_text.substr(1).c_str());
    record.add_wstring("LongWide", long_wide.c_str());
    record.add_wstring("WideFits", long_wide.substr(1).c_str());
    record.add_integer("Zero", 0);
    record.add_logical("False", 0);
    // The write still reports 1 although most members are skipped. Skipping covers -1 integers and
    // logicals, dates, nested collections, arrays and over-long text. Zero and false are kept.
    ASSERT_EQ(host.set_application_lic_info(1, record), 1);

    const lic_info_coll back = read(1);
    EXPECT_EQ(host_test::member_names(back), (strings{"JustFits", "WideFits", "Zero", "False", "MACAddress"}));
    EXPECT_EQ(std::string(back.find("JustFits")->get_string()).size(), 1999u);
}

TEST_F(record_storage, empty_record_creates_an_unreadable_record_key)
{
    // The record key is made even with nothing to put in it.
    ASSERT_EQ(host.set_application_lic_info(3, lic_info_coll()), 1);
    // The read of index 3 reports 1, yet gives no record.
    EXPECT_EQ(read(3).get_count(), 0); // opened (1), nothing to read
    lic_info_array all;
    EXPECT_EQ(host.get_applications_lic_info(all), 1);
    // The listing reports success but leaves out a record key without values.
    EXPECT_EQ(all.get_count(), 0);
}

// Stores written by someone else: each row names what was put there by
// hand and what reading it gives.
TEST_F(record_storage, foreign_records_are_skipped_or_raise_the_named_record_error)
{
    struct row {
        const char* what;
        void (*fill)(lic_registry&, const reg_key&, const reg_key&);
        int raised; // 0: no record error; then the record is skipped
    };
    // Eight rows are skipped without error. Type names must match exactly: "integer" and "Float"
    // are refused, Date is not read back, and a value stored as the wrong kind for its type name
    // is refused. Only an empty value name raises, with code 3.
    const row rows[] = {
        {"no values", [](lic_registry&, const reg_key&, const reg_key&) {}, 0},
        {"types key with one value more",
         [](lic_registry& reg, const reg_key& r, const reg_key& t) {
             reg.set_dword(r, "A", 1);
             reg.set_string(t, "A", "Integer");
             reg.set_string(t, "B", "Integer");
         },
         0},
        {"unknown type name",
         [](lic_registry& reg, const reg_key& r, const reg_key& t) {
             reg.set_dword(r, "A", 1);
             reg.set_string(t, "A", "Float");
         },
         0},
        {"type name in other case",
         [](lic_registry& reg, const reg_key& r, const reg_key& t) {
             reg.set_dword(r, "A", 1);
             reg.set_string(t, "A", "integer");
         },
         0},
        {"types entry that is a number",
         [](lic_registry& reg, const reg_key& r, const reg_key& t) {
             reg.set_dword(r, "A", 1);
             reg.set_dword(t, "A", 1);
         },
         0},
        {"Date type name",
         [](lic_registry& reg, const reg_key& r, const reg_key& t) {
             reg.set_string(r, "A", "2024/01/01");
             reg.set_string(t, "A", "Date");
         },
         0},
        {"Integer stored as text",
         [](lic_registry& reg, const reg_key& r, const reg_key& t) {
             reg.set_string(r, "A", "12");
             reg.set_string(t, "A", "Integer");
         },
         0},
        {"String stored as a number",
         [](lic_registry& reg, const reg_key& r, const reg_key& t) {
             reg.set_dword(r, "A", 12);
             reg.set_string(t, "A", "String");
         },
         0},
        {"empty value name",
         [](lic_registry& reg, const reg_key& r, const reg_key& t) {
             reg.set_string(r, "", "x");
             reg.set_string(t, "", "String");
         },
         3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row reuses key "9", which the erase at the end of the loop removes, so each row
        // starts from a fresh key.
        raw_record("9", r.fill);
        int raised = 0;
        lic_info_array records;
        // The read either reports 1 with no record or throws. The catch records the thrown code
        // for comparison.
        try {
            EXPECT_EQ(host.get_application_lic_info(9, records), 1);
        } catch (const KL::lic_error& e) {
            raised = e.get_code();
        }
        EXPECT_EQ(raised, r.raised);
        // A thrown error leaves no part of the record in the output.
        EXPECT_EQ(records.get_count(), 0);
        if (r.raised == 0) {
            // A skipped record must neither appear in the listing nor make the listing fail.
            lic_info_array all;
            EXPECT_EQ(host.get_applications_lic_info(all), 1);
            EXPECT_EQ(all.get_count(), 0);
        }
        // Unreadable records still go away whole.
        EXPECT_EQ(host.erase_application_lic_info(9), 1);
    }
}

// A record read carries the host's MAC address: a stored text MACAddress
// gives way to it, and one of another type stays for the reader to refuse
// that record alone; neither fails the read of the store.
TEST_F(record_storage, stored_mac_address_gives_way_to_the_hosts)
{
    lic_info_coll text;
    text.add_string("MACAddress", "00:00:00:00:00:01");
    text.add_integer("ALKI", 9);
    ASSERT_EQ(host.set_application_lic_info(9, text), 1);
    lic_info_coll number;
    number.add_integer("MACAddress", 7);
    number.add_integer("ALKI", 10);
    ASSERT_EQ(host.set_application_lic_info(10, number), 1);

    lic_info_array all;
    ASSERT_EQ(host.get_applications_lic_info(all), 1);
    ASSERT_EQ(all.get_count(), 2);
    // The expected text comes from the host's own MAC, whatever the adapter gives.
    kel_mac_address mac;
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    host.get_mac_address(mac, type);
    std::string expected;
    mac.to_string(expected);
    // Listing goes by key-name order, so "10" comes before "9". ALKI tells the two records apart
    // instead of their position.
    for (int i = 0; i < 2; ++i) {
        const lic_info_coll& record = all.get_coll(i);
        const lic_info* stored = record.find("MACAddress");
        ASSERT_NE(stored, nullptr);
        if (record.find("ALKI")->get_integer() == 9)
            EXPECT_STREQ(stored->get_string(), expected.c_str());
        else
            EXPECT_EQ(stored->get_integer(), 7);
    }
}

TEST_F(record_storage, replace_drops_old_values_and_merge_keeps_them_in_place)
{
    lic_info_coll ab;
    ab.add_string("A", "a");
    ab.add_integer("B", 2);
    lic_info_coll c;
    c.add_string("C", "c");
    lic_info_coll b_again;
    // Lower-case "b" meets stored "B".
    b_again.add_integer("b", 20); // value names ignore ASCII case

    ASSERT_EQ(host.set_application_lic_info(1, ab), 1);
    ASSERT_EQ(host.set_application_lic_info(1, c), 1);
    // A replace drops A and B: only C and the host's MACAddress remain.
    EXPECT_EQ(host_test::member_names(read(1)), (strings{"C", "MACAddress"}));

    ASSERT_EQ(host.set_application_lic_info(2, ab), 1);
    ASSERT_EQ(host.add_application_lic_info(2, c), 1);
    ASSERT_EQ(host.add_application_lic_info(2, b_again), 1);
    const lic_info_coll merged = read(2);
    EXPECT_EQ(host_test::member_names(merged), (strings{"A", "B", "C", "MACAddress"}));
    // The merge overwrites B's value but keeps its spelling and its place before C.
    EXPECT_EQ(merged.find("B")->get_integer(), 20);

    // Merging into a missing record creates it.
    ASSERT_EQ(host.add_application_lic_info(3, c), 1);
    EXPECT_EQ(host_test::member_names(read(3)), (strings{"C", "MACAddress"}));
}

TEST_F(record_storage, replace_that_cannot_write_keeps_the_old_record)
{
    lic_info_coll old_record;
    old_record.add_string("A", "old");
    ASSERT_EQ(host.set_application_lic_info(1, old_record), 1);
    lic_info_coll bad;
    bad.add_string("A", "new");
    // A value name one longer than reg_max_value_name cannot be written.
    bad.add_integer(std::string(kel::platform::reg_max_value_name + 1, 'n').c_str(), 1);
    // Both calls fail as a whole. Even "A","new", which comes before the bad member, is not
    // written, so the old record reads back unchanged.
    EXPECT_EQ(host.set_application_lic_info(1, bad), 0);
    EXPECT_EQ(host.add_application_lic_info(1, bad), 0);
    const lic_info_coll back = read(1);
    EXPECT_EQ(host_test::member_names(back), (strings{"A", "MACAddress"}));
    EXPECT_STREQ(back.find("A")->get_string(), "old");
}

TEST_F(record_storage, erase_succeeds_once_and_only_for_a_whole_record)
{
    lic_info_coll record;
    record.add_integer("A", 1);
    // Erasing an index that never existed reports 0.
    EXPECT_EQ(host.erase_application_lic_info(4), 0);
    ASSERT_EQ(host.set_application_lic_info(4, record), 1);
    EXPECT_EQ(host.erase_application_lic_info(4), 1);
    EXPECT_EQ(host.erase_application_lic_info(4), 0);
    // After the erase, the read itself reports 0, unlike the empty record of index 3 above.
    EXPECT_EQ(read(4, 0).get_count(), 0);

    // A record key with a further sub-key is neither erased nor replaced,
    // and keeps its types key.
    ASSERT_EQ(host.set_application_lic_info(6, record), 1);
    // Puts a sub-key extra, with its own types key, under record 6's key.
    raw_record("6\\extra", [](lic_registry&, const reg_key&, const reg_key&) {});
    // The erase reports 0, and so does the replace. The record still reads back with A, so neither
    // call removed any part of it.
    EXPECT_EQ(host.erase_application_lic_info(6), 0);
    EXPECT_EQ(host.set_application_lic_info(6, record), 0);
    EXPECT_EQ(host_test::member_names(read(6)), (strings{"A", "MACAddress"}));
}

TEST_F(record_storage, base_key_missing_versus_empty)
{
    lic_info_array all;
    // A stale entry shows that a failing listing still empties its output.
    all.add(lic_info_coll());
    EXPECT_EQ(host.get_applications_lic_info(all), 0); // no store file at all
    EXPECT_EQ(all.get_count(), 0);
    EXPECT_EQ(host.get_application_lic_info(1, all), 0);

    {
        // Opening makes the store file but no base key, and the listing still reports 0.
        auto db = host_test::open_store(path); // a store without the base key
    }
    EXPECT_EQ(host.get_applications_lic_info(all), 0);
    {
        auto db = host_test::open_store(path);
        lic_registry reg(*db);
        reg_key base;
        ASSERT_EQ(reg.create_key(reg.root(), base, "Software\\KelThrdPty"), 1);
    }
    // An existing but empty base key is success with no records.
    EXPECT_EQ(host.get_applications_lic_info(all), 1);
    EXPECT_EQ(all.get_count(), 0);
}

TEST_F(record_storage, all_records_in_key_name_order)
{
    for (int index : {10, 2, 1}) {
        lic_info_coll record;
        record.add_integer("ALKI", index);
        ASSERT_EQ(host.set_application_lic_info(index, record), 1);
    }
    lic_info_array all;
    ASSERT_EQ(host.get_applications_lic_info(all), 1);
    ASSERT_EQ(all.get_count(), 3);
    std::vector<int> order;
    for (int i = 0; i < all.get_count(); ++i)
        order.push_back(all.get_coll(i).find("ALKI")->get_integer());
    // The order is text order of key names: "1" < "10" < "2".
    EXPECT_EQ(order, (std::vector<int>{1, 10, 2}));
}

TEST_F(record_storage, company_name_is_the_first_text_end_user_company)
{
    KELUString name("stale");
    // With no store, the call fails and clears the stale text to length 0.
    EXPECT_EQ(host.get_company_name(name), 0);
    EXPECT_EQ(name.length(), 0);

    lic_info_coll none;
    none.add_integer("ALKI", 1);
    lic_info_coll number;
    number.add_integer("EndUserCompany", 5);
    lic_info_coll wide;
    wide.add_wstring("EndUserCompany", u"W\u00FCrth");
    lic_info_coll narrow;
    narrow.add_string("EndUserCompany", "Narrow Ltd");
    ASSERT_EQ(host.set_application_lic_info(1, none), 1);
    ASSERT_EQ(host.set_application_lic_info(2, number), 1);
    // An integer EndUserCompany does not count, and record 1 has none, so the result is still 0.
    EXPECT_EQ(host.get_company_name(name), 0);
    ASSERT_EQ(host.set_application_lic_info(4, narrow), 1);
    ASSERT_EQ(host.set_application_lic_info(3, wide), 1);
    // Index 3 is written after 4 but comes first in key order, so its wide text wins over index
    // 4's narrow one.
    ASSERT_EQ(host.get_company_name(name), 1);
    EXPECT_TRUE(name.equals(KELUString(u"W\u00FCrth")));
    ASSERT_EQ(host.erase_application_lic_info(3), 1);
    // With 3 gone, the narrow text of record 4 is the first that counts.
    ASSERT_EQ(host.get_company_name(name), 1);
    EXPECT_TRUE(name.equals(KELUString("Narrow Ltd")));
}

} // namespace
