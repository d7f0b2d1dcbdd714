/*
 * Builds CLI11 validators for ALKI, kernel release and purpose values, and guesses a mistyped
 * subcommand by edit distance. Each validator returns an empty string to accept a value and a
 * message to refuse it. purpose_transform also rewrites an accepted name to its number.
 */
#include "kel-lic/option_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>

namespace kel::tool {

namespace {

bool all_digits(const std::string& text)
{
    // An empty string fails this check, so an empty value is always refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Levenshtein distance kept in a single row, where diagonal holds the previous row's value at j -
// 1. Example: "lst" against "list" gives 1, one insertion.
std::size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

CLI::Validator alki_check()
{
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // Leading zeros are harmless; signs, hexadecimal and blanks are not.
            const auto first = value.find_first_not_of('0');
            // Example: "007" gives "7". "000" gives an empty string, which is refused as zero.
            const std::string digits = first == std::string::npos ? std::string() : value.substr(first);
            if (!all_digits(value) || digits.empty() || digits.size() > 10 ||
                (digits.size() == 10 && digits > std::to_string(INT_MAX)))
                return "ALKI must be a positive decimal integer, 1 to " + std::to_string(INT_MAX) + ": " + value;
            return {};
        },
        "ALKI", "alki");
}

CLI::Validator kel_version_check()
{
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // The size check runs first, so stoi only ever sees two digits. "R9", "R100" and "r16"
            // are all refused.
            const bool ok = value.size() == 3 && value[0] == 'R' && all_digits(value.substr(1)) &&
                            std::stoi(value.substr(1)) >= 16 && std::stoi(value.substr(1)) <= 27;
            return ok ? std::string() : "the kernel release must be R16 to R27: " + value;
        },
        "R16..R27", "kel_version");
}

CLI::Validator purpose_transform()
{
    return CLI::Validator(
        [](std::string& value) -> std::string {
            static constexpr std::array<const char*, 3> names{"temporary", "evaluation", "production"};
            const std::string given = lower(value);
            // A single digit 0 to 2 is accepted unchanged.
            if (given.size() == 1 && given[0] >= '0' && given[0] <= '2')
                return {};
            int found = -1;
            for (int i = 0; i < static_cast<int>(names.size()); ++i)
                if (!given.empty() && std::string(names[static_cast<std::size_t>(i)]).starts_with(given))
                    found = found == -1 ? i : -2;
            if (found < 0)
                return "the purpose must be temporary (0), evaluation (1) or production (2): " + value;
            value = std::to_string(found);
            return {};
        },
        "temporary|evaluation|production|0|1|2", "purpose");
}

std::string closest_command(const std::string& word, const std::vector<std::string>& commands)
{
    std::string best;
    // Starting at 3 means only distances of 0 to 2 replace best.
    std::size_t best_distance = 3; // farther than two edits is no guess
    for (const std::string& command : commands) {
        const std::size_t d = edit_distance(lower(word), command);
        // A command that starts with the word is taken while nothing has been found yet, even
        // beyond two edits; "reg" gives the first command starting with "reg". A later command
        // strictly closer by distance can still replace it.
        if (d < best_distance || (!word.empty() && command.starts_with(lower(word)) && best.empty())) {
            best = command;
            best_distance = std::min(d, best_distance);
        }
    }
    return best;
}

} // namespace kel::tool
