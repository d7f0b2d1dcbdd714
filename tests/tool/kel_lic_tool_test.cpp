// The kel-lic tool run as a program: its host report and store dump.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "host/host_test_support.h"
#include "support/process.h"

namespace {

TEST(kel_lic_tool, host_report_as_json)
{
    const auto result = kel::test::run_command({KEL_LIC_TOOL, "host", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["ip_address"], "127.0.0.1");
    EXPECT_FALSE(report["netbios_name"].get<std::string>().empty());
    EXPECT_EQ(report["mac_address"].get<std::string>().size(), 17u);
    EXPECT_TRUE(report["mac_addresses"].is_array());
    EXPECT_TRUE(report["mac_type"].is_number());
}

TEST(kel_lic_tool, store_dump_shows_records_with_their_types)
{
    kel::test::temp_dir dir;
    const std::string path = (dir / "store.db").string();
    {
        kel::host::kel_lic_local_host_mgr host(host_test::one_adapter(), path);
        lic_info_coll record;
        record.add_integer("ALKI", 42);
        record.add_wstring("AppName", u"W\u00FCrfel");
        record.add_logical("Flag", 1);
        ASSERT_EQ(host.set_application_lic_info(42, record), 1);
    }
    const auto result = kel::test::run_command({KEL_LIC_TOOL, "store", "dump", "--store", path, "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto dump = nlohmann::json::parse(result.out);
    ASSERT_EQ(dump["records"].size(), 1u);
    const auto& values = dump["records"][0]["members"];
    EXPECT_EQ(dump["records"][0]["key"], "42");
    EXPECT_EQ(dump["records"][0]["alki"], 42);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0]["type"], "Integer");
    EXPECT_EQ(values[0]["value"], 42);
    EXPECT_EQ(values[1]["type"], "WideString");
    EXPECT_EQ(values[1]["value"], "W\xC3\xBCrfel");
    EXPECT_EQ(values[2]["registry_type"], "REG_DWORD");

    const auto text = kel::test::run_command({KEL_LIC_TOOL, "store", "dump", "--store", path});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("[Software\\KelThrdPty\\42]"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("AppName"), std::string::npos) << text.out;
}

TEST(kel_lic_tool, missing_or_damaged_store_fails_with_one_line)
{
    kel::test::temp_dir dir;
    kel::test::write_file(dir / "garbage.db", std::string(5000, 'g'));
    for (const char* name : {"missing.db", "garbage.db"}) {
        const std::string path = (dir / name).string();
        const auto result = kel::test::run_command({KEL_LIC_TOOL, "store", "dump", "--store", path});
        EXPECT_NE(result.exit_code, 0) << name;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
    }
    EXPECT_EQ(kel::test::read_file(dir / "garbage.db"), std::string(5000, 'g'));
}

} // namespace
