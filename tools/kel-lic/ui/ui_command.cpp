// ui: serves the registration page on loopback until Ctrl-C (or SIGTERM).
#include "kel-lic/exit_status.h"
#include "kel-lic/kel_lic_commands.h"
#include "kel-lic/ui/ui_input.h"
#include "kel-lic/ui/ui_server.h"
#include "kel-lic/ui/ui_session.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

// posix_spawnp passes this to xdg-open, so the child inherits the process environment.
extern char** environ;

namespace kel::tool {

namespace {

// "ADDRESS:PORT" into its parts; throws std::runtime_error when malformed.
std::pair<std::string, int> split_listen(const std::string& listen)
{
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size())
        throw std::runtime_error("--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8421");
    const std::string port_text = listen.substr(colon + 1);
    // Allowing digits only, and at most five of them, keeps stoi from throwing.
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("--listen: not a port: " + port_text);
    return {listen.substr(0, colon), std::stoi(port_text)};
}

void open_browser(const std::string& url)
{
    char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    pid_t child = 0;
    // A failed spawn only warns, and the ui keeps serving.
    if (::posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "kel-lic: cannot start xdg-open; open the address above in a browser\n");
        return;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "kel-lic: xdg-open failed; open the address above in a browser\n");
}

} // namespace

int run_ui(const std::vector<std::string>& nodes, const std::string& listen, bool open)
{
    // A runtime_error from split_listen propagates to the caller.
    const auto [address, port] = split_listen(listen);
    if (!ui::is_loopback_address(address)) {
        std::fprintf(stderr, "kel-lic: ui listens on a loopback address only (127.x.x.x), not %s\n", address.c_str());
        return exit_usage;
    }
    for (const std::string& node : nodes)
        if (!ui::node_name_ok(node)) {
            std::fprintf(stderr, "kel-lic: not a node name: %s\n", node.c_str());
            return exit_usage;
        }
    // Blocked before any thread starts, so every thread leaves them to sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigset_t previous;
    // The previous mask is saved so it can be restored once the session and server are gone.
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    int signal_number = 0;
    {
        ui::session state(nodes);
        // Declared after state, so it is destroyed before the session it serves.
        ui::web_server server(state, address, port);
        std::printf("kel-lic ui: open %s\n", server.url().c_str());
        std::printf("Press Ctrl-C to stop.\n");
        std::fflush(stdout);
        if (open)
            open_browser(server.url());
        // Blocks until SIGINT or SIGTERM arrives; either one returns exit_ok.
        sigwait(&stop_signals, &signal_number);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return exit_ok;
}

} // namespace kel::tool
