/*
 * Holds one kel_lic_reg_mgr and the state the page sees: the node list, company, consent choice,
 * one JSON row per application and a numbered ring of event-stream texts. lock_ guards the manager
 * and the request handlers. events_lock_ guards rows_, the event ring and the shutdown flag, and
 * where both are held it is taken inside lock_. The listener, which the manager may call from its
 * worker, touches only events_lock_ state, so rows and events advance while a registration runs.
 * While the manager is idle, state_locked rebuilds the rows from its lists.
 */
#include "kel-lic/ui/ui_session.h"

#include "kel-lic/application_view.h"
#include "kel-lic/ui/ui_input.h"

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/kel_lic_registration_listener.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_helpers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kel::tool::ui {

namespace {

using json = nlohmann::json;
namespace field = kel_lic_field;

// Events kept for readers that fall behind; one that misses some reloads.
constexpr std::size_t kept_events = 512;
// The same limit that set_nodes names in its message.
constexpr std::size_t max_nodes = 64;

std::string text_of(int id, const char* fallback)
{
    return catalogue_text(id, fallback);
}

std::string purpose_text(int purpose)
{
    // Purposes 0 to 2 map to catalogue texts 100 to 102, so 1 gives text 101; any other value
    // gives an empty text.
    return purpose >= 0 && purpose <= 2 ? text_of(100 + purpose, "") : std::string();
}

json row_of(const lic_info_coll& record, int index)
{
    const application_view v = view_of(record);
    // Stays KEL_LIC_PURPOSE_NONE when the record lacks the field, which gives an empty upgrade
    // text.
    int upgrade = KEL_LIC_PURPOSE_NONE;
    lic_info_get_integer(record, field::purpose_upgrade, upgrade);
    json row = to_json(v);
    row["index"] = index;
    row["upgrade"] = purpose_text(upgrade);
    row["needs_registration"] = kel_lic_needs_registration(record);
    return row;
}

api_answer refused(unsigned status, const std::string& why)
{
    return {status, json{{"error", why}}};
}

std::string run_end_text(int run_status)
{
    switch (run_status) {
    case KEL_LIC_RUN_STOPPED:
        return text_of(151, "Registration stopped per user request");
    case KEL_LIC_RUN_SUCCEEDED:
        return text_of(116, "Registration succeeded.");
    case KEL_LIC_RUN_FAILED:
        return text_of(117, "Registration failed.");
    default:
        return {};
    }
}

} // namespace

// Turns the manager's calls into rows and events. Only the arrays passed in
// are read: the manager's own lists may be changing on its worker.
class session::listener final : public kel_lic_registration_listener {
public:
    explicit listener(session& owner) : owner_(owner) {}
    void onApplicationsCleared() override { owner_.rows_cleared(); }
    void onApplicationsAdded(lic_info_array& added) override
    {
        std::vector<json> rows;
        for (int i = 0; i < added.get_count(); ++i) {
            int index = -1;
            // Stays -1 when the record has no gui_index; rows_added then drops that row.
            lic_info_get_integer(added.get_coll(i), field::gui_index, index);
            rows.push_back(row_of(added.get_coll(i), index));
        }
        owner_.rows_added(std::move(rows));
    }
    void onApplicationsUpdate(lic_info_array& updated) override
    {
        std::vector<json> changes;
        for (int i = 0; i < updated.get_count(); ++i) {
            const lic_info_coll& record = updated.get_coll(i);
            json change;
            int index = -1;
            // A record without a gui_index cannot be matched to a row, so it is skipped.
            if (lic_info_get_integer(record, field::gui_index, index) == 0)
                continue;
            change["index"] = index;
            const application_view v = view_of(record);
            // A change holds only the values the record carries, so merging it leaves the row's
            // other fields as they were.
            if (record.find("Status") != nullptr)
                change["status"] = v.status;
            if (v.result >= 0)
                change["result"] = v.result;
            if (v.registered)
                change["registered"] = true;
            int upgrade = KEL_LIC_PURPOSE_NONE;
            if (lic_info_get_integer(record, field::purpose_upgrade, upgrade) != 0)
                change["upgrade"] = purpose_text(upgrade);
            changes.push_back(std::move(change));
        }
        owner_.rows_updated(changes);
    }
    void onRegistrationEnd(int last_result, int run_status) override { owner_.run_ended(last_result, run_status); }

private:
    session& owner_;
};

session::session(std::vector<std::string> nodes)
    : listener_(std::make_unique<listener>(*this)), nodes_(std::move(nodes))
{
    // Every name is checked before the report folder or the manager is made.
    for (const std::string& node : nodes_)
        if (!node_name_ok(node))
            throw std::invalid_argument("not a node name: " + node);
    std::string folder = (std::filesystem::temp_directory_path() / "kel-lic-ui-XXXXXX").string();
    // mkdtemp writes the unique name over the XXXXXX in place, which is why the string's own
    // buffer is passed.
    if (::mkdtemp(folder.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a folder for error reports");
    report_dir_ = folder;
    // rebuild_manager_locked expects lock_ to be held.
    const std::lock_guard hold(lock_);
    rebuild_manager_locked();
}

session::~session()
{
    shutdown();
    {
        const std::lock_guard hold(lock_);
        // The listener is detached first, so the manager cannot call into a session that is being
        // destroyed.
        if (manager_)
            manager_->set_registration_listener(nullptr);
        manager_.reset(); // waits for a running worker
    }
    std::error_code ignored;
    std::filesystem::remove_all(report_dir_, ignored);
}

void session::rebuild_manager_locked()
{
    // Detaches the old manager's listener before it is replaced, so it stops sending rows for a
    // list that is going away.
    if (manager_)
        manager_->set_registration_listener(nullptr);
    manager_ = std::make_unique<kel_lic_reg_mgr>(
        KEL_LIC_REG_INTERFACE_USER, nodes_.empty() ? KEL_LIC_REG_METHOD_LOCAL : KEL_LIC_REG_METHOD_NETWORK);
    manager_->set_registration_listener(listener_.get());
    if (!nodes_.empty()) {
        lic_info_array hosts;
        for (const std::string& node : nodes_) {
            lic_info_coll host;
            host.add_wstring(field::hostname, KELUString(node.c_str()).wide());
            hosts.add(host);
        }
        manager_->set_hosts(hosts);
    }
    // The page gets a "cleared" event before the new list arrives.
    rows_cleared();
    manager_->fetch_hosts_apps();
    reload_rows_locked();
}

void session::reload_rows_locked()
{
    const lic_info_array& apps = manager_->get_applications();
    std::vector<json> rows;
    for (int i = 0; i < apps.get_count(); ++i)
        rows.push_back(row_of(apps.get_coll(i), i));
    // The rows are built before events_lock_ is taken, so the listener is held up only for the
    // swap.
    const std::lock_guard hold(events_lock_);
    rows_ = std::move(rows);
}

json session::state()
{
    const std::lock_guard hold(lock_);
    return state_locked();
}

json session::state_locked()
{
    const bool running = manager_->is_running();
    // An idle manager's lists are settled: the rows are read from them again.
    if (!running)
        reload_rows_locked();
    json nodes = json::array();
    for (const std::string& n : nodes_)
        nodes.push_back(n);
    const int run_status = manager_->get_run_status();
    json doc = {{"company", company_},
                {"nodes", nodes},
                {"mode", nodes_.empty() ? text_of(1020, "Local") : text_of(1021, "Network")},
                {"network", !nodes_.empty()},
                {"consent", consent_ ? json(*consent_) : json(nullptr)},
                {"running", running},
                {"run_status", run_status},
                {"run_text", running ? text_of(150, "Registration in progress") : run_end_text(run_status)},
                {"last_result", manager_->get_last_result()},
                {"has_errors", !running && manager_->get_registration_errors().get_count() > 0}};
    const std::lock_guard events(events_lock_);
    doc["rows"] = rows_;
    return doc;
}

api_answer session::post(const std::string& name, const json& body)
{
    if (!body.is_object())
        return refused(400, "the body must be a JSON object");
    // stop takes lock_ itself. check runs without lock_, so its time-out holds up no other call.
    if (name == "stop")
        return stop_registration();
    if (name == "check")
        return check_connection();
    const std::lock_guard hold(lock_);
    if (manager_->is_running())
        return refused(409, "a registration is running");
    // bad_input becomes 400; any other exception propagates, and the server answers it with
    // MHD_NO.
    try {
        if (name == "company")
            return set_company(body);
        if (name == "nodes")
            return set_nodes(body);
        if (name == "applications")
            return declare_application(body);
        if (name == "upgrade")
            return upgrade(body);
        if (name == "register")
            return start_registration(body);
    } catch (const bad_input& e) {
        return refused(400, e.what());
    }
    return refused(404, "no such call");
}

api_answer session::set_company(const json& body)
{
    // A minimum of 0 lets an empty text clear the company.
    company_ = text_field(body, "company", 0);
    return {200, state_locked()};
}

api_answer session::set_nodes(const json& body)
{
    // A missing member becomes null and fails the array test.
    const json& list = body.contains("nodes") ? body.at("nodes") : json();
    if (!list.is_array() || list.size() > max_nodes)
        throw bad_input("nodes must be a list of at most 64 names");
    std::vector<std::string> nodes;
    for (const json& n : list) {
        if (!n.is_string() || !node_name_ok(n.get<std::string>()))
            throw bad_input("not a node name");
        // Duplicates are dropped and the first order is kept: ["a","b","a"] becomes ["a","b"].
        if (std::find(nodes.begin(), nodes.end(), n.get<std::string>()) == nodes.end())
            nodes.push_back(n.get<std::string>());
    }
    nodes_ = std::move(nodes);
    // Replaces the manager and fetches the application list again for the new nodes.
    rebuild_manager_locked();
    return {200, state_locked()};
}

api_answer session::declare_application(const json& body)
{
    // In local mode the node is always "localhost", and the body's node is ignored.
    const std::string node = nodes_.empty() ? "localhost" : text_field(body, "node", 1);
    if (!nodes_.empty() && std::find(nodes_.begin(), nodes_.end(), node) == nodes_.end())
        throw bad_input("the node is not in the node list");
    const std::string version = version_field(body, "version");
    const int purpose = integer_field(body, "purpose", 0, 2);
    // Any field that fails below throws while the record is still local, so nothing reaches the
    // manager.
    lic_info_coll record;
    record.add_wstring(field::hostname, KELUString(node.c_str()).wide());
    record.add_wstring(field::customer, KELUString(text_field(body, "publisher", 1).c_str()).wide());
    record.add_wstring(field::application, KELUString(text_field(body, "application", 1).c_str()).wide());
    record.add_wstring(field::company, KELUString(text_field(body, "company", 1).c_str()).wide());
    record.add_integer(field::alki, integer_field(body, "alki", 1, 2147483647));
    record.add_string(field::kel_version, version.c_str());
    record.add_integer(field::purpose, purpose);
    const int added = manager_->add_application(record);
    json doc = state_locked();
    // Reports whether add_application returned nonzero.
    doc["added"] = added != 0;
    return {200, doc};
}

api_answer session::upgrade(const json& body)
{
    // With no applications the range is 0 to -1, so every index is refused.
    const int index = integer_field(body, "index", 0, manager_->get_applications().get_count() - 1);
    const int purpose = integer_field(body, "purpose", 0, KEL_LIC_PURPOSE_NONE);
    // Narrows the range to 0, 1, 2 or KEL_LIC_PURPOSE_NONE.
    if (purpose > 2 && purpose != KEL_LIC_PURPOSE_NONE)
        throw bad_input("purpose must be 0, 1, 2 or 999");
    manager_->upgrade_purpose(index, static_cast<kel_lic_reg_purpose>(purpose));
    return {200, state_locked()};
}

api_answer session::start_registration(const json& body)
{
    const int count = manager_->get_applications().get_count();
    const json& chosen = body.contains("selection") ? body.at("selection") : json();
    // Exactly one boolean per application, in list order.
    if (!chosen.is_array() || chosen.size() != static_cast<std::size_t>(count))
        throw bad_input("selection must hold one true or false per application");
    lic_info_array selection;
    int selected = 0;
    for (const json& c : chosen) {
        if (!c.is_boolean())
            throw bad_input("selection must hold one true or false per application");
        selection.add_logical(c.get<bool>() ? 1 : 0);
        selected += c.get<bool>() ? 1 : 0;
    }
    if (selected == 0)
        throw bad_input("no application is selected");
    const json& consent = body.contains("consent") ? body.at("consent") : json();
    if (!consent.is_boolean())
        throw bad_input("consent must be true or false");
    consent_ = consent.get<bool>();
    if (manager_->set_selection(selection) == 0)
        throw bad_input("selection must hold one true or false per application");
    manager_->authorize_network_access(*consent_ ? 1 : 0);
    // Returns at once; progress then comes through the listener as events.
    manager_->register_applications_asynchronously();
    {
        // events_lock_ is taken inside lock_, as everywhere else.
        const std::lock_guard events(events_lock_);
        publish_locked("start", json{{"text", text_of(150, "Registration in progress")}});
    }
    return {200, state_locked()};
}

api_answer session::stop_registration()
{
    const std::lock_guard hold(lock_);
    manager_->stop_applications_registration();
    // Whether the manager is still running right after the stop request.
    return {200, json{{"stopping", manager_->is_running()}}};
}

api_answer session::check_connection()
{
    // Blocks for up to the exchange's time-out; needs no list.
    const bool ok = kel_lic_reg_mgr::check_server_connection() != 0;
    return {200, json{{"ok", ok},
                      {"text", ok ? text_of(220, "Licensing server connection OK.")
                                  : text_of(221, "Licensing server connection KO.")}}};
}

std::optional<download> session::error_report()
{
    const std::lock_guard hold(lock_);
    // Refused while running; the server answers with 409.
    if (manager_->is_running())
        return std::nullopt;
    const std::filesystem::path path = report_dir_ / "registration-errors.txt";
    std::error_code ignored;
    // Removes any leftover file first, so a save that writes nothing cannot return an older
    // report.
    std::filesystem::remove(path, ignored);
    manager_->save_err_report_file(path.wstring().c_str());
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(path, ignored);
    // An empty report counts as none.
    if (content.empty())
        return std::nullopt;
    return download{"registration-errors.txt", std::move(content)};
}

json session::texts()
{
    json t = json::object();
    // Catalogue ids are fetched with empty fallbacks and keyed by their decimal text, such as
    // "1020".
    for (int id : {100,  101,  102,  116,  117,  124,  150,  151,  205,  220,  221,  500,  501,  1000,
                   1001, 1002, 1003, 1004, 1005, 1010, 1011, 1012, 1013, 1014, 1016, 1017, 1020, 1021,
                   1022, 1023, 1100, 1101, 1102, 1103, 1104, 1105, 1106, 1200, 1201, 1202})
        t[std::to_string(id)] = text_of(id, "");
    // The tool's own texts follow, under their names.
    for (const auto& [key, text] : tool_texts())
        t[key] = text;
    return t;
}

void session::rows_cleared()
{
    const std::lock_guard hold(events_lock_);
    rows_.clear();
    publish_locked("cleared", json::object());
}

void session::rows_added(std::vector<json> rows)
{
    const std::lock_guard hold(events_lock_);
    json list = json::array();
    for (json& row : rows) {
        // Rows without a valid index are skipped.
        const int index = row.value("index", -1);
        if (index < 0)
            continue;
        // Grows rows_ with empty objects: with size 2 and index 4, it resizes to 5 and leaves
        // slots 2 and 3 as {}.
        if (rows_.size() <= static_cast<std::size_t>(index))
            rows_.resize(static_cast<std::size_t>(index) + 1, json::object());
        rows_[static_cast<std::size_t>(index)] = row;
        list.push_back(std::move(row));
    }
    publish_locked("added", json{{"rows", list}});
}

void session::rows_updated(const std::vector<json>& changes)
{
    const std::lock_guard hold(events_lock_);
    json list = json::array();
    for (const json& change : changes) {
        const int index = change.value("index", -1);
        // Changes for rows that are not known are skipped.
        if (index < 0 || static_cast<std::size_t>(index) >= rows_.size())
            continue;
        json& row = rows_[static_cast<std::size_t>(index)];
        // update merges the change's keys into the row, overwriting those present.
        row.update(change);
        // The event carries the whole merged row, not only the change.
        list.push_back(row);
    }
    publish_locked("update", json{{"rows", list}});
}

void session::run_ended(int last_result, int run_status)
{
    const std::lock_guard hold(events_lock_);
    publish_locked("end",
                   json{{"last_result", last_result}, {"run_status", run_status}, {"text", run_end_text(run_status)}});
}

void session::publish_locked(const char* name, const json& data)
{
    // Ids start at 1, so 0 from latest_event means no event yet.
    ++last_event_;
    // Event-stream framing: id, event and data lines, then a blank line that ends the event.
    events_.push_back("id: " + std::to_string(last_event_) + "\nevent: " + name +
                      "\ndata: " + data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n");
    // Keeps only the last kept_events texts.
    while (events_.size() > kept_events)
        events_.pop_front();
    // Wakes every reader waiting in events_after.
    events_changed_.notify_all();
}

std::uint64_t session::latest_event()
{
    const std::lock_guard hold(events_lock_);
    return last_event_;
}

std::vector<std::string> session::events_after(std::uint64_t& after, std::chrono::milliseconds wait, bool& reload)
{
    std::unique_lock hold(events_lock_);
    reload = false;
    // The predicate guards against spurious wakeups; on timeout the wait simply returns.
    events_changed_.wait_for(hold, wait, [&] { return shut_down_ || last_event_ > after; });
    std::vector<std::string> out;
    if (shut_down_ || last_event_ <= after)
        return out;
    // With last_event_ 600 and 512 texts kept, the first kept id is 89. A reader at 50 needs 51,
    // which is gone, so it is told to reload.
    const std::uint64_t first_kept = last_event_ - events_.size() + 1;
    if (after + 1 < first_kept) {
        reload = true;
        after = last_event_;
        return out;
    }
    // Event id seq sits at position seq - first_kept in the ring.
    for (std::uint64_t seq = after + 1; seq <= last_event_; ++seq)
        out.push_back(events_[seq - first_kept]);
    // Advances the caller's position past everything returned.
    after = last_event_;
    return out;
}

void session::shutdown()
{
    {
        const std::lock_guard hold(events_lock_);
        // Set under events_lock_ so waiting readers see it as soon as they wake.
        shut_down_ = true;
        events_changed_.notify_all();
    }
    // Readers are released first; only then is the registration stopped under lock_.
    const std::lock_guard hold(lock_);
    if (manager_)
        manager_->stop_applications_registration();
}

bool session::is_shut_down()
{
    const std::lock_guard hold(events_lock_);
    return shut_down_;
}

} // namespace kel::tool::ui
