/*
 * Lists every record key under host::record_base_path in a store file, with each value, its
 * registry type, and the type name that the record's types key holds at the same position.
 * dump_store opens the database, holds a store_transaction for the whole walk, and builds one JSON
 * document. That document is printed either as a json_answer or as text through print_text. A
 * failure before the walk answers with only the store path.
 */
#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>
#include <string>

#include "host/record_storage.h"
#include "kel-lic/exit_status.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/store/store_commands.h"
#include "platform/lic_registry.h"
#include "platform/store_db.h"

namespace kel::tool {

namespace {

using platform::key_access;
using platform::lic_registry;
using platform::reg_key;

// One value of a record key with the type its types key gives by position.
nlohmann::json value_entry(lic_registry& reg, const reg_key& record_key, const reg_key& types_key, int index)
{
    std::string name;
    int registry_type = 0;
    // If the enumeration fails, name stays empty and the type stays 0, which leads to the last
    // branch below: a type number and a null value.
    reg.enum_value(record_key, index, name, registry_type);
    std::string type_name = "?";
    std::string type_entry;
    int type_registry = 0;
    // A type name is read only when the types key has a string entry at the same index. The type
    // name is the string value that entry names, and it stays "?" otherwise.
    if (types_key.is_open() && reg.enum_value(types_key, index, type_entry, type_registry) &&
        type_registry == platform::reg_sz && !reg.query_string(types_key, type_entry.c_str(), type_name))
        type_name = "?";
    nlohmann::json entry = {{"name", name}, {"type", type_name}};
    std::uint32_t number = 0;
    std::string text;
    if (registry_type == platform::reg_dword && reg.query_dword(record_key, name.c_str(), number)) {
        entry["registry_type"] = "REG_DWORD";
        // A DWORD is shown signed, so 0xFFFFFFFF appears as -1.
        entry["value"] = static_cast<std::int32_t>(number);
    } else if (registry_type == platform::reg_sz && reg.query_string(record_key, name.c_str(), text)) {
        entry["registry_type"] = "REG_SZ";
        entry["value"] = text;
    } else {
        entry["registry_type"] = "type " + std::to_string(registry_type);
        entry["value"] = nullptr; // unreadable as its type says
    }
    return entry;
}

void print_text(const nlohmann::json& dump)
{
    std::printf("store %s\n", dump["store"].get<std::string>().c_str());
    for (const auto& record : dump["records"]) {
        std::printf("[%s\\%s]\n", host::record_base_path, record["key"].get<std::string>().c_str());
        // A count mismatch only adds a warning line; the values are still listed.
        if (record["types_count"] != record["members"].size())
            std::printf("  (the types key holds %d entries for %d values: the record cannot be read)\n",
                        record["types_count"].get<int>(), static_cast<int>(record["members"].size()));
        for (const auto& value : record["members"]) {
            const auto& data = value["value"];
            // Strings are quoted, a null value is shown as "(unreadable)", and numbers are shown
            // in their JSON form.
            const std::string shown = data.is_string() ? "\"" + data.get<std::string>() + "\""
                                      : data.is_null() ? std::string("(unreadable)")
                                                       : data.dump();
            const std::string registry = value["registry_type"].get<std::string>();
            std::printf("  %-24s %-11s %-10s %s\n", value["name"].get<std::string>().c_str(),
                        value["type"].get<std::string>().c_str(), registry.c_str(), shown.c_str());
        }
    }
}

// Under --json the answer is printed also on failure.
int answer(bool json, nlohmann::json members, int status)
{
    if (json)
        std::fputs(answer_text(json_answer(std::move(members), status)).c_str(), stdout);
    return status;
}

} // namespace

int dump_store(const std::string& path, bool json)
{
    std::string error;
    bool denied = false;
    auto db = platform::store_db::open(path, false, error, denied);
    if (!db) {
        say_error("cannot read the record store %s: %s", path.c_str(), error.c_str());
        return answer(json, {{"store", path}}, exit_error);
    }
    platform::store_transaction tx(*db, false);
    if (!tx.active()) {
        say_error("cannot read the record store %s", path.c_str());
        return answer(json, {{"store", path}}, exit_error);
    }
    lic_registry reg(*db);
    nlohmann::json dump = {{"store", path}, {"records", nlohmann::json::array()}};
    reg_key base;
    int opened = platform::reg_success;
    reg.open_key(reg.root(), base, host::record_base_path, key_access::read, &opened);
    // A missing base key is not an error: base stays closed, count stays 0, and the record list is
    // empty.
    if (opened != platform::reg_success && opened != platform::reg_not_found) {
        say_error("cannot read the record store %s (registry error %d)", path.c_str(), opened);
        return answer(json, {{"store", path}}, exit_error);
    }
    int count = 0;
    if (base.is_open())
        reg.count_subkeys(base, count);
    for (int i = 0; i < count; ++i) {
        std::string name;
        reg_key record_key;
        reg_key types_key;
        // A key that cannot be enumerated or opened is skipped without a message.
        if (!reg.enum_key(base, i, name) || reg.open_key(base, record_key, name.c_str(), key_access::read) == 0)
            continue;
        // The types key is optional. Without it, types stays 0 and every type name is "?".
        reg.open_key(record_key, types_key, host::record_types_key, key_access::read);
        int values = 0;
        int types = 0;
        reg.count_values(record_key, values);
        if (types_key.is_open())
            reg.count_values(types_key, types);
        // Record keys are named by their ALKI; "alki" gives it as a number.
        nlohmann::json alki = nullptr;
        // Only all-digit names of at most 10 characters that fit an int32 get a number. For
        // example, "12345" gives 12345, while "2147483648", "12a" and "" give null. The length
        // limit keeps stoll from overflowing.
        if (!name.empty() && name.size() < 11 && name.find_first_not_of("0123456789") == std::string::npos &&
            std::stoll(name) <= std::numeric_limits<std::int32_t>::max())
            alki = static_cast<int>(std::stoll(name));
        nlohmann::json record = {
            {"key", name}, {"alki", alki}, {"types_count", types}, {"members", nlohmann::json::array()}};
        for (int v = 0; v < values; ++v)
            record["members"].push_back(value_entry(reg, record_key, types_key, v));
        dump["records"].push_back(std::move(record));
    }
    if (json)
        return answer(json, std::move(dump), exit_ok);
    print_text(dump);
    return exit_ok;
}

} // namespace kel::tool
