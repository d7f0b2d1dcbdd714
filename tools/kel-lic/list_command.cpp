/*
 * Lists the stored applications of this machine or of the given nodes, keeping unreadable records
 * apart from readable ones. It answers as JSON or as printed text. A failed source check decides
 * the exit status. Otherwise any unreadable record, or any readable record with a record_error,
 * gives exit_error.
 */
#include "kel-lic/application_view.h"
#include "kel-lic/exit_status.h"
#include "kel-lic/fleet.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/json_output.h"
#include "kel-lic/kel_lic_commands.h"
#include "kel-lic/source_check.h"

#include <algorithm>
#include <cstdio>

namespace kel::tool {

int list_applications(const std::vector<std::string>& nodes, bool json)
{
    json_output out(json);
    std::vector<int> host_of;
    const std::unique_ptr<kel_lic_reg_mgr> manager = manager_with_applications(nodes, &host_of);
    const int sources = check_silent_sources(nodes, host_of);
    std::vector<application_view> apps;
    std::vector<application_view> unreadable;
    for (application_view& v : views_of(manager->get_applications()))
        (v.unreadable ? unreadable : apps).push_back(std::move(v));
    // Each record that cannot be sent was named on standard error as it was
    // read; the readable ones are still listed.
    const bool flawed = !unreadable.empty() || std::any_of(apps.begin(), apps.end(), [](const application_view& v) {
        return !v.record_error.empty();
    });
    // Example: sources fine and one record with a record_error gives exit_error. A failed source
    // check gives its own status even when every record is fine.
    const int status = sources != exit_ok ? sources : flawed ? exit_error : exit_ok;
    if (out.active()) {
        out.emit({{"applications", to_json(apps)}, {"unreadable", to_json(unreadable)}}, status);
        return status;
    }
    // An empty list means either that nothing is stored or that hosts failed to be read; the two
    // messages tell these apart.
    if (apps.empty() && sources == exit_ok)
        std::printf("No stored applications.\n");
    else if (apps.empty())
        std::printf("No stored applications could be read.\n");
    else
        print_applications(apps, stdout);
    // This goes to standard error after the listing, so the listing itself stays complete.
    if (flawed)
        say_error("some stored records could not be used as they stand (see above)");
    return status;
}

} // namespace kel::tool
