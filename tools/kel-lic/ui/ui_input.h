// What the page may send: every field is checked for its type and bounded
// in size before it reaches the manager, and the texts of this tool that
// the catalogue does not hold.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kel::tool::ui {

/// Why a request body is refused (answered with 400).
class bad_input : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The longest text field, in characters.
inline constexpr std::size_t max_text_chars = 200;

/// The string `name` of `body`: valid UTF-8 without control characters, of
/// `min_chars` to max_text_chars characters, blanks trimmed at both ends.
std::string text_field(const nlohmann::json& body, const char* name, std::size_t min_chars);
/// The integer `name` of `body`, within [low, high].
int integer_field(const nlohmann::json& body, const char* name, int low, int high);
/// A version such as "R25": a letter, then letters, digits and dots, at most
/// 16 characters. Whether the release is known is the manager's to say.
std::string version_field(const nlohmann::json& body, const char* name);
/// A node name the remote shell may be given.
bool node_name_ok(const std::string& name);

/// Texts of the page that are this tool's own, by key.
const std::vector<std::pair<const char*, const char*>>& tool_texts();

} // namespace kel::tool::ui
