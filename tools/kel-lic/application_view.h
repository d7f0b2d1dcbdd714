// Application records as kel-lic shows them: a table with the catalogue's
// column labels, or JSON objects.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

class lic_info_coll;
class lic_info_array;

namespace kel::tool {

struct application_view {
    std::string node;        ///< HOSTNAME
    std::string application; ///< AppName
    int alki = 0;
    std::string version;      ///< KelVersion
    int purpose = 999;        ///< ILKPurpose, 999 when missing
    std::string install_type; ///< the purpose's name, or its number
    std::string status;       ///< Status: the state text, then the result's message
    int result = -1;          ///< RESULT, -1 when missing
    bool registered = false;  ///< holds RegSerial, RegDate and RegKey
    std::string record_error; ///< why a stored record cannot be sent as it stands, else empty
    bool unreadable = false;  ///< a stored field has another type: the record is not shown
};

application_view view_of(const lic_info_coll& record);
std::vector<application_view> views_of(const lic_info_array& records);

/// The table: Node Name, Application, ALKI, Version, Install Type, Status.
void print_applications(const std::vector<application_view>& apps, std::FILE* out);

nlohmann::json to_json(const application_view& app);
nlohmann::json to_json(const std::vector<application_view>& apps);

/// Prints `rows` under `header` with columns as wide as their widest cell
/// (counted in characters, not bytes).
void print_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                 std::FILE* out);

/// The text of catalogue message `id`, or `fallback`.
std::string catalogue_text(int id, const char* fallback);

} // namespace kel::tool
