// Field lists, array helpers and the depth-first member search.
#include <cstring>

#include "kellicextreg/lic_info_helpers.h"

namespace {

// In a field list the required names come first; the marker entry, when present, starts the
// optional ones.
bool is_marker(const char* name)
{
    return std::strcmp(name, lic_optional_fields_marker) == 0;
}

// Searches depth-first in member order, testing each member before its children, so the first
// match at any depth wins. For a collection {A: {X}, X}, A's inner X is found. The container's own
// name is never compared.
lic_info* search(const lic_info& container, const char* name)
{
    auto visit = [name](const auto& c) -> lic_info* {
        for (int i = 0, n = c.get_count(); i < n; ++i) {
            lic_info* m = c.get(i);
            if (std::strcmp(m->get_name(), name) == 0)
                return m;
            const int type = m->get_type();
            if (type == lic_type_collection || type == lic_type_array)
                if (lic_info* found = search(*m, name))
                    return found;
        }
        return nullptr;
    };
    // Only collections and arrays have members; any other type yields nothing.
    switch (container.get_type()) {
    case lic_type_collection:
        return visit(container.get_coll());
    case lic_type_array:
        return visit(container.get_array());
    default:
        return nullptr;
    }
}

void print_value(const lic_info& m, std::FILE* out)
{
    switch (m.get_type()) {
    case lic_type_logical:
        std::fputs(m.get_logical() != 0 ? "TRUE" : "FALSE", out);
        break;
    case lic_type_integer:
        std::fprintf(out, "%d", m.get_integer());
        break;
    case lic_type_string:
        std::fputs(m.get_string(), out);
        break;
    case lic_type_wstring: {
        // An empty wide text prints nothing.
        const KELUString text(m.get_wstring());
        // The narrow form is UTF-8 here; it maps an unpaired surrogate to one
        // U+FFFD where a detour through the lenient record form would give three.
        if (text.length() >= 1)
            std::fputs(text.narrow(), out);
        break;
    }
    case lic_type_date:
        // Dates print as year/month/day with slashes.
        std::fputs(m.get_date().to_text("yyyy/mm/dd").c_str(), out);
        break;
    default: // containers print no value
        break;
    }
}

} // namespace

int lic_info_array_has_string(const lic_info_array& array, const char* text)
{
    // Only a string array can match, and the comparison is exact and case-sensitive.
    if (array.get_element_type() != lic_type_string || text == nullptr)
        return 0;
    for (int i = 0, n = array.get_count(); i < n; ++i)
        if (std::strcmp(array.get_string(i), text) == 0)
            return 1;
    return 0;
}

// The count is taken first, so appending an array to itself doubles it once.
void lic_info_append_colls(lic_info_array& target, const lic_info_array& source)
{
    for (int i = 0, n = source.get_count(); i < n; ++i)
        target.add(source.get_coll(i));
}

lic_info* find_lic_info(const lic_info& container, const char* name)
{
    if (name == nullptr)
        return nullptr;
    return search(container, name);
}

// Only names before the marker are required: the list A, B, marker, C gives 1 for a record holding
// just A and B.
int has_fields(const lic_info_coll& record, const lic_info_array& list)
{
    for (int i = 0, n = list.get_count(); i < n; ++i) {
        const char* name = list.get_string(i);
        if (is_marker(name))
            break;
        if (record.find(name) == nullptr)
            return 0;
    }
    return 1;
}

int copy_fields(const lic_info_coll& source, lic_info_coll& target, const lic_info_array& list)
{
    // Copying goes on past a missing required field, so every present field is copied and the 0
    // only reports that some required field was missing.
    int result = 1;
    bool optional = false;
    for (int i = 0, n = list.get_count(); i < n; ++i) {
        const char* name = list.get_string(i);
        if (is_marker(name)) {
            optional = true;
            continue;
        }
        if (const lic_info* m = source.find(name))
            lic_info_put(target, name, m);
        else if (!optional)
            result = 0;
    }
    return result;
}

int same_fields(const lic_info_coll& a, const lic_info_coll& b, const lic_info_array& list)
{
    int result = 1;
    bool optional = false;
    for (int i = 0, n = list.get_count(); i < n && result != 0; ++i) {
        const char* name = list.get_string(i);
        if (is_marker(name)) {
            optional = true;
            continue;
        }
        const lic_info* ma = a.find(name);
        const lic_info* mb = b.find(name);
        // When both members are present, their values decide. When either is absent, a required
        // field fails and an optional one passes, so an optional field held by only one record
        // still counts as the same. The loop stops at the first failure.
        if (ma != nullptr && mb != nullptr)
            result = ma->equal_value(*mb);
        else
            result = optional ? 1 : 0;
    }
    return result;
}

void dump_fields(const lic_info_coll& record, const lic_info_array& list, const char* prefix, std::FILE* out)
{
    if (out == nullptr)
        return;
    // The marker and absent fields are skipped, so each printed line is "prefix name : value"; a
    // container prints its name with an empty value.
    for (int i = 0, n = list.get_count(); i < n; ++i) {
        const char* name = list.get_string(i);
        if (is_marker(name))
            continue;
        const lic_info* m = record.find(name);
        if (m == nullptr)
            continue;
        if (prefix != nullptr)
            std::fputs(prefix, out);
        std::fprintf(out, "%s : ", name);
        print_value(*m, out);
        std::fputc('\n', out);
    }
}
