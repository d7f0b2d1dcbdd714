#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "kel-lic/kel_lic_commands.h"
#include "kel-lic/record_json.h"
#include "kellicextreg/kel_lic_host_mgr.h"

namespace kel::tool {

int dump_node(const std::string& node, bool json)
{
    kel_lic_host_mgr host{KELUString(node.c_str())};
    lic_info_array records;
    if (host.is_valid() && host.get_applications_lic_info(records) != 1) {
        std::fprintf(stderr, "kel-lic: cannot read the records of node %s (the line above says why)\n", node.c_str());
        return 1;
    }
    if (!host.is_valid()) {
        std::fprintf(stderr,
                     "kel-lic: cannot read the records of node %s (its name must resolve both ways, the remote "
                     "shell must reach it and kel-lic must run there)\n",
                     node.c_str());
        return 1;
    }
    nlohmann::json dump = {{"node", node}, {"records", nlohmann::json::array()}};
    for (int i = 0; i < records.get_count(); ++i) {
        nlohmann::json members = nlohmann::json::array();
        const lic_info_coll& record = records.get_coll(i);
        for (int m = 0; m < record.get_count(); ++m)
            members.push_back(member_entry(*record.get(m)));
        dump["records"].push_back({{"members", members}});
    }
    if (json) {
        std::printf("%s\n", dump.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    std::printf("node %s: %d record(s)\n", node.c_str(), records.get_count());
    int n = 0;
    for (const auto& record : dump["records"]) {
        std::printf("[record %d]\n", ++n);
        for (const auto& member : record["members"]) {
            const auto& value = member["value"];
            // Strings quoted; dump() would escape the bytes as JSON does.
            std::string shown = value.dump();
            if (value.is_string())
                shown = std::string(1, '"').append(value.get<std::string>()).append(1, '"');
            std::printf("  %-24s %-11s %s\n", member["name"].get<std::string>().c_str(),
                        member["type"].get<std::string>().c_str(), shown.c_str());
        }
    }
    return 0;
}

} // namespace kel::tool
