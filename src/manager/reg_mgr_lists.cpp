// Hosts, the application list and the selection. Runs on the caller's
// thread; fetch_hosts_apps reads the hosts on a small pool of its own.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_helpers.h"
#include "manager/field_name_lists.h"
#include "manager/host_factory.h"
#include "manager/reply_matching.h"
#include "platform/name_resolution.h"
#include "util/vorn_runtime.h"

namespace {

// Hosts read at once by fetch_hosts_apps: enough to hide slow nodes, few
// enough not to flood the network with remote shells.
constexpr int max_parallel_host_reads = 8;

constexpr int network_method = KEL_LIC_REG_METHOD_NETWORK;

// Takes the registration data a store holds for the application, with the
// purpose they were issued for: the application asks for the caller's
// purpose as a pending upgrade when it differs, so the status shows what is
// held and the run requests what is wanted.
void adopt_stored_registration(const lic_info_coll& stored, lic_info_coll& record)
{
    using namespace kel::manager;
    const int wanted = requested_purpose(record);
    for (const char* field : {reg_serial_field, reg_date_field, reg_key_field})
        lic_info_copy(stored, record, field);
    int held = KEL_LIC_PURPOSE_NONE;
    if (lic_info_get_integer(stored, "ILKPurpose", held) == 0 || held == wanted)
        return;
    lic_info_put_integer(record, "ILKPurpose", held);
    if (wanted != KEL_LIC_PURPOSE_NONE)
        lic_info_put_integer(record, "PurposeUpgrade", wanted);
}

// True when `stored`, a HOSTNAME kept in the store of the host given as
// `given` (whose full name is `full`), names that host.
bool names_host(const KELUString& stored, const KELUString& given, const KELUString& full)
{
    using kel::manager::same_host_name;
    if (same_host_name(stored, KELUString("localhost")) || same_host_name(stored, given))
        return true;
    if (full.length() == 0)
        return false;
    if (same_host_name(stored, full))
        return true;
    const char* narrow = full.narrow();
    const std::string text = narrow != nullptr ? narrow : "";
    return same_host_name(stored, KELUString(text.substr(0, text.find('.')).c_str()));
}

} // namespace

namespace {

// This machine by any of its names or addresses: reached as a node it would
// be registered with no MAC address (the neighbour table holds none for an
// address of its own), and once per name.
bool names_this_machine(const KELUString& name)
{
    if (kel_lic_host_mgr::is_local_host_name(name) != 0)
        return true;
    const char* narrow = name.narrow();
    const auto address = kel::platform::ipv4_literal(narrow != nullptr ? narrow : "");
    return address && kel::platform::is_own_ipv4_address(*address);
}

} // namespace

std::u16string kel_lic_reg_mgr::machine_key(const KELUString& name) const
{
    if (is_local(name))
        return {};
    // Names of one node resolve to its address.
    const char* narrow = name.narrow();
    if (const auto address = kel::platform::first_ipv4_address(narrow != nullptr ? narrow : "")) {
        const KELUString text(64, "%u.%u.%u.%u", (*address)[0], (*address)[1], (*address)[2], (*address)[3]);
        return text.wide();
    }
    return name.to_lower().wide();
}

bool kel_lic_reg_mgr::is_local(const KELUString& name) const
{
    return method != network_method || names_this_machine(name);
}

kel_lic_host_mgr kel_lic_reg_mgr::make_host(const KELUString& name) const
{
    return kel::manager::make_host(name, is_local(name) ? 1 : 0);
}

kel_lic_host_mgr& kel_lic_reg_mgr::run_host(const KELUString& name)
{
    // Every name of the local machine is one host.
    const KELUString key = is_local(name) ? KELUString("") : name.to_lower();
    for (auto& [known, host] : run_hosts)
        if (known.equals(key) != 0)
            return host;
    run_hosts.emplace_back(key, make_host(name));
    return run_hosts.back().second;
}

void kel_lic_reg_mgr::forget_run_state() noexcept
{
    run_hosts.clear();
    run_key_check.reset();
}

int kel_lic_reg_mgr::set_hosts(lic_info_array& new_hosts)
{
    hosts = new_hosts;
    return 1;
}

int kel_lic_reg_mgr::add_applications(lic_info_array& list)
{
    for (int i = 0, n = list.get_count(); i < n; ++i) {
        lic_info_coll& record = list.get_coll(i);
        lic_info_put_integer(record, "GUIINDEX", applications.get_count());
        applications.add(record);
    }
    notifyListenerWithApplicationsAdded(list);
    select_all();
    return 1;
}

int kel_lic_reg_mgr::select_all()
{
    lic_info_array all;
    for (int i = 0, n = applications.get_count(); i < n; ++i)
        all.add_logical(1);
    selection = all;
    return 1;
}

int kel_lic_reg_mgr::set_selection(const lic_info_array& new_selection)
{
    if (applications.get_count() != selection.get_count())
        return 0;
    selection = new_selection;
    return 1;
}

int kel_lic_reg_mgr::add_application(lic_info_coll& record)
{
    const lic_info* alki_field = record.find("ALKI");
    if (alki_field == nullptr)
        return 0;
    const int alki = alki_field->get_integer();
    std::string version;
    const bool has_version = lic_info_get_string(record, "KelVersion", version) != 0;
    int ok = 1;
    if (!has_version || !kel::manager::valid_version(version.c_str())) {
        ok = 0;
        lic_info_put_integer(record, "RESULT", KEL_LIC_REG_INVALID_VERSION);
    }

    KELUString name("localhost");
    get_hostname(record, name);
    kel_lic_host_mgr host = make_host(name);
    if (add_machine_input(host, record) == 0)
        ok = 0;

    lic_info_array stored;
    if (host.get_application_lic_info(alki, stored) != 0 && stored.get_count() > 0) {
        const lic_info_coll& first = stored.get_coll(0);
        std::string stored_version;
        if (has_version && lic_info_get_string(first, "KelVersion", stored_version) != 0 && stored_version == version &&
            kel::manager::has_registration_data(first))
            adopt_stored_registration(first, record);
    }

    set_initial_status(record);
    lic_info_array one;
    one.add(record);
    add_applications(one);
    if (ok == 0)
        registration_errors.add(record);
    return ok;
}

int kel_lic_reg_mgr::set_application(lic_info_coll& record)
{
    applications.clear();
    notifyListenerWithApplicationsCleared();
    selection.clear();
    key_requests.clear();
    registration_errors.clear();
    return add_application(record);
}

void kel_lic_reg_mgr::complete_fetched_record(kel_lic_host_mgr& host, lic_info_coll& record, int& ok)
{
    if (record.find("KelVersion") == nullptr)
        ok = 0;
    if (add_machine_input(host, record) == 0)
        ok = 0;
    set_initial_status(record);
}

// A stored record is sent only as the host it was read from: a HOSTNAME
// naming another machine, or a field of the wrong type, fails that record
// alone (RecordError says why) and never sends it elsewhere.
void kel_lic_reg_mgr::fetch_host_apps(const lic_info_coll& host_record, lic_info_array& out, std::u16string* machine)
{
    KELUString name;
    if (get_hostname(host_record, name) == 0)
        return;
    kel_lic_host_mgr host = make_host(name);
    host.is_valid();
    host.get_applications_lic_info(out);
    KELUString full_name;
    host.get_dns_full_hostname(full_name);
    if (machine != nullptr)
        *machine = machine_key(name);
    const char* host_text = (full_name.length() > 0 ? full_name : name).narrow();
    for (int i = 0, n = out.get_count(); i < n; ++i) {
        lic_info_coll& record = out.get_coll(i);
        int alki = -1;
        lic_info_get_integer(record, "ALKI", alki);
        auto refuse = [&](int code, const std::string& why) {
            vorn_fprintf(stderr, "Stored record of ALKI %d on %s: %s\n", alki, host_text != nullptr ? host_text : "",
                         why.c_str());
            lic_info_put_wstring(record, kel::manager::record_error_field, KELUString(why.c_str()).wide());
            lic_info_put_integer(record, "RESULT", code);
        };
        if (const char* field = kel::manager::first_mistyped_field(record)) {
            refuse(KEL_LIC_REG_REGISTRY_READ_ERROR, std::string(field) + " is stored with another type");
            continue;
        }
        const KELUString stored = kel::manager::host_name_of(record);
        if (stored.length() > 0 && !names_host(stored, name, full_name)) {
            const char* stored_text = stored.narrow();
            refuse(KEL_LIC_REG_INCOMPLETE_REQUEST,
                   std::string("HOSTNAME ") + (stored_text != nullptr ? stored_text : "") + " names another machine");
            lic_info_put_wstring(record, "HOSTNAME", (full_name.length() > 0 ? full_name : name).wide());
        }
        int ignored = 1;
        try {
            complete_fetched_record(host, record, ignored);
        } catch (const KL::lic_error& e) {
            refuse(KEL_LIC_REG_REGISTRY_READ_ERROR, "record error " + std::to_string(e.get_code()));
        }
    }
}

// The hosts are read side by side (a slow node costs its own time, not
// everyone's), but appended and announced in host order, as one sequential
// walk would: a failure at host k surfaces after hosts 0 to k-1 are listed.
int kel_lic_reg_mgr::fetch_hosts_apps()
{
    applications.clear();
    notifyListenerWithApplicationsCleared();

    const int count = hosts.get_count();
    std::vector<lic_info_array> found(static_cast<std::size_t>(count));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    std::vector<std::u16string> machines(static_cast<std::size_t>(count), u"?");
    std::atomic<int> next{0};
    auto read_hosts = [&] {
        for (int i = next++; i < count; i = next++) {
            try {
                if (const lic_info* host = hosts.get(i); host != nullptr && host->get_type() == lic_type_collection)
                    fetch_host_apps(host->get_coll(), found[static_cast<std::size_t>(i)],
                                    &machines[static_cast<std::size_t>(i)]);
            } catch (...) {
                failures[static_cast<std::size_t>(i)] = std::current_exception();
            }
        }
    };
    const int helpers = std::min(count, max_parallel_host_reads) - 1;
    std::vector<std::thread> pool;
    try {
        for (int t = 0; t < helpers; ++t)
            pool.emplace_back(read_hosts);
    } catch (const std::system_error&) {
        // Fewer helpers only make the walk slower.
    }
    read_hosts();
    for (std::thread& thread : pool)
        thread.join();

    // A machine named twice (by name and address, or as "localhost" and by
    // its own name) is listed once: its first entry.
    std::vector<std::u16string> listed;
    for (int i = 0; i < count; ++i) {
        if (failures[static_cast<std::size_t>(i)])
            std::rethrow_exception(failures[static_cast<std::size_t>(i)]);
        const std::u16string& machine = machines[static_cast<std::size_t>(i)];
        if (machine != u"?" && std::find(listed.begin(), listed.end(), machine) != listed.end())
            found[static_cast<std::size_t>(i)].clear();
        else
            listed.push_back(machine);
        add_applications(found[static_cast<std::size_t>(i)]);
    }
    return 1;
}

int kel_lic_reg_mgr::fetch_local_host_app(int alki)
{
    kel_lic_host_mgr host = kel::manager::make_host(KELUString("localhost"), 1);
    lic_info_array list;
    int ok = host.get_application_lic_info(alki, list);
    if (list.get_count() > 0) {
        complete_fetched_record(host, list.get_coll(0), ok);
        add_applications(list);
    }
    return ok;
}

int kel_lic_reg_mgr::upgrade_purpose(int index, kel_lic_reg_purpose purpose)
{
    if (index < 0 || index >= applications.get_count())
        return 0;
    lic_info* entry = applications.get(index);
    if (entry == nullptr)
        return 0;
    lic_info_coll& record = entry->get_coll();
    set_purpose_upgrade(record, purpose);
    lic_info_put_integer(record, "GUIINDEX", index);
    lic_info_array one;
    one.add(record);
    notifyListenerWithApplicationsUpdate(one);
    return 0;
}

int kel_lic_reg_mgr::unregister_application(int alki)
{
    return kel::manager::make_host(KELUString("localhost"), 1).erase_application_lic_info(alki);
}

int kel_lic_reg_mgr::get_hostname(const lic_info_coll& record, KELUString& name)
{
    const lic_info* field = record.find("HOSTNAME");
    if (field == nullptr)
        return 0;
    if (field->get_type() == lic_type_wstring)
        name = KELUString(field->get_wstring());
    else if (field->get_type() == lic_type_string)
        name = KELUString(field->get_string());
    else
        return 0;
    return name.length() > 0 ? 1 : 0;
}

int kel_lic_reg_mgr::get_alki(const lic_info_coll& record, int& alki)
{
    return lic_info_get_integer(record, "ALKI", alki);
}

int kel_lic_reg_mgr::get_gui_index(const lic_info_coll& record, int& index)
{
    return lic_info_get_integer(record, "GUIINDEX", index);
}

int kel_lic_reg_mgr::get_mac_address(const lic_info_coll& record, kel_mac_address& address)
{
    std::string text;
    if (lic_info_get_string(record, "MACAddress", text) == 0)
        return 0;
    address.from_string(text.c_str());
    return 1;
}

int kel_lic_reg_mgr::get_purpose(const lic_info_coll& record)
{
    int purpose = KEL_LIC_PURPOSE_NONE;
    lic_info_get_integer(record, "ILKPurpose", purpose);
    return purpose;
}

int kel_lic_reg_mgr::get_requested_purpose(const lic_info_coll& record)
{
    return kel::manager::requested_purpose(record);
}

void kel_lic_reg_mgr::set_requested_purpose(lic_info_coll& record, int purpose)
{
    lic_info_put_integer(record, "ILKPurpose", purpose);
}

void kel_lic_reg_mgr::set_purpose_upgrade(lic_info_coll& record, int purpose)
{
    lic_info_put_integer(record, "PurposeUpgrade", purpose);
}

bool kel_lic_reg_mgr::is_on_localhost()
{
    return true;
}
