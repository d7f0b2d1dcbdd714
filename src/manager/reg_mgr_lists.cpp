// Hosts, the application list, the selection and the error report. Runs on
// the caller's thread; fetch_hosts_apps reads the hosts on a small pool of
// its own.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include "contract/registration_contract.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_helpers.h"
#include "kellicextreg/lic_info_stream.h"
#include "manager/application_status.h"
#include "manager/field_name_lists.h"
#include "manager/machine_identity.h"
#include "manager/manager_state.h"
#include "manager/reply_matching.h"
#include "util/vorn_runtime.h"

namespace contract = kel::contract;

namespace {

// Hosts read at once by fetch_hosts_apps: enough to hide slow nodes, few
// enough not to flood the network with remote shells.
constexpr int max_parallel_host_reads = 8;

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
    if (lic_info_get_integer(stored, contract::field::purpose, held) == 0 || held == wanted)
        return;
    lic_info_put_integer(record, contract::field::purpose, held);
    if (wanted != KEL_LIC_PURPOSE_NONE)
        lic_info_put_integer(record, contract::field::purpose_upgrade, wanted);
}

// Completes a record read from a host's store, as a caller's record is
// completed when it is added.
void complete_fetched_record(kel_lic_host_mgr& host, lic_info_coll& record, int& ok)
{
    if (record.find(contract::field::kel_version) == nullptr)
        ok = 0;
    if (kel::manager::add_machine_input(host, record) == 0)
        ok = 0;
    kel::manager::set_initial_status(record);
}

struct file_close {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

} // namespace

bool kel_lic_reg_mgr::impl::is_local(const KELUString& name) const
{
    return method != KEL_LIC_REG_METHOD_NETWORK || kel::manager::names_this_machine(name);
}

kel_lic_host_mgr kel_lic_reg_mgr::impl::make_host(const KELUString& name) const
{
    return services.hosts(name, is_local(name) ? 1 : 0);
}

void kel_lic_reg_mgr::impl::add_applications(lic_info_array& list)
{
    for (int i = 0, n = list.get_count(); i < n; ++i) {
        lic_info_coll& record = list.get_coll(i);
        lic_info_put_integer(record, contract::field::gui_index, applications.get_count());
        applications.add(record);
    }
    notify_added(list);
    select_all();
}

void kel_lic_reg_mgr::impl::select_all()
{
    lic_info_array all;
    for (int i = 0, n = applications.get_count(); i < n; ++i)
        all.add_logical(1);
    selection = all;
}

int kel_lic_reg_mgr::impl::add_application(lic_info_coll& record)
{
    const lic_info* alki_field = record.find(contract::field::alki);
    if (alki_field == nullptr)
        return 0;
    const int alki = alki_field->get_integer();
    std::string version;
    const bool has_version = lic_info_get_string(record, contract::field::kel_version, version) != 0;
    int ok = 1;
    if (!has_version || !kel::manager::valid_version(version.c_str())) {
        ok = 0;
        lic_info_put_integer(record, contract::field::result, KEL_LIC_REG_INVALID_VERSION);
    }

    KELUString name = kel::manager::host_name_of(record);
    if (name.length() == 0)
        name = KELUString("localhost");
    kel_lic_host_mgr host = make_host(name);
    if (kel::manager::add_machine_input(host, record) == 0)
        ok = 0;

    lic_info_array stored;
    if (host.get_application_lic_info(alki, stored) != 0 && stored.get_count() > 0) {
        const lic_info_coll& first = stored.get_coll(0);
        std::string stored_version;
        if (has_version && lic_info_get_string(first, contract::field::kel_version, stored_version) != 0 &&
            stored_version == version && kel::manager::has_registration_data(first))
            adopt_stored_registration(first, record);
    }

    kel::manager::set_initial_status(record);
    lic_info_array one;
    one.add(record);
    add_applications(one);
    if (ok == 0)
        registration_errors.add(record);
    return ok;
}

// A stored record is sent only as the host it was read from: a HOSTNAME
// naming another machine, or a field of the wrong type, fails that record
// alone (RecordError says why) and never sends it elsewhere.
void kel_lic_reg_mgr::impl::fetch_host_apps(const lic_info_coll& host_record, lic_info_array& out,
                                            std::u16string& machine)
{
    const KELUString name = kel::manager::host_name_of(host_record);
    if (name.length() == 0)
        return;
    kel_lic_host_mgr host = make_host(name);
    host.is_valid();
    host.get_applications_lic_info(out);
    KELUString full_name;
    host.get_dns_full_hostname(full_name);
    machine = is_local(name) ? std::u16string() : kel::manager::node_key(name);
    const KELUString shown = full_name.length() > 0 ? full_name : name;
    for (int i = 0, n = out.get_count(); i < n; ++i) {
        lic_info_coll& record = out.get_coll(i);
        int alki = -1;
        lic_info_get_integer(record, contract::field::alki, alki);
        auto refuse = [&](int code, const std::string& why) {
            vorn_fprintf(stderr, "Stored record of ALKI %d on %s: %s\n", alki, shown.narrow(), why.c_str());
            lic_info_put_wstring(record, kel::manager::record_error_field, KELUString(why.c_str()).wide());
            lic_info_put_integer(record, contract::field::result, code);
        };
        if (const char* field = kel::manager::first_mistyped_field(record)) {
            refuse(KEL_LIC_REG_REGISTRY_READ_ERROR, std::string(field) + " is stored with another type");
            continue;
        }
        const KELUString stored = kel::manager::host_name_of(record);
        if (stored.length() > 0 && !kel::manager::names_host(stored, name, full_name)) {
            refuse(KEL_LIC_REG_INCOMPLETE_REQUEST, std::string("HOSTNAME ") +
                                                       (stored.narrow() != nullptr ? stored.narrow() : "") +
                                                       " names another machine");
            lic_info_put_wstring(record, contract::field::hostname, shown.wide());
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
int kel_lic_reg_mgr::impl::fetch_hosts_apps()
{
    applications.clear();
    notify_cleared();

    const int count = hosts.get_count();
    std::vector<lic_info_array> found(static_cast<std::size_t>(count));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    std::vector<std::u16string> machines(static_cast<std::size_t>(count), u"?");
    std::atomic<int> next{0};
    auto read_hosts = [&] {
        for (int i = next++; i < count; i = next++) {
            const auto at = static_cast<std::size_t>(i);
            try {
                if (const lic_info* host = hosts.get(i); host != nullptr && host->get_type() == lic_type_collection)
                    fetch_host_apps(host->get_coll(), found[at], machines[at]);
            } catch (...) {
                failures[at] = std::current_exception();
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
        const auto at = static_cast<std::size_t>(i);
        if (failures[at])
            std::rethrow_exception(failures[at]);
        if (machines[at] != u"?" && std::find(listed.begin(), listed.end(), machines[at]) != listed.end())
            found[at].clear();
        else
            listed.push_back(machines[at]);
        add_applications(found[at]);
    }
    return 1;
}

int kel_lic_reg_mgr::impl::fetch_local_host_app(int alki)
{
    kel_lic_host_mgr host = services.hosts(KELUString("localhost"), 1);
    lic_info_array list;
    int ok = host.get_application_lic_info(alki, list);
    if (list.get_count() > 0) {
        complete_fetched_record(host, list.get_coll(0), ok);
        add_applications(list);
    }
    return ok;
}

int kel_lic_reg_mgr::set_hosts(lic_info_array& new_hosts)
{
    impl_->hosts = new_hosts;
    return 1;
}

int kel_lic_reg_mgr::fetch_hosts_apps()
{
    return impl_->fetch_hosts_apps();
}

int kel_lic_reg_mgr::fetch_local_host_app(int alki)
{
    return impl_->fetch_local_host_app(alki);
}

int kel_lic_reg_mgr::add_application(lic_info_coll& record)
{
    return impl_->add_application(record);
}

int kel_lic_reg_mgr::set_application(lic_info_coll& record)
{
    impl& m = *impl_;
    m.applications.clear();
    m.notify_cleared();
    m.selection.clear();
    m.key_requests.clear();
    m.registration_errors.clear();
    return m.add_application(record);
}

int kel_lic_reg_mgr::set_selection(const lic_info_array& new_selection)
{
    if (impl_->applications.get_count() != impl_->selection.get_count())
        return 0;
    impl_->selection = new_selection;
    return 1;
}

int kel_lic_reg_mgr::select_all()
{
    impl_->select_all();
    return 1;
}

int kel_lic_reg_mgr::upgrade_purpose(int index, kel_lic_reg_purpose purpose)
{
    if (index < 0 || index >= impl_->applications.get_count())
        return 0;
    lic_info* entry = impl_->applications.get(index);
    if (entry == nullptr)
        return 0;
    lic_info_coll& record = entry->get_coll();
    lic_info_put_integer(record, contract::field::purpose_upgrade, purpose);
    lic_info_put_integer(record, contract::field::gui_index, index);
    lic_info_array one;
    one.add(record);
    impl_->notify_update(one);
    return 0;
}

int kel_lic_reg_mgr::unregister_application(int alki)
{
    return impl_->services.hosts(KELUString("localhost"), 1).erase_application_lic_info(alki);
}

int kel_lic_reg_mgr::save_err_report_file(const wchar_t* path)
{
    if (path == nullptr)
        return 1;
    const KELUString wide_path(path);
    if (wide_path.length() == 0)
        return 1;
    std::unique_ptr<std::FILE, file_close> file(std::fopen(wide_path.narrow(), "w"));
    if (!file)
        return 1;
    lic_info_coll report;
    report.add_array("RegistrationErrors", impl_->registration_errors);
    lic_info_stream stream;
    stream.set_write_version(1, 1);
    report.serialize(stream);
    stream.print(file.get());
    return 1;
}
