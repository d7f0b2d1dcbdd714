/*
 * Unit tests of lic_info_stream, the text buffer that serialization writes to and reads from. They
 * cover delimited tokens, reading integers and logicals, raw character runs, the text ending at
 * the first NUL, version and header handling, loading files and printing. Failures are checked
 * through raises for codes 4, 31 and 32.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kellicextreg/lic_info_stream.h"
#include "record_test_support.h"

namespace {

using records_test::bad_format;
using records_test::raises;

const char* const bad_version = "Invalid serialization or deserialization version";

TEST(lic_info_stream, integers_convert_like_percent_d)
{
    lic_info_stream s("42abc 7\n8 -3 +5 \t9 x1  end");
    // Tokens are split at spaces and converted like %d. "42abc" gives 42, "7\n8" gives 7, "-3" and
    // "+5" keep their signs and "\t9" skips its tab. Then "x1" fails, the empty token between two
    // spaces fails and "end" fails.
    EXPECT_EQ(s.read_integer(' '), 42);
    EXPECT_EQ(s.read_integer(' '), 7);
    EXPECT_EQ(s.read_integer(' '), -3);
    EXPECT_EQ(s.read_integer(' '), 5);
    EXPECT_EQ(s.read_integer(' '), 9);
    EXPECT_TRUE(raises([&] { s.read_integer(' '); }, 4, bad_format));
    // An empty token (two delimiters in a row) raises 4.
    EXPECT_TRUE(raises([&] { s.read_integer(' '); }, 4, bad_format));
    EXPECT_TRUE(raises([&] { s.read_integer(' '); }, 4, bad_format));
    EXPECT_TRUE(s.at_end());
    // At the end the token is empty without error, but no number results.
    EXPECT_TRUE(raises([&] { s.read_integer(' '); }, 4, bad_format));
}

TEST(lic_info_stream, logicals_are_exactly_T_or_F)
{
    lic_info_stream s("T\nF\nt\nTrue\n");
    EXPECT_EQ(s.read_logical('\n'), 1);
    EXPECT_EQ(s.read_logical('\n'), 0);
    // Only an exact T or F is accepted, so "t" and "True" both fail.
    EXPECT_TRUE(raises([&] { s.read_logical('\n'); }, 4, bad_format));
    EXPECT_TRUE(raises([&] { s.read_logical('\n'); }, 4, bad_format));
}

TEST(lic_info_stream, tokens_and_character_runs)
{
    lic_info_stream s("ab cd\nxyz");
    EXPECT_EQ(s.read_token(' '), "ab");
    // After the token "ab " the run "cd" is read, and the line feed after it is skipped.
    EXPECT_EQ(s.read_chars(2), "cd");
    // read_chars steps over the byte after the run without looking at it.
    EXPECT_EQ(s.read_token(' '), "xyz");
    EXPECT_TRUE(s.at_end());
    // At the end, reads return empty text without raising.
    EXPECT_EQ(s.read_token(' '), "");
    EXPECT_EQ(s.read_chars(5), "");
    s.rewind();
    EXPECT_EQ(s.read_chars(100), "ab cd\nxyz");
    s.rewind();
    EXPECT_EQ(s.read_chars(0), "");
    // read_chars(0) still steps over one byte, the 'a', so the next token starts at 'b'.
    EXPECT_EQ(s.read_token('\n'), "b cd");
    // A negative length can only come from a damaged text.
    s.rewind();
    EXPECT_TRUE(raises([&] { s.read_chars(-1); }, 4, bad_format));
}

TEST(lic_info_stream, text_ends_at_the_first_nul)
{
    // The length 13 keeps the embedded NUL and the bytes after it, which the stream then drops.
    const std::string with_nul("1\n0\n\0garbage", 13);
    lic_info_stream s{std::string_view(with_nul)};
    EXPECT_EQ(s.get_text(), "1\n0\n");
    lic_info_stream w;
    // write_text also stops at the NUL, then writes the delimiter.
    w.write_text(std::string_view("ab\0cd", 5), '\n');
    EXPECT_EQ(w.get_text(), "ab\n");
}

TEST(lic_info_stream, versions_and_header)
{
    lic_info_stream s;
    // -1 means no version has been set, in either direction.
    EXPECT_EQ(s.get_write_version(), -1);
    EXPECT_EQ(s.get_read_version(), -1);
    EXPECT_TRUE(raises([&] { s.write_header(); }, 31, bad_version));
    EXPECT_TRUE(raises([&] { s.set_write_version(2, 1); }, 31, bad_version));
    EXPECT_TRUE(raises([&] { s.set_read_version(-1); }, 31, bad_version));
    s.set_write_version(1, 1);
    s.write_header();
    s.write_integer(-5, ' ');
    // Any nonzero logical is written as T.
    s.write_logical(7, '\n');
    EXPECT_EQ(s.get_text(), "1\n-5 T\n");
    s.set_write_version(0, 0);
    s.clear();
    s.write_header();
    // With the header flag 0, write_header writes nothing.
    EXPECT_EQ(s.get_text(), "");

    lic_info_stream r("2\n");
    EXPECT_TRUE(raises([&] { r.read_header(); }, 31, bad_version));
    lic_info_stream headerless("0\n");
    headerless.set_read_version(1);
    // After set_read_version the stream reports no header. read_header then consumes nothing, so
    // the version stays 1 and the leading 0 is still read as data.
    EXPECT_EQ(headerless.get_header(), 0);
    headerless.read_header();
    EXPECT_EQ(headerless.get_read_version(), 1);
    EXPECT_EQ(headerless.read_integer('\n'), 0);
}

TEST(lic_info_stream, load_file_reads_whole_file_and_refuses_missing_one)
{
    const auto dir = std::filesystem::path(testing::TempDir());
    const auto path = dir / "kel_records_stream_load.txt";
    std::string content;
    for (int i = 0; i < 100; ++i) {
        // About 4 KB of text, longer than a single read piece.
        content += "line " + std::to_string(i) + " of a text longer than one piece\n";
    }
    std::ofstream(path) << content;
    lic_info_stream s("old");
    // Loading replaces the earlier text "old" and resets reading to the start, as the next token
    // shows.
    s.load_file(path.c_str());
    EXPECT_EQ(s.get_text(), content);
    EXPECT_EQ(s.read_token(' '), "line");
    std::filesystem::remove(path);
    EXPECT_TRUE(raises([&] { s.load_file(path.c_str()); }, 32, "Invalid file for serialized license info collection"));
    // A directory is refused with the same code as a missing file.
    EXPECT_TRUE(raises([&] { s.load_file(dir.c_str()); }, 32, "Invalid file for serialized license info collection"));
}

TEST(lic_info_stream, print_writes_text_and_line_feed)
{
    const lic_info_stream s("1\n0\n");
    // print writes the text followed by one extra line feed.
    EXPECT_EQ(records_test::captured([&](std::FILE* out) { s.print(out); }), "1\n0\n\n");
}

} // namespace
