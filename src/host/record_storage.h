// Application records in a host's store: one key per record below the base
// key, named by the record's index, with a "types" sub-key naming each
// value's record type. Each operation is one store transaction, so a record
// is never seen, or left, half written. Not thread-safe: one storage object
// belongs to one host object.
#pragma once

#include "contract/registration_contract.h"

#include <string>

#include "kellicextreg/kel_lic_abstract_host_mgr.h"
#include "platform/lic_registry.h"
#include "platform/store_file.h"

namespace kel::host {

/// "Software\KelThrdPty": the key holding the records.
inline constexpr const char* record_base_path = "Software\\KelThrdPty";
/// Name of the sub-key of a record key that holds the type names.
inline constexpr const char* record_types_key = "types";
/// Texts at or over these sizes are not stored (bytes; UTF-16 units).
inline constexpr std::size_t record_max_string_bytes = contract::stored_text_limit;
inline constexpr std::size_t record_max_wstring_units = contract::stored_text_limit;

/// Writes each storable member of `record` as a value of `record_key` and
/// its type name as a value of `types_key`, member by member. Skipped:
/// Logical or Integer -1, texts at or over the limits, Collections, Arrays,
/// Dates. 0 for an empty record; `failed` is set when a store write failed.
int write_record(platform::lic_registry& reg, const platform::reg_key& record_key, const platform::reg_key& types_key,
                 const lic_info_coll& record, bool& failed);
/// The `count` type names of `types_key` as unnamed Strings; 0 (array empty)
/// for a count of 0, a value that is not REG_SZ text or a failed read.
int read_types(platform::lic_registry& reg, const platform::reg_key& types_key, int count, lic_info_array& names);
/// The `count` values of `record_key`, paired by position with `names`; 0
/// (record empty) when a value cannot be read or a type name is not storable.
/// Raises record error 3 for an empty value name and 6 for a repeated one.
int read_values(platform::lic_registry& reg, const platform::reg_key& record_key, int count,
                const lic_info_array& names, lic_info_coll& record);
/// read_types and read_values after checking both keys hold the same count.
int read_record(platform::lic_registry& reg, const platform::reg_key& record_key, const platform::reg_key& types_key,
                lic_info_coll& record);

/// Sets `mac` as the String member MACAddress: the host's address, whatever
/// a stored record kept. A stored MACAddress of another type is left for the
/// reader to refuse that record alone; it never fails the whole read.
void add_mac_address(lic_info_coll& record, const kel_mac_address& mac);

/// The record operations of the host interface over one store.
class record_storage {
public:
    record_storage(platform::store_file& store, std::string base_path) : store_(store), base_path_(std::move(base_path))
    {}

    /// Records read get `mac` as their MACAddress; a null `mac` adds none
    /// (the store server, whose client adds its own).
    int get_application_lic_info(int index, const kel_mac_address* mac, lic_info_array& records);
    int get_applications_lic_info(const kel_mac_address* mac, lic_info_array& records);
    int set_application_lic_info(int index, const lic_info_coll& record);
    int add_application_lic_info(int index, const lic_info_coll& record);
    int erase_application_lic_info(int index);
    /// The first text EndUserCompany, in record key order, of the records
    /// that `host` reads.
    int get_company_name(kel_lic_abstract_host_mgr& host, KELUString& name);

private:
    std::string record_path(int index) const;
    int store_record(int index, const lic_info_coll& record, bool replace);

    platform::store_file& store_;
    std::string base_path_;
};

} // namespace kel::host
