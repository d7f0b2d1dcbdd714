/*
 * Reads a `NAME = value` configuration file into the process environment, records where each value
 * came from, and reports every known setting with the value in force. load copies file values in
 * with setenv and records them in given_. set_from_option then overwrites both the environment and
 * any earlier record of the same name. settings() walks the fixed table and takes each value from
 * given_, then the environment, then a library default. complete_server_url edits whatever server
 * URL is in the environment when it is called.
 */
#include "kel-lic/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kellicextreg/kel_lic_store.h"

namespace kel::tool {

namespace {

// A secret entry is refused from a file that group or others can read, and settings() carries the
// flag to whoever lists it.
struct known_setting {
    const char* name;
    bool secret;
};

// The entry order here is the order in which settings() lists the settings.
constexpr std::array<known_setting, 15> known{{
    {"ILK_HTTP_SERVER_URL", false},
    {"PROXY", false},
    {"PROXY_USER", false},
    {"PROXY_PASSWORD", true},
    {"FORCE_PROXY_PROMPT", false},
    {"KEL_LIC_CA_FILE", false},
    {"KEL_LIC_HTTP_TIMEOUT_MS", false},
    {"KEL_LIC_STORE", false},
    {"KEL_LIC_REMOTE_SHELL", false},
    {"KEL_LIC_REMOTE_COMMAND", false},
    {"KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", false},
    {"KEL_LIC_REMOTE_TIMEOUT_MS", false},
    {"KEL_LIC_SERVER_KEY", false},
    {"KEL_LIC_PARALLEL_NODES", false},
    {"KEL_LIC_PARALLEL_BATCHES", false},
}};

// The name must match exactly, including case; an unknown name gives nullptr.
const known_setting* find_known(const std::string& name)
{
    for (const known_setting& k : known)
        if (name == k.name)
            return &k;
    return nullptr;
}

// Removes spaces, tabs and carriage returns at both ends, so files with CRLF line endings parse. A
// line that is all blanks gives an empty string.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // For example, "  a=b \r" gives first = 2 and last = 4, so the result is substr(2, 3) = "a=b".
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A variable set to the empty string counts as unset, so it neither overrides the file nor shows
// as coming from the environment.
const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

bool tool_settings::load(std::string& error)
{
    const char* named = environment("KEL_LIC_CONFIG");
    // An empty KEL_LIC_CONFIG falls back to the default path, because environment() returns null
    // for it.
    path_ = named != nullptr ? named : default_config_path;
    std::ifstream in(path_);
    if (!in) {
        struct stat info {};
        // The open failed, and stat tells the two cases apart: an absent file means success with
        // no settings, while a file that exists but cannot be read is an error.
        if (::stat(path_.c_str(), &info) != 0)
            return true; // no file: no settings from it
        error = "cannot read the configuration file " + path_;
        return false;
    }
    struct stat info {};
    // If stat fails here, the file counts as not readable by others.
    const bool others_read = ::stat(path_.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
    std::string line;
    // The count includes blank and comment lines, so the FILE:LINE in messages matches the line in
    // an editor.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        // Only a `#` as the first non-blank character starts a comment; a `#` later in the line
        // stays part of the value.
        if (text.empty() || text[0] == '#')
            continue;
        // The split is at the first `=`, so the value may contain further `=` signs.
        const auto equals = text.find('=');
        const std::string where = path_ + ":" + std::to_string(number);
        if (equals == std::string::npos) {
            error = where + ": expected NAME = value";
            return false;
        }
        const std::string name = trimmed(text.substr(0, equals));
        std::string value = trimmed(text.substr(equals + 1));
        // One pair of enclosing double quotes is removed and the spaces inside are kept, so `" a
        // "` gives ` a `. A lone quote is left as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        const known_setting* k = find_known(name);
        if (k == nullptr) {
            error = where + ": unknown setting " + name + " (kel-lic config lists the settings)";
            return false;
        }
        // This only warns; load goes on with the next line and still returns true.
        if (k->secret && others_read) {
            std::fprintf(stderr, "kel-lic: %s: %s ignored: other users can read the file (chmod 600 %s)\n",
                         where.c_str(), name.c_str(), path_.c_str());
            continue;
        }
        // The file value is neither set nor recorded, so settings() reports this name as coming
        // from the environment. A name repeated in the file with a non-empty value therefore keeps
        // its first value.
        if (environment(k->name) != nullptr)
            continue; // the environment wins over the file
        ::setenv(k->name, value.c_str(), 1);
        given_.push_back({k->name, value, where, k->secret});
    }
    return true;
}

// Sets the variable unconditionally and drops any earlier record of the name, so the find_if in
// settings() finds this one.
void tool_settings::set_from_option(const std::string& name, const std::string& value, const std::string& option)
{
    ::setenv(name.c_str(), value.c_str(), 1);
    std::erase_if(given_, [&](const setting& s) { return s.name == name; });
    // An unknown name is recorded as not secret, and settings() never lists it because it walks
    // only the table.
    given_.push_back({name, value, option, find_known(name) != nullptr && find_known(name)->secret});
}

// Each entry starts with an empty value and origin "default". The two names with a library default
// get that value when neither the given_ records nor the environment supply one.
std::vector<setting> tool_settings::settings() const
{
    std::vector<setting> out;
    for (const known_setting& k : known) {
        setting s{k.name, "", "default", k.secret};
        const auto from =
            std::find_if(given_.begin(), given_.end(), [&](const setting& g) { return g.name == k.name; });
        if (from != given_.end()) {
            s = *from;
        } else if (const char* value = environment(k.name)) {
            s.value = value;
            s.origin = "environment";
        } else if (s.name == "KEL_LIC_STORE") {
            s.value = kel_lic_default_store_path();
        } else if (s.name == "KEL_LIC_REMOTE_SHELL") {
            s.value = kel_lic_default_remote_shell();
        }
        out.push_back(std::move(s));
    }
    return out;
}

void complete_server_url()
{
    const char* url = environment("ILK_HTTP_SERVER_URL");
    if (url == nullptr || std::string(url).find("://") != std::string::npos)
        return;
    const std::string completed = std::string("http://") + url;
    std::fprintf(stderr, "kel-lic: the server URL has no scheme; using %s\n", completed.c_str());
    ::setenv("ILK_HTTP_SERVER_URL", completed.c_str(), 1);
}

} // namespace kel::tool
