// Record helpers: typed reads, set-or-add writes, the member search and the
// field lists with their "OptionalFields" marker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_helpers.h"
#include "kellicextreg/lic_info_values.h"

namespace {

// Builds a string array in the given order. The field-list helpers read it as names, with
// "OptionalFields" splitting required names from optional ones.
lic_info_array field_list(std::initializer_list<const char*> names)
{
    lic_info_array list;
    for (const char* n : names)
        list.add_string(n);
    return list;
}

// Returns the lic_error code raised by f, or -1 if f returns normally. Other exception types
// propagate.
int raised_code(auto&& f)
{
    try {
        f();
    } catch (const KL::lic_error& e) {
        return e.get_code();
    }
    return -1;
}

// One field of every type.
lic_info_coll sample_record()
{
    // The logical is stored as 2, and the read test expects 2 back, unchanged.
    lic_info_coll r("Rec");
    r.add_logical("L", 2);
    r.add_integer("I", 7);
    r.add_string("S", "text");
    r.add_wstring("W", u"Z\u00FCrich");
    r.add_date("D", lic_date(2024, 3, 5));
    lic_info_coll inner;
    inner.add_integer("X", 1);
    r.add_coll("C", inner);
    lic_info_array arr;
    arr.add_integer(4);
    r.add_array("A", arr);
    return r;
}

TEST(field_reads, succeed_only_for_their_own_type)
{
    const lic_info_coll r = sample_record();
    // Every name is read with every typed getter. Only the getter of the field's own type returns
    // 1 and writes its output, and "missing" fails them all.
    const char* names[] = {"L", "I", "S", "W", "D", "C", "A", "missing"};
    for (const char* name : names) {
        const std::string n = name;
        // Outputs start at sentinels such as -99 or "old", so a failed read is shown to leave them
        // untouched.
        int logical = -99;
        EXPECT_EQ(lic_info_get_logical(r, name, logical), n == "L" ? 1 : 0) << n;
        EXPECT_EQ(logical, n == "L" ? 2 : -99) << n;
        int integer = -99;
        EXPECT_EQ(lic_info_get_integer(r, name, integer), n == "I" ? 1 : 0) << n;
        EXPECT_EQ(integer, n == "I" ? 7 : -99) << n;
        std::string text = "old";
        EXPECT_EQ(lic_info_get_string(r, name, text), n == "S" ? 1 : 0) << n;
        EXPECT_EQ(text, n == "S" ? "text" : "old") << n;
        KELUString wide("old");
        EXPECT_EQ(lic_info_get_wstring(r, name, wide), n == "W" ? 1 : 0) << n;
        EXPECT_STREQ(wide.narrow(), n == "W" ? "Z\xC3\xBCrich" : "old") << n;
        lic_date date(1999, 9, 9);
        EXPECT_EQ(lic_info_get_date(r, name, date), n == "D" ? 1 : 0) << n;
        EXPECT_EQ(date.get_year(), n == "D" ? 2024 : 1999) << n;
        // On success the collection read replaces the members (count 1 for "C"), yet the output
        // keeps its own name "Out" in every case.
        lic_info_coll coll("Out");
        EXPECT_EQ(lic_info_get_coll(r, name, coll), n == "C" ? 1 : 0) << n;
        EXPECT_EQ(coll.get_count(), n == "C" ? 1 : 0) << n;
        EXPECT_STREQ(coll.get_name(), "Out") << "the output keeps its own name";
        lic_info_array array;
        EXPECT_EQ(lic_info_get_array(r, name, array), n == "A" ? 1 : 0) << n;
        EXPECT_EQ(array.get_count(), n == "A" ? 1 : 0) << n;
    }
    int unchanged = 5;
    // A null name returns 0 rather than raising.
    EXPECT_EQ(lic_info_get_integer(r, nullptr, unchanged), 0);
}

TEST(field_reads, collection_read_into_its_own_container)
{
    lic_info_coll outer;
    lic_info_coll inner;
    inner.add_integer("X", 1);
    outer.add_coll("Inner", inner);
    // Source and destination are the same object. After the read, outer holds only the inner field
    // X.
    ASSERT_EQ(lic_info_get_coll(outer, "Inner", outer), 1);
    ASSERT_EQ(outer.get_count(), 1);
    int x = 0;
    EXPECT_EQ(lic_info_get_integer(outer, "X", x), 1);
    EXPECT_EQ(x, 1);
}

TEST(field_writes, set_or_add_follows_the_type_rule)
{
    lic_info_coll r;
    // The first put adds N. The second finds an Integer N and sets it, so the count stays 1.
    EXPECT_EQ(lic_info_put_integer(r, "N", 1), 1);
    EXPECT_EQ(r.find("N")->get_integer(), 1);
    EXPECT_EQ(lic_info_put_integer(r, "N", 2), 1);
    EXPECT_EQ(r.find("N")->get_integer(), 2);
    EXPECT_EQ(r.get_count(), 1);
    r.add_string("S", "keep");
    // A type mismatch returns 0 and neither replaces S nor adds a second field.
    EXPECT_EQ(lic_info_put_integer(r, "S", 3), 0);
    EXPECT_STREQ(r.find("S")->get_string(), "keep");
    EXPECT_EQ(lic_info_put_string(r, "S", "new"), 1);
    EXPECT_STREQ(r.find("S")->get_string(), "new");
    EXPECT_EQ(lic_info_put_logical(r, "S", 1), 0);
    EXPECT_EQ(lic_info_put_wstring(r, "W", u"w"), 1);
    EXPECT_EQ(lic_info_put_wstring(r, "W", u"v"), 1);
    EXPECT_EQ(std::u16string(r.find("W")->get_wstring()), u"v");
    EXPECT_EQ(lic_info_put_date(r, "D", lic_date(2020, 1, 2)), 1);
    EXPECT_EQ(lic_info_put_date(r, "N", lic_date(2020, 1, 2)), 0);
    lic_info_coll c;
    c.add_integer("X", 9);
    EXPECT_EQ(lic_info_put_coll(r, "C", c), 1);
    // An empty collection replaces C's contents, so its member count drops from 1 to 0.
    EXPECT_EQ(lic_info_put_coll(r, "C", lic_info_coll()), 1);
    EXPECT_EQ(r.find("C")->get_coll().get_count(), 0);
    EXPECT_EQ(lic_info_put_array(r, "C", lic_info_array()), 0);
    EXPECT_EQ(lic_info_put_array(r, "A", lic_info_array()), 1);
    // An empty name raises lic_error 3 instead of returning 0.
    EXPECT_EQ(raised_code([&] { lic_info_put_integer(r, "", 1); }), 3);
}

TEST(field_writes, put_adds_under_the_values_name_or_replaces_the_named_field)
{
    lic_info_coll r;
    r.add_integer("X", 1);
    const int_lic_info integer("X", 5);
    EXPECT_EQ(lic_info_put(r, "X", &integer), 1);
    EXPECT_EQ(r.find("X")->get_integer(), 5);
    const str_lic_info text("X", "s");
    // A String value meeting the Integer X still returns 1, but X stays the Integer 5.
    EXPECT_EQ(lic_info_put(r, "X", &text), 1);
    EXPECT_EQ(r.find("X")->get_type(), lic_type_integer);
    EXPECT_EQ(r.find("X")->get_integer(), 5);
    const int_lic_info fresh("Y", 8);
    // A named value is added under its own name; the "ignored" argument is not used.
    EXPECT_EQ(lic_info_put(r, "ignored", &fresh), 1);
    EXPECT_EQ(r.find("Y")->get_integer(), 8);
    const int_lic_info unnamed("", 3);
    // An unnamed value takes the name argument and replaces X with 3.
    EXPECT_EQ(lic_info_put(r, "X", &unnamed), 1);
    EXPECT_EQ(r.find("X")->get_integer(), 3);
    EXPECT_EQ(lic_info_put(r, "X", nullptr), 0);
    EXPECT_EQ(r.get_count(), 2);
}

TEST(field_writes, copy_one_field)
{
    const lic_info_coll src = sample_record();
    lic_info_coll dst;
    EXPECT_EQ(lic_info_copy(src, dst, "missing"), 0);
    // The wide string and the nested collection both copy with equal values.
    EXPECT_EQ(lic_info_copy(src, dst, "W"), 1);
    EXPECT_EQ(dst.find("W")->equal_value(*src.find("W")), 1);
    EXPECT_EQ(lic_info_copy(src, dst, "C"), 1);
    EXPECT_EQ(dst.find("C")->equal_value(*src.find("C")), 1);
}

TEST(array_helpers, has_string_and_append_collections)
{
    // Searching an empty array raises 38. An array of Integers instead returns 0.
    EXPECT_EQ(raised_code([] { lic_info_array_has_string(lic_info_array(), "a"); }), 38);
    lic_info_array ints;
    ints.add_integer(1);
    EXPECT_EQ(lic_info_array_has_string(ints, "1"), 0);
    const lic_info_array names = field_list({"AppName", "ALKI"});
    EXPECT_EQ(lic_info_array_has_string(names, "ALKI"), 1);
    // The comparison is case sensitive.
    EXPECT_EQ(lic_info_array_has_string(names, "alki"), 0);

    lic_info_array colls;
    lic_info_coll c;
    c.add_integer("X", 1);
    colls.add(c);
    lic_info_array target;
    lic_info_append_colls(target, colls);
    // Appending target to itself doubles it from 1 to 2 members.
    lic_info_append_colls(target, target);
    ASSERT_EQ(target.get_count(), 2);
    // Changing the appended copy leaves the collection in colls at one member.
    target.get_coll(0).add_integer("Y", 2);
    EXPECT_EQ(colls.get_coll(0).get_count(), 1) << "copies are deep";
    // A source with a non-collection member raises 23.
    EXPECT_EQ(raised_code([&] { lic_info_append_colls(target, ints); }), 23);
}

TEST(find_lic_info, depth_first_through_collections_and_arrays)
{
    lic_info_coll deep;
    deep.add_string("Target", "found");
    lic_info_array arr;
    arr.add(deep);
    // The search starts at r's members, so r's own name never matches. "First" is found directly,
    // and "Target" inside the collection held by the array.
    lic_info_coll r("Target"); // the container's own name is not compared
    r.add_integer("First", 1);
    r.add_array("List", arr);
    const lic_info* found = find_lic_info(r, "Target");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->get_string(), "found");
    EXPECT_EQ(find_lic_info(r, "First"), r.find("First"));
    EXPECT_EQ(find_lic_info(r, "none"), nullptr);
    // An array searched with the empty name yields its first member.
    EXPECT_EQ(find_lic_info(arr, ""), arr.get(0)) << "array members have the empty name";
    // A scalar value has no members to search, so a matching name still gives null.
    EXPECT_EQ(find_lic_info(int_lic_info("Target", 1), "Target"), nullptr);
    EXPECT_EQ(find_lic_info(r, nullptr), nullptr);
}

struct FieldListCase {
    std::initializer_list<const char*> list;
    const char* record_a; // fields present in A, each an Integer 1 unless "=2"
    const char* record_b;
    int has;  // has_fields(A)
    int same; // same_fields(A, B)
    int copy; // copy_fields(A -> empty)
};

// "A B" makes Integers A=1, B=1; "A=2" makes A=2.
lic_info_coll record_of(const char* fields)
{
    // Splits on single spaces. A "=" token takes its value from atoi of the text after it, and an
    // empty string gives an empty record.
    lic_info_coll r;
    std::string s = fields;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t end = s.find(' ', pos);
        if (end == std::string::npos)
            end = s.size();
        const std::string token = s.substr(pos, end - pos);
        const std::size_t eq = token.find('=');
        const std::string name = token.substr(0, eq);
        r.add_integer(name.c_str(), eq == std::string::npos ? 1 : std::atoi(token.c_str() + eq + 1));
        pos = end + 1;
    }
    return r;
}

TEST(field_lists, required_versus_optional)
{
    // Names before "OptionalFields" are required. has_fields needs each of them present in A.
    // same_fields fails when a required field is missing or when A and B differ on a listed field,
    // optional ones included, as the "A B" against "A B=2" row shows. In every row copy_fields
    // returns the same as has_fields. Order in the records does not matter.
    const FieldListCase cases[] = {
        {{"A", "OptionalFields", "B"}, "A", "A B", 1, 1, 1},
        {{"A", "OptionalFields", "B"}, "B", "B", 0, 0, 0},
        {{"A", "OptionalFields", "B"}, "A", "A=2", 1, 0, 1},
        {{"A", "OptionalFields", "B"}, "A B", "A B=2", 1, 0, 1},
        {{"A", "OptionalFields", "B"}, "A", "B", 1, 0, 1},
        {{"A", "B", "OptionalFields", "C"}, "B C", "B C", 0, 0, 0},
        {{"A", "B", "OptionalFields", "C"}, "A B", "A B", 1, 1, 1},
        {{"A", "B"}, "A B", "B A", 1, 1, 1},
        {{}, "", "", 1, 1, 1},
        {{"OptionalFields"}, "", "A", 1, 1, 1},
    };
    int row = 0;
    for (const auto& c : cases) {
        const lic_info_array list = field_list(c.list);
        const lic_info_coll a = record_of(c.record_a);
        const lic_info_coll b = record_of(c.record_b);
        EXPECT_EQ(has_fields(a, list), c.has) << "row " << row;
        EXPECT_EQ(same_fields(a, b, list), c.same) << "row " << row;
        lic_info_coll target;
        EXPECT_EQ(copy_fields(a, target, list), c.copy) << "row " << row;
        // Every listed field the source has is copied, whatever the result.
        for (const char* name : c.list) {
            if (std::string(name) == "OptionalFields")
                continue;
            EXPECT_EQ(target.find(name) != nullptr, a.find(name) != nullptr) << "row " << row << " " << name;
        }
        // The marker itself is never copied as a field.
        EXPECT_EQ(target.find("OptionalFields"), nullptr);
        ++row;
    }
}

TEST(field_lists, copy_fields_keeps_a_present_field_of_another_type)
{
    lic_info_coll src;
    src.add_integer("A", 4);
    src.add_integer("B", 5);
    lic_info_coll dst;
    dst.add_string("A", "text");
    dst.add_integer("B", 0);
    // A destination field of another type is kept and does not fail the copy. B, of the same type,
    // is overwritten with 5.
    EXPECT_EQ(copy_fields(src, dst, field_list({"A", "B"})), 1);
    EXPECT_STREQ(dst.find("A")->get_string(), "text");
    EXPECT_EQ(dst.find("B")->get_integer(), 5);
}

TEST(field_lists, list_of_non_strings_raises_23)
{
    lic_info_array bad;
    bad.add_integer(1);
    // A list holding a non-string raises 23, as appending a non-collection does.
    EXPECT_EQ(raised_code([&] { has_fields(lic_info_coll(), bad); }), 23);
}

std::string dump(const lic_info_coll& r, const lic_info_array& list, const char* prefix)
{
    char* data = nullptr;
    std::size_t size = 0;
    // open_memstream backs the FILE with a growing buffer. data and size are valid after fclose,
    // and the caller frees data.
    std::FILE* f = open_memstream(&data, &size);
    dump_fields(r, list, prefix, f);
    std::fclose(f);
    std::string out(data, size);
    std::free(data);
    return out;
}

TEST(dump_fields, writes_one_line_per_present_field)
{
    lic_info_coll r;
    r.add_string("AppName", "Demo");
    r.add_integer("ALKI", 7);
    // Each present field becomes prefix, name, " : ", value and a newline, in list order.
    EXPECT_EQ(dump(r, field_list({"AppName", "ALKI"}), "- "), "- AppName : Demo\n- ALKI : 7\n");

    lic_info_coll all = sample_record();
    all.add_logical("F", 0);
    all.add_wstring("Empty", u"");
    // The lone low surrogate is written as the UTF-8 for U+FFFD.
    all.add_wstring("Odd", u"a\xDC00");
    const lic_info_array list =
        field_list({"S", "missing", "I", "OptionalFields", "L", "F", "W", "Empty", "D", "C", "A", "Odd"});
    // Missing fields and the marker write nothing, and a null prefix adds nothing. Logicals print
    // as TRUE/FALSE and dates as zero-padded year/month/day. Collections and arrays print an empty
    // value.
    EXPECT_EQ(dump(all, list, nullptr), "S : text\n"
                                        "I : 7\n"
                                        "L : TRUE\n"
                                        "F : FALSE\n"
                                        "W : Z\xC3\xBCrich\n"
                                        "Empty : \n"
                                        "D : 2024/03/05\n"
                                        "C : \n"
                                        "A : \n"
                                        "Odd : a\xEF\xBF\xBD\n");
    // An empty list writes nothing, not even the prefix.
    EXPECT_EQ(dump(all, field_list({}), "x"), "");
}

} // namespace
