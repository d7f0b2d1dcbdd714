/*
 * Asks whether registration may go online, through a callback installed from the C interface or,
 * without one, a yes/no question on the controlling terminal. The prompt and its context live in
 * one process-wide slot that is read on each ask. Exceptions, and any answer other than yes, count
 * as No.
 */
#include "manager/consent_prompt.h"

#include "kellicextreg/kel_lic_register.h"
#include "platform/prompt_slot.h"
#include "platform/terminal_prompt.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

namespace kel::manager {

namespace {

platform::prompt_slot<kel_lic_consent_prompt>& installed_prompt()
{
    // A function-local static, so the slot exists whichever of install or ask runs first.
    static platform::prompt_slot<kel_lic_consent_prompt> slot;
    return slot;
}

// Long enough for a person to read the question; an installer left alone at
// a terminal still goes on (with No) instead of waiting for ever.
constexpr std::chrono::minutes terminal_answer_bound{5};

bool is_yes(std::string answer)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    // Whitespace is trimmed from both ends and the rest is lowercased, so " Yes " counts as yes.
    answer.erase(answer.begin(), std::find_if_not(answer.begin(), answer.end(), blank));
    answer.erase(std::find_if_not(answer.rbegin(), answer.rend(), blank).base(), answer.end());
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}

int terminal_consent()
{
    std::optional<platform::terminal_session> tty = platform::terminal_session::open();
    // Without a controlling terminal the answer is No, and nothing is asked.
    if (!tty)
        return 0;
    tty->say(std::string("\n") + consent_title + "\n");
    // A missing answer, such as one not given within the bound, counts as No.
    const std::optional<std::string> answer = tty->ask(std::string(consent_question) + " [y/N] ", false,
                                                       std::chrono::steady_clock::now() + terminal_answer_bound);
    return answer && is_yes(*answer) ? 1 : 0;
}

} // namespace

int ask_registration_consent() noexcept
{
    // prompt and context are read together from the slot, so the call uses both from the same
    // install.
    const auto [prompt, context] = installed_prompt().installed();
    try {
        if (prompt == nullptr)
            return terminal_consent();
        // Any non-zero return from the callback means Yes and is normalised to 1.
        return prompt(context, consent_title, consent_question) != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace kel::manager

void kel_lic_set_consent_prompt(kel_lic_consent_prompt prompt, void* context)
{
    kel::manager::installed_prompt().install(prompt, context);
}

const char* kel_lic_consent_title(void)
{
    return kel::manager::consent_title;
}

const char* kel_lic_consent_question(void)
{
    return kel::manager::consent_question;
}
