/*
 * Walks the parser tree depth first into one record per reachable subcommand path, then writes a
 * bash function whose first case statement replays the typed words to find the deepest path
 * reached and whose second case statement picks that path's candidate words for compgen.
 * Subcommands and options with an empty group are left out both when listing and when recursing,
 * so hidden ones are never offered. Only subcommand words move the path on; options and their
 * values match no arm and are passed over.
 */
#include "kel-lic/bash_completion.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kel::tool {

namespace {

// One per path, with an empty path for the program itself; `subcommands` keeps just the words that
// lead deeper, for the first case statement.
struct level {
    std::string path;              // subcommand words from the program on, blank-separated
    std::vector<std::string> next; // subcommands, then options
    std::vector<std::string> subcommands;
};

// Preorder, so a parent's record is pushed before its children's: paths go "", then "offline",
// then "offline request".
void collect(const CLI::App& app, const std::string& path, std::vector<level>& out)
{
    level here{path, {}, {}};
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_group().empty() || sub->get_name().empty())
            continue; // hidden, or an option group
        here.subcommands.push_back(sub->get_name());
    }
    // Subcommands are copied first so they are offered before options.
    here.next = here.subcommands;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty())
            continue; // hidden
        // An option "-j,--json" gives "--json" then "-j": long names come before short ones.
        for (const std::string& name : option->get_lnames())
            here.next.push_back("--" + name);
        for (const std::string& name : option->get_snames())
            here.next.push_back("-" + name);
    }
    out.push_back(here);
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (!sub->get_group().empty() && !sub->get_name().empty())
            collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

// Every character that is not a letter or digit becomes '_', so "kel-lic" gives "_kel_lic", a
// valid bash function name; the cast keeps isalnum defined for negative chars.
std::string function_name(const std::string& program)
{
    std::string name = "_" + program;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

} // namespace

std::string bash_completion_script(const CLI::App& app, const std::string& program)
{
    std::vector<level> levels;
    collect(app, "", levels);
    const std::string function = function_name(program);
    std::string s = "# bash completion for " + program + ", written by `" + program + " completion bash`.\n";
    s += function + "() {\n";
    s += "    local cur=${COMP_WORDS[COMP_CWORD]} path=\"\" i\n";
    // Word 0 is the program and word COMP_CWORD is the one being completed, so only the words
    // between them are replayed.
    s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    // The key joins path and word: with path "" and word "offline" the arm ":offline" sets path to
    // "offline"; a word that is no subcommand at that path matches nothing and leaves path as it
    // was.
    s += "        case \"$path:${COMP_WORDS[i]}\" in\n";
    for (const level& l : levels)
        for (const std::string& sub : l.subcommands)
            s += "        \"" + l.path + ":" + sub + "\") path=\"" + (l.path.empty() ? sub : l.path + " " + sub) +
                 "\" ;;\n";
    // A path with no arm leaves words empty, so nothing is offered.
    s += "        esac\n    done\n    local words=\"\"\n    case \"$path\" in\n";
    for (const level& l : levels)
        s += "    \"" + l.path + "\") words=\"" + joined(l.next) + "\" ;;\n";
    s += "    esac\n";
    s += "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n}\n";
    // With -o default, bash falls back to its own file name completion when COMPREPLY is empty.
    s += "complete -o default -F " + function + " " + program + "\n";
    return s;
}

} // namespace kel::tool
