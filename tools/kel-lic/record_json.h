// Record members as kel-lic shows them: name, type name and value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>

#include "kellicextreg/lic_info.h"
#include "kellicextreg/lic_info_coll.h"

namespace kel::tool {

/// {"name", "type", "value"}; the value is null for a Collection or Array.
nlohmann::json member_entry(const lic_info& member);

/// One line per member of `record`: name, type and value (texts quoted).
void print_members(const lic_info_coll& record, const char* indent, std::FILE* out);

} // namespace kel::tool
