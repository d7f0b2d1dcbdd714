// The installed library used from C: the C consumer built by the install
// test registers the sample product against a real kel-lic-server.
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/server_process.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

TEST(c_consumer, registers_through_the_c_entry_points)
{
    temp_dir dir;
    server_process server;
    cleared_client_settings cleared;
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    const scoped_env store("KEL_LIC_STORE", (dir / "store.db").string());
    const command_result r = run_command({KEL_C_CONSUMER_PATH, "online", (dir / "report.txt").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("c consumer ok"), r.out.size() - 14) << r.out;
    EXPECT_NE(server.log_with("200").find("POST"), std::string::npos);
}

} // namespace
} // namespace kel::test
