// A network node reached through real OpenSSH: sshd (Debian openssh-server)
// on a loopback address with a generated host key, a generated client key
// authorized, and a store file of its own (KEL_LIC_STORE in the sessions it
// serves). For tests and benchmarks running as root, after
// enter_private_hosts (which gives a clean /run for /run/sshd): root's login
// shell becomes /bin/sh in that namespace, so that no start-up file of the
// machine's root runs in the sessions. The server and any shared SSH
// transport go with the object.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/process.h"

namespace kel::test {

class sshd_node {
public:
    /// Starts sshd on `address` (127.x.y.z) at a free port and waits until
    /// it accepts connections; throws std::runtime_error when it does not.
    explicit sshd_node(const std::string& address);
    ~sshd_node();
    sshd_node(const sshd_node&) = delete;
    sshd_node& operator=(const sshd_node&) = delete;

    int port() const { return port_; }
    std::filesystem::path store() const { return dir_ / "node.db"; }
    /// A remote shell command line (for KEL_LIC_REMOTE_SHELL) reaching this
    /// node with the authorized key, or with a key it does not know; with
    /// `shared`, the SSH transport is shared across runs (ControlMaster).
    std::string shell_command(bool shared = false) const;
    std::string shell_command_with_unknown_key() const;
    /// The sshd log, for failure messages.
    std::string log() const;

private:
    std::string client_options(const std::filesystem::path& key) const;

    temp_dir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace kel::test
