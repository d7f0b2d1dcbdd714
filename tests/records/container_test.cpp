/*
 * Exercises the license info value classes and the helpers behind their member lists: the type
 * table and factory, typed getters that raise 23 when called on the wrong kind, value equality,
 * the rules a collection (named, unique members, equality without order) and an array (unnamed
 * members of one type, ordered equality) enforce on adding and setting, and how copy construction,
 * copy() and assignment treat names and nested members. Each raises(...) call pairs a failing call
 * with the error number and message it is expected to produce; the rule tests then check that the
 * container is left as it was before the failed call.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_values.h"
#include "record_test_support.h"
#include "records/container_support.h"

namespace {

using records_test::raises;

// The single message every typed getter gives with error 23.
const char* const wrong_type = "Invalid function call for this derived license info class";

// Builds a collection of integers A, B and C; reversed adds the same members in the opposite
// order, for equality tests that must ignore order.
lic_info_coll abc(int a, int b, int c, bool reversed = false)
{
    lic_info_coll coll;
    if (reversed) {
        coll.add_integer("C", c);
        coll.add_integer("B", b);
        coll.add_integer("A", a);
    } else {
        coll.add_integer("A", a);
        coll.add_integer("B", b);
        coll.add_integer("C", c);
    }
    return coll;
}

TEST(lic_info, type_table_and_create)
{
    // Type names match with case, so "logical" is unknown and gives -9999; types 0 to 6 are known
    // and 7 has no name.
    EXPECT_EQ(lic_info::get_type_from_name("Logical"), 0);
    EXPECT_EQ(lic_info::get_type_from_name("WideString"), 5);
    EXPECT_EQ(lic_info::get_type_from_name("logical"), -9999);
    EXPECT_STREQ(lic_info::get_type_name(6), "Date");
    EXPECT_EQ(lic_info::get_type_name(7), nullptr);
    EXPECT_EQ(lic_info::get_type_name(-9999), nullptr);
    // Every known type can be created and starts with an empty name; create(7) raises 39.
    for (int type = 0; type <= 6; ++type) {
        const std::unique_ptr<lic_info> object(lic_info::create(type));
        EXPECT_EQ(object->get_type(), type);
        EXPECT_STREQ(object->get_name(), "");
    }
    EXPECT_TRUE(raises([] { delete lic_info::create(7); }, 39, "Unrecognized license info type for deserialization"));
}

TEST(lic_info, typed_getters_of_another_type_raise_23)
{
    const log_lic_info flag("F", 1);
    const lic_info_coll coll;
    const lic_info_array array;
    EXPECT_TRUE(raises([&] { (void)flag.get_integer(); }, 23, wrong_type));
    EXPECT_TRUE(raises([&] { (void)flag.get_string(); }, 23, wrong_type));
    EXPECT_TRUE(raises([&] { (void)flag.get_wstring(); }, 23, wrong_type));
    EXPECT_TRUE(raises([&] { (void)flag.get_date(); }, 23, wrong_type));
    EXPECT_TRUE(raises([&] { (void)flag.get_coll(); }, 23, wrong_type));
    EXPECT_TRUE(raises([&] { (void)coll.get_array(); }, 23, wrong_type));
    EXPECT_TRUE(raises([&] { (void)array.get_coll(); }, 23, wrong_type));
    EXPECT_TRUE(raises([&] { (void)coll.get_logical(); }, 23, wrong_type));
    // The getter of an object's own kind returns the object itself, not a copy.
    EXPECT_EQ(&coll.get_coll(), &coll);
    EXPECT_EQ(&array.get_array(), &array);
}

TEST(lic_info, scalar_values_and_equality)
{
    // A logical stored as 2 keeps 2 and differs from 1, so logicals are compared as stored, not
    // reduced to true or false.
    EXPECT_EQ(log_lic_info("L", 2).equal_value(log_lic_info("L", 1)), 0);
    EXPECT_EQ(log_lic_info("L", 2).get_logical(), 2);
    EXPECT_EQ(int_lic_info("I", 5).is_equal(int_lic_info("J", 5)), 0);
    EXPECT_EQ(int_lic_info("I", 5).is_equal(int_lic_info("I", 5)), 1);
    EXPECT_EQ(str_lic_info("S", "abc").equal_value(str_lic_info("S", "ABC")), 0);
    EXPECT_EQ(str_lic_info("S", "1").equal_value(int_lic_info("S", 1)), 0);
    // A null wide text is kept as an empty string, so get_wstring still returns a pointer.
    const wstr_lic_info absent("W", nullptr);
    ASSERT_NE(absent.get_wstring(), nullptr);
    EXPECT_EQ(absent.get_wstring()[0], u'\0');
    EXPECT_EQ(wstr_lic_info("W", u"\u00E9").equal_value(wstr_lic_info("W", u"e")), 0);
    EXPECT_EQ(wstr_lic_info("W", u"\u00E9").equal_value(wstr_lic_info("X", u"\u00E9")), 1);
}

TEST(lic_info_coll, member_rules_in_order_leave_the_collection_unchanged)
{
    lic_info_coll coll;
    coll.add_string("A", "text");
    EXPECT_TRUE(
        raises([&] { coll.add_integer("A", 1); }, 6, "Duplicate license info name not permitted in collections"));
    EXPECT_TRUE(raises([&] { coll.add_integer("", 1); }, 3,
                       "License info objects must be uniquely named before adding to a collection"));
    EXPECT_TRUE(raises([&] { coll.add(static_cast<const lic_info*>(nullptr)); }, 18,
                       "License info object pointer may not be NULL (LICA)"));
    EXPECT_TRUE(raises([&] { coll.add_coll("A", lic_info_coll()); }, 6,
                       "Duplicate license info name not permitted in collections"));
    ASSERT_EQ(coll.get_count(), 1);
    EXPECT_STREQ(coll.get(0)->get_string(), "text");
    EXPECT_EQ(coll.get(1), nullptr);
    EXPECT_EQ(coll.get(-1), nullptr);
    // find matches names with case, so "a" does not find "A"; get outside 0 to count-1 returns
    // null rather than raising.
    EXPECT_EQ(coll.find("a"), nullptr);
    EXPECT_EQ(coll.find_index("A"), 0);
    EXPECT_EQ(coll.find_index("B"), -1);
}

TEST(lic_info_array, member_rules_in_order_leave_the_array_unchanged)
{
    lic_info_array array;
    // An array refuses a named member with 1 and a type other than its first element's with 2; an
    // unnamed integer is then accepted. The first element fixes the type, as the string array
    // shows with 2.
    EXPECT_TRUE(
        raises([&] { array.add(int_lic_info("named", 1)); }, 1, "License info object in an array may not have a name"));
    array.add_integer(1);
    EXPECT_TRUE(raises([&] { array.add_string("x"); }, 2,
                       "License info object names and types must be the same for all members of the array"));
    EXPECT_TRUE(raises([&] { array.add(static_cast<const lic_info*>(nullptr)); }, 17,
                       "License info object pointer may not be NULL (LACA)"));
    array.add(int_lic_info("", 2));
    EXPECT_EQ(array.get_count(), 2);
    lic_info_array strings;
    strings.add_string("first of any type");
    EXPECT_EQ(strings.get_element_type(), 2);
}

TEST(lic_info_array, typed_getters_check_emptiness_bounds_and_type)
{
    lic_info_array array;
    // On an empty array get_string raises 37, while get_element_type and find_value raise 38 with
    // the same (LAGE) message.
    EXPECT_TRUE(raises([&] { (void)array.get_string(0); }, 37, "No elements in the license info array (LACG)"));
    EXPECT_TRUE(raises([&] { (void)array.get_element_type(); }, 38, "No elements in the license info array (LAGE)"));
    EXPECT_TRUE(raises([&] { (void)array.find_value(int_lic_info("", 1)); }, 38,
                       "No elements in the license info array (LAGE)"));
    array.add_integer(10);
    array.add_integer(20);
    // Bounds are checked on both sides with 22; an index in range but of the wrong type raises 23.
    EXPECT_TRUE(raises([&] { (void)array.get_integer(5); }, 22, "Array index out of bounds"));
    EXPECT_TRUE(raises([&] { (void)array.get_integer(-1); }, 22, "Array index out of bounds"));
    EXPECT_TRUE(raises([&] { (void)array.get_string(0); }, 23, wrong_type));
    EXPECT_EQ(array.get_integer(1), 20);
    EXPECT_EQ(array.find_value(int_lic_info("", 20)), 1);
    // find_value ignores the probe's name and needs the same type, so the string "10" does not
    // match the integer 10.
    EXPECT_EQ(array.find_value(int_lic_info("any name", 10)), 0);
    EXPECT_EQ(array.find_value(int_lic_info("", 30)), -1);
    EXPECT_EQ(array.find_value(str_lic_info("", "10")), -1);

    lic_info_array colls;
    colls.add(abc(1, 2, 3));
    // get_coll returns a modifiable reference into the array, so the added D lands in the stored
    // element.
    colls.get_coll(0).add_integer("D", 4);
    EXPECT_EQ(colls.get_coll(0).get_count(), 4);
}

TEST(lic_info_coll, typed_sets_replace_in_place_or_refuse)
{
    lic_info_coll coll = abc(1, 2, 3);
    coll.add_string("S", "s");
    // set_integer returns 0 and changes nothing when the member is missing or holds another type;
    // on a match it replaces the value in place, keeping the member's index and name.
    EXPECT_EQ(coll.set_integer("S", 5), 0);
    EXPECT_EQ(coll.set_integer("Z", 5), 0);
    EXPECT_STREQ(coll.find("S")->get_string(), "s");
    EXPECT_EQ(coll.set_integer("B", 20), 1);
    EXPECT_EQ(coll.find_index("B"), 1);
    EXPECT_EQ(coll.get(1)->get_integer(), 20);
    EXPECT_STREQ(coll.get(1)->get_name(), "B");

    // set keeps the member's name, not the one of the object passed in, and refuses a type change
    // or a missing member with 0.
    EXPECT_EQ(coll.set("S", str_lic_info("other name", "t")), 1);
    EXPECT_STREQ(coll.find("S")->get_string(), "t");
    EXPECT_STREQ(coll.find("S")->get_name(), "S");
    EXPECT_EQ(coll.set("S", int_lic_info("", 1)), 0);
    EXPECT_EQ(coll.set("missing", int_lic_info("", 1)), 0);

    lic_info_coll inner("ignored");
    inner.add_logical("x", 1);
    coll.add_coll("M", lic_info_coll());
    // The inner collection's own name, "ignored", is not taken over; the member stays "M" and only
    // its content is replaced.
    EXPECT_EQ(coll.set_coll("M", inner), 1);
    const lic_info* m = coll.find("M");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->get_name(), "M");
    EXPECT_EQ(m->get_coll().equal_value(inner), 1);
    EXPECT_EQ(coll.set("M", abc(7, 8, 9)), 1);
    EXPECT_EQ(coll.find("M")->get_coll().find("C")->get_integer(), 9);
}

TEST(lic_info_coll, equality_ignores_order_and_own_names)
{
    // Collections are equal when each member of one has an equal member of the same name in the
    // other, in either order; a missing member makes them unequal both ways.
    EXPECT_EQ(abc(1, 2, 3).equal_value(abc(1, 2, 3, true)), 1);
    EXPECT_EQ(abc(1, 2, 3).equal_value(abc(1, 2, 4)), 0);
    lic_info_coll a1;
    a1.add_integer("A", 1);
    lic_info_coll a1b2 = a1;
    a1b2.add_integer("B", 2);
    EXPECT_EQ(a1.equal_value(a1b2), 0);
    EXPECT_EQ(a1b2.equal_value(a1), 0);
    // A collection's own name does not take part, and a collection never equals an array.
    EXPECT_EQ(lic_info_coll("x").equal_value(lic_info_coll("y")), 1);
    EXPECT_EQ(lic_info_coll().equal_value(lic_info_array()), 0);
}

TEST(lic_info_array, equality_is_ordered)
{
    lic_info_array one_two;
    one_two.add_integer(1);
    one_two.add_integer(2);
    lic_info_array two_one;
    two_one.add_integer(2);
    two_one.add_integer(1);
    // Arrays compare element by element in order, so 1,2 differs from 2,1; two empty arrays are
    // equal.
    EXPECT_EQ(one_two.equal_value(two_one), 0);
    EXPECT_EQ(one_two.equal_value(lic_info_array(one_two)), 1);
    lic_info_array empty;
    EXPECT_EQ(empty.equal_value(lic_info_array()), 1);
    EXPECT_EQ(empty.equal_value(one_two), 0);
}

TEST(lic_info_coll, copies_are_deep_and_names_follow_the_operation)
{
    lic_info_coll source("X");
    lic_info_array apps;
    apps.add(abc(1, 2, 3));
    apps.add(abc(4, 5, 6));
    source.add_array("Data", apps);

    // The copy constructor leaves the copy unnamed, copy() keeps the name "X", and assignment
    // keeps the target's own name while replacing all its members.
    const lic_info_coll constructed(source);
    EXPECT_STREQ(constructed.get_name(), "");
    const std::unique_ptr<lic_info> copied(source.copy());
    EXPECT_STREQ(copied->get_name(), "X");
    lic_info_coll assigned("keeps");
    assigned.add_integer("old", 1);
    assigned = source;
    EXPECT_STREQ(assigned.get_name(), "keeps");
    EXPECT_EQ(assigned.find("old"), nullptr);
    const lic_info_coll& alias = assigned;
    // Assigning a collection to itself keeps its single member.
    assigned = alias;
    EXPECT_EQ(assigned.get_count(), 1);

    // A change deep inside the copy leaves the source at 4, so the copy shares no nested members;
    // constructed still equals source because names do not take part.
    copied->get_coll().find("Data")->get_array().get_coll(1).set_integer("A", 40);
    EXPECT_EQ(source.find("Data")->get_array().get_coll(1).find("A")->get_integer(), 4);
    EXPECT_EQ(constructed.equal_value(source), 1);
    EXPECT_EQ(copied->equal_value(source), 0);
    lic_info_array array_copy(apps);
    array_copy.get_coll(0).add_integer("D", 1);
    EXPECT_EQ(apps.get_coll(0).get_count(), 3);
}

TEST(lic_info_coll, assignment_keeps_members_copied_before_a_broken_rule)
{
    // A member renamed in place can break uniqueness; copying it then fails.
    lic_info_coll broken = abc(1, 2, 3);
    // set_name on a member goes around the collection's uniqueness check, leaving two members
    // named A.
    broken.get(2)->set_name("A");
    lic_info_coll target;
    // Assignment copies A and B, then fails on the third member with 6; the members already copied
    // stay, so the target ends with 2.
    EXPECT_TRUE(raises([&] { target = broken; }, 6, "Duplicate license info name not permitted in collections"));
    EXPECT_EQ(target.get_count(), 2);
    EXPECT_TRUE(
        raises([&] { lic_info_coll c(broken); }, 6, "Duplicate license info name not permitted in collections"));
}

// The source of an assignment may live inside the target: it must survive
// until it is copied (ASan shows a read of freed members otherwise).
TEST(lic_info_coll, assignment_from_a_member_of_the_target)
{
    lic_info_coll record;
    record.add_coll("Inner", abc(1, 2, 3));
    // The source is a member of the target being replaced.
    record = record.find("Inner")->get_coll();
    EXPECT_EQ(record.equal_value(abc(1, 2, 3)), 1);

    lic_info_array apps;
    lic_info_array inner;
    inner.add_integer(7);
    apps.add(inner);
    apps = apps.get_array(0);
    ASSERT_EQ(apps.get_count(), 1);
    EXPECT_EQ(apps.get_integer(0), 7);
}

TEST(member_list, guards_absent_objects_and_grows_by_doubling)
{
    kel::records::member_list list;
    // The member helpers raise their own numbers for a null object: 19 when copying, 20 when
    // appending and 21 when replacing.
    EXPECT_TRUE(raises([&] { (void)kel::records::copy_member(nullptr); }, 19,
                       "License info object pointer may not be NULL (LIAA)"));
    EXPECT_TRUE(raises([&] { kel::records::append_member(list, nullptr); }, 20,
                       "License info object pointer may not be NULL (LIAP)"));
    list.reserve(3);
    for (int i = 0; i < 4; ++i) {
        kel::records::append_member(list, std::make_unique<int_lic_info>("", i));
    }
    // Reserving 3 and appending a fourth member doubles the capacity to 6.
    EXPECT_EQ(list.capacity(), 6U);
    EXPECT_TRUE(raises([&] { kel::records::replace_member(list, 0, nullptr); }, 21,
                       "License info object pointer may not be NULL (LIMP)"));
    kel::records::member_list fresh;
    kel::records::append_member(fresh, std::make_unique<int_lic_info>("", 0));
    // A list with no reserve grows to exactly 1 on its first append.
    EXPECT_EQ(fresh.capacity(), 1U);
}

} // namespace
