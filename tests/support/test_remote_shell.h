// Network nodes for tests without a network: a script that stands in for the
// remote shell (KEL_LIC_REMOTE_SHELL points at it while the object lives).
// It takes "--", the node name and the store server command, as ssh would,
// and runs that command with KEL_LIC_STORE set to the node's own store file
// in the object's folder; a node can instead be made to hang, to answer
// garbage, to answer without end, to refuse the connection or to speak
// another protocol version. Every run is logged. Node names must still
// resolve both ways for a remote host to be valid: see private_hosts.h.
// Not thread-safe: it changes the environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"

namespace kel::test {

enum class node_behaviour {
    serve,            ///< runs the store server on the node's store
    hang,             ///< takes the connection and never answers
    garbage,          ///< answers text that is no store server's
    endless,          ///< announces a huge message and sends bytes without end
    refuse,           ///< fails as ssh does for a refused connection (exit 255)
    old_protocol,     ///< a store server of protocol version 0
    crash_after_hello ///< answers the hello, then dies without a reply
};

class test_remote_shell {
public:
    /// `tool`: the kel-lic program to run as each node's store server.
    explicit test_remote_shell(const std::filesystem::path& tool);

    /// The store file of `node` (it exists once something was written).
    std::filesystem::path store_of(const std::string& node) const;
    void set_behaviour(const std::string& node, node_behaviour behaviour);
    /// The arguments of each run so far, one line per run.
    std::vector<std::string> runs() const;
    /// The KEL_LIC_REMOTE_SHELL value in force.
    std::string shell_command() const;
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    temp_dir dir_;
    scoped_env shell_;
};

} // namespace kel::test
