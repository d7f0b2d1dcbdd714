/*
 * Builds the product catalogue from JSON text or from a file. load reads the whole regular file
 * through read_regular_file and passes its text to parse. parse checks every product and fills a
 * map keyed by alki, which find then searches. Any wrong shape or duplicate throws
 * std::runtime_error prefixed "catalogue: ", so a catalogue is either built whole or not at all.
 */
#include "core/catalogue.h"

#include "core/file_access.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

namespace kel::server {

catalogue catalogue::parse(std::string_view json_text)
{
    // Every check below relies on this lambda throwing; it never returns normally.
    const auto fail = [](const std::string& why) { throw std::runtime_error("catalogue: " + why); };
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception& e) {
        // A syntax error from the JSON library is rethrown with the library's own message after
        // the prefix.
        fail(e.what());
    }
    if (!doc.is_object() || !doc.contains("products") || !doc["products"].is_array())
        fail("expected an object with a \"products\" array");

    catalogue result;
    for (const auto& entry : doc["products"]) {
        if (!entry.is_object())
            fail("each product must be an object");
        const auto alki = entry.find("alki");
        if (alki == entry.end() || !alki->is_number_integer())
            fail("each product needs an integer \"alki\"");
        // Reading as long long first lets a value such as 3000000000 be reported as out of range
        // instead of being cut short by the cast to int.
        const auto value = alki->get<long long>();
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            fail("\"alki\" " + std::to_string(value) + " is out of range");
        product p;
        p.alki = static_cast<int>(value);
        // The name is optional and stays empty when absent; an empty versions array is accepted.
        if (const auto name = entry.find("name"); name != entry.end()) {
            if (!name->is_string())
                fail("\"name\" must be a string");
            p.name = name->get<std::string>();
        }
        const auto versions = entry.find("versions");
        if (versions == entry.end() || !versions->is_array())
            fail("product " + std::to_string(p.alki) + " needs a \"versions\" array");
        for (const auto& v : *versions) {
            if (!v.is_string())
                fail("versions must be strings");
            // The set collapses repeated version strings into one.
            p.versions.insert(v.get<std::string>());
        }
        // The message uses value rather than p.alki because p has been moved into emplace.
        if (!result.products_.emplace(p.alki, std::move(p)).second)
            fail("duplicate alki " + std::to_string(value));
    }
    return result;
}

catalogue catalogue::load(const std::string& path)
{
    return parse(read_regular_file(path, "catalogue").text);
}

const product* catalogue::find(int alki) const
{
    const auto it = products_.find(alki);
    // The pointer refers into products_ and stays valid as long as the catalogue does.
    return it == products_.end() ? nullptr : &it->second;
}

} // namespace kel::server
