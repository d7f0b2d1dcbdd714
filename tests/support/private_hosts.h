// Host names that only this test process sees: the process moves into a
// private mount namespace with its own hosts file (and a private /run, so
// that no name-service cache answers from outside and sshd finds a clean
// /run/sshd). Needs root; meant for test processes, which ctest starts one
// per test. Call before starting threads.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kel::test {

/// Each pair is an address and its names, fully qualified name first
/// ("127.0.0.2", "node1.test node1"). Throws std::runtime_error on failure.
void enter_private_hosts(const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace kel::test
