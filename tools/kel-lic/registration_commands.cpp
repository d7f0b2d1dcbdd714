// register, unregister and check: one product of this machine, and the
// server connection.
#include "kel-lic/application_view.h"
#include "kel-lic/dry_run.h"
#include "kel-lic/exchange_diagnosis.h"
#include "kel-lic/exit_status.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/json_output.h"
#include "kel-lic/kel_lic_commands.h"
#include "kel-lic/source_check.h"

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/kel_lic_register_product.h"
#include "kellicextreg/lic_http_client.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kel::tool {

// A dry run builds the record in a local manager and prints what would be sent, without
// registering or checking the store. A real run first checks that the store is writable, then
// registers through kel_lic_register_product and derives the exit status and the report from the
// outcome.
int register_product(const register_options& o)
{
    json_output json(o.json);
    if (o.dry_run) {
        kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
        lic_info_coll record =
            kel_lic_product_record(o.alki, KELUString(o.version.c_str()), KELUString(o.customer.c_str()),
                                   KELUString(o.application.c_str()), KELUString(o.company.c_str()), o.purpose);
        // 0 means the record was refused. The manager is fresh, so the refused record's status is
        // read at index 0.
        if (manager.add_application(record) == 0) {
            const application_view app = view_of(manager.get_applications().get_coll(0));
            say_error("nothing would be sent: %s", app.status.c_str());
            return exit_registration_failed;
        }
        return print_dry_run(manager, json);
    }
    // Checked before anything is sent, so a store that cannot be written stops the command first.
    if (const int status = check_store_writable(); status != exit_ok)
        return status;
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    const int registered =
        kel_lic_register_product(manager, o.alki, KELUString(o.version.c_str()), KELUString(o.customer.c_str()),
                                 KELUString(o.application.c_str()), KELUString(o.company.c_str()), o.purpose,
                                 KELUString(o.report.c_str()), o.ask ? 1 : 0);
    const std::vector<application_view> apps = views_of(manager.get_applications());

    int status = exit_ok;
    if (registered == 0) {
        // The product's own code tells why (16 when it never got to a run).
        const int result = apps.empty() || apps.back().result < 0 ? manager.get_last_result() : apps.back().result;
        status = exit_status_of_result(result);
        // When explain_exchange_failure finds that the server did answer, the failure is the
        // registration's, not the connection's.
        if (status == exit_server_unreachable && explain_exchange_failure())
            status = exit_registration_failed;
    }
    // The library writes the report when it can and says nothing otherwise:
    // only a report that is there is announced.
    bool report_written = false;
    if (registered == 0 && !o.report.empty()) {
        // errno is cleared so that a file which opens but is empty is reported as "nothing was
        // written", not with a stale error.
        errno = 0;
        // Append mode opens the report without truncating what the library may have written. Its
        // size is then checked through fstat.
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(o.report.c_str(), "a"), std::fclose);
        struct stat info {};
        report_written = file && ::fstat(::fileno(file.get()), &info) == 0 && info.st_size > 0;
        if (!report_written) {
            say_error("the error report could not be written to %s: %s", o.report.c_str(),
                      errno != 0 ? std::strerror(errno) : "nothing was written");
            // A missing report turns the status into exit_error, replacing the registration's own
            // failure status.
            status = exit_error;
        }
    }
    if (json.active()) {
        json.emit({{"registered", registered == 1},
                   {"applications", to_json(apps)},
                   {"report", report_written ? nlohmann::json(o.report) : nlohmann::json(nullptr)}},
                  status);
        return status;
    }
    // One line is printed for each application the manager holds after the registration.
    for (const application_view& a : apps)
        std::printf("%s (ALKI %d, %s) on %s: %s\n", a.application.c_str(), a.alki, a.version.c_str(), a.node.c_str(),
                    a.status.c_str());
    if (report_written)
        std::printf("Error report written to %s\n", o.report.c_str());
    return status;
}

int unregister_product(int alki, bool json)
{
    json_output out(json);
    lic_info_array stored;
    kel_lic_host_mgr host;
    // A failed read and an empty list both count as not stored. The check comes first, so an
    // unknown ALKI gives exit_nothing_found rather than an erase error.
    if (host.get_application_lic_info(alki, stored) == 0 || stored.get_count() == 0) {
        say_error("this machine has no stored record of ALKI %d", alki);
        return exit_nothing_found;
    }
    if (kel_lic_unregister_product(alki) == 0) {
        say_error("the record of ALKI %d could not be erased from the store", alki);
        return exit_error;
    }
    if (out.active())
        out.emit({{"alki", alki}, {"removed", true}}, exit_ok);
    else
        std::printf("Record of ALKI %d removed.\n", alki);
    return exit_ok;
}

int check_connection(bool json)
{
    json_output out(json);
    const std::string url = lic_http_client().server_url();
    const bool connected = kel_lic_reg_mgr::check_server_connection() != 0;
    // The explanation is sought only when the connection failed.
    const bool answered = !connected && explain_exchange_failure();
    const std::string outcome = connected ? catalogue_text(220, "Licensing server connection OK.")
                                          : catalogue_text(221, "Licensing server connection KO.");
    // Connected gives exit_ok. Not connected but answered gives exit_registration_failed. Anything
    // else gives exit_server_unreachable.
    const int status = connected ? exit_ok : answered ? exit_registration_failed : exit_server_unreachable;
    if (out.active())
        out.emit({{"url", url}, {"connected", connected}, {"message", outcome}}, status);
    else
        std::printf("Server: %s\n%s\n", url.c_str(), outcome.c_str());
    return status;
}

} // namespace kel::tool
