/*
 * Asks the manager for the request batches it would send, without sending them, and renders each
 * batch's DATA array either as nested JSON (batches, then requests, then their members) or as
 * indented text blocks. The request count printed is the manager's own return value, shown beside
 * the number of batches.
 */
#include "kel-lic/dry_run.h"

#include "kel-lic/exit_status.h"
#include "kel-lic/json_output.h"
#include "kel-lic/record_json.h"

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kel_lic_reg_mgr.h"

#include <cstdio>

namespace kel::tool {

int print_dry_run(const kel_lic_reg_mgr& manager, json_output& out)
{
    lic_info_array batches;
    // The returned count is reported as it stands; the batches are walked separately through each
    // one's DATA array of requests.
    const int requests = manager.preview_requests(batches);
    if (out.active()) {
        nlohmann::json list = nlohmann::json::array();
        for (int b = 0; b < batches.get_count(); ++b) {
            nlohmann::json batch = nlohmann::json::array();
            // Each request is a collection; every member becomes one JSON entry through
            // member_entry, in the collection's order.
            const lic_info_array& data = batches.get_coll(b).find(kel_lic_field::data)->get_array();
            for (int r = 0; r < data.get_count(); ++r) {
                nlohmann::json members = nlohmann::json::array();
                const lic_info_coll& request = data.get_coll(r);
                for (int m = 0; m < request.get_count(); ++m)
                    members.push_back(member_entry(*request.get(m)));
                batch.push_back({{"members", members}});
            }
            list.push_back({{"requests", batch}});
        }
        out.emit({{"dry_run", true}, {"requests", requests}, {"batches", list}}, exit_ok);
        return exit_ok;
    }
    // Batches and requests are numbered from 1 in the text, from the 0-based loop indexes.
    std::printf("Dry run: %d request(s) in %d batch(es) would be sent; nothing is sent.\n", requests,
                batches.get_count());
    for (int b = 0; b < batches.get_count(); ++b) {
        const lic_info_array& data = batches.get_coll(b).find(kel_lic_field::data)->get_array();
        std::printf("[batch %d]\n", b + 1);
        for (int r = 0; r < data.get_count(); ++r) {
            std::printf("  [request %d]\n", r + 1);
            // The indent "    " puts members under their "[request n]" line, which is itself
            // indented two spaces under its batch.
            print_members(data.get_coll(r), "    ", stdout);
        }
    }
    return exit_ok;
}

} // namespace kel::tool
