/*
 * Builds the signed text of a returned record and verifies its RegKey against the server key named
 * by KEL_LIC_SERVER_KEY, which a server_key_check loads once in its constructor.
 */
#include "manager/reg_key_check.h"

#include "contract/registration_contract.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kellicextreg/lic_info_helpers.h"
#include "manager/field_name_lists.h"
#include "util/vorn_runtime.h"

namespace kel::manager {

std::optional<std::string> registration_message(const lic_info_coll& record)
{
    std::string mac;
    if (lic_info_get_string(record, contract::field::mac_address, mac) == 0)
        return std::nullopt;
    std::string hostname;
    KELUString wide;
    // HOSTNAME may be kept as a wide or a narrow string. The wide form is tried first and
    // narrowed, and a failed narrowing gives an empty name.
    if (lic_info_get_wstring(record, contract::field::hostname, wide) != 0)
        hostname = wide.narrow() != nullptr ? wide.narrow() : "";
    else if (lic_info_get_string(record, contract::field::hostname, hostname) == 0)
        return std::nullopt;
    return transport::registration_message_of(record, hostname, mac);
}

server_key_check::server_key_check()
{
    const char* path = std::getenv("KEL_LIC_SERVER_KEY");
    if (path == nullptr || *path == '\0')
        return;
    configured_ = true;
    try {
        key_ = transport::registration_key_checker::load(path);
    } catch (const std::runtime_error&) {
        // A key that fails to load leaves configured_ set and key_ empty, so accepts refuses every
        // record instead of passing them.
        vorn_fprintf(stderr, "Cannot read the server key %s\n", path);
    }
}

bool server_key_check::accepts(const lic_info_coll& record) const
{
    if (!configured_)
        return true;
    if (!key_)
        return false;
    std::string reg_key;
    const std::optional<std::string> message = registration_message(record);
    if (!message || lic_info_get_string(record, reg_key_field, reg_key) == 0)
        return false;
    return key_->verifies(*message, reg_key);
}

} // namespace kel::manager
