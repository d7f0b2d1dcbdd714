// Offline registration: the requests of a run written to a file instead of
// posted, and the reply file applied by the same run with an exchange that
// answers from the file. A reply is checked whole before anything is
// stored: a record that answers no pending request, or whose RegKey does
// not verify, refuses the file.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include "contract/registration_contract.h"

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_helpers.h"
#include "manager/field_name_lists.h"
#include "manager/manager_state.h"
#include "manager/offline_pending.h"
#include "manager/reply_matching.h"
#include "transport/registration_body.h"
#include "transport/request_file.h"

namespace contract = kel::contract;
namespace manager = kel::manager;

namespace {

std::string utf8_host_name(const lic_info_coll& record)
{
    const KELUString name = manager::host_name_of(record);
    return name.narrow() != nullptr ? name.narrow() : "";
}

// The application identity a returned record and a request (or an
// application) must share: same host, ALKI and version, and nothing of the
// identity differing.
bool answers(const lic_info_coll& returned, const lic_info_coll& asked)
{
    int alki = 0;
    int asked_alki = 0;
    std::string version;
    std::string asked_version;
    return lic_info_get_integer(returned, contract::field::alki, alki) != 0 &&
           lic_info_get_integer(asked, contract::field::alki, asked_alki) != 0 && alki == asked_alki &&
           lic_info_get_string(returned, contract::field::kel_version, version) != 0 &&
           lic_info_get_string(asked, contract::field::kel_version, asked_version) != 0 && version == asked_version &&
           manager::same_host_name(manager::host_name_of(returned), manager::host_name_of(asked)) &&
           manager::host_name_of(returned).length() > 0 && manager::identity_mismatch(returned, asked) == nullptr;
}

// The texts a store keeps from a returned record beside the signed ones: a
// reply carried by hand must not change them either.
bool same_texts(const lic_info_coll& returned, const lic_info_coll& request)
{
    for (const char* name : {contract::field::customer, contract::field::application, contract::field::company}) {
        if (returned.find(name) == nullptr)
            continue;
        if (request.find(name) == nullptr || same_fields(returned, request, manager::name_list({name})) == 0)
            return false;
    }
    return true;
}

struct refusal_of {
    int code;
    std::string text;
};

// The returned records of `text` once each answers its pending request and
// each registration in it verifies; otherwise why the reply is refused.
std::optional<lic_info_array> checked_answers(std::string_view text, const kel_lic_registration_verifier& key,
                                              refusal_of& refusal)
{
    if (text.size() > kel::transport::offline_file_limit) {
        refusal = {-1, "the reply file is larger than 16 MiB: not a reply"};
        return std::nullopt;
    }
    lic_info_coll reply;
    bool read = false;
    try {
        read = kel::transport::decode_reply_body(text, reply);
    } catch (const KL::lic_error&) {
        read = false;
    }
    if (!read) {
        refusal = {-1, "the reply file holds no readable reply (cut short, altered, or no reply file at all)"};
        return std::nullopt;
    }
    int batch_result = KEL_LIC_REG_OK;
    lic_info_get_integer(reply, contract::field::result, batch_result);
    const lic_info* data = reply.find(contract::field::data);
    if (batch_result != KEL_LIC_REG_OK || data == nullptr || data->get_type() != lic_type_array) {
        refusal = {-1, "the server did not answer the requests (RESULT " + std::to_string(batch_result) + ")"};
        return std::nullopt;
    }
    const std::optional<manager::pending_site> site = manager::read_pending_site();
    if (!site) {
        refusal = {-1, "no offline request is pending in this machine's store (KEL_LIC_STORE): nothing to apply"};
        return std::nullopt;
    }
    const lic_info_array& returned = data->get_array();
    const int pending = site->requests.get_count();
    if (returned.get_count() != pending) {
        refusal = {-1, "the reply answers " + std::to_string(returned.get_count()) + " request(s), " +
                           std::to_string(pending) + " are pending: it is for another request file, or it was altered"};
        return std::nullopt;
    }
    std::set<int> seen;
    for (int i = 0; i < returned.get_count(); ++i) {
        const lic_info* entry = returned.get(i);
        int reg_index = -1;
        if (entry == nullptr || entry->get_type() != lic_type_collection ||
            lic_info_get_integer(entry->get_coll(), contract::field::reg_index, reg_index) == 0 || reg_index < 0 ||
            reg_index >= pending || !seen.insert(reg_index).second) {
            refusal = {-1, "returned record " + std::to_string(i + 1) + " answers no pending request"};
            return std::nullopt;
        }
        const lic_info_coll& record = entry->get_coll();
        const lic_info_coll& request = site->requests.get_coll(reg_index);
        if (!answers(record, request) || !same_texts(record, request)) {
            refusal = {-1, "returned record " + std::to_string(i + 1) +
                               " does not answer the pending request it names: a reply for another site or "
                               "another request file, or altered"};
            return std::nullopt;
        }
        int code = KEL_LIC_REG_FAILED;
        lic_info_get_integer(record, contract::field::result, code);
        if (code != KEL_LIC_REG_OK && !manager::has_any_registration_data(record))
            continue; // the server refused this one: it fails alone, as online
        // The signature covers the purpose asked and the MAC address sent.
        lic_info_coll signed_fields(record);
        if (signed_fields.find(contract::field::purpose) == nullptr)
            lic_info_copy(request, signed_fields, contract::field::purpose);
        std::string mac;
        lic_info_get_string(request, contract::field::mac_address, mac);
        if (key.check(signed_fields, utf8_host_name(request), mac) != kel_lic_registration_verifier::valid) {
            refusal = {-2, "the registration of returned record " + std::to_string(i + 1) + " (" +
                               utf8_host_name(request) +
                               ") does not verify with the server's public key: the reply was altered, or signed "
                               "by another key"};
            return std::nullopt;
        }
    }
    return returned;
}

// Answers each batch of the run from the checked records: the record that
// answers a request is returned under that request's REGINDEX and GUIINDEX
// (the run numbers them afresh); a request the file does not answer gets
// nothing back and fails as unanswered. It only reads what it holds, so a
// run may call it from several threads at once.
manager::exchange_function reply_file_exchange(lic_info_array answers_from_file)
{
    return [answers_from_file](const lic_info_coll& request, lic_info_coll& reply) {
        lic_info_array returned;
        const lic_info* data = request.find(contract::field::data);
        for (int i = 0; data != nullptr && i < data->get_array().get_count(); ++i) {
            const lic_info_coll& asked = data->get_array().get_coll(i);
            for (int a = 0; a < answers_from_file.get_count(); ++a) {
                if (!answers(answers_from_file.get_coll(a), asked))
                    continue;
                lic_info_coll answer(answers_from_file.get_coll(a));
                lic_info_copy(asked, answer, contract::field::reg_index);
                lic_info_copy(asked, answer, contract::field::gui_index);
                returned.add(answer);
                break;
            }
        }
        lic_info_put_integer(reply, contract::field::result, KEL_LIC_REG_OK);
        lic_info_put_array(reply, contract::field::data, returned);
        return 1;
    };
}

} // namespace

int kel_lic_reg_mgr::write_offline_request(std::string& file_text)
{
    lic_info_array batches;
    const int count = preview_requests(batches);
    if (count == 0)
        return 0;
    // One body for the whole site: REGINDEX already numbers the requests
    // across the run's batches.
    manager::pending_site site;
    for (int b = 0; b < batches.get_count(); ++b)
        lic_info_append_colls(site.requests, batches.get_coll(b).find(contract::field::data)->get_array());
    lic_info_coll request;
    request.add_array(contract::field::data, site.requests);

    kel::transport::request_file_header header;
    header.created = std::time(nullptr);
    header.records = count;
    for (int i = 0; i < site.requests.get_count(); ++i) {
        const std::string host = utf8_host_name(site.requests.get_coll(i));
        if (std::find(header.hosts.begin(), header.hosts.end(), host) == header.hosts.end())
            header.hosts.push_back(host);
    }
    if (impl_->method == KEL_LIC_REG_METHOD_NETWORK)
        for (int h = 0; h < impl_->hosts.get_count(); ++h)
            site.nodes.push_back(utf8_host_name(impl_->hosts.get_coll(h)));

    const std::string body = kel::transport::encode_request_body(request);
    if (!manager::remember_pending_site(site))
        return -1;
    file_text = kel::transport::write_request_file(header, body);
    return count;
}

int kel_lic_reg_mgr::apply_offline_reply(std::string_view reply_text, const kel_lic_registration_verifier& server_key,
                                         std::string& refusal)
{
    refusal.clear();
    if (impl_->running) {
        refusal = "a registration run is in progress";
        return -1;
    }
    if (!server_key.usable()) {
        refusal = server_key.error().empty() ? "no usable server public key" : server_key.error();
        return -1;
    }
    refusal_of why{-1, {}};
    std::optional<lic_info_array> checked;
    try {
        checked = checked_answers(reply_text, server_key, why);
    } catch (const KL::lic_error& e) {
        why.text = "the reply holds a record of an unexpected form (record error " + std::to_string(e.get_code()) + ")";
    }
    if (!checked) {
        refusal = why.text;
        return why.code;
    }

    // Only the applications the file answers run; the caller's selection is
    // given back afterwards.
    const lic_info_array selection = impl_->selection;
    lic_info_array answered;
    for (int i = 0, n = impl_->applications.get_count(); i < n; ++i) {
        bool chosen = i < selection.get_count() && selection.get_logical(i) != 0;
        bool found = false;
        for (int a = 0; chosen && !found && a < checked->get_count(); ++a)
            found = answers(checked->get_coll(a), impl_->applications.get_coll(i));
        answered.add_logical(chosen && found ? 1 : 0);
    }
    impl_->selection = answered;

    // Nothing goes to the network: the access switch and the forced
    // exchange errors concern the server, not a file.
    manager::run_switches switches = impl_->switches();
    switches.network_access = nullptr;
    switches.force_connect_error = nullptr;
    switches.force_corrupt_data = nullptr;
    switches.force_access_denied = nullptr;
    int done = 0;
    try {
        done = impl_->process_applications({impl_->services.hosts, reply_file_exchange(*checked)}, switches);
    } catch (...) {
        impl_->selection = selection;
        throw;
    }
    impl_->selection = selection;
    return done;
}

int kel_lic_reg_mgr::get_offline_pending_hosts(lic_info_array& hosts)
{
    hosts.clear();
    const std::optional<manager::pending_site> site = manager::read_pending_site();
    if (!site)
        return 0;
    for (const std::string& node : site->nodes) {
        lic_info_coll host;
        host.add_wstring(contract::field::hostname, KELUString(node.c_str()).wide());
        hosts.add(host);
    }
    return 1;
}
