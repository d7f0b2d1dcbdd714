/*
 * Carries out the two halves of offline registration. offline_request selects stored applications,
 * has the manager write the request text and saves it to a file. offline_apply loads the server's
 * public key and the reply file, and rebuilds the manager from the hosts this machine's store
 * keeps as pending. The manager then checks and stores the reply, and the applications it answered
 * are reported. Both commands share read_bounded and select_applications, and each answers as JSON
 * or text with an exit status.
 */
#include "kel-lic/offline_command.h"
#include "kel-lic/json_answer.h"

#include "kel-lic/application_view.h"
#include "kel-lic/exit_status.h"
#include "kel-lic/fleet.h"
#include "kel-lic/json_output.h"

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/kel_lic_registration_verifier.h"
#include "kellicextreg/lic_info_helpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace kel::tool {

namespace {

// The whole file when it is a regular file within the offline bound;
// otherwise a line on standard error.
std::optional<std::string> read_bounded(const std::string& path)
{
    // Refuses missing paths, directories and devices before anything is opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        say_error("%s is not a readable file", path.c_str());
        return std::nullopt;
    }
    // The size from stat allows an early refusal; the read below checks the bound again on what it
    // actually got.
    if (static_cast<std::size_t>(info.st_size) > kel_lic_reg_mgr::offline_file_limit) {
        say_error("%s is larger than 16 MiB: refused, nothing stored", path.c_str());
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // Read one byte past the bound: a file grown since stat is still refused.
    text.resize(kel_lic_reg_mgr::offline_file_limit + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() counts as a read error. A file shorter than the buffer sets eof and fail, which
    // is the normal case here.
    if (in.bad()) {
        say_error("%s could not be read", path.c_str());
        return std::nullopt;
    }
    // gcount() is the number of bytes read. Example: a 100-byte file leaves text at 100 bytes,
    // while a file that grew to the limit plus one keeps limit + 1 bytes and is refused below.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kel_lic_reg_mgr::offline_file_limit) {
        say_error("%s is larger than 16 MiB: refused, nothing stored", path.c_str());
        return std::nullopt;
    }
    return text;
}

// Selects the readable applications, only those of `alkis` when given.
int select_applications(kel_lic_reg_mgr& manager, const std::vector<int>& alkis)
{
    const lic_info_array& apps = manager.get_applications();
    lic_info_array selection;
    int chosen_count = 0;
    for (int i = 0; i < apps.get_count(); ++i) {
        const application_view v = view_of(apps.get_coll(i));
        // Unreadable records are never chosen. An empty alkis list chooses every readable record.
        const bool chosen =
            !v.unreadable && (alkis.empty() || std::find(alkis.begin(), alkis.end(), v.alki) != alkis.end());
        // One logical is added per application in the manager's order, so entry i of the selection
        // matches get_coll(i).
        selection.add_logical(chosen ? 1 : 0);
        chosen_count += chosen ? 1 : 0;
    }
    manager.set_selection(selection);
    return chosen_count;
}

} // namespace

int offline_request(const offline_request_options& options)
{
    json_output out(options.json);
    const std::unique_ptr<kel_lic_reg_mgr> manager = manager_with_applications(options.nodes);
    // Choosing nothing without an ALKI filter is not refused here. write_offline_request then
    // returns 0 and the message below is given.
    if (select_applications(*manager, options.alkis) == 0 && !options.alkis.empty()) {
        say_error("no stored application has the ALKI given");
        return exit_nothing_found;
    }
    std::string text;
    // A positive result is the number of requests written, 0 means none was needed, and a negative
    // result means the pending requests could not be kept.
    const int requests = manager->write_offline_request(text);
    if (requests == 0) {
        say_error("no selected application needs registering: no request file written");
        return exit_nothing_found;
    }
    if (requests < 0) {
        say_error("the pending requests could not be kept in this machine's store "
                  "(KEL_LIC_STORE): no request file written");
        return exit_error;
    }
    {
        std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        // The stream is checked after close(), so a failure while flushing also counts as a failed
        // write.
        if (!file) {
            say_error("cannot write %s", options.out.c_str());
            return exit_error;
        }
    }
    if (out.active()) {
        out.emit({{"request_file", options.out}, {"requests", requests}}, exit_ok);
        return exit_ok;
    }
    std::printf("Wrote %s: %d request(s). Take it to the registration service (kel-lic-server answer, or post it "
                "as it stands), then run: kel-lic offline apply REPLY\n",
                options.out.c_str(), requests);
    return exit_ok;
}

int offline_apply(const offline_apply_options& options)
{
    json_output out(options.json);
    std::string key_path = options.public_key;
    // An explicit --public-key wins; the environment variable is read only when the option is
    // empty.
    if (key_path.empty())
        if (const char* from_env = std::getenv("KEL_LIC_SERVER_KEY"); from_env != nullptr)
            key_path = from_env;
    if (key_path.empty()) {
        say_error("offline apply needs the server's public key to check the reply: give "
                  "--public-key PEM or set KEL_LIC_SERVER_KEY; nothing stored");
        return exit_usage;
    }
    // The key is checked before the reply is read, so an unusable key stops the command with
    // nothing stored.
    const kel_lic_registration_verifier key = kel_lic_registration_verifier::from_file(key_path);
    if (!key.usable()) {
        say_error("%s; nothing stored", key.error().c_str());
        return exit_error;
    }
    const std::optional<std::string> reply = read_bounded(options.reply);
    if (!reply)
        return exit_error;

    std::vector<std::string> nodes;
    lic_info_array pending_hosts;
    // The nodes come from the hosts recorded as pending in this machine's store, not from the
    // command line.
    kel_lic_reg_mgr::get_offline_pending_hosts(pending_hosts);
    for (int h = 0; h < pending_hosts.get_count(); ++h) {
        KELUString name;
        lic_info_get_wstring(pending_hosts.get_coll(h), kel_lic_field::hostname, name);
        // A host name that cannot be narrowed becomes an empty string.
        nodes.emplace_back(name.narrow() != nullptr ? name.narrow() : "");
    }
    const std::unique_ptr<kel_lic_reg_mgr> manager = manager_with_applications(nodes);
    // An empty ALKI list selects every readable application for the reply to answer.
    select_applications(*manager, {});
    std::string refusal;
    const int applied = manager->apply_offline_reply(*reply, key, refusal);
    if (applied < 0) {
        say_error("reply refused, nothing stored: %s", refusal.c_str());
        // -2 maps to exit_verification_failed and any other negative result to exit_error.
        const int status = applied == -2 ? exit_verification_failed : exit_error;
        if (out.active())
            out.emit({{"refused", refusal}}, status);
        return status;
    }

    std::vector<application_view> views;
    const lic_info_array& requests = manager->get_key_requests();
    const lic_info_array& apps = manager->get_applications();
    // Only requests whose GUI index falls inside the application list are shown; any other request
    // is skipped.
    for (int r = 0; r < requests.get_count(); ++r) {
        int index = -1;
        if (lic_info_get_integer(requests.get_coll(r), kel_lic_field::gui_index, index) != 0 && index >= 0 &&
            index < apps.get_count())
            views.push_back(view_of(apps.get_coll(index)));
    }
    // 1 means every application was registered; otherwise the manager's last result chooses the
    // status.
    int status = applied == 1 ? exit_ok : exit_status_of_result(manager->get_last_result());
    bool report_written = false;
    // A report is saved only when applied is 0. Whether it was written is judged by the file
    // existing and not being empty.
    if (applied == 0 && !options.report.empty()) {
        manager->save_err_report_file(KELUString(options.report.c_str()).to_wstring().c_str());
        struct stat info {};
        report_written = ::stat(options.report.c_str(), &info) == 0 && info.st_size > 0;
        if (!report_written)
            say_error("the error report could not be written to %s", options.report.c_str());
    }
    if (out.active()) {
        out.emit({{"applied", views.size()},
                  {"last_result", manager->get_last_result()},
                  {"applications", to_json(views)},
                  {"report", report_written ? nlohmann::json(options.report) : nlohmann::json(nullptr)}},
                 status);
        return status;
    }
    if (views.empty()) {
        std::printf("Nothing changed: every application the reply answers already holds its registration.\n");
        return status;
    }
    print_applications(views, stdout);
    std::printf("Reply applied: %s.\n",
                applied == 1 ? "every application registered" : "at least one application was not registered");
    return status;
}

} // namespace kel::tool
