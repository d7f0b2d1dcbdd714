// declare: stores an application's record on this machine or on network
// nodes without registering it, for a later run or offline request; the way
// a site without a network gets its applications listed.
#include "kel-lic/exit_status.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/json_output.h"
#include "kel-lic/kel_lic_commands.h"
#include "kel-lic/source_check.h"

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_lic_record_fields.h"

#include <cstdio>
#include <memory>

namespace kel::tool {

namespace {

// The record as an installer's one call would store it, without HOSTNAME:
// each host names itself when its records are read.
lic_info_coll declared_record(const declare_options& o)
{
    lic_info_coll record;
    record.add_wstring(kel_lic_field::customer, KELUString(o.customer.c_str()).wide());
    record.add_wstring(kel_lic_field::application, KELUString(o.application.c_str()).wide());
    record.add_wstring(kel_lic_field::company, KELUString(o.company.c_str()).wide());
    record.add_integer(kel_lic_field::alki, o.alki);
    record.add_string(kel_lic_field::kel_version, o.version.c_str());
    record.add_integer(kel_lic_field::purpose, o.purpose);
    return record;
}

// Stores `record` on `host` unless it holds one of that ALKI already (a
// registration is never overwritten), and reads it back.
int declare_on(kel_lic_host_mgr& host, const std::string& label, const lic_info_coll& record, int alki)
{
    if (host.is_valid() == 0) {
        say_error("node %s unreachable: its name must resolve, the remote shell (KEL_LIC_REMOTE_SHELL) must reach "
                  "it and kel-lic must run there",
                  label.c_str());
        return exit_node_unreachable;
    }
    lic_info_array stored;
    if (host.get_application_lic_info(alki, stored) != 0 && stored.get_count() > 0) {
        say_error("%s already holds a record of ALKI %d: nothing changed", label.c_str(), alki);
        return exit_error;
    }
    if (host.set_application_lic_info(alki, record) != 1) {
        say_error("the record of ALKI %d could not be stored on %s", alki, label.c_str());
        return exit_error;
    }
    lic_info_array back;
    if (host.get_application_lic_info(alki, back) == 0 || back.get_count() == 0) {
        say_error("the record of ALKI %d was written on %s but could not be read back", alki, label.c_str());
        return exit_error;
    }
    return exit_ok;
}

} // namespace

int declare_product(const declare_options& o)
{
    json_output out(o.json);
    if (o.nodes.empty())
        if (const int status = check_store_writable(); status != exit_ok)
            return status;
    const lic_info_coll record = declared_record(o);
    int status = exit_ok;
    nlohmann::json declared = nlohmann::json::array();
    const std::vector<std::string> hosts = o.nodes.empty() ? std::vector<std::string>{""} : o.nodes;
    for (const std::string& node : hosts) {
        const std::string label = node.empty() ? std::string("this machine") : node;
        auto host = node.empty() ? std::make_unique<kel_lic_host_mgr>()
                                 : std::make_unique<kel_lic_host_mgr>(KELUString(node.c_str()));
        const int outcome = declare_on(*host, label, record, o.alki);
        if (outcome != exit_ok) {
            // The first failure gives the status; the other hosts are still tried.
            status = status == exit_ok ? outcome : status;
            continue;
        }
        declared.push_back(node.empty() ? nlohmann::json(nullptr) : nlohmann::json(node));
        if (!out.active())
            std::printf("%s (ALKI %d, %s) declared on %s.\n", o.application.c_str(), o.alki, o.version.c_str(),
                        label.c_str());
    }
    if (out.active())
        out.emit({{"alki", o.alki}, {"declared", declared}}, status);
    else if (!declared.empty())
        std::printf("Not registered yet: kel-lic run, or kel-lic offline request without a network, registers it.\n");
    return status;
}

} // namespace kel::tool
