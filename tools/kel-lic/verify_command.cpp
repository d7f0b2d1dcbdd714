// verify: checks each stored RegKey offline against the server's public key.
// The signature covers the host name and MAC address the request carried:
// the host's fully qualified name and primary MAC, as the manager sends
// them, so they are asked of the host, not read from the record.
#include "kel-lic/application_view.h"
#include "kel-lic/exit_status.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/json_output.h"
#include "kel-lic/kel_lic_commands.h"

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kel_lic_registration_verifier.h"
#include "kellicextreg/kel_lic_store.h"
#include "kellicextreg/lic_info_helpers.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace kel::tool {

namespace {

// Loads a signature verifier from the public key file, then reads every application record either
// from this machine's store (when no nodes are given) or from each named node, checking each
// record against the host name and MAC address that host reports. Each record becomes a
// checked_registration with its node label, serial, date and signature state. The counts of valid
// and invalid records, together with whether any host was unreadable, decide the exit status.
// Results go out as JSON through json_output when it is active, otherwise as a printed table with
// a summary line.
struct checked_registration {
    application_view app;
    std::string node;
    int serial = 0;
    std::string date;
    std::string state; // "valid", "invalid" or "not registered"
};

// Checks the records of one host; false when they could not be read.
bool check_host(kel_lic_host_mgr& host, const std::string& label, const kel_lic_registration_verifier& key,
                std::vector<checked_registration>& out)
{
    KELUString full_name;
    host.get_dns_full_hostname(full_name);
    // narrow() may give null; the hostname is then empty, the caller's label is shown as the node,
    // and the empty name is still what the signature is checked against.
    const std::string hostname = full_name.narrow() != nullptr ? full_name.narrow() : "";
    kel_mac_address mac;
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    // Only the MAC's text form is passed to the check; the type filled in here is not used
    // further.
    host.get_mac_address(mac, type);
    std::string mac_text;
    mac.to_string(mac_text);

    lic_info_array records;
    // A zero return means the records could not be read; nothing is appended to out in that case.
    if (host.get_applications_lic_info(records) == 0)
        return false;
    for (int i = 0; i < records.get_count(); ++i) {
        const lic_info_coll& record = records.get_coll(i);
        checked_registration c;
        c.app = view_of(record);
        // Shows the name the signature covers when the host reports one, otherwise the node name
        // or "localhost" the caller passed.
        c.node = hostname.empty() ? label : hostname;
        lic_info_get_integer(record, kel_lic_field::reg_serial, c.serial);
        lic_info_get_string(record, kel_lic_field::reg_date, c.date);
        switch (key.check(record, hostname, mac_text)) {
        case kel_lic_registration_verifier::not_registered:
            c.state = "not registered";
            break;
        case kel_lic_registration_verifier::valid:
            c.state = "valid";
            break;
        case kel_lic_registration_verifier::invalid:
            c.state = "invalid";
            break;
        }
        out.push_back(std::move(c));
    }
    return true;
}

} // namespace

int verify_registrations(const std::string& public_key_path, const std::vector<std::string>& nodes, bool json)
{
    json_output out(json);
    const auto key = kel_lic_registration_verifier::from_file(public_key_path);
    if (!key.usable()) {
        say_error("%s", key.error().c_str());
        return exit_error;
    }

    std::vector<checked_registration> checked;
    bool unreadable = false;
    if (nodes.empty()) {
        const std::string store = kel_lic_store_path();
        std::error_code ignored;
        kel_lic_host_mgr local;
        // Checked first so that a missing store gets its own message naming the path, rather than
        // the generic read failure.
        if (!std::filesystem::exists(store, ignored)) {
            say_error("this machine has no store file: %s does not exist (KEL_LIC_STORE)", store.c_str());
            unreadable = true;
        } else if (!check_host(local, "localhost", key, checked)) {
            say_error("the records of this machine could not be read from %s", store.c_str());
            unreadable = true;
        }
    }
    // Named nodes are each reached through their own host manager; the local store is only read
    // when this list is empty.
    for (const std::string& node : nodes) {
        kel_lic_host_mgr host(KELUString(node.c_str()), 0);
        if (!check_host(host, node, key, checked)) {
            say_error("the records of node %s could not be read", node.c_str());
            unreadable = true;
        }
    }

    int invalid = 0;
    int valid = 0;
    for (const checked_registration& c : checked) {
        invalid += c.state == "invalid" ? 1 : 0;
        valid += c.state == "valid" ? 1 : 0;
    }
    // Any invalid signature outranks unreadable hosts, which outrank finding nothing. For example,
    // 2 valid, 1 invalid and one unreadable node gives exit_verification_failed; 0 records with no
    // read errors gives exit_nothing_found.
    const int status = invalid > 0       ? exit_verification_failed
                       : unreadable      ? exit_error
                       : checked.empty() ? exit_nothing_found
                                         : exit_ok;
    if (out.active()) {
        // The applications as list shows them, the node named as the
        // signature covers it, with what was checked.
        nlohmann::json list = nlohmann::json::array();
        for (const checked_registration& c : checked) {
            nlohmann::json entry = to_json(c.app);
            entry["node"] = c.node;
            // Unregistered applications get null serial and date in JSON, whereas the table blanks
            // only the serial and prints the date as read.
            entry["reg_serial"] = c.app.registered ? nlohmann::json(c.serial) : nlohmann::json(nullptr);
            entry["reg_date"] = c.app.registered ? nlohmann::json(c.date) : nlohmann::json(nullptr);
            entry["signature"] = c.state;
            list.push_back(std::move(entry));
        }
        // The same status is both embedded by emit and returned as the exit code.
        out.emit({{"applications", list}, {"valid", valid}, {"invalid", invalid}}, status);
        return status;
    }
    if (checked.empty()) {
        std::printf("No stored applications.\n");
        return status;
    }
    std::vector<std::vector<std::string>> rows;
    for (const checked_registration& c : checked)
        rows.push_back({c.node, c.app.application, std::to_string(c.app.alki), c.app.version,
                        c.app.registered ? std::to_string(c.serial) : "", c.date, c.state});
    print_table({catalogue_text(1010, "Node Name"), catalogue_text(1011, "Application"), "ALKI", "Version", "Serial",
                 "Date", "Signature"},
                rows, stdout);
    std::printf("%d valid, %d invalid.\n", valid, invalid);
    return status;
}

} // namespace kel::tool
