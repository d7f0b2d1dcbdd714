/*
 * Keeps the process-wide proxy prompt callback and runs it, or a terminal dialogue when none is
 * installed, to collect a proxy host, port, user and password. run_proxy_prompt converts the
 * deadline into the milliseconds left for the callback and turns any exception into a cancel (0).
 * The two C entry points install a callback, and ask for proxy information with a deadline one
 * exchange bound from now.
 */
#include "transport/proxy_prompt.h"

#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_http_client.h"
#include "platform/prompt_slot.h"
#include "platform/terminal_prompt.h"
#include "transport/http_exchange.h"
#include "transport/secret_text.h"

#include <charconv>
#include <cstring>

namespace kel::transport {

namespace {

platform::prompt_slot<kel_lic_proxy_prompt>& installed_prompt()
{
    // A function-local static, so the slot is built on first use whatever the order of static
    // initialization.
    static platform::prompt_slot<kel_lic_proxy_prompt> slot;
    return slot;
}

// Accepts only a whole decimal from 1 to 65535: "8080" passes, while "80a", "0" and "70000" do
// not.
std::optional<int> parse_port(const std::string& text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// The default prompt: four questions on the controlling terminal; Cancel
// without a terminal, at end of input or when the deadline passes.
int terminal_prompt(std::chrono::steady_clock::time_point deadline, KELUString& user, KELUString& password,
                    KELUString& host, int& port)
{
    // Without a controlling terminal, the answer is Cancel.
    std::optional<platform::terminal_session> tty = platform::terminal_session::open();
    if (!tty)
        return 0;
    tty->say("The registration server cannot be reached directly. Proxy settings (empty host: cancel)\n");
    const std::optional<std::string> host_text = tty->ask("Proxy host: ", false, deadline);
    if (!host_text || host_text->empty())
        return 0;
    std::optional<int> port_value;
    // Asks again until the port is valid; an empty answer takes 8080, and end of input or the
    // deadline cancels.
    while (!port_value) {
        const std::optional<std::string> port_text = tty->ask("Proxy port [8080]: ", false, deadline);
        if (!port_text)
            return 0;
        port_value = port_text->empty() ? std::optional<int>(8080) : parse_port(*port_text);
        if (!port_value)
            tty->say("The port is a number from 1 to 65535.\n");
    }
    const std::optional<std::string> user_text = tty->ask("Proxy user (empty: none): ", false, deadline);
    if (!user_text)
        return 0;
    std::optional<std::string> password_text;
    // The password is asked for, hidden, only when a user was given.
    if (!user_text->empty()) {
        password_text = tty->ask("Proxy password: ", true, deadline);
        if (!password_text)
            return 0;
    }
    // The outputs are written only after every answer arrived, so a cancel leaves them as they
    // were.
    host = KELUString(host_text->c_str());
    port = *port_value;
    user = KELUString(user_text->c_str());
    if (password_text) {
        password = KELUString(password_text->c_str());
        // The typed password is wiped from its buffer once copied.
        explicit_bzero(password_text->data(), password_text->capacity());
    }
    return 1;
}

} // namespace

int run_proxy_prompt(std::chrono::steady_clock::time_point deadline, KELUString& user, KELUString& password,
                     KELUString& host, int& port) noexcept
{
    // Prompt and context are taken together as one pair.
    const auto [prompt, context] = installed_prompt().installed();
    try {
        if (prompt == nullptr)
            return terminal_prompt(deadline, user, password, host, port);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A deadline already passed cancels before the callback is called; the time left is capped
        // at INT32_MAX ms for its int parameter.
        if (left.count() <= 0)
            return 0;
        return prompt(context, static_cast<int>(std::min<long long>(left.count(), INT32_MAX)), user, password, host,
                      port);
    } catch (...) {
        return 0;
    }
}

} // namespace kel::transport

void kel_lic_set_http_proxy_prompt(kel_lic_proxy_prompt prompt, void* context)
{
    kel::transport::installed_prompt().install(prompt, context);
}

int kel_lic_get_http_proxy_info(KELUString& user, KELUString& password, KELUString& host, int& port)
{
    return kel::transport::run_proxy_prompt(std::chrono::steady_clock::now() + kel::transport::exchange_bound(), user,
                                            password, host, port);
}
