// The default proxy prompt on a real terminal: the probe runs with a
// pseudo-terminal as its controlling terminal, which the test answers.
#include "support/process.h"
#include "support/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The probe asking for the proxy on a terminal of its own.
class terminal_probe {
public:
    terminal_probe()
    {
        master_ = unique_fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
            throw std::runtime_error("no pseudo-terminal");
        const std::string slave = ::ptsname(master_.get());
        pipe_fds out = make_pipe();
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Only async-signal-safe calls here: a new session whose
            // controlling terminal is the slave.
            ::setsid();
            const int tty = ::open(slave.c_str(), O_RDWR);
            if (tty < 0 || ::dup2(out.write.get(), 1) < 0)
                ::_exit(126);
            char* const argv[] = {const_cast<char*>(KEL_HTTP_PROBE_PATH), const_cast<char*>("--ask-proxy"), nullptr};
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        out.write.reset();
        out_ = std::move(out.read);
    }
    ~terminal_probe()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    terminal_probe(const terminal_probe&) = delete;
    terminal_probe& operator=(const terminal_probe&) = delete;

    /// Reads the terminal until `text` has appeared; false after `timeout`.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (screen_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{master_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
            if (n <= 0)
                return false;
            screen_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void type(std::string_view text) { ASSERT_EQ(::write(master_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size())); }

    /// The probe's output once it has ended.
    std::string result()
    {
        std::string out;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        wait_for("\x01", 200ms); // collect what the terminal still shows
        return out;
    }
    const std::string& screen() const { return screen_; }

private:
    unique_fd master_;
    unique_fd out_;
    pid_t pid_ = -1;
    std::string screen_;
};

TEST(proxy_prompt, terminal_asks_for_the_proxy_and_hides_the_password)
{
    const scoped_env bound("KEL_LIC_HTTP_TIMEOUT_MS", std::nullopt);
    terminal_probe probe;
    ASSERT_TRUE(probe.wait_for("Proxy host: ")) << probe.screen();
    probe.type("proxy.corp.example.com\n");
    ASSERT_TRUE(probe.wait_for("Proxy port [8080]: "));
    probe.type("99999\n");
    ASSERT_TRUE(probe.wait_for("The port is a number from 1 to 65535.\r\nProxy port [8080]: ")); // the terminal writes \r\n
    probe.type("3128\n");
    ASSERT_TRUE(probe.wait_for("Proxy user (empty: none): "));
    probe.type("alice\n");
    ASSERT_TRUE(probe.wait_for("Proxy password: "));
    probe.type("hunter2-Secret\n");
    EXPECT_EQ(probe.result(), "confirmed=1 host=proxy.corp.example.com port=3128 user=alice password-length=14\n");
    EXPECT_THAT(probe.screen(), HasSubstr("proxy.corp.example.com")); // echoed
    EXPECT_THAT(probe.screen(), Not(HasSubstr("hunter2")));
}

TEST(proxy_prompt, terminal_prompt_gives_up_at_the_deadline)
{
    const scoped_env bound("KEL_LIC_HTTP_TIMEOUT_MS", "300");
    const auto start = std::chrono::steady_clock::now();
    terminal_probe probe;
    ASSERT_TRUE(probe.wait_for("Proxy host: "));
    EXPECT_EQ(probe.result().rfind("confirmed=0 ", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(proxy_prompt, no_terminal_means_cancel)
{
    const command_result r = run_command({"setsid", "-w", KEL_HTTP_PROBE_PATH, "--ask-proxy"});
    EXPECT_EQ(r.out, "confirmed=0 host= port=0 user= password-length=0\n") << r.err;
}

} // namespace
} // namespace kel::test
