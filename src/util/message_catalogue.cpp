// The process-wide message table. Readers take a shared lock and copy the
// text out before it is released, so a concurrent replacement can never free
// a text that a reader still uses.
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_message_catalogue.h"
#include "util/message_table.h"

namespace {

// One built-in entry: a numeric id and its text, held as a static string literal.
struct builtin_message {
    int id;
    const char16_t* text;
};

// Loaded in this order; 100-102 name the purposes 0-2.
constexpr builtin_message builtin_messages[] = {
    {100, u"Temporary"},
    {101, u"Evaluation"},
    {102, u"Production"},
    {116, u"Registration succeeded."},
    {117, u"Registration failed."},
    {118, u"Node not found in network."},
    {119, u"No application."},
    {120, u"Error reading node registry."},
    {121, u"Error writing node registry."},
    {122, u"Error connecting to registration server."},
    {123, u"Incomplete registration data received from server."},
    {124, u"Internet access not authorized per end user request."},
    {125, u"The provided Version does not match the provided Application ID."},
    {150, u"Registration in progress"},
    {151, u"Registration stopped per user request"},
    {200, u"The registration server received corrupt data."},
    {201, u"The registration server failed to generate the license (GILT)."},
    {202, u"The registration server failed to generate the license (GILF)."},
    {203, u"The registration server failed to generate the license (SART)."},
    {204, u"The registration server failed to generate the license (SARF)."},
    {205, u"The provided ALKI number is invalid."},
    {220, u"Licensing server connection OK."},
    {221, u"Licensing server connection KO."},
    {180, u"An application is already registered with this Application ID on this machine."},
    {181, u"The provided Version is invalid."},
    {500, u"OK"},
    {501, u"Cancel"},
    {1000, u"Third-Party Component Registration"},
    {1001, u"Company name:"},
    {1002, u"Node List..."},
    {1003, u"Add Application..."},
    {1004, u"Upgrade Purpose..."},
    {1005, u"Register"},
    {1010, u"Node Name"},
    {1011, u"Application"},
    {1012, u"Install Type"},
    {1013, u"Status"},
    {1014, u"Upgrade"},
    {1016, u"Select All"},
    {1017, u"Save Log"},
    {1020, u"Local"},
    {1021, u"Network"},
    {1022, u"Application"},
    {1023, u"Debug"},
    {1100, u"Declare Application Locally"},
    {1101, u"Company Name:"},
    {1102, u"Application Name:"},
    {1103, u"Application Publisher:"},
    {1104, u"Application ID:"},
    {1105, u"Installation Purpose:"},
    {1106, u"Version:"},
    {1200, u"Upgrade License"},
    {1201, u"Select a license purpose:"},
    {1202, u"Original Purpose"},
};

struct message_table {
    // A shared mutex lets get_message readers run together, while storing and teardown take it
    // exclusively.
    std::shared_mutex lock;
    std::unique_ptr<lic_info_coll> entries; // created on first use
};

// Never destroyed itself (only its entries, at unload), so a use from any
// exit-time destructor still finds a valid lock.
message_table& table()
{
    // Building the table into raw static storage means no destructor is registered for the table
    // or its mutex.
    alignas(message_table) static unsigned char storage[sizeof(message_table)];
    static message_table* t = std::construct_at(reinterpret_cast<message_table*>(storage));
    return *t;
}

struct message_key {
    char text[16];
    // The id printed in decimal, which fits in 16 bytes with sign and terminator, serves as the
    // key in the collection.
    explicit message_key(int id) { std::snprintf(text, sizeof text, "%d", id); }
};

// Caller holds the exclusive lock.
void store_locked(message_table& t, int id, const char16_t* text)
{
    // The collection is created on demand here, including after destroy_message_table has reset
    // it.
    if (!t.entries)
        t.entries = std::make_unique<lic_info_coll>();
    const message_key key(id);
    // A null text is stored as an empty string.
    const char16_t* value = text != nullptr ? text : u"";
    // An existing id is overwritten in place, so set_message can replace a built-in text.
    if (t.entries->find(key.text) != nullptr)
        t.entries->set_wstring(key.text, value);
    else
        t.entries->add_wstring(key.text, value);
}

} // namespace

lic_message_catalogue::lic_message_catalogue()
{
    auto& t = table();
    std::unique_lock guard(t.lock);
    // Each construction reloads every built-in entry, overwriting any text set for those ids
    // since.
    for (const auto& m : builtin_messages)
        store_locked(t, m.id, m.text);
}

lic_message_catalogue::~lic_message_catalogue() = default;

void lic_message_catalogue::set_message(int id, const char16_t* text)
{
    auto& t = table();
    std::unique_lock guard(t.lock);
    store_locked(t, id, text);
}

void lic_message_catalogue::set_message(int id, const wchar_t* text)
{
    // The wide text is converted before set_message takes the lock, so the conversion runs
    // unlocked.
    const KELUString converted(text);
    set_message(id, converted.wide());
}

void lic_message_catalogue::set_message(int id, const KELUString& text)
{
    set_message(id, text.wide());
}

int lic_message_catalogue::get_message(int id, KELUString& out)
{
    const message_key key(id);
    // The text is built under the shared lock and moved into out afterwards, so out's old buffers
    // are freed outside the lock.
    KELUString found;
    {
        auto& t = table();
        std::shared_lock guard(t.lock);
        // No table, an unknown id or an entry that is not a wide string each give 0 and leave out
        // untouched.
        if (!t.entries)
            return 0;
        const lic_info* entry = t.entries->find(key.text);
        if (entry == nullptr || entry->get_type() != lic_type_wstring)
            return 0;
        // The text is copied while the lock is held, because a replacement could free the entry's
        // string once the lock is released.
        found = KELUString(entry->get_wstring());
    }
    out = std::move(found);
    return 1;
}

namespace kel::detail {

void destroy_message_table() noexcept
{
    auto& t = table();
    std::unique_lock guard(t.lock);
    // Only the entries are destroyed; the lock and the table object stay valid for any later call.
    t.entries.reset();
}

} // namespace kel::detail
