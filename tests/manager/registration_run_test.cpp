// The run object alone, with a scripted exchange and hosts kept in memory:
// which replies it stores, where, and what each application ends with.
#include "manager/registration_run.h"

#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/lic_info_helpers.h"
#include "support/captured_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

// A host whose records live in a map: what the run wrote, and nothing else.
class memory_host final : public kel_lic_abstract_host_mgr {
public:
    // Every host-name query answers with this name, so the run sees one identity for the host.
    explicit memory_host(std::string name) : name_(std::move(name)) {}
    int get_company_name(KELUString&) override { return 0; }
    int get_netbios_hostname(KELUString& n) override { return full(n); }
    int get_dns_hostname(KELUString& n) override { return full(n); }
    int get_dns_full_hostname(KELUString& n) override { return full(n); }
    int get_dns_domain(KELUString&) override { return 0; }
    int get_ip_address(kel_ip_address&) override { return 0; }
    // The fixed MAC equals the MACAddress that application() puts in each request, so replies
    // checked against this host's MAC match.
    int get_mac_address(kel_mac_address& a, kel_lic_mac_type& t) override
    {
        a.from_string("02:00:00:00:00:01");
        t = KEL_LIC_MAC_NONE;
        return 1;
    }
    int get_mac_addresses(lic_info_array&) override { return 0; }
    // Clears the output first and returns 1 even when nothing is stored, so an absent record shows
    // as an empty array, not as a failure.
    int get_application_lic_info(int index, lic_info_array& records) override
    {
        records.clear();
        if (auto it = records_.find(index); it != records_.end())
            records.add(it->second);
        return 1;
    }
    // Appends without clearing, so a caller's array keeps anything it already held.
    int get_applications_lic_info(lic_info_array& records) override
    {
        for (const auto& [index, record] : records_)
            records.add(record);
        return 1;
    }
    // Replaces the whole record; fields not in `record` are lost.
    int set_application_lic_info(int index, const lic_info_coll& record) override
    {
        records_[index] = record;
        return 1;
    }
    // operator[] creates an empty record when none exists; each field is then put in turn, so
    // fields absent from `record` keep their stored values.
    int add_application_lic_info(int index, const lic_info_coll& record) override
    {
        lic_info_coll& kept = records_[index];
        for (int i = 0; i < record.get_count(); ++i)
            lic_info_put(kept, record.get(i)->get_name(), record.get(i));
        return 1;
    }
    // Returns 0 when nothing was stored under the index.
    int erase_application_lic_info(int index) override { return records_.erase(index) > 0 ? 1 : 0; }
    int is_valid() override { return 1; }

    // Exposes the map for assertions after the run; the tests look records up by ALKI.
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

// A complete request record; callers add GUIINDEX. MACAddress matches memory_host's fixed MAC.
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
    // One answer per requested record, in the same position, echoing the identifying fields so the
    // run can match each answer to its request.
    for (int i = 0; i < data.get_count(); ++i) {
        const lic_info_coll& asked = data.get_coll(i);
        lic_info_coll answer;
        for (const char* name : {"KelVersion", "HOSTNAME", "ALKI", "GUIINDEX", "REGINDEX", "CustName", "AppName",
                                 "EndUserCompany", "ILKPurpose"})
            lic_info_copy(asked, answer, name);
        // The serial is the position within the batch, so serials repeat across batches: a
        // two-record batch gets 100 and 101.
        answer.add_integer("RegSerial", 100 + i);
        answer.add_string("RegDate", "2026/12/13");
        answer.add_string("RegKey", "c2lnbmVk");
        answer.add_integer("RESULT", 0);
        returned.add(answer);
    }
    return returned;
}

// One scenario: how the reply is altered, what each application ends with and how many exchanges
// happen.
struct run_case {
    const char* name;
    // Turns the registered records of batch `n` into the reply's Data.
    std::function<void(int batch, lic_info_array& data)> reply;
    std::vector<int> results; ///< RESULT of each application afterwards
    // The expected number of exchange calls, which also equals the expected number of update
    // callbacks.
    int exchanges;
    // When set, the exchange raises the stop flag after answering its first batch.
    bool stop_after_first = false;
};

TEST(registration_run, replies_are_checked_routed_and_stored_on_the_requests_host)
{
    // The expectations assume batches of two: three applications give two exchanges, the first
    // with two records and the second with one.
    const run_case cases[] = {
        {"in order", [](int, lic_info_array&) {}, {0, 0, 0}, 2},
        {"out of order",
         [](int, lic_info_array& data) {
             // Only the two-record batch is reversed; every application still ends with 0, so the
             // run matches answers by content, not by position.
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
             // The first application's answer names another host: it ends with incomplete data,
             // nothing is stored for it, and elsewhere.example is never created.
             if (batch == 0)
                 lic_info_put_wstring(data.get_coll(0), "HOSTNAME", u"elsewhere.example");
         },
         {KEL_LIC_REG_INCOMPLETE_DATA, 0, 0},
         2},
        {"a record answering no request",
         [](int batch, lic_info_array& data) {
             // The second record now answers no request, so the second application fails while the
             // first, from the same reply, is still stored.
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
        // One memory_host per name, made on first use; later calls share it, so what one host
        // object writes another reads.
        services.hosts = [&](const KELUString& name, int) {
            std::shared_ptr<memory_host>& host = hosts[name.narrow()];
            if (!host)
                host = std::make_shared<memory_host>(name.narrow());
            return kel_lic_host_mgr(host);
        };
        std::atomic<bool> stop{false};
        int exchanges = 0;
        // exchanges++ passes the value before the increment, so the first batch is 0; the reply
        // wraps the possibly altered data with a top-level RESULT of 0.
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
        // One logical per application, all true, so all three are selected.
        for (int i = 0; i < 3; ++i)
            selection.add_logical(1);
        lic_info_array requests;
        lic_info_array errors;
        int updates = 0;
        // The update callback is counted; the expectations below require one update per exchange.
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
            // Stays at this value when the run never writes a RESULT into the application.
            int result = KEL_LIC_REG_FAILED; // an application never routed has none: pending
            lic_info_get_integer(apps.get_coll(i), "RESULT", result);
            EXPECT_EQ(result, c.results[i]) << i;
            const auto host = hosts.find(std::string("node") + std::to_string(i + 1) + ".example");
            // An application is stored only if its node's host was made and holds its ALKI; a
            // result of 0 must coincide with storage, anything else with none.
            const bool stored = host != hosts.end() && host->second->records().contains(1001 + i);
            EXPECT_EQ(stored, c.results[i] == 0) << i;
        }
        EXPECT_FALSE(hosts.contains("elsewhere.example"));
        EXPECT_EQ(outcome.stopped, c.stop_after_first);
        // The run succeeds only when all three applications end with 0.
        EXPECT_EQ(outcome.success, c.results == std::vector<int>({0, 0, 0}));
    }
}

// Hosts kept in memory, made on first use; safe to make from several threads.
struct memory_fleet {
    // Guards `hosts`, since the factory may be called from several threads at once.
    std::mutex lock;
    std::map<std::string, std::shared_ptr<memory_host>> hosts;

    // The factory captures `this`, so the fleet must outlive every run that uses it.
    manager::host_factory factory()
    {
        return [this](const KELUString& name, int) {
            std::lock_guard<std::mutex> hold(lock);
            std::shared_ptr<memory_host>& host = hosts[name.narrow()];
            if (!host)
                host = std::make_shared<memory_host>(name.narrow());
            return kel_lic_host_mgr(host);
        };
    }
};

// Tries integer first, then string, else "-": a RESULT of 0 renders as "0" and a missing field as
// "-".
std::string field_text(const lic_info_coll& record, const char* name)
{
    int number = 0;
    std::string text;
    if (lic_info_get_integer(record, name, number) != 0)
        return std::to_string(number);
    if (lic_info_get_string(record, name, text) != 0)
        return text;
    return "-";
}

// A fixed field order, so outcomes from different runs compare as plain text.
std::string record_text(const lic_info_coll& record)
{
    std::string text;
    for (const char* name : {"GUIINDEX", "REGINDEX", "ALKI", "RESULT", "Status", "RegSerial", "RegKey"})
        text += std::string(name) + "=" + field_text(record, name) + " ";
    return text;
}

// Everything a run shows: each announcement, what each host holds, the
// error report and standard output.
struct fleet_outcome {
    // One line per update callback, in call order, with each routed record's fields.
    std::vector<std::string> updates;
    // Filled by iterating maps ordered by host name and ALKI, so the order is the same whatever
    // the thread timing.
    std::vector<std::string> stored;
    std::vector<std::string> errors;
    std::string out;
    int exchanges = 0;
    // The test compares whole outcomes, so updates, stores, errors, output and exchange count must
    // all match.
    bool operator==(const fleet_outcome&) const = default;
};

// gtest uses this to print a fleet_outcome when an equality check fails.
void PrintTo(const fleet_outcome& o, std::ostream* os)
{
    *os << "exchanges " << o.exchanges << "\n";
    for (const auto* list : {&o.updates, &o.stored, &o.errors})
        for (const std::string& line : *list)
            *os << line << "\n";
    *os << o.out;
}

// Twelve applications over `host_count` nodes, six batches; the server
// answers each batch after its own delay, so with several in flight the
// replies come back out of order. Batch 2's reply names a foreign host and
// batch 4's answers no request with its second record.
fleet_outcome run_fleet(int in_flight, int host_count)
{
    memory_fleet fleet;
    manager::run_services services;
    services.hosts = fleet.factory();
    std::atomic<int> exchanges{0};
    services.exchange = [&](const lic_info_coll& request, lic_info_coll& reply) {
        ++exchanges;
        lic_info_array data = registered(request);
        // REGINDEX of the batch's first record, or 0 when absent; with two records per batch,
        // indices 2 and 3 give batch 1.
        const int first = field_text(request.find("Data")->get_array().get_coll(0), "REGINDEX") == "-"
                              ? 0
                              : std::stoi(field_text(request.find("Data")->get_array().get_coll(0), "REGINDEX"));
        const int batch = first / 2;
        // Delays by batch 0 to 5 are 17, 10, 3, 21, 14 and 7 ms, not in order, so later batches
        // can overtake earlier ones when several are in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds((7 * (6 - batch)) % 25));
        if (batch == 1)
            lic_info_put_wstring(data.get_coll(0), "HOSTNAME", u"elsewhere.example");
        if (batch == 3)
            lic_info_put_integer(data.get_coll(1), "REGINDEX", 99);
        reply.add_integer("RESULT", 0);
        reply.add_array("Data", data);
        return 1;
    };
    manager::run_switches switches;
    switches.network_hosts = true;
    switches.batches_in_flight = in_flight;
    switches.hosts_written_at_once = 8;

    lic_info_array apps;
    lic_info_array selection;
    for (int i = 0; i < 12; ++i) {
        // Hosts cycle by index: with three hosts, applications 0, 1, 2 and 3 go to node1, node2,
        // node3 and node1.
        const std::string host = "node" + std::to_string(i % host_count + 1) + ".example";
        lic_info_coll app = application(1001 + i, KELUString(host.c_str()).wide());
        app.add_integer("GUIINDEX", i);
        apps.add(app);
        selection.add_logical(1);
    }
    lic_info_array requests;
    lic_info_array errors;
    fleet_outcome outcome;
    manager::registration_run run(services, switches, {apps, selection, requests, errors}, [&](lic_info_array& routed) {
        std::string line = "update";
        for (int i = 0; i < routed.get_count(); ++i)
            line += " | " + record_text(routed.get_coll(i));
        outcome.updates.push_back(line);
    });
    {
        captured_output out(1);
        captured_output err(2);
        run.run();
        // Flushes buffered standard output before reading the capture, so nothing printed during
        // the run is missed.
        std::fflush(stdout);
        outcome.out = out.text();
    }
    // Read only after run() returns, when no exchange or write is still running.
    for (const auto& [name, host] : fleet.hosts)
        for (const auto& [alki, record] : host->records())
            outcome.stored.push_back(name + " " + std::to_string(alki) + " " + record_text(record));
    for (int i = 0; i < errors.get_count(); ++i)
        outcome.errors.push_back("error " + record_text(errors.get_coll(i)));
    outcome.exchanges = exchanges;
    return outcome;
}

TEST(registration_run, batches_in_flight_change_nothing_but_the_time)
{
    for (const int host_count : {1, 3}) {
        SCOPED_TRACE(host_count);
        const fleet_outcome one = run_fleet(1, host_count);
        EXPECT_EQ(one.exchanges, 6);
        EXPECT_EQ(one.updates.size(), 6u);
        EXPECT_EQ(one.errors.size(), 2u); // the foreign host's request, the unanswered one
        // Twelve applications less the two errors leave ten stored records.
        EXPECT_EQ(one.stored.size(), 10u);
        EXPECT_NE(one.out.find("Registration information stored in the registry."), std::string::npos);
        EXPECT_NE(one.out.find("Incomplete data received from server"), std::string::npos);
        // Four batches in flight must yield the same updates in the same order as one, so the run
        // announces in batch order however the replies arrive.
        EXPECT_EQ(run_fleet(4, host_count), one);
    }
}

// A stop that comes while batch 2 of 6 travels, with 4 in flight: batch 1
// went alone, 2 to 5 went together and are all stored; 6 is never sent.
TEST(registration_run, a_stop_lets_the_batches_in_flight_complete_and_sends_no_more)
{
    memory_fleet fleet;
    manager::run_services services;
    services.hosts = fleet.factory();
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable entered;
    int started = 0;
    services.exchange = [&](const lic_info_coll& request, lic_info_coll& reply) {
        const lic_info_array data = registered(request);
        // The first REGINDEX identifies the batch: 0 for the first, 2 for the second, 4 and up for
        // later ones.
        const int first = std::stoi(field_text(data.get_coll(0), "REGINDEX"));
        {
            std::unique_lock<std::mutex> hold(lock);
            ++started;
            entered.notify_all();
            // Batch 2 holds its reply until all four in flight have gone
            // out, then stops the run; batches 3 to 5 answer after the stop.
            if (first == 2 && entered.wait_for(hold, std::chrono::seconds(30), [&] { return started >= 5; })) {
                stop = true;
                entered.notify_all();
            } else if (first > 2) {
                // Later batches answer only once stop is raised, with the same 30 s bound; the
                // first batch waits for nothing.
                entered.wait_for(hold, std::chrono::seconds(30), [&] { return stop.load(); });
            }
        }
        reply.add_integer("RESULT", 0);
        reply.add_array("Data", data);
        return 1;
    };
    manager::run_switches switches;
    switches.network_hosts = true;
    switches.stop = &stop;
    switches.batches_in_flight = 4;
    switches.hosts_written_at_once = 4;

    lic_info_array apps;
    lic_info_array selection;
    for (int i = 0; i < 12; ++i) {
        lic_info_coll app = application(1001 + i, i % 2 == 0 ? u"node1.example" : u"node2.example");
        app.add_integer("GUIINDEX", i);
        apps.add(app);
        selection.add_logical(1);
    }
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
    EXPECT_TRUE(outcome.stopped);
    // Five exchanges began: the first batch alone and four together; the sixth was never sent.
    EXPECT_EQ(started, 5);
    EXPECT_EQ(updates, 5);
    for (int i = 0; i < 12; ++i) {
        // The ten answered requests show 0; the two from the unsent batch show 1.
        EXPECT_EQ(field_text(requests.get_coll(i), "RESULT"), i < 10 ? "0" : "1") << i;
        // Even indices went to node1 and odd to node2.
        const auto& records = fleet.hosts.at(i % 2 == 0 ? "node1.example" : "node2.example")->records();
        EXPECT_EQ(records.contains(1001 + i), i < 10) << i;
    }
}

// A host over a memory host whose writes go through `add` first.
class hooked_host final : public kel_lic_abstract_host_mgr {
public:
    // Forwards every call to the memory host except add_application_lic_info, which goes through
    // `add` with the inner host.
    hooked_host(std::shared_ptr<memory_host> inner, std::function<int(memory_host&, int, const lic_info_coll&)> add)
        : inner_(std::move(inner)), add_(std::move(add))
    {}
    int get_company_name(KELUString& n) override { return inner_->get_company_name(n); }
    int get_netbios_hostname(KELUString& n) override { return inner_->get_netbios_hostname(n); }
    int get_dns_hostname(KELUString& n) override { return inner_->get_dns_hostname(n); }
    int get_dns_full_hostname(KELUString& n) override { return inner_->get_dns_full_hostname(n); }
    int get_dns_domain(KELUString& n) override { return inner_->get_dns_domain(n); }
    int get_ip_address(kel_ip_address& a) override { return inner_->get_ip_address(a); }
    int get_mac_address(kel_mac_address& a, kel_lic_mac_type& t) override { return inner_->get_mac_address(a, t); }
    int get_mac_addresses(lic_info_array& a) override { return inner_->get_mac_addresses(a); }
    int get_application_lic_info(int i, lic_info_array& r) override { return inner_->get_application_lic_info(i, r); }
    int get_applications_lic_info(lic_info_array& r) override { return inner_->get_applications_lic_info(r); }
    int set_application_lic_info(int i, const lic_info_coll& r) override
    {
        return inner_->set_application_lic_info(i, r);
    }
    int add_application_lic_info(int i, const lic_info_coll& r) override { return add_(*inner_, i, r); }
    int erase_application_lic_info(int i) override { return inner_->erase_application_lic_info(i); }
    int is_valid() override { return 1; }

private:
    std::shared_ptr<memory_host> inner_;
    std::function<int(memory_host&, int, const lic_info_coll&)> add_;
};

// A node whose writes hang and then fail holds up neither the other nodes'
// writes nor their results.
TEST(registration_run, a_node_failing_mid_run_does_not_hold_the_others)
{
    std::mutex lock;
    std::condition_variable changed;
    // Counts writes that reached node2 and node3; node1's hook waits on it.
    int others_written = 0;
    bool others_done_while_stuck = false;
    std::map<std::string, std::shared_ptr<memory_host>> hosts;
    manager::run_services services;
    // Each call wraps the shared memory host in a fresh hooked_host; node1's hook blocks, the
    // others write and count.
    services.hosts = [&](const KELUString& name, int) {
        const std::string text = name.narrow();
        std::lock_guard<std::mutex> hold(lock);
        std::shared_ptr<memory_host>& host = hosts[text];
        if (!host)
            host = std::make_shared<memory_host>(text);
        if (text == "node1.example")
            return kel_lic_host_mgr(std::make_shared<hooked_host>(host, [&](memory_host&, int, const lic_info_coll&) {
                std::unique_lock<std::mutex> wait(lock);
                // Returns true only if the four other writes, two for node2 and two for node3,
                // finished while node1's write was held; on timeout the flag stays false and the
                // test fails.
                if (changed.wait_for(wait, std::chrono::seconds(30), [&] { return others_written >= 4; }))
                    others_done_while_stuck = true;
                // Returns 0 either way, so every write to node1 fails.
                return 0;
            }));
        return kel_lic_host_mgr(
            std::make_shared<hooked_host>(host, [&](memory_host& inner, int index, const lic_info_coll& record) {
                // The record is written before the lock is taken and the count raised, so the
                // count only covers records already stored.
                const int ok = inner.add_application_lic_info(index, record);
                std::lock_guard<std::mutex> count(lock);
                ++others_written;
                changed.notify_all();
                return ok;
            }));
    };
    services.exchange = [&](const lic_info_coll& request, lic_info_coll& reply) {
        reply.add_integer("RESULT", 0);
        reply.add_array("Data", registered(request));
        return 1;
    };
    manager::run_switches switches;
    switches.network_hosts = true;
    switches.batches_in_flight = 4;
    switches.hosts_written_at_once = 4;

    // Batch 1 is node1's; batches 2 and 3 are node2's and node3's.
    const char16_t* names[] = {u"node1.example", u"node1.example", u"node2.example",
                               u"node2.example", u"node3.example", u"node3.example"};
    lic_info_array apps;
    lic_info_array selection;
    for (int i = 0; i < 6; ++i) {
        lic_info_coll app = application(1001 + i, names[i]);
        app.add_integer("GUIINDEX", i);
        apps.add(app);
        selection.add_logical(1);
    }
    lic_info_array requests;
    lic_info_array errors;
    std::vector<int> updated;
    manager::registration_run run(services, switches, {apps, selection, requests, errors}, [&](lic_info_array& routed) {
        for (int i = 0; i < routed.get_count(); ++i)
            updated.push_back(std::stoi(field_text(routed.get_coll(i), "GUIINDEX")));
    });
    manager::run_outcome outcome;
    {
        captured_output out(1);
        captured_output err(2);
        outcome = run.run();
    }
    EXPECT_TRUE(others_done_while_stuck);
    EXPECT_FALSE(outcome.success);
    // Every application is announced, in order 0 to 5, even though node1's batch finishes its
    // writes last.
    EXPECT_EQ(updated, std::vector<int>({0, 1, 2, 3, 4, 5}));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(field_text(requests.get_coll(i), "RESULT"), i < 2 ? "13" : "0") << i;
    // One error entry for each of node1's two applications.
    EXPECT_EQ(errors.get_count(), 2);
}

} // namespace
} // namespace kel::test
