// The run object alone, with a scripted exchange and hosts kept in memory:
// which replies it stores, where, and what each application ends with.
#include "manager/registration_run.h"

#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/lic_info_helpers.h"
#include "support/captured_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kel::test {
namespace {

// A host whose records live in a map: what the run wrote, and nothing else.
class memory_host final : public kel_lic_abstract_host_mgr {
public:
    explicit memory_host(std::string name) : name_(std::move(name)) {}
    int get_company_name(KELUString&) override { return 0; }
    int get_netbios_hostname(KELUString& n) override { return full(n); }
    int get_dns_hostname(KELUString& n) override { return full(n); }
    int get_dns_full_hostname(KELUString& n) override { return full(n); }
    int get_dns_domain(KELUString&) override { return 0; }
    int get_ip_address(kel_ip_address&) override { return 0; }
    int get_mac_address(kel_mac_address& a, kel_lic_mac_type& t) override
    {
        a.from_string("02:00:00:00:00:01");
        t = KEL_LIC_MAC_NONE;
        return 1;
    }
    int get_mac_addresses(lic_info_array&) override { return 0; }
    int get_application_lic_info(int index, lic_info_array& records) override
    {
        records.clear();
        if (auto it = records_.find(index); it != records_.end())
            records.add(it->second);
        return 1;
    }
    int get_applications_lic_info(lic_info_array& records) override
    {
        for (const auto& [index, record] : records_)
            records.add(record);
        return 1;
    }
    int set_application_lic_info(int index, const lic_info_coll& record) override
    {
        records_[index] = record;
        return 1;
    }
    int add_application_lic_info(int index, const lic_info_coll& record) override
    {
        lic_info_coll& kept = records_[index];
        for (int i = 0; i < record.get_count(); ++i)
            lic_info_put(kept, record.get(i)->get_name(), record.get(i));
        return 1;
    }
    int erase_application_lic_info(int index) override { return records_.erase(index) > 0 ? 1 : 0; }
    int is_valid() override { return 1; }

    const std::map<int, lic_info_coll>& records() const { return records_; }

private:
    int full(KELUString& n)
    {
        n = KELUString(name_.c_str());
        return 1;
    }
    std::string name_;
    std::map<int, lic_info_coll> records_;
};

lic_info_coll application(int alki, const char16_t* host)
{
    lic_info_coll app;
    app.add_wstring("HOSTNAME", host);
    app.add_wstring("CustName", u"Kel Corp");
    app.add_wstring("AppName", u"App");
    app.add_wstring("EndUserCompany", u"Example AG");
    app.add_integer("ALKI", alki);
    app.add_string("KelVersion", "R25");
    app.add_integer("ILKPurpose", 1);
    app.add_string("MACAddress", "02:00:00:00:00:01");
    app.add_integer("MACType", 0);
    app.add_string("IPAddress", "192.0.2.1");
    return app;
}

// The server's answer to one batch: every request registered, in order.
lic_info_array registered(const lic_info_coll& request)
{
    lic_info_array returned;
    const lic_info_array& data = request.find("Data")->get_array();
    for (int i = 0; i < data.get_count(); ++i) {
        const lic_info_coll& asked = data.get_coll(i);
        lic_info_coll answer;
        for (const char* name : {"KelVersion", "HOSTNAME", "ALKI", "GUIINDEX", "REGINDEX", "CustName", "AppName",
                                 "EndUserCompany", "ILKPurpose"})
            lic_info_copy(asked, answer, name);
        answer.add_integer("RegSerial", 100 + i);
        answer.add_string("RegDate", "2026/12/13");
        answer.add_string("RegKey", "c2lnbmVk");
        answer.add_integer("RESULT", 0);
        returned.add(answer);
    }
    return returned;
}

struct run_case {
    const char* name;
    // Turns the registered records of batch `n` into the reply's Data.
    std::function<void(int batch, lic_info_array& data)> reply;
    std::vector<int> results; ///< RESULT of each application afterwards
    int exchanges;
    bool stop_after_first = false;
};

TEST(registration_run, replies_are_checked_routed_and_stored_on_the_requests_host)
{
    const run_case cases[] = {
        {"in order", [](int, lic_info_array&) {}, {0, 0, 0}, 2},
        {"out of order",
         [](int, lic_info_array& data) {
             if (data.get_count() == 2) {
                 lic_info_array reversed;
                 reversed.add(data.get_coll(1));
                 reversed.add(data.get_coll(0));
                 data = reversed;
             }
         },
         {0, 0, 0},
         2},
        {"a foreign host in the first reply",
         [](int batch, lic_info_array& data) {
             if (batch == 0)
                 lic_info_put_wstring(data.get_coll(0), "HOSTNAME", u"elsewhere.example");
         },
         {KEL_LIC_REG_INCOMPLETE_DATA, 0, 0},
         2},
        {"a record answering no request",
         [](int batch, lic_info_array& data) {
             if (batch == 0)
                 lic_info_put_integer(data.get_coll(1), "REGINDEX", 7);
         },
         {0, KEL_LIC_REG_INCOMPLETE_DATA, 0},
         2},
        {"a stop between batches", [](int, lic_info_array&) {}, {0, 0, KEL_LIC_REG_FAILED}, 1, true},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::shared_ptr<memory_host>> hosts;
        manager::run_services services;
        services.hosts = [&](const KELUString& name, int) {
            std::shared_ptr<memory_host>& host = hosts[name.narrow()];
            if (!host)
                host = std::make_shared<memory_host>(name.narrow());
            return kel_lic_host_mgr(host);
        };
        std::atomic<bool> stop{false};
        int exchanges = 0;
        services.exchange = [&](const lic_info_coll& request, lic_info_coll& reply) {
            lic_info_array data = registered(request);
            c.reply(exchanges++, data);
            reply.add_integer("RESULT", 0);
            reply.add_array("Data", data);
            if (c.stop_after_first)
                stop = true;
            return 1;
        };
        manager::run_switches switches;
        switches.network_hosts = true;
        switches.stop = &stop;

        lic_info_array apps;
        const char16_t* names[] = {u"node1.example", u"node2.example", u"node3.example"};
        for (int i = 0; i < 3; ++i) {
            lic_info_coll app = application(1001 + i, names[i]);
            app.add_integer("GUIINDEX", i);
            apps.add(app);
        }
        lic_info_array selection;
        for (int i = 0; i < 3; ++i)
            selection.add_logical(1);
        lic_info_array requests;
        lic_info_array errors;
        int updates = 0;
        manager::registration_run run(services, switches, {apps, selection, requests, errors},
                                      [&](lic_info_array&) { ++updates; });
        manager::run_outcome outcome;
        {
            captured_output out(1);
            captured_output err(2);
            outcome = run.run();
        }
        EXPECT_EQ(exchanges, c.exchanges);
        EXPECT_EQ(updates, c.exchanges);
        for (int i = 0; i < 3; ++i) {
            int result = KEL_LIC_REG_FAILED; // an application never routed has none: pending
            lic_info_get_integer(apps.get_coll(i), "RESULT", result);
            EXPECT_EQ(result, c.results[i]) << i;
            const auto host = hosts.find(std::string("node") + std::to_string(i + 1) + ".example");
            const bool stored = host != hosts.end() && host->second->records().contains(1001 + i);
            EXPECT_EQ(stored, c.results[i] == 0) << i;
        }
        EXPECT_FALSE(hosts.contains("elsewhere.example"));
        EXPECT_EQ(outcome.stopped, c.stop_after_first);
        EXPECT_EQ(outcome.success, c.results == std::vector<int>({0, 0, 0}));
    }
}

} // namespace
} // namespace kel::test
