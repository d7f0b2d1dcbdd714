/*
 * Turns one lic_info member into a JSON entry of name, type name and value, and prints a record's
 * members as aligned text lines built from those entries. Because the text is built from the same
 * entries, text and JSON always agree.
 */
#include "kel-lic/record_json.h"

#include <string>

#include "kellicextreg/kel_ustring.h"

namespace kel::tool {

nlohmann::json member_entry(const lic_info& member)
{
    nlohmann::json entry = {{"name", member.get_name()}, {"type", lic_info::get_type_name(member.get_type())}};
    switch (member.get_type()) {
    case lic_type_logical:
        // A logical is stored as a JSON boolean: any non-zero value gives true.
        entry["value"] = member.get_logical() != 0;
        break;
    case lic_type_integer:
        entry["value"] = member.get_integer();
        break;
    case lic_type_string:
        entry["value"] = member.get_string();
        break;
    case lic_type_wstring:
        // Wide strings are narrowed through KELUString so the JSON holds an ordinary string.
        entry["value"] = KELUString(member.get_wstring()).narrow();
        break;
    // Any other member type gets a null value.
    default:
        entry["value"] = nullptr;
    }
    return entry;
}

void print_members(const lic_info_coll& record, const char* indent, std::FILE* out)
{
    for (int m = 0; m < record.get_count(); ++m) {
        const nlohmann::json member = member_entry(*record.get(m));
        const auto& value = member["value"];
        // Strings quoted; dump() would escape the bytes as JSON does.
        std::string shown = value.dump();
        if (value.is_string())
            shown = std::string(1, '"').append(value.get<std::string>()).append(1, '"');
        std::fprintf(out, "%s%-24s %-11s %s\n", indent, member["name"].get<std::string>().c_str(),
                     member["type"].get<std::string>().c_str(), shown.c_str());
    }
}

} // namespace kel::tool
