/*
 * Implements two checks around a store operation. check_store_writable runs before any request
 * goes out and tests whether the store file and its folder can be written. check_silent_sources
 * runs after a listing and asks each source that contributed no application whether it could be
 * read at all. Both report through say_error and return exit_ codes.
 */
#include "kel-lic/source_check.h"
#include "kel-lic/json_answer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kel-lic/exit_status.h"
#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_lic_store.h"
#include "kellicextreg/lic_info_array.h"

namespace kel::tool {

int check_store_writable()
{
    const std::filesystem::path store = kel_lic_store_path();
    std::error_code ignored;
    // The folder takes the journal files beside the store; a missing store
    // is made in the nearest folder that exists.
    std::filesystem::path folder = store.parent_path().empty() ? "." : store.parent_path();
    // Walks up to the nearest folder that exists. For example, for /a/b/store with only /a
    // present, /a/b becomes /a. The walk stops at the root, or at a relative path that has no
    // parent.
    while (!std::filesystem::exists(folder, ignored) && folder.has_parent_path() && folder != folder.parent_path())
        folder = folder.parent_path();
    // The folder needs write and search permission so that files can be created in it, and an
    // existing store must itself be writable.
    const bool writable = ::access(folder.c_str(), W_OK | X_OK) == 0 &&
                          (!std::filesystem::exists(store, ignored) || ::access(store.c_str(), W_OK) == 0);
    if (writable)
        return exit_ok;
    say_error("cannot write the record store %s (%s); nothing was sent. Run as a user who may write it, "
              "or name another store with --store or KEL_LIC_STORE",
              store.c_str(), std::strerror(errno));
    return exit_error;
}

int check_silent_sources(const std::vector<std::string>& nodes, const std::vector<int>& host_of)
{
    if (nodes.empty()) {
        // At least one application was listed, so this machine's store was read.
        if (!host_of.empty())
            return exit_ok;
        // A store not made yet holds no records; that is no failure.
        std::error_code ignored;
        if (!std::filesystem::exists(kel_lic_store_path(), ignored))
            return exit_ok;
        kel_lic_host_mgr host;
        lic_info_array records;
        // Only a return value of 1 counts as success. Anything else means the store file exists
        // but the manager could not read it.
        if (host.get_applications_lic_info(records) == 1)
            return exit_ok;
        say_error("cannot read the record store %s (not a store, damaged, or not readable)",
                  kel_lic_store_path().c_str());
        return exit_error;
    }
    int status = exit_ok;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Node i is skipped when some listed application came from it.
        if (std::find(host_of.begin(), host_of.end(), static_cast<int>(i)) != host_of.end())
            continue;
        kel_lic_host_mgr host{KELUString(nodes[i].c_str())};
        lic_info_array records;
        if (host.is_valid() && host.get_applications_lic_info(records) == 1)
            continue;
        say_error("node %s unreachable: its name must resolve, the remote shell (KEL_LIC_REMOTE_SHELL) "
                  "must reach it and kel-lic must run there with a readable store",
                  nodes[i].c_str());
        // The loop keeps going so that every failing node gets its own line.
        status = exit_node_unreachable;
    }
    return status;
}

} // namespace kel::tool
