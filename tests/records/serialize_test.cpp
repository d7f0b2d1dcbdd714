/*
 * Tests the text form of license info collections. A written collection starts with a version line
 * when the header flag is set, then its member count. After that comes one line per member: a type
 * number, a name and a value. Version 1 puts the byte length before each string. Version 0 writes
 * strings raw up to the line feed, so it cannot carry line feeds, and an empty string breaks the
 * worked example. Reading goes back through lic_info_stream and raises lic_error codes for bad
 * versions, bad format, unknown types, duplicate names and bad dates. A seeded generator builds
 * random nested records to check that writing, reading and writing again give identical text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"
#include "kellicextreg/lic_info_values.h"
#include "kellicextreg/lic_utf.h"
#include "record_test_support.h"

namespace {

using records_test::bad_format;
using records_test::raises;

class serialize_test : public testing::Test {
protected:
    // Dates pass through local time, so the zone is fixed as in the date tests.
    void SetUp() override { records_test::use_berlin_time(); }
};

// Builds one member of each of the seven types. The array adds a string with a space and an empty
// string, and the inner collection adds a non-ASCII wide string, to exercise length prefixes and
// UTF-8.
lic_info_coll worked_example()
{
    lic_info_coll rec("Rec");
    rec.add_string("Name", "Demo App");
    rec.add_integer("Count", 42);
    rec.add_logical("Enabled", 1);
    rec.add_date("Since", lic_date(2024, 3, 5));
    lic_info_array tags;
    tags.add_string("a b");
    tags.add_string("");
    rec.add_array("Tags", tags);
    lic_info_coll owner;
    owner.add_wstring("City", u"Z\u00FCrich");
    rec.add_coll("Owner", owner);
    return rec;
}

// header 0 leaves out the version line, as small_forms shows.
std::string serialized(const lic_info_coll& coll, int version, int header = 1)
{
    lic_info_stream s;
    s.set_write_version(version, header);
    coll.serialize(s);
    return s.get_text();
}

lic_info_coll parsed(const std::string& text)
{
    lic_info_stream s(text.c_str());
    lic_info_coll coll;
    coll.deserialize(s);
    return coll;
}

TEST_F(serialize_test, worked_example_in_version_1)
{
    // Type numbers: 0 logical, 1 integer, 2 string, 3 collection, 4 array, 5 wide string, 6 date.
    // The array line gives the element type and then the count, and its elements follow without
    // names. The wide string is written as UTF-8, so its length is 7 bytes: Z, then two bytes for
    // ü, then rich.
    const std::string expected = "1\n"
                                 "6\n"
                                 "2 Name 8 Demo App\n"
                                 "1 Count 42\n"
                                 "0 Enabled T\n"
                                 "6 Since 2024/03/05\n"
                                 "4 Tags 2 2\n"
                                 "3 a b\n"
                                 "0 \n"
                                 "3 Owner 1\n"
                                 "5 City 7 Z\xC3\xBCrich\n";
    EXPECT_EQ(serialized(worked_example(), 1), expected);
    const lic_info_coll back = parsed(expected);
    EXPECT_EQ(back.equal_value(worked_example()), 1);
    // Writing what was read reproduces the text byte for byte, not just an equal value.
    EXPECT_EQ(serialized(back, 1), expected);
}

TEST_F(serialize_test, worked_example_in_version_0_cannot_read_its_empty_string)
{
    // Without length prefixes, the empty array element is written as a bare empty line.
    const std::string expected = "0\n"
                                 "6\n"
                                 "2 Name Demo App\n"
                                 "1 Count 42\n"
                                 "0 Enabled T\n"
                                 "6 Since 2024/03/05\n"
                                 "4 Tags 2 2\n"
                                 "a b\n"
                                 "\n"
                                 "3 Owner 1\n"
                                 "5 City Z\xC3\xBCrich\n";
    EXPECT_EQ(serialized(worked_example(), 0), expected);
    lic_info_stream s(expected.c_str());
    lic_info_coll back;
    EXPECT_TRUE(raises([&] { back.deserialize(s); }, 4, bad_format));
    // The members before the failing one stay.
    EXPECT_EQ(back.get_count(), 4);
    // The count of 4 means that Name, Count, Enabled and Since were added before the Tags array
    // failed.
    EXPECT_STREQ(back.find("Name")->get_string(), "Demo App");
}

TEST_F(serialize_test, worked_example_listing)
{
    const lic_info_coll rec = worked_example();
    const std::string listing = records_test::captured([&](std::FILE* out) { rec.print(out); });
    // Each line of the listing holds type, name and value, separated by tabs. Containers give
    // their count, and array elements print an empty name.
    EXPECT_EQ(listing, "COLLECTION\tRec\t6\n"
                       "STRING\tName\tDemo App\n"
                       "INTEGER\tCount\t42\n"
                       "LOGICAL\tEnabled\tTRUE\n"
                       "DATE\tSince\t2024/03/05\n"
                       "ARRAY\tTags\t2\n"
                       "STRING\t\ta b\n"
                       "STRING\t\t\n"
                       "COLLECTION\tOwner\t1\n"
                       "WSTRING\tCity\tZ\xC3\xBCrich\n");
    EXPECT_EQ(records_test::captured([](std::FILE* out) { log_lic_info("L", 0).print(out); }), "LOGICAL\tL\tFALSE\n");
}

TEST_F(serialize_test, small_forms)
{
    // An empty collection is just the header and a count of 0, and without the header only the
    // count remains.
    EXPECT_EQ(serialized(lic_info_coll(), 1), "1\n0\n");
    EXPECT_EQ(serialized(lic_info_coll(), 1, 0), "0\n");
    lic_info_coll with_empty;
    with_empty.add_array("E", lic_info_array());
    with_empty.add_date("D", lic_date());
    // An empty array writes element type -1 with count 0, and a default date writes 2000/01/01.
    EXPECT_EQ(serialized(with_empty, 1), "1\n2\n4 E -1 0\n6 D 2000/01/01\n");
    const lic_info_coll back = parsed("1\n2\n4 E -1 0\n6 D 2000/01/01\n");
    EXPECT_EQ(back.find("E")->get_array().get_count(), 0);
    EXPECT_EQ(back.equal_value(with_empty), 1);
    EXPECT_EQ(records_test::captured([](std::FILE* out) { date_lic_info("D", lic_date()).print(out); }),
              "DATE\tD\t2000/01/01\n");
}

TEST_F(serialize_test, deserialize_rewinds_clears_and_keeps_own_name)
{
    // Reading stops after the declared member count, so the trailing text is never looked at.
    lic_info_stream s("1\n1\n1 A 5\ntrailing text is ignored");
    lic_info_coll coll("mine");
    coll.add_integer("old", 1);
    coll.deserialize(s);
    // The second call reads from the start again and clears the members first. Otherwise A would
    // be refused as a duplicate and old would remain.
    coll.deserialize(s);
    // The top-level name is not part of the text, so the collection keeps its own name.
    EXPECT_STREQ(coll.get_name(), "mine");
    ASSERT_EQ(coll.get_count(), 1);
    EXPECT_EQ(coll.find("A")->get_integer(), 5);
}

TEST_F(serialize_test, headerless_streams_use_the_read_version)
{
    // With read version 0 and no header, the first line is the count, and the string is read raw
    // to the line feed.
    lic_info_stream s("1\n2 S hello\n");
    s.set_read_version(0);
    lic_info_coll coll;
    coll.deserialize(s);
    EXPECT_STREQ(coll.find("S")->get_string(), "hello");
}

TEST_F(serialize_test, line_feeds_in_strings)
{
    lic_info_coll coll;
    coll.add_string("S", "two\nlines");
    coll.add_integer("N", 1);
    const std::string v1 = serialized(coll, 1);
    // The length 9 lets the embedded line feed stay inside the value.
    EXPECT_EQ(v1, "1\n2\n2 S 9 two\nlines\n1 N 1\n");
    EXPECT_EQ(parsed(v1).equal_value(coll), 1);
    // Version 0 stops the value at the line feed; the rest reads as a member.
    EXPECT_TRUE(raises([&] { (void)parsed(serialized(coll, 0)); }, 4, bad_format));
    // The version-0 string S ends at the first line feed, and the next line reads as the second
    // member N.
    const lic_info_coll v0 = parsed("0\n2\n2 S two\n2 N x\n");
    EXPECT_STREQ(v0.find("S")->get_string(), "two");
}

TEST_F(serialize_test, text_ending_after_a_length_token_reads_an_empty_string)
{
    // The declared length 5 runs past the end of the text, which is only a space, so the value is
    // empty.
    const lic_info_coll coll = parsed("1\n1\n2 S 5 ");
    EXPECT_STREQ(coll.find("S")->get_string(), "");
    // A length longer than the rest of the text takes what is there.
    EXPECT_STREQ(parsed("1\n1\n2 S 500 abc").find("S")->get_string(), "abc");
}

TEST_F(serialize_test, write_errors)
{
    lic_info_coll coll;
    coll.add_integer("ok", 1);
    coll.add_integer("my field", 2);
    lic_info_stream s;
    // A new stream has no write version (-1), so serializing fails before anything is written.
    EXPECT_TRUE(raises([&] { coll.serialize(s); }, 31, "Invalid serialization or deserialization version"));
    s.set_write_version(1, 1);
    EXPECT_TRUE(raises([&] { coll.serialize(s); }, 30,
                       "A license info object cannot be serialized if the name contains a space"));
    // The header, the count and the first member were already written when the name containing a
    // space failed.
    EXPECT_EQ(s.get_text(), "1\n2\n1 ok 1\n");
    lic_info_array array;
    array.add_integer(1);
    lic_info_coll holder;
    holder.add_array("A", array);
    // Array elements are written as bare values, with no type or name.
    EXPECT_EQ(serialized(holder, 1), "1\n1\n4 A 1 1\n1\n");
}

TEST_F(serialize_test, read_errors_raise_their_codes)
{
    struct row {
        const char* text;
        int code;
        const char* message;
    };
    // Rows cover an unsupported version, missing header or count, a negative count or length, an
    // unknown member or element type, a duplicate, an empty name, a lowercase logical and text cut
    // off before a value. A missing date raises the date format error rather than code 4.
    const row rows[] = {
        {"2\n0\n", 31, "Invalid serialization or deserialization version"},
        {"", 4, bad_format},
        {"1\n", 4, bad_format},
        {"1\n-1\n", 4, bad_format},
        {"1\n1\n9 X 1\n", 39, "Unrecognized license info type for deserialization"},
        {"1\n1\n4 A 9 1\n1\n", 39, "Unrecognized license info type for deserialization"},
        {"1\n1\n4 A 1 -2\n", 4, bad_format},
        {"1\n2\n1 A 1\n1 A 2\n", 6, "Duplicate license info name not permitted in collections"},
        {"1\n1\n1  1\n", 4, bad_format},
        {"1\n1\n0 L t\n", 4, bad_format},
        {"1\n1\n2 S -1 x\n", 4, bad_format},
        {"1\n2\n1 A 1\n1 B", 4, bad_format},
        {"1\n2\n1 A 1\n6 D", 35, "Invalid date format"},
        {"1\n1\n6 D 1960/01/01\n", 36, "Invalid date value"},
        {"1\n1\n4 A 3 2\n1\n", 4, bad_format},
        // Version-0 strings at the end of the text read as empty; a count
        // beyond the text must still end.
        {"0\n1\n4 A 2 2147483647\nx\n", 4, bad_format},
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(raises([&] { (void)parsed(r.text); }, r.code, r.message)) << r.text;
    }
}

TEST_F(serialize_test, hostile_nesting_is_refused)
{
    std::string text = "1\n1\n";
    // 100000 nested single-member collections must be refused with code 4, not read by unbounded
    // recursion.
    for (int i = 0; i < 100000; ++i) {
        text += "3 c 1\n";
    }
    EXPECT_TRUE(raises([&] { (void)parsed(text); }, 4, bad_format));
    std::string shallow = "1\n1\n";
    for (int i = 0; i < 100; ++i) {
        shallow += "3 c 1\n";
    }
    // One hundred levels are accepted, so the depth limit lies between these two sizes. The
    // integer gives the innermost collection its one member.
    shallow += "1 x 1\n";
    EXPECT_NO_THROW((void)parsed(shallow));
}

TEST_F(serialize_test, long_values_round_trip_in_both_versions)
{
    std::u16string wide;
    std::string narrow;
    for (int i = 0; i < 40; ++i) {
        // Each repeat mixes ASCII, two-byte and three-byte UTF-8 characters and a character
        // outside the BMP that needs a surrogate pair.
        wide += u"ab\u00E9\u4E2D\U0001F600";
        narrow += "long value ";
    }
    lic_info_coll coll;
    coll.add_wstring("W", wide.c_str());
    coll.add_string("S", narrow.c_str());
    const std::string v1 = serialized(coll, 1);
    // The length token counts UTF-8 bytes, not UTF-16 units.
    EXPECT_NE(v1.find("5 W " + std::to_string(utf16_to_utf8_string(wide).size()) + " ab"), std::string::npos);
    EXPECT_EQ(parsed(v1).equal_value(coll), 1);
    // Version 0 also round trips, since neither value is empty.
    EXPECT_EQ(parsed(serialized(coll, 0)).equal_value(coll), 1);
}

TEST_F(serialize_test, read_and_write_single_members)
{
    lic_info_stream s;
    s.set_write_version(1, 1);
    // One character outside the BMP is 4 bytes in UTF-8, hence the length 4.
    wstr_lic_info("W", u"\U0001F600").write(s);
    EXPECT_EQ(s.get_text(), "5 W 4 \xF0\x9F\x98\x80\n");
    s.set_read_version(1);
    // Reading starts from the beginning of what was just written, using the version set on the
    // line above.
    s.rewind();
    // lic_info::read builds a member of the right type from its type number, and unique_ptr owns
    // the result.
    const std::unique_ptr<lic_info> back(lic_info::read(s));
    EXPECT_EQ(back->is_equal(wstr_lic_info("W", u"\U0001F600")), 1);
}

// Random nested records of all seven types round trip in version 1.
class record_generator {
public:
    // A fixed seed makes every run build the same records.
    explicit record_generator(unsigned seed) : rng_(seed) {}

    lic_info_coll coll(int depth)
    {
        lic_info_coll c;
        const int n = pick(0, 6);
        for (int i = 0; i < n; ++i) {
            // i stays below 6, so it is one digit and names differ at their second character. The
            // pieces contain no space, so every name can be serialized.
            const std::string name = "m" + std::to_string(i) + text(3, false);
            // At depth 0 only scalar kinds 0 to 4 are picked, so the recursion ends.
            std::unique_ptr<lic_info> value(make(pick(0, depth > 0 ? 6 : 4), depth));
            value->set_name(name.c_str());
            c.add(*value);
        }
        return c;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string text(int max, bool line_feeds)
    {
        static const char* const pieces[] = {"a", "Z", "0", "-", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
        std::string s;
        const int n = pick(0, max);
        for (int i = 0; i < n; ++i) {
            // About one position in six becomes a line feed when line_feeds is set. Otherwise a
            // piece of one to four UTF-8 bytes is added.
            s += (line_feeds && pick(0, 5) == 0) ? "\n" : pieces[pick(0, 6)];
        }
        return s;
    }

    std::u16string wide() { return utf8_to_utf16_string(text(8, true)); }

    // Kinds 0 to 4 are the scalars, 5 a collection, 6 an array.
    lic_info* make(int kind, int depth)
    {
        switch (kind) {
        case 0:
            return new log_lic_info("", pick(0, 1));
        case 1:
            return new int_lic_info("", pick(-2000000000, 2000000000));
        case 2:
            return new str_lic_info("", text(8, true).c_str());
        case 3:
            return new wstr_lic_info("", wide().c_str());
        case 4:
            // Years from 1971 avoid the refusal before the epoch, and days up to 28 exist in every
            // month, so no rollover changes the fields.
            return new date_lic_info("", lic_date(pick(1971, 2037), pick(1, 12), pick(1, 28)));
        case 5:
            return new lic_info_coll(coll(depth - 1));
        default: {
            auto* array = new lic_info_array();
            // One kind is picked for the whole array, since its members must share name and type.
            const int element = pick(0, depth > 0 ? 6 : 4);
            const int n = pick(0, 4);
            for (int i = 0; i < n; ++i) {
                const std::unique_ptr<lic_info> value(make(element, depth - 1));
                array->add(*value);
            }
            return array;
        }
        }
    }

    std::mt19937 rng_;
};

TEST_F(serialize_test, random_nested_records_round_trip)
{
    record_generator gen(20240305);
    for (int round = 0; round < 300; ++round) {
        const lic_info_coll original = gen.coll(3);
        const std::string text = serialized(original, 1);
        const lic_info_coll back = parsed(text);
        // Streaming the text shows which random record failed.
        ASSERT_EQ(back.equal_value(original), 1) << text;
        ASSERT_EQ(serialized(back, 1), text);
    }
}

} // namespace
