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

#include "kellicextreg/lic_info_helpers.h"
#include "manager/field_name_lists.h"
#include "manager/host_factory.h"

namespace {

// Hosts read at once by fetch_hosts_apps: enough to hide slow nodes, few
// enough not to flood the network with remote shells.
constexpr int max_parallel_host_reads = 8;

constexpr int network_method = KEL_LIC_REG_METHOD_NETWORK;

} // namespace

kel_lic_host_mgr kel_lic_reg_mgr::make_host(const KELUString& name) const
{
    return kel::manager::make_host(name, method == network_method ? 0 : 1);
}

kel_lic_host_mgr& kel_lic_reg_mgr::run_host(const KELUString& name)
{
    // Every name means the local machine unless hosts are network nodes.
    const KELUString key = method == network_method ? name : KELUString("");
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
        if (has_version && lic_info_get_string(first, "KelVersion", stored_version) != 0 && stored_version == version)
            for (const char* field :
                 {kel::manager::reg_serial_field, kel::manager::reg_date_field, kel::manager::reg_key_field})
                lic_info_copy(first, record, field);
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

void kel_lic_reg_mgr::fetch_host_apps(const lic_info_coll& host_record, lic_info_array& out)
{
    KELUString name;
    if (get_hostname(host_record, name) == 0)
        return;
    kel_lic_host_mgr host = make_host(name);
    host.is_valid();
    host.get_applications_lic_info(out);
    int ignored = 1;
    for (int i = 0, n = out.get_count(); i < n; ++i)
        complete_fetched_record(host, out.get_coll(i), ignored);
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
    std::atomic<int> next{0};
    auto read_hosts = [&] {
        for (int i = next++; i < count; i = next++) {
            try {
                if (const lic_info* host = hosts.get(i); host != nullptr && host->get_type() == lic_type_collection)
                    fetch_host_apps(host->get_coll(), found[static_cast<std::size_t>(i)]);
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

    for (int i = 0; i < count; ++i) {
        if (failures[static_cast<std::size_t>(i)])
            std::rethrow_exception(failures[static_cast<std::size_t>(i)]);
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
