/*
 * Turns application records into flat application_view values and shows them either as an aligned
 * text table or as JSON. view_of reads each field from a record, taking a wide string before a
 * narrow one. It maps the integer purpose to an install-type label taken from the message
 * catalogue. print_applications and to_json then work only on the views, never on the records. The
 * catalogue is loaded once, by a function-local static, on the first catalogue_text call, which
 * every label lookup goes through.
 */
#include "kel-lic/application_view.h"

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_helpers.h"
#include "kellicextreg/lic_message_catalogue.h"

#include <algorithm>

namespace kel::tool {

namespace {

// A wide value wins; if it is found but has no narrow form, the result is "". Otherwise the narrow
// lookup fills the string, which stays empty when the field is absent.
std::string text_of(const lic_info_coll& record, const char* name)
{
    KELUString wide;
    if (lic_info_get_wstring(record, name, wide) != 0)
        return wide.narrow() != nullptr ? wide.narrow() : "";
    std::string narrow;
    lic_info_get_string(record, name, narrow);
    return narrow;
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t width_of(const std::string& text)
{
    // For example, "Z\xC3\xBC" is 3 bytes but counts as 2, because 0xBC continues a sequence.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

// The static catalogue is constructed before the first lookup and only once. The fallback is used
// when the id has no message or its text has no narrow form.
std::string catalogue_text(int id, const char* fallback)
{
    static const lic_message_catalogue loaded; // fills the table once
    KELUString text;
    if (lic_message_catalogue::get_message(id, text) == 0 || text.narrow() == nullptr)
        return fallback;
    return text.narrow();
}

// Purpose 0..2 maps to catalogue id 100 + purpose, so 1 gives 101, with an empty fallback. 999
// gives an empty label, and any other value is shown as its digits. An application counts as
// unreadable only when it has a record error and its result is the registry read error.
application_view view_of(const lic_info_coll& record)
{
    application_view v;
    v.node = text_of(record, kel_lic_field::hostname);
    v.application = text_of(record, kel_lic_field::application);
    lic_info_get_integer(record, kel_lic_field::alki, v.alki);
    v.version = text_of(record, kel_lic_field::kel_version);
    lic_info_get_integer(record, kel_lic_field::purpose, v.purpose);
    v.install_type = v.purpose >= 0 && v.purpose <= 2 ? catalogue_text(100 + v.purpose, "")
                     : v.purpose == 999               ? std::string()
                                                      : std::to_string(v.purpose);
    v.status = text_of(record, "Status");
    lic_info_get_integer(record, kel_lic_field::result, v.result);
    v.registered = kel_lic_has_registration_data(record);
    v.record_error = text_of(record, kel_lic_field::record_error);
    v.unreadable = !v.record_error.empty() && v.result == KEL_LIC_REG_REGISTRY_READ_ERROR;
    return v;
}

std::vector<application_view> views_of(const lic_info_array& records)
{
    std::vector<application_view> views;
    for (int i = 0; i < records.get_count(); ++i)
        views.push_back(view_of(records.get_coll(i)));
    return views;
}

// Each column's width is the widest of its header and cells, counted in characters rather than
// bytes. Every cell but the last is padded to that width plus 2, so a width of 5 pads "ab" with 3
// + 2 spaces. Cells beyond the header's column count are dropped.
void print_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                 std::FILE* out)
{
    std::vector<std::size_t> widths;
    for (const std::string& h : header)
        widths.push_back(width_of(h));
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], width_of(row[i]));
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            text += cells[i];
            if (i + 1 < cells.size())
                text += std::string(widths[i] - width_of(cells[i]) + 2, ' ');
        }
        std::fprintf(out, "%s\n", text.c_str());
    };
    line(header);
    std::vector<std::string> rule;
    for (std::size_t w : widths)
        rule.emplace_back(w, '-');
    line(rule);
    for (const auto& row : rows)
        line(row);
}

// Row cells are in header order. The alki column's title is the field name itself, not a catalogue
// text.
void print_applications(const std::vector<application_view>& apps, std::FILE* out)
{
    std::vector<std::vector<std::string>> rows;
    for (const application_view& a : apps)
        rows.push_back({a.node, a.application, std::to_string(a.alki), a.version, a.install_type, a.status});
    print_table({catalogue_text(1010, "Node Name"), catalogue_text(1011, "Application"), kel_lic_field::alki, "Version",
                 catalogue_text(1012, "Install Type"), catalogue_text(1013, "Status")},
                rows, out);
}

nlohmann::json to_json(const application_view& a)
{
    nlohmann::json j = {{"node", a.node},
                        {"application", a.application},
                        {"alki", a.alki},
                        {"version", a.version},
                        {"install_type", a.install_type},
                        {"status", a.status},
                        {"registered", a.registered}};
    // Purpose 999 and any negative result become JSON null. record_error appears only when it is
    // non-empty.
    j["purpose"] = a.purpose == 999 ? nlohmann::json(nullptr) : nlohmann::json(a.purpose);
    j["result"] = a.result < 0 ? nlohmann::json(nullptr) : nlohmann::json(a.result);
    if (!a.record_error.empty())
        j["record_error"] = a.record_error;
    return j;
}

nlohmann::json to_json(const std::vector<application_view>& apps)
{
    nlohmann::json list = nlohmann::json::array();
    for (const application_view& a : apps)
        list.push_back(to_json(a));
    return list;
}

} // namespace kel::tool
