/*
 * Builds the environment the manager tests run in. fixture_hosts installs a host factory, so every
 * host the manager asks for is a local host manager over a store file in the test directory,
 * answering with fixed names and MAC address. It is wrapped in slow_host when a delay or a broken
 * read-back is wanted. recording_listener turns each notification into a text line under one mutex
 * and wakes wait_for_end on each registration end. manager_world starts the server, points the
 * client's environment at it, builds the hosts and makes the proxy prompt cancel, and its
 * destructor removes the prompt again.
 */
#include "manager/manager_test_support.h"

#include "host/local_host_mgr.h"
#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_http_client.h"
#include "manager/host_factory.h"
#include "platform/netinfo.h"

#include <memory>
#include <thread>

namespace kel::test {

namespace {

// Every query answers with the same names and a single MAC address, so records can be compared
// against fixture_full_name and fixture_mac.
class fixed_netinfo final : public platform::netinfo {
public:
    platform::host_names names() const override { return {"PC1", "pc1", fixture_full_name, "corp.example"}; }
    std::vector<kel_mac_address> primary_macs() const override { return {mac()}; }
    std::vector<kel_mac_address> adapter_macs() const override { return {mac()}; }

private:
    static kel_mac_address mac()
    {
        kel_mac_address m;
        m.from_string(fixture_mac);
        return m;
    }
};

// A host whose store answers after a delay, as a distant node would, and
// whose reads after a write may raise a record error, as a store holding a
// field of another type does.
class slow_host final : public kel_lic_abstract_host_mgr {
public:
    // Forwards every call to inner. Only the two read methods sleep, and a single read raises
    // record error 23 once add_application_lic_info has gone through this same wrapper;
    // set_application_lic_info does not count as a write.
    slow_host(std::shared_ptr<kel_lic_abstract_host_mgr> inner, std::chrono::milliseconds delay, bool broken_read_back)
        : inner_(std::move(inner)), delay_(delay), broken_read_back_(broken_read_back)
    {}
    int get_company_name(KELUString& n) override { return inner_->get_company_name(n); }
    int get_netbios_hostname(KELUString& n) override { return inner_->get_netbios_hostname(n); }
    int get_dns_hostname(KELUString& n) override { return inner_->get_dns_hostname(n); }
    int get_dns_full_hostname(KELUString& n) override { return inner_->get_dns_full_hostname(n); }
    int get_dns_domain(KELUString& n) override { return inner_->get_dns_domain(n); }
    int get_ip_address(kel_ip_address& a) override { return inner_->get_ip_address(a); }
    int get_mac_address(kel_mac_address& a, kel_lic_mac_type& t) override { return inner_->get_mac_address(a, t); }
    int get_mac_addresses(lic_info_array& a) override { return inner_->get_mac_addresses(a); }
    int get_application_lic_info(int i, lic_info_array& r) override
    {
        std::this_thread::sleep_for(delay_);
        if (broken_read_back_ && written_)
            raise_lic_error(23);
        return inner_->get_application_lic_info(i, r);
    }
    int get_applications_lic_info(lic_info_array& r) override
    {
        std::this_thread::sleep_for(delay_);
        return inner_->get_applications_lic_info(r);
    }
    int set_application_lic_info(int i, const lic_info_coll& r) override
    {
        return inner_->set_application_lic_info(i, r);
    }
    int add_application_lic_info(int i, const lic_info_coll& r) override
    {
        written_ = true;
        return inner_->add_application_lic_info(i, r);
    }
    int erase_application_lic_info(int i) override { return inner_->erase_application_lic_info(i); }
    int is_valid() override { return inner_->is_valid(); }

private:
    std::shared_ptr<kel_lic_abstract_host_mgr> inner_;
    std::chrono::milliseconds delay_;
    bool broken_read_back_;
    bool written_ = false;
};

// Returns 0 for every prompt and leaves all its out-parameters untouched.
int cancel_prompt(void*, int, KELUString&, KELUString&, KELUString&, int&)
{
    return 0;
}

// Gives the integer as text, or "-" when the field is absent.
std::string index_text(const lic_info_coll& record, const char* name)
{
    int value = 0;
    return lic_info_get_integer(record, name, value) != 0 ? std::to_string(value) : "-";
}

} // namespace

fixture_hosts::fixture_hosts(std::filesystem::path dir, std::chrono::milliseconds delay)
    : dir_(std::move(dir)), delay_(delay)
{
    // The factory captures this, which is why the type cannot be copied and why the destructor
    // resets the factory. A name with no narrow form becomes "".
    manager::set_host_factory([this](const KELUString& name, int local) {
        return host(name.narrow() != nullptr ? name.narrow() : "", local != 0);
    });
}

fixture_hosts::~fixture_hosts()
{
    manager::set_host_factory({});
}

// A new host object is made on every call over the same store path, so only the files carry state
// between calls; a slow_host's write flag lasts for that one object only.
kel_lic_host_mgr fixture_hosts::host(const std::string& name, bool local) const
{
    const std::filesystem::path store = local ? local_store() : node_store(name);
    std::shared_ptr<kel_lic_abstract_host_mgr> impl =
        std::make_shared<kel::host::kel_lic_local_host_mgr>(std::make_shared<fixed_netinfo>(), store.string());
    // Only a network node whose name matches break_read_back is broken. Without a delay and
    // without breakage, no wrapper is added.
    const bool broken = !local && name == broken_node_;
    if (delay_.count() > 0 || broken)
        impl = std::make_shared<slow_host>(std::move(impl), delay_, broken);
    return kel_lic_host_mgr(std::move(impl));
}

// The record has no GUIINDEX; the manager assigns one on its own copy.
lic_info_coll make_app(int alki, const char* version, int purpose)
{
    lic_info_coll app;
    app.add_wstring("HOSTNAME", u"localhost");
    app.add_wstring("CustName", u"Kernel Customer");
    app.add_wstring("AppName", u"Modeller");
    app.add_wstring("EndUserCompany", u"End User GmbH");
    app.add_integer("ALKI", alki);
    app.add_string("KelVersion", version);
    app.add_integer("ILKPurpose", purpose);
    return app;
}

void recording_listener::record(std::string line)
{
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(line));
}

void recording_listener::onApplicationsCleared()
{
    record("cleared");
}

void recording_listener::onApplicationsAdded(lic_info_array& applications)
{
    std::string line = "added";
    for (int i = 0; i < applications.get_count(); ++i)
        line += " " + index_text(applications.get_coll(i), "GUIINDEX");
    record(line);
}

void recording_listener::onApplicationsUpdate(lic_info_array& applications)
{
    std::string line = "update";
    for (int i = 0; i < applications.get_count(); ++i)
        line += " " + index_text(applications.get_coll(i), "GUIINDEX") + "/" +
                index_text(applications.get_coll(i), "REGINDEX");
    record(line);
    // The callback runs outside the lock, so it may call calls() without deadlocking on the
    // non-recursive mutex.
    int count = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        count = ++updates_;
    }
    if (on_update)
        on_update(count);
}

void recording_listener::onRegistrationEnd(int last_result, int run_status)
{
    record("end " + std::to_string(last_result) + " " + std::to_string(run_status));
    // on_end runs before ends_ is raised, so a waiter in wait_for_end wakes only after the
    // callback has returned.
    if (on_end)
        on_end();
    std::lock_guard<std::mutex> hold(lock_);
    ++ends_;
    changed_.notify_all();
}

std::vector<std::string> recording_listener::calls() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

bool recording_listener::wait_for_end(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate covers spurious wake-ups, and the call returns false if ends_ is still below
    // count when the timeout expires.
    return changed_.wait_for(hold, timeout, [&] { return ends_ >= count; });
}

namespace {

server_setup world_setup(bool tls)
{
    server_setup setup;
    setup.catalogue_json = five_product_catalogue;
    setup.tls = tls;
    return setup;
}

} // namespace

// Members are built in declaration order, so server_ exists before url_ and ca_ read its URL and
// certificate. For HTTP, the CA variable is given nullopt.
manager_world::manager_world(bool tls)
    : server_(world_setup(tls)), url_("ILK_HTTP_SERVER_URL", server_.url()),
      ca_("KEL_LIC_CA_FILE", tls ? std::optional<std::string>(server_.ca_cert().string()) : std::nullopt),
      hosts_(dir_.path())
{
    kel_lic_set_http_proxy_prompt(cancel_prompt, nullptr);
}

manager_world::~manager_world()
{
    kel_lic_set_http_proxy_prompt(nullptr, nullptr);
}

// Returns an empty record both when the read fails and when it yields anything but exactly one
// record.
lic_info_coll stored_record(kel_lic_host_mgr host, int alki)
{
    lic_info_array records;
    if (host.get_application_lic_info(alki, records) == 0 || records.get_count() != 1)
        return {};
    return records.get_coll(0);
}

// value stays at missing when the field is absent.
int int_field(const lic_info_coll& record, const char* name, int missing)
{
    int value = missing;
    lic_info_get_integer(record, name, value);
    return value;
}

// A narrow string is tried first, then a wide one. If neither is found, the result is empty.
std::string text_field(const lic_info_coll& record, const char* name)
{
    std::string narrow;
    if (lic_info_get_string(record, name, narrow) != 0)
        return narrow;
    KELUString wide;
    if (lic_info_get_wstring(record, name, wide) != 0 && wide.narrow() != nullptr)
        return wide.narrow();
    return {};
}

} // namespace kel::test
