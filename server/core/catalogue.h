// The product catalogue: which ALKI numbers exist and which kernel versions
// each offers. Immutable after loading, so any thread may read it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace kel::server {

struct product {
    int alki = 0;
    std::string name;
    std::set<std::string, std::less<>> versions;
};

class catalogue {
public:
    /// Parses `{"products": [{"alki": 1001, "name": "...", "versions": ["R24"]}]}`.
    /// Throws std::runtime_error naming the fault for any other shape.
    static catalogue parse(std::string_view json_text);
    /// Reads and parses a file; throws std::runtime_error when it cannot.
    static catalogue load(const std::string& path);

    const product* find(int alki) const;
    std::size_t size() const { return products_.size(); }

private:
    std::map<int, product> products_;
};

} // namespace kel::server
