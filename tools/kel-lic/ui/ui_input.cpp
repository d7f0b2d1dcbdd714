/*
 * Checks the fields of a parsed JSON request body and turns each into a plain value, or throws
 * bad_input with a message that names the field. A missing member is read as a null value, so it
 * fails the same type test as a member of the wrong type. Text fields are scanned as UTF-8 before
 * their characters are counted and their outer spaces trimmed. node_name_ok limits node names to
 * letters, digits, '-', '_' and dots. tool_texts holds the page's own texts next to two taken from
 * the library.
 */
#include "kel-lic/ui/ui_input.h"

#include "kellicextreg/kel_lic_register.h"

namespace kel::tool::ui {

namespace {

// Characters of `text` when it is UTF-8 without control characters, else -1.
long checked_characters(const std::string& text)
{
    long count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, 11110xxx four. A stray continuation byte or a byte of 0xF8 and up gives 0 and
        // fails. For example, 0xC3 >> 5 is 6, so "é" (C3 A9) counts as one character.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Also refuses a sequence that the end of the text cuts short.
        if (length == 0 || i + length > text.size())
            return -1;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return -1;
        // Only single-byte characters are tested here, so C0 controls and DEL are refused.
        if (length == 1 && (c < 0x20 || c == 0x7F))
            return -1;
        i += length;
        ++count;
    }
    return count;
}

// Returns a static null value when the member is absent, so callers always get a reference and
// their type checks reject it.
const nlohmann::json& member(const nlohmann::json& body, const char* name)
{
    static const nlohmann::json missing;
    const auto it = body.find(name);
    return it != body.end() ? *it : missing;
}

} // namespace

std::string text_field(const nlohmann::json& body, const char* name, std::size_t min_chars)
{
    const nlohmann::json& value = member(body, name);
    if (!value.is_string())
        throw bad_input(std::string(name) + " must be a text");
    std::string text = value.get<std::string>();
    const long chars = checked_characters(text);
    if (chars < 0)
        throw bad_input(std::string(name) + " holds a character that is not allowed");
    // The limit is applied before trimming, so leading and trailing blanks count toward the 200
    // characters.
    if (static_cast<std::size_t>(chars) > max_text_chars)
        throw bad_input(std::string(name) + " is longer than 200 characters");
    const auto first = text.find_first_not_of(' ');
    // Only ' ' is trimmed, and control characters such as tabs were already refused. For example,
    // "  ab " becomes "ab", and an all-blank text becomes empty.
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
    // min_chars is compared with the trimmed byte length: with 0 an empty text passes, and with 1
    // a blank text is refused.
    if (text.size() < min_chars)
        throw bad_input(std::string(name) + " must not be empty");
    return text;
}

int integer_field(const nlohmann::json& body, const char* name, int low, int high)
{
    const nlohmann::json& value = member(body, name);
    // Comparing as long long keeps the bounds test from narrowing the value to int before it is
    // checked.
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
        throw bad_input(std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high));
    return static_cast<int>(value.get<long long>());
}

std::string version_field(const nlohmann::json& body, const char* name)
{
    const nlohmann::json& value = member(body, name);
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    // A missing or non-string value becomes empty and fails here. "R25" passes, "25R" fails on its
    // first character, and "R 25" fails on the space.
    bool ok = !text.empty() && text.size() <= 16 &&
              ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    for (char c : text)
        ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.');
    if (!ok)
        throw bad_input(std::string(name) + " must look like R25");
    return text;
}

// The names the library's remote shell takes: a host name (letters, digits,
// '-', '_' and dots, starting with a letter or digit) or a dotted IPv4
// address, so that no name can become an option or a shell word.
bool node_name_ok(const std::string& name)
{
    if (name.empty() || name.size() > 253)
        return false;
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(name.front()))
        return false;
    for (char c : name)
        if (!alnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

const std::vector<std::pair<const char*, const char*>>& tool_texts()
{
    // Built once, on the first call; the two consent texts are read from the library at that
    // moment.
    static const std::vector<std::pair<const char*, const char*>> texts = {
        {"alki", "ALKI"},
        {"version", "Version"},
        {"select_row", "Select"},
        {"stop", "Stop"},
        {"check", "Check Connection"},
        {"yes", "Yes"},
        {"no", "No"},
        {"add_node", "Add"},
        {"remove_node", "Remove"},
        {"new_node", "Node name or IPv4 address"},
        {"no_applications", "No applications listed."},
        {"lost", "The connection to kel-lic ui was lost; reload the page once it runs again."},
        // As the library's consent prompt asks it.
        {"consent_title", kel_lic_consent_title()},
        {"consent_question", kel_lic_consent_question()},
    };
    return texts;
}

} // namespace kel::tool::ui
