// The consent prompt: an installed hook decides, and the default asks on the
// controlling terminal (driven here through a pseudo-terminal) and answers
// No without one.
#include "manager/consent_prompt.h"
#include "support/process.h"
#include "support/terminal_process.h"

#include "kellicextreg/kel_lic_register.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kel::test {
namespace {

// Records what the hook received, so a test can check that each ask calls it exactly once and
// passes the exact title and question.
struct hook_state {
    int answer = 0;
    int calls = 0;
    std::string title;
    std::string question;
};

// Its context is the hook_state registered with it. It returns the preset answer unchanged, so the
// test checks how the caller maps that int.
int recording_hook(void* context, const char* title, const char* question)
{
    auto* s = static_cast<hook_state*>(context);
    ++s->calls;
    s->title = title;
    s->question = question;
    return s->answer;
}

// An exception escaping the hook must turn into a No answer (0) instead of propagating out of
// ask_registration_consent.
int throwing_hook(void*, const char*, const char*)
{
    throw std::runtime_error("dialog failed");
}

class consent_hook : public testing::Test {
protected:
    // The hook is process-wide, so each test clears it on the way out; otherwise a later ask could
    // reach a hook whose state was destroyed.
    ~consent_hook() override { kel_lic_set_consent_prompt(nullptr, nullptr); }
};

TEST_F(consent_hook, the_hook_answers_with_title_and_question)
{
    // Any nonzero hook answer counts as consent: 6 and -1 both give 1, and only 0 gives 0.
    for (const auto& [given, expected] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{6, 1}, std::pair{-1, 1}}) {
        hook_state state;
        state.answer = given;
        kel_lic_set_consent_prompt(recording_hook, &state);
        EXPECT_EQ(manager::ask_registration_consent(), expected) << given;
        EXPECT_EQ(state.calls, 1);
        EXPECT_EQ(state.title, "Third-Party Software Registration");
        EXPECT_NE(state.question.find("software registration via the Internet"), std::string::npos);
    }
}

TEST_F(consent_hook, a_throwing_hook_means_no)
{
    kel_lic_set_consent_prompt(throwing_hook, nullptr);
    EXPECT_EQ(manager::ask_registration_consent(), 0);
}

TEST(consent_terminal, answers_typed_on_the_terminal)
{
    struct case_t {
        const char* typed;
        const char* expected;
    };
    // Only a trimmed, case-insensitive "y" or "yes" is consent; "yep", an empty line and Ctrl-D
    // (end of input) all give 0.
    for (const case_t& c :
         {case_t{"y\n", "consent=1\n"}, case_t{"Yes\n", "consent=1\n"}, case_t{"  YES \n", "consent=1\n"},
          case_t{"n\n", "consent=0\n"}, case_t{"\n", "consent=0\n"}, case_t{"yep\n", "consent=0\n"},
          case_t{"\x04", "consent=0\n"} /* end of input */}) {
        terminal_process probe({KEL_CONSENT_PROBE_PATH});
        // The test waits for the prompt before typing, so the answer is sent after the question
        // has been written to the terminal.
        ASSERT_TRUE(probe.wait_for("[y/N] ")) << probe.screen();
        EXPECT_NE(probe.screen().find("Third-Party Software Registration\r\n"), std::string::npos) << probe.screen();
        EXPECT_NE(probe.screen().find("Do you want to proceed with the software registration via the Internet?"),
                  std::string::npos);
        ASSERT_TRUE(probe.type(c.typed));
        const auto outcome = probe.finish();
        EXPECT_EQ(outcome.out, c.expected) << c.typed;
        EXPECT_EQ(outcome.exit_code, 0);
    }
}

TEST(consent_terminal, no_terminal_means_no_and_a_hook_needs_none)
{
    // setsid -w runs the probe in a new session with no controlling terminal and waits for it.
    // Without a hook the answer is No, while --hook 1 answers yes with no terminal involved.
    EXPECT_EQ(run_command({"setsid", "-w", KEL_CONSENT_PROBE_PATH}).out, "consent=0\n");
    EXPECT_EQ(run_command({"setsid", "-w", KEL_CONSENT_PROBE_PATH, "--hook", "1"}).out, "consent=1\n");
}

} // namespace
} // namespace kel::test
