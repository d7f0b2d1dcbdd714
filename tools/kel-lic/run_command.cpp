// run: registers stored applications on the manager's worker thread,
// showing its progress per node, and prints its wall time; Ctrl-C asks the
// run to stop after the batches already sent and waits for its end.
#include "kel-lic/application_view.h"
#include "kel-lic/clone_warning.h"
#include "kel-lic/dry_run.h"
#include "kel-lic/exchange_diagnosis.h"
#include "kel-lic/exit_status.h"
#include "kel-lic/fleet.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/json_output.h"
#include "kel-lic/kel_lic_commands.h"
#include "kel-lic/line_relay.h"
#include "kel-lic/source_check.h"
#include "kel-lic/write_all.h"

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kel_lic_registration_listener.h"
#include "kellicextreg/lic_info_helpers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::tool {

namespace {

volatile std::sig_atomic_t interrupted = 0;

// A second Ctrl-C does not wait for the exchanges in flight (up to the HTTP
// time-out): the process ends at once. Records already written stay (each is
// its own transaction); none is reported that was not.
void on_interrupt(int)
{
    if (interrupted != 0) {
        static constexpr char said[] = "\nkel-lic: stopped at once; the requests in flight were abandoned\n";
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, said, sizeof said - 1);
        ::_exit(exit_stopped);
    }
    interrupted = 1;
}

// Ctrl-C (and SIGTERM) only set a flag while the object lives; the main
// thread turns it into a stop request.
class interrupt_flag {
public:
    interrupt_flag()
    {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &old_int_);
        ::sigaction(SIGTERM, &action, &old_term_);
    }
    ~interrupt_flag()
    {
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::sigaction(SIGTERM, &old_term_, nullptr);
    }
    interrupt_flag(const interrupt_flag&) = delete;
    interrupt_flag& operator=(const interrupt_flag&) = delete;

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// Counts finished applications from the batches the worker reports and
// shows the progress: on a terminal a line for the run and one per node,
// redrawn in place; otherwise (unless the output is JSON) a plain line each
// time a node's count moves. Tells the main thread when the run has ended.
class progress_listener final : public kel_lic_registration_listener {
public:
    enum class style { none, plain, terminal };

    /// `pending`: the GUIINDEX and node of each application to send, in
    /// sending order.
    progress_listener(const std::vector<std::pair<int, std::string>>& pending, style shown) : style_(shown)
    {
        for (const auto& [index, node] : pending) {
            const std::string& name = node; // a lambda may not capture a structured binding before clang 16
            auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const node_count& n) { return n.name == name; });
            if (it == nodes_.end())
                it = nodes_.insert(nodes_.end(), node_count{node, 0, 0});
            ++it->total;
            node_of_[index] = static_cast<std::size_t>(it - nodes_.begin());
            order_.push_back(node);
        }
    }

    void onApplicationsCleared() override {}
    void onApplicationsAdded(lic_info_array&) override {}
    void onApplicationsUpdate(lic_info_array& updated) override
    {
        const std::lock_guard guard(lock_);
        for (int i = 0; i < updated.get_count(); ++i) {
            int index = -1;
            if (lic_info_get_integer(updated.get_coll(i), kel_lic_field::gui_index, index) == 0 ||
                !done_.insert(index).second)
                continue;
            const auto at = node_of_.find(index);
            if (at == node_of_.end())
                continue;
            node_count& node = nodes_[at->second];
            ++node.done;
            if (style_ == style::plain)
                std::fprintf(stderr, "Progress: %s: %d of %d applications done\n", node.name.c_str(), node.done,
                             node.total);
        }
        draw_locked();
    }
    void onRegistrationEnd(int, int) override
    {
        const std::lock_guard guard(lock_);
        ended_ = true;
        erase_locked();
        std::fflush(stderr);
        changed_.notify_all();
    }

    void start()
    {
        const std::lock_guard guard(lock_);
        draw_locked();
    }
    /// Waits up to `timeout` for the end; true once it came.
    bool wait_for_end(std::chrono::milliseconds timeout)
    {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, timeout, [this] { return ended_; });
    }
    /// Writes one of the library's lines between two drawings of the block.
    void pass_line(std::string_view line, int out)
    {
        const std::lock_guard guard(lock_);
        erase_locked();
        std::fflush(stderr);
        std::string text(line);
        text += '\n';
        write_all(out, text);
        draw_locked();
    }
    void say(const char* text)
    {
        const std::lock_guard guard(lock_);
        erase_locked();
        std::fprintf(stderr, "%s\n", text);
        draw_locked();
    }

private:
    struct node_count {
        std::string name;
        int done;
        int total;
    };
    // Node lines drawn at most: a large fleet shows its first nodes and a
    // count of the others.
    static constexpr std::size_t most_node_lines = 20;

    // Leaves the cursor at the start of the first drawn line, the block
    // cleared.
    void erase_locked()
    {
        if (style_ != style::terminal || !drawn_)
            return;
        if (node_lines_ > 0)
            std::fprintf(stderr, "\033[%zuA", node_lines_);
        std::fprintf(stderr, "\r\033[J");
        drawn_ = false;
        node_lines_ = 0;
    }

    void draw_locked()
    {
        if (style_ != style::terminal || ended_)
            return;
        erase_locked();
        const std::size_t done = std::min(done_.size(), order_.size());
        const std::string host = done < order_.size() ? order_[done] : std::string();
        std::fprintf(stderr, "Registering: %zu of %zu applications done%s%s", done, order_.size(),
                     host.empty() ? "" : ", now ", host.c_str());
        // One node alone says nothing the first line does not.
        if (nodes_.size() > 1) {
            for (std::size_t i = 0; i < nodes_.size() && i < most_node_lines; ++i) {
                std::fprintf(stderr, "\n  %s: %d of %d done", nodes_[i].name.c_str(), nodes_[i].done, nodes_[i].total);
                ++node_lines_;
            }
            if (nodes_.size() > most_node_lines) {
                std::fprintf(stderr, "\n  ... and %zu more nodes", nodes_.size() - most_node_lines);
                ++node_lines_;
            }
        }
        drawn_ = true;
        std::fflush(stderr);
    }

    std::mutex lock_;
    std::condition_variable changed_;
    style style_;
    std::vector<node_count> nodes_;      // in the order first met
    std::map<int, std::size_t> node_of_; // GUIINDEX -> node
    std::vector<std::string> order_;     // node of each application to send, in sending order
    std::set<int> done_;
    bool ended_ = false;
    bool drawn_ = false;
    std::size_t node_lines_ = 0;
};

const char* run_status_text(int status)
{
    switch (status) {
    case KEL_LIC_RUN_STOPPED:
        return "stopped on request";
    case KEL_LIC_RUN_FAILED:
        return "finished, at least one application failed";
    case KEL_LIC_RUN_SUCCEEDED:
        return "finished, every selected application succeeded";
    default:
        return "not finished";
    }
}

} // namespace

int run_registration(const std::vector<std::string>& nodes, const std::vector<int>& alkis, bool json, bool dry_run)
{
    json_output out(json);
    std::vector<int> host_of;
    const std::unique_ptr<kel_lic_reg_mgr> manager = manager_with_applications(nodes, &host_of);
    const lic_info_array& apps = manager->get_applications();
    const int sources = check_silent_sources(nodes, host_of);
    if (apps.get_count() == 0) {
        if (sources == exit_ok)
            say_error("no stored applications: nothing to register");
        return sources != exit_ok ? sources : exit_nothing_found;
    }

    lic_info_array selection;
    std::vector<int> selected;
    std::vector<std::pair<int, std::string>> pending;
    int unreadable = 0;
    for (int i = 0; i < apps.get_count(); ++i) {
        const application_view v = view_of(apps.get_coll(i));
        // An unreadable record was named as it was read; it is not sent.
        unreadable += v.unreadable ? 1 : 0;
        const bool chosen =
            !v.unreadable && (alkis.empty() || std::find(alkis.begin(), alkis.end(), v.alki) != alkis.end());
        selection.add_logical(chosen ? 1 : 0);
        if (!chosen)
            continue;
        selected.push_back(i);
        if (kel_lic_needs_registration(apps.get_coll(i)))
            pending.emplace_back(i, v.node);
    }
    if (!alkis.empty() && selected.empty()) {
        say_error("no stored application has the ALKI given");
        return exit_nothing_found;
    }
    manager->set_selection(selection);
    warn_about_clones(apps, host_of, nodes);
    if (dry_run)
        return print_dry_run(*manager, out);
    // Registrations of this machine must be kept here once the server made them.
    if (nodes.empty())
        if (const int status = check_store_writable(); status != exit_ok)
            return status;

    const progress_listener::style shown = json                           ? progress_listener::style::none
                                           : ::isatty(STDERR_FILENO) == 1 ? progress_listener::style::terminal
                                                                          : progress_listener::style::plain;
    progress_listener progress(pending, shown);
    manager->set_registration_listener(&progress);
    bool stop_asked = false;
    const auto started = std::chrono::steady_clock::now();
    {
        interrupt_flag flag;
        // The library's lines on the same terminal would run into the block.
        std::optional<line_relay> relay;
        if (shown == progress_listener::style::terminal && ::isatty(STDOUT_FILENO) == 1)
            relay.emplace([&progress](std::string_view line, int to) { progress.pass_line(line, to); });
        progress.start();
        manager->register_applications_asynchronously();
        while (!progress.wait_for_end(std::chrono::milliseconds(100))) {
            if (interrupted != 0 && !stop_asked) {
                stop_asked = true;
                manager->stop_applications_registration();
                progress.say("Stopping after the batches in flight... (Ctrl-C again stops at once)");
            }
        }
    }
    manager->set_registration_listener(nullptr);
    const std::chrono::duration<double> wall_time = std::chrono::steady_clock::now() - started;

    const int run_status = manager->get_run_status();
    std::vector<application_view> views;
    std::vector<application_view> unsent;
    for (int i : selected)
        views.push_back(view_of(apps.get_coll(i)));
    // A stopped run leaves the requests of unsent batches pending.
    const lic_info_array& requests = manager->get_key_requests();
    for (int r = 0; run_status == KEL_LIC_RUN_STOPPED && r < requests.get_count(); ++r) {
        int result = KEL_LIC_REG_FAILED;
        int index = -1;
        lic_info_get_integer(requests.get_coll(r), kel_lic_field::result, result);
        if (result == KEL_LIC_REG_FAILED &&
            lic_info_get_integer(requests.get_coll(r), kel_lic_field::gui_index, index) != 0 && index >= 0 &&
            index < apps.get_count())
            unsent.push_back(view_of(apps.get_coll(index)));
    }
    int status = run_status == KEL_LIC_RUN_SUCCEEDED ? exit_ok
                 : run_status == KEL_LIC_RUN_STOPPED ? exit_stopped
                                                     : exit_status_of_result(manager->get_last_result());
    if (status == exit_ok && unreadable > 0)
        status = exit_error;
    if (status == exit_ok && sources != exit_ok)
        status = sources;
    if (status == exit_server_unreachable && explain_exchange_failure())
        status = exit_registration_failed;
    if (out.active()) {
        out.emit({{"run_status", run_status},
                  {"run_status_text", run_status_text(run_status)},
                  {"last_result", manager->get_last_result()},
                  {"applications", to_json(views)},
                  {"unsent", to_json(unsent)},
                  {"wall_time_seconds", wall_time.count()}},
                 status);
        return status;
    }
    if (!views.empty())
        print_applications(views, stdout);
    // What was sent succeeding is no success of the run when hosts were left out.
    if (sources != exit_ok && run_status == KEL_LIC_RUN_SUCCEEDED)
        std::printf("Run finished: every application sent succeeded, but some hosts could not be read and nothing "
                    "of theirs was sent (see above).\n");
    else
        std::printf("Run %s.\n", run_status_text(run_status));
    if (sources != exit_ok && run_status != KEL_LIC_RUN_SUCCEEDED)
        std::printf("Some hosts could not be read and nothing of theirs was sent (see above).\n");
    std::printf("Wall time: %.2f s\n", wall_time.count());
    if (unreadable > 0)
        say_error("%d stored record(s) could not be read and were not sent (see above)", unreadable);
    if (!unsent.empty()) {
        std::printf("Not sent (%zu):\n", unsent.size());
        for (const application_view& v : unsent)
            std::printf("  %s (ALKI %d) on %s\n", v.application.c_str(), v.alki, v.node.c_str());
    }
    return status;
}

} // namespace kel::tool
