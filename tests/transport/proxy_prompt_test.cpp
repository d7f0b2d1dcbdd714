// The default proxy prompt on a real terminal: the probe runs with a
// pseudo-terminal as its controlling terminal, which the test answers.
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/terminal_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace kel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

TEST(proxy_prompt, terminal_asks_for_the_proxy_and_hides_the_password)
{
    // No timeout value is set for this run, unlike the deadline test, which sets 300 ms.
    const scoped_env bound("KEL_LIC_HTTP_TIMEOUT_MS", std::nullopt);
    terminal_process probe({KEL_HTTP_PROBE_PATH, "--ask-proxy"});
    ASSERT_TRUE(probe.wait_for("Proxy host: ")) << probe.screen();
    ASSERT_TRUE(probe.type("proxy.corp.example.com\n"));
    ASSERT_TRUE(probe.wait_for("Proxy port [8080]: "));
    // 99999 is above 65535, so the probe must print the range message and ask for the port again.
    ASSERT_TRUE(probe.type("99999\n"));
    ASSERT_TRUE(
        probe.wait_for("The port is a number from 1 to 65535.\r\nProxy port [8080]: ")); // the terminal writes \r\n
    ASSERT_TRUE(probe.type("3128\n"));
    ASSERT_TRUE(probe.wait_for("Proxy user (empty: none): "));
    ASSERT_TRUE(probe.type("alice\n"));
    ASSERT_TRUE(probe.wait_for("Proxy password: "));
    // The password is 14 characters long, matching password-length=14 in the probe's summary.
    ASSERT_TRUE(probe.type("hunter2-Secret\n"));
    EXPECT_EQ(probe.finish().out, "confirmed=1 host=proxy.corp.example.com port=3128 user=alice password-length=14\n");
    EXPECT_THAT(probe.screen(), HasSubstr("proxy.corp.example.com")); // echoed
    // The password must not be echoed to the screen, while the host was.
    EXPECT_THAT(probe.screen(), Not(HasSubstr("hunter2")));
}

TEST(proxy_prompt, terminal_prompt_gives_up_at_the_deadline)
{
    // The test answers nothing after the host prompt, so only the 300 ms deadline can end the
    // prompt.
    const scoped_env bound("KEL_LIC_HTTP_TIMEOUT_MS", "300");
    const auto start = std::chrono::steady_clock::now();
    terminal_process probe({KEL_HTTP_PROBE_PATH, "--ask-proxy"});
    ASSERT_TRUE(probe.wait_for("Proxy host: "));
    // rfind at position 0 is a prefix test: the summary must start with confirmed=0.
    EXPECT_EQ(probe.finish().out.rfind("confirmed=0 ", 0), 0u);
    // The 5 s bound shows the prompt gave up at its deadline instead of waiting for input.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(proxy_prompt, no_terminal_means_cancel)
{
    // setsid -w starts the probe in a new session with no controlling terminal and waits for it to
    // end. The prompt must cancel with every field empty or zero.
    const command_result r = run_command({"setsid", "-w", KEL_HTTP_PROBE_PATH, "--ask-proxy"});
    EXPECT_EQ(r.out, "confirmed=0 host= port=0 user= password-length=0\n") << r.err;
}

} // namespace
} // namespace kel::test
