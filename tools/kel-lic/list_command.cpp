#include "kel-lic/application_view.h"
#include "kel-lic/exit_status.h"
#include "kel-lic/fleet.h"
#include "kel-lic/json_output.h"
#include "kel-lic/kel_lic_commands.h"

#include <cstdio>

namespace kel::tool {

int list_applications(const std::vector<std::string>& nodes, bool json)
{
    json_output out(json);
    const std::unique_ptr<kel_lic_reg_mgr> manager = manager_with_applications(nodes);
    const std::vector<application_view> apps = views_of(manager->get_applications());
    if (out.active()) {
        out.emit({{"applications", to_json(apps)}});
        return exit_ok;
    }
    if (apps.empty()) {
        std::printf("No stored applications.\n");
        return exit_ok;
    }
    print_applications(apps, stdout);
    return exit_ok;
}

} // namespace kel::tool
