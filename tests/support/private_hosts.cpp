/*
 * Gives the process its own mount namespace in which /etc/hosts is a bind of a file written from
 * the given entries onto a fresh tmpfs on /run; each failing system call throws std::runtime_error
 * carrying errno's text.
 */
#include "support/private_hosts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/process.h"

namespace kel::test {

namespace {

void check(int result, const char* what)
{
    if (result != 0)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

void enter_private_hosts(const std::vector<std::pair<std::string, std::string>>& entries)
{
    check(::unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)");
    // Marking every mount under / private keeps the /run and /etc/hosts mounts below from
    // propagating back to a shared parent namespace.
    check(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "making / private");
    std::string hosts = "127.0.0.1 localhost\n";
    for (const auto& [address, names] : entries)
        hosts += address + " " + names + "\n";
    // The file lives on the private /run, gone with the namespace.
    check(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), "mounting /run");
    write_file("/run/hosts", hosts);
    check(::mount("/run/hosts", "/etc/hosts", nullptr, MS_BIND, nullptr), "binding /etc/hosts");
}

} // namespace kel::test
