/*
 * Decides from the header fields of one request how its body is framed: by Content-Length, as
 * chunked, or neither, and refuses combinations that different parsers could read differently.
 * read_framing checks every field name, accepts one all-digit Content-Length, gathers all
 * Transfer-Encoding values into one ordered list, and rules on that list only after every field is
 * seen. A refusal carries a status and a message.
 */
#include "request_framing.h"

#include <strings.h>

#include <limits>

namespace kel::server {

namespace {

constexpr framing_refusal bad_field_name{400, "malformed header field name\n"};
constexpr framing_refusal bad_length{400, "invalid or repeated Content-Length\n"};
constexpr framing_refusal length_and_coding{400, "Content-Length together with Transfer-Encoding\n"};
constexpr framing_refusal coding_in_1_0{400, "Transfer-Encoding in an HTTP/1.0 request\n"};
constexpr framing_refusal chunked_not_last{400, "Transfer-Encoding must end with a single chunked\n"};
constexpr framing_refusal unknown_coding{501, "transfer coding not implemented\n"};
constexpr framing_refusal loose_chunked{400, "Transfer-Encoding must be exactly chunked\n"};

// RFC 9110 token characters: a name with anything else (a blank before the
// colon, above all) is read differently by different parsers.
bool token_char(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    for (const char allowed : std::string_view("!#$%&'*+-.^_`|~"))
        if (c == allowed)
            return true;
    return false;
}

bool is_token(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (!token_char(c))
            return false;
    return true;
}

bool same_name(std::string_view a, std::string_view b)
{
    // Matches case-insensitively and only at equal length, so "Content-Lengthx" is no match;
    // strncasecmp bounded by the size needs no terminator in the views.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Digits only, with no sign or blanks; a value past the 64-bit range saturates at the maximum
// instead of wrapping, so "18446744073709551616" yields the maximum rather than 0.
std::optional<std::uint64_t> digits_value(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        value = value > (max - digit) / 10 ? max : value * 10 + digit;
    }
    return value;
}

} // namespace

request_framing read_framing(const std::vector<header_field>& fields, bool http_1_0)
{
    request_framing framing;
    // The refused result is a copy of the framing, so any Content-Length already read stays in it
    // beside the refusal.
    const auto refuse = [&framing](framing_refusal why) {
        framing.refusal = why;
        return framing;
    };
    bool length_seen = false;
    std::vector<std::string_view> coding_fields;
    // Several Transfer-Encoding lines form one list, in order.
    std::vector<std::string_view> codings;
    for (const auto& field : fields) {
        // Checked for every field, not only the framing ones, so "Content-Length " with a blank
        // before the colon is refused instead of slipping past the name match.
        if (!is_token(field.name))
            return refuse(bad_field_name);
        if (same_name(field.name, "Content-Length")) {
            const auto value = digits_value(trimmed(field.value));
            // A second Content-Length is refused even with the same value, as is an empty one or
            // one such as "+5" or "1,2".
            if (length_seen || !value)
                return refuse(bad_length);
            length_seen = true;
            framing.content_length = value;
        } else if (same_name(field.name, "Transfer-Encoding")) {
            coding_fields.push_back(field.value);
            std::string_view rest = field.value;
            while (true) {
                const auto comma = rest.find(',');
                // Empty items are dropped: "gzip, ,chunked" yields gzip, then chunked.
                if (const auto coding = trimmed(rest.substr(0, comma)); !coding.empty())
                    codings.push_back(coding);
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    // Without Transfer-Encoding the body is framed by the Content-Length, or has none when that is
    // absent too.
    if (coding_fields.empty())
        return framing;
    if (http_1_0)
        return refuse(coding_in_1_0);
    if (length_seen)
        return refuse(length_and_coding);
    // The list must end in chunked; a list of only empty items, such as ",", is refused the same
    // way.
    if (codings.empty() || !same_name(codings.back(), "chunked"))
        return refuse(chunked_not_last);
    if (codings.size() > 1) {
        // Chunked applied twice cannot be read; any other coding we do not
        // implement.
        for (std::size_t i = 0; i + 1 < codings.size(); ++i)
            if (same_name(codings[i], "chunked"))
                return refuse(chunked_not_last);
        return refuse(unknown_coding);
    }
    // The library takes a body as chunked only for this exact value, and
    // otherwise reads it to the end of the connection.
    if (coding_fields.size() != 1 || !same_name(coding_fields.front(), "chunked"))
        return refuse(loose_chunked);
    framing.chunked = true;
    return framing;
}

} // namespace kel::server
