// Record fields by name, and field lists.
//
// The typed reads never raise: a missing or mistyped field gives 0 and
// leaves the output alone. The typed writes set an existing field of the
// same type or add a new one. A field list is an Array of Strings naming
// fields; the names after the marker "OptionalFields" are optional, those
// before it required.
//
// No function locks: the records belong to the calling thread for the call.
#pragma once

#include <cstdio>
#include <string>

#include "kellicextreg/export.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_date.h"
#include "kellicextreg/lic_info.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"

/// The marker member of a field list.
inline constexpr const char* lic_optional_fields_marker = "OptionalFields";

/// 1 and `out` set when `record` has a member `name` of the read's type;
/// otherwise 0 with `out` unchanged.
KELLICEXTREG_API int lic_info_get_logical(const lic_info_coll& record, const char* name, int& out);
KELLICEXTREG_API int lic_info_get_integer(const lic_info_coll& record, const char* name, int& out);
KELLICEXTREG_API int lic_info_get_string(const lic_info_coll& record, const char* name, std::string& out);
KELLICEXTREG_API int lic_info_get_wstring(const lic_info_coll& record, const char* name, KELUString& out);
KELLICEXTREG_API int lic_info_get_date(const lic_info_coll& record, const char* name, lic_date& out);
/// `out` gets copies of the member's members and keeps its own name.
KELLICEXTREG_API int lic_info_get_coll(const lic_info_coll& record, const char* name, lic_info_coll& out);
KELLICEXTREG_API int lic_info_get_array(const lic_info_coll& record, const char* name, lic_info_array& out);

/// Adds the field when missing (result 1; an empty name raises 3) or sets
/// it when present with the same type (result 1); 0, with nothing changed,
/// when the present field has another type.
KELLICEXTREG_API int lic_info_put_logical(lic_info_coll& record, const char* name, int value);
KELLICEXTREG_API int lic_info_put_integer(lic_info_coll& record, const char* name, int value);
KELLICEXTREG_API int lic_info_put_string(lic_info_coll& record, const char* name, const char* value);
KELLICEXTREG_API int lic_info_put_wstring(lic_info_coll& record, const char* name, const char16_t* value);
KELLICEXTREG_API int lic_info_put_date(lic_info_coll& record, const char* name, const lic_date& value);
KELLICEXTREG_API int lic_info_put_coll(lic_info_coll& record, const char* name, const lic_info_coll& value);
KELLICEXTREG_API int lic_info_put_array(lic_info_coll& record, const char* name, const lic_info_array& value);

/// Adds a copy of `value` under its own name; when the record refuses that
/// (empty or taken name), sets the field `name` from `value` with the typed
/// set of `value`'s type instead. 0 for a null value, else 1.
KELLICEXTREG_API int lic_info_put(lic_info_coll& record, const char* name, const lic_info* value);
/// lic_info_put of `source`'s member `name` into `target`; 0 when `source`
/// has no such member.
KELLICEXTREG_API int lic_info_copy(const lic_info_coll& source, lic_info_coll& target, const char* name);
/// 1 when the String array holds `text` byte for byte; 0 for an array of
/// another type. Raises 38 on an empty array.
KELLICEXTREG_API int lic_info_array_has_string(const lic_info_array& array, const char* text);
/// Appends copies of `source`'s members, each of which must be a Collection
/// (23 otherwise).
KELLICEXTREG_API void lic_info_append_colls(lic_info_array& target, const lic_info_array& source);
/// Depth-first search of a Collection or Array for a member named `name`;
/// the container's own name is not compared. Null when none matches.
KELLICEXTREG_API lic_info* find_lic_info(const lic_info& container, const char* name);

/// 1 when `record` has every required field of `list`.
KELLICEXTREG_API int has_fields(const lic_info_coll& record, const lic_info_array& list);
/// Copies every field of `list` that `source` has into `target` (with
/// lic_info_put); 0 when a required field is missing from `source`, else 1.
KELLICEXTREG_API int copy_fields(const lic_info_coll& source, lic_info_coll& target, const lic_info_array& list);
/// 1 when every required field is in both records with equal type and value
/// and every optional field is equal wherever both records have it.
KELLICEXTREG_API int same_fields(const lic_info_coll& a, const lic_info_coll& b, const lic_info_array& list);
/// One line per field of `list` present in `record`: prefix (when given),
/// "name : ", the value (WideString as UTF-8; nothing for containers), '\n'.
KELLICEXTREG_API void dump_fields(const lic_info_coll& record, const lic_info_array& list, const char* prefix,
                                  std::FILE* out);
