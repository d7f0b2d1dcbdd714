// Shared pieces of the host tests: fixed network answers and direct access
// to a store file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/local_host_mgr.h"
#include "platform/lic_registry.h"
#include "platform/netinfo.h"
#include "platform/store_db.h"

namespace host_test {

inline kel_mac_address mac(const char* text)
{
    kel_mac_address m;
    EXPECT_EQ(m.from_string(text), 1) << text;
    return m;
}

/// Fixed answers behind the netinfo seam.
class fixture_netinfo final : public kel::platform::netinfo {
public:
    kel::platform::host_names host_names{"PC1", "pc1", "pc1.corp.example", "corp.example"};
    std::vector<kel_mac_address> primary;
    std::vector<kel_mac_address> adapters;
    std::vector<kel::platform::interface_info> links;

    kel::platform::host_names names() const override { return host_names; }
    std::vector<kel_mac_address> primary_macs() const override { return primary; }
    std::vector<kel_mac_address> adapter_macs() const override { return adapters; }
    std::vector<kel::platform::interface_info> interfaces() const override { return links; }
};

inline std::shared_ptr<fixture_netinfo> one_adapter(const char* address = "02:00:00:00:00:01")
{
    auto net = std::make_shared<fixture_netinfo>();
    net->primary = {mac(address)};
    net->adapters = {mac(address)};
    return net;
}

/// A writable connection to the store file, for setting up and inspecting
/// what the library wrote.
inline std::unique_ptr<kel::platform::store_db> open_store(const std::string& path)
{
    std::string error;
    bool denied = false;
    auto db = kel::platform::store_db::open(path, true, error, denied);
    EXPECT_TRUE(db) << error;
    return db;
}

/// Values of a key as "name=type" in order, for comparing layouts.
inline std::vector<std::string> value_names(kel::platform::lic_registry& reg, const kel::platform::reg_key& key)
{
    std::vector<std::string> names;
    int count = 0;
    reg.count_values(key, count);
    for (int i = 0; i < count; ++i) {
        std::string name;
        int type = 0;
        reg.enum_value(key, i, name, type);
        names.push_back(name + "=" + std::to_string(type));
    }
    return names;
}

/// The member names of a record, in order.
inline std::vector<std::string> member_names(const lic_info_coll& record)
{
    std::vector<std::string> names;
    for (int i = 0; i < record.get_count(); ++i)
        names.emplace_back(record.get(i)->get_name());
    return names;
}

} // namespace host_test
