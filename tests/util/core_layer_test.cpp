// The core-library layer: narrow string, error numbering, raising, the error
// bracket and the runtime functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_error_module.h"
#include "util/error_bracket.h"
#include "util/kel_str.h"
#include "util/vorn_error.h"
#include "util/vorn_runtime.h"

namespace {

// Null construction gives zero length, and append formats printf-style onto the end: "body=" (5)
// plus "x-42" (4) gives 9. A copy compares equal, and appending formatted empty text keeps it
// equal.
TEST(kel_str, value_semantics_and_append)
{
    KELstr a(nullptr);
    EXPECT_EQ(a.length(), 0u);
    a = "body=";
    a.append("%s-%d", "x", 42);
    EXPECT_STREQ(a.c_str(), "body=x-42");
    EXPECT_EQ(a.length(), 9u);
    KELstr b(a);
    EXPECT_TRUE(a == b);
    b.append("%s", "");
    EXPECT_TRUE(a == b);
    b.append("!");
    EXPECT_FALSE(a == b);
    // Assigning a null pointer leaves empty text rather than failing.
    a = static_cast<const char*>(nullptr);
    EXPECT_TRUE(a.empty());
}

// The module's entries are indexed by the KEL_LIC_* constants. message_code maps an index to a
// nonzero number, distinct for each of the 16 entries. index_of and the global find_entry both
// invert that mapping, and find_entry returns the same entry pointer as entry().
TEST(error_module, transport_module_has_sixteen_numbered_entries)
{
    const message_module& m = kellicextreg_lic_http_client_errmod;
    EXPECT_STREQ(m.name(), "kellicextreg/src");
    ASSERT_EQ(m.count(), 16);
    EXPECT_STREQ(m.entry(KEL_LIC_INVALID_ARG)->code_name, "KEL_LIC_INVALID_ARG");
    EXPECT_STREQ(m.entry(KEL_LIC_BAD_URL_FORMAT)->text, "Bad URL format");
    EXPECT_STREQ(m.entry(KEL_LIC_HTTP_ADD_REQ_HEADERS_FAILED)->code_name, "KEL_LIC_HTTP_ADD_REQ_HEADERS_FAILED");
    EXPECT_STREQ(m.entry(KEL_LIC_HTTP_ADD_REQ_HEADERS_FAILED)->text, "HttpAddRequestHeaders failed");
    std::set<int> numbers;
    for (int i = 0; i < m.count(); ++i) {
        const int n = m.message_code(i);
        EXPECT_NE(n, 0);
        numbers.insert(n);
        EXPECT_EQ(m.index_of(n), i);
        ASSERT_NE(message_module::find_entry(n), nullptr);
        EXPECT_EQ(message_module::find_entry(n), m.entry(i));
    }
    EXPECT_EQ(numbers.size(), 16u);
    // Indices outside 0..15 give number 0 and a null entry, and number 0 finds no entry.
    EXPECT_EQ(m.message_code(-1), 0);
    EXPECT_EQ(m.message_code(16), 0);
    EXPECT_EQ(m.entry(16), nullptr);
    EXPECT_EQ(message_module::find_entry(0), nullptr);
}

// Numbers are handed out per module name. A second live module under the same name gets different
// numbers, and a module under another name does not collide with the transport module.
TEST(error_module, numbers_are_stable_per_name_and_distinct_between_modules)
{
    // The list ends at the null pair, so the module counts 2 entries.
    static const message_list list[] = {{"A", "first"}, {"B", "second"}, {nullptr, nullptr}};
    int first_numbers[2];
    {
        const message_module m("test/module", list);
        ASSERT_EQ(m.count(), 2);
        first_numbers[0] = m.message_code(0);
        first_numbers[1] = m.message_code(1);
        // A second module under the same name while the first lives gets others.
        const message_module twin("test/module", list);
        EXPECT_NE(twin.message_code(0), first_numbers[0]);
        const message_module other("test/other", list);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < kellicextreg_lic_http_client_errmod.count(); ++j)
                EXPECT_NE(other.message_code(i), kellicextreg_lic_http_client_errmod.message_code(j));
    }
    // Once the scope ends, the modules are unregistered, and a new module under the same name is
    // given the same numbers as before.
    EXPECT_EQ(message_module::find_entry(first_numbers[0]), nullptr) << "unregistered with the module";
    const message_module again("test/module", list);
    EXPECT_EQ(again.message_code(0), first_numbers[0]);
    EXPECT_EQ(again.message_code(1), first_numbers[1]);
}

// sys_error never returns. The exception carries the number and no information object, and what()
// reads "CODE_NAME: text".
TEST(sys_error, throws_vorn_exception_with_the_number)
{
    const int n = kellicextreg_lic_http_client_errmod.message_code(KEL_LIC_HTTP_BAD_STATUS);
    try {
        sys_error(n);
        FAIL() << "sys_error returned";
    } catch (const vorn_exception& e) {
        EXPECT_EQ(e.number(), n);
        EXPECT_EQ(e.info(), nullptr);
        EXPECT_STREQ(e.what(), "KEL_LIC_HTTP_BAD_STATUS: HTTP bad status");
    }
    // A number that no module owns, such as 7, still raises the same exception type.
    EXPECT_THROW(sys_error(7), vorn_exception);
}

// Records its destruction so that reference counting can be observed.
class counted_info : public error_info_base {
public:
    // Only the flag pointer is kept; it must outlive the object.
    explicit counted_info(bool* destroyed) : destroyed_(destroyed) {}
    const char* text() const noexcept override { return "counted"; }

protected:
    // Protected, so the object is released through the base class rather than deleted by the test;
    // that release is what sets the flag.
    ~counted_info() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

// The bracket saves the error mark and raises the depth to 1. Inside, words[0] reads 1. After it
// catches the sys_error, the saved words 5 and 6 are back and the depth is 0.
TEST(error_bracket, catches_core_library_errors_and_restores_the_mark)
{
    error_mark& mark = get_error_mark();
    mark.words[0] = 5;
    mark.words[1] = 6;
    const int n = kellicextreg_lic_http_client_errmod.message_code(KEL_LIC_INTERNET_READ_FILE_FAILED);
    long inside = 0;
    const kel::bracket_outcome out = kel::run_in_error_bracket([&] {
        inside = get_error_mark().words[0];
        EXPECT_EQ(error_depth(), 1);
        sys_error(n);
    });
    EXPECT_EQ(inside, 1);
    EXPECT_FALSE(out.completed);
    EXPECT_EQ(out.error_number, n);
    EXPECT_FALSE(out.record_error);
    EXPECT_EQ(mark.words[0], 5);
    EXPECT_EQ(mark.words[1], 6);
    EXPECT_EQ(error_depth(), 0);
}

// raise_lic_error is reported apart from sys_error: the record_error flag and code are set, and
// error_number stays 0.
TEST(error_bracket, catches_record_errors)
{
    const kel::bracket_outcome out = kel::run_in_error_bracket([] { raise_lic_error(22); });
    EXPECT_FALSE(out.completed);
    EXPECT_TRUE(out.record_error);
    EXPECT_EQ(out.record_error_code, 22);
    EXPECT_EQ(out.error_number, 0);
    EXPECT_EQ(error_depth(), 0);
}

// A region that finishes runs exactly once, and its outcome is completed with number 0. Exceptions
// of other types leave the bracket uncaught.
TEST(error_bracket, completed_region_and_foreign_exceptions)
{
    int runs = 0;
    const kel::bracket_outcome ok = kel::run_in_error_bracket([&] { ++runs; });
    EXPECT_TRUE(ok.completed);
    EXPECT_EQ(ok.error_number, 0);
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(kel::run_in_error_bracket([] { throw std::runtime_error("other"); }), std::runtime_error);
    EXPECT_EQ(error_depth(), 0) << "the bracket closes on any exit";
}

// The inner bracket catches 3 and brings the depth back to 1 for the outer one, which then catches
// 4 together with its information object.
TEST(error_bracket, nested_brackets_and_error_information_is_released)
{
    bool destroyed = false;
    const kel::bracket_outcome out = kel::run_in_error_bracket([&] {
        const kel::bracket_outcome inner = kel::run_in_error_bracket([] { sys_error(3); });
        EXPECT_EQ(inner.error_number, 3);
        EXPECT_EQ(error_depth(), 1);
        sys_error(4, new counted_info(&destroyed));
    });
    EXPECT_EQ(out.error_number, 4);
    EXPECT_TRUE(destroyed) << "the recorded information is removed after the bracket";
}

// An initialize/terminate pair nests inside the start made at load time, so the memory system
// keeps running.
TEST(vorn_runtime, allocate_print_and_memory_system)
{
    EXPECT_TRUE(mmgr_system_running()) << "started when the library was loaded";
    void* block = vorn_allocate(64, 1, 8, __FILE__, __LINE__, "test");
    ASSERT_NE(block, nullptr);
    vorn_free(block);
    initialize_mmgr_system();
    terminate_mmgr_system();
    EXPECT_TRUE(mmgr_system_running()) << "starts nest";

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The return is the byte count: "Registration failed" is 19 bytes, plus " 3\n" makes 22. A
    // null stream gives -1.
    EXPECT_EQ(vorn_fprintf(f, "%s %d\n", "Registration failed", 3), 22);
    std::rewind(f);
    char buf[64] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "Registration failed 3\n");
    std::fclose(f);
    EXPECT_EQ(vorn_fprintf(nullptr, "x"), -1);
}

} // namespace
