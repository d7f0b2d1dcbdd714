// `kel-lic store serve` and `kel-lic store dump` work on the store file below
// the record model the library exports, so they live in kel-lic-store, a
// small program linked with the library's internals. It lies next to kel-lic
// in the build tree and under libexec once installed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kel-lic/exit_status.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/kel_lic_commands.h"

#ifndef KEL_LIC_STORE_HELPER_FROM_BINDIR
#define KEL_LIC_STORE_HELPER_FROM_BINDIR "../libexec/kellicextreg/kel-lic-store"
#endif

namespace kel::tool {

namespace {

std::string own_folder()
{
    std::string path(4096, '\0');
    const ssize_t got = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (got <= 0)
        return ".";
    path.resize(static_cast<std::size_t>(got));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string helper_path()
{
    const std::string folder = own_folder();
    const std::string beside = folder + "/kel-lic-store";
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    return folder + "/" + KEL_LIC_STORE_HELPER_FROM_BINDIR;
}

int run_helper(std::vector<std::string> words)
{
    const std::string path = helper_path();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(path.c_str(), argv.data());
    say_error("cannot start %s: %s (it is installed with kel-lic)", path.c_str(), std::strerror(errno));
    return exit_error;
}

} // namespace

int dump_store(const std::string& path, bool json)
{
    std::vector<std::string> words{"dump", path};
    if (json)
        words.emplace_back("--json");
    return run_helper(std::move(words));
}

int serve_store(const std::string& path)
{
    return run_helper({"serve", path});
}

} // namespace kel::tool
