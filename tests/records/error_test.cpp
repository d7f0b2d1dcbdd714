/*
 * Checks that raise_lic_error throws a KL::lic_error carrying the code and the exact message for
 * each known code, and that unknown codes collapse to code 0 with a generic message. The helper
 * caught turns the throw back into a value, so each test can compare fields directly. The last
 * test shows that copies share the message storage of the table and that set_message changes only
 * the copy it is called on.
 */
#include <gtest/gtest.h>

#include <string>

#include "kellicextreg/lic_error.h"

namespace {

// Codes absent from the table, such as 5, 7 and 24, are expected to become the unknown error in
// the second test.
struct entry {
    int code;
    const char* message;
};

const entry table[] = {
    {1, "License info object in an array may not have a name"},
    {2, "License info object names and types must be the same for all members of the array"},
    {3, "License info objects must be uniquely named before adding to a collection"},
    {4, "Bad format for serialized license info collection"},
    {6, "Duplicate license info name not permitted in collections"},
    {12, "Invalid encoding version (SABA)"},
    {13, "Invalid encoding version (SABB)"},
    {14, "Invalid encoding header"},
    {17, "License info object pointer may not be NULL (LACA)"},
    {18, "License info object pointer may not be NULL (LICA)"},
    {19, "License info object pointer may not be NULL (LIAA)"},
    {20, "License info object pointer may not be NULL (LIAP)"},
    {21, "License info object pointer may not be NULL (LIMP)"},
    {22, "Array index out of bounds"},
    {23, "Invalid function call for this derived license info class"},
    {30, "A license info object cannot be serialized if the name contains a space"},
    {31, "Invalid serialization or deserialization version"},
    {32, "Invalid file for serialized license info collection"},
    {35, "Invalid date format"},
    {36, "Invalid date value"},
    {37, "No elements in the license info array (LACG)"},
    {38, "No elements in the license info array (LAGE)"},
    {39, "Unrecognized license info type for deserialization"},
};

// Returns the thrown error. If raise_lic_error returns normally, a failure is recorded and the
// sentinel code -1 also fails the caller's checks.
KL::lic_error caught(int code)
{
    try {
        raise_lic_error(code);
    } catch (const KL::lic_error& e) {
        return e;
    }
    // ADD_FAILURE does not abort, so a return value is still needed after it.
    ADD_FAILURE() << "raise_lic_error returned";
    return KL::lic_error(-1, "");
}

TEST(lic_error, every_code_carries_its_exact_message)
{
    for (const auto& e : table) {
        const KL::lic_error err = caught(e.code);
        EXPECT_EQ(err.get_code(), e.code);
        // STREQ compares contents, and streaming the code names the failing row.
        EXPECT_STREQ(err.get_message(), e.message) << e.code;
    }
}

TEST(lic_error, codes_outside_the_table_become_unknown_error)
{
    // Covers zero, a negative code, gaps inside the table and 40, one past the highest code 39.
    for (int code : {0, 5, 7, 24, 99, -1, 40}) {
        const KL::lic_error err = caught(code);
        EXPECT_EQ(err.get_code(), 0) << code;
        EXPECT_STREQ(err.get_message(), "Unknown licensing error") << code;
    }
}

TEST(lic_error, copy_shares_the_table_message_and_set_message_replaces_it)
{
    const KL::lic_error original = caught(22);
    KL::lic_error copy = original;
    // EXPECT_EQ on char pointers compares addresses: the copy points at the very same message text
    // as the original.
    EXPECT_EQ(copy.get_message(), original.get_message());
    copy.set_message("other");
    EXPECT_STREQ(copy.get_message(), "other");
    // A new error still gets the table text, so set_message on the copy did not write into the
    // shared message.
    EXPECT_STREQ(caught(22).get_message(), "Array index out of bounds");
}

} // namespace
