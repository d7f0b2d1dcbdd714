/*
 * Reads the raw records of one node through kel_lic_host_mgr and dumps every member of each record
 * (name, type, value) with the record's ALKI. The JSON document is built first. The text output
 * then walks that same document, so both forms show the same data.
 */
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "kel-lic/exit_status.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/json_output.h"
#include "kel-lic/kel_lic_commands.h"
#include "kel-lic/record_json.h"
#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/lic_info_helpers.h"

namespace kel::tool {

int dump_node(const std::string& node, bool json)
{
    json_output out(json);
    kel_lic_host_mgr host{KELUString(node.c_str())};
    lic_info_array records;
    // Records are read only from a valid host. A valid host whose read does not return 1 gets this
    // message; an invalid host gets the resolution hint below.
    if (host.is_valid() && host.get_applications_lic_info(records) != 1) {
        say_error("cannot read the records of node %s (the line above says why)", node.c_str());
        return exit_node_unreachable;
    }
    if (!host.is_valid()) {
        say_error("cannot read the records of node %s (its name must resolve both ways, the remote "
                  "shell must reach it and kel-lic must run there)",
                  node.c_str());
        return exit_node_unreachable;
    }
    nlohmann::json dump = {{"node", node}, {"records", nlohmann::json::array()}};
    for (int i = 0; i < records.get_count(); ++i) {
        nlohmann::json members = nlohmann::json::array();
        const lic_info_coll& record = records.get_coll(i);
        for (int m = 0; m < record.get_count(); ++m)
            members.push_back(member_entry(*record.get(m)));
        int alki = 0;
        // A record without an integer ALKI field gets null in the JSON, not the 0 that alki was
        // set to.
        const bool numbered = lic_info_get_integer(record, kel_lic_field::alki, alki) != 0;
        dump["records"].push_back(
            {{"alki", numbered ? nlohmann::json(alki) : nlohmann::json(nullptr)}, {"members", members}});
    }
    if (out.active()) {
        out.emit(std::move(dump), exit_ok);
        return exit_ok;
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
            // The name is padded to 24 columns and the type to 11. Longer values push the rest of
            // the line right instead of being cut.
            std::printf("  %-24s %-11s %s\n", member["name"].get<std::string>().c_str(),
                        member["type"].get<std::string>().c_str(), shown.c_str());
        }
    }
    return exit_ok;
}

} // namespace kel::tool
