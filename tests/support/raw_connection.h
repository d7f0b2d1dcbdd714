// A plain TCP client for hostile-client tests: connects from a chosen
// loopback address and sends and reads raw bytes, with no HTTP rules applied.
#pragma once

#include "support/process.h"

#include <chrono>
#include <string>
#include <string_view>

namespace kel::test {

class raw_connection {
public:
    /// Connects to 127.0.0.1:`port` from `source` (any 127.x.y.z); throws
    /// std::runtime_error when it cannot.
    explicit raw_connection(int port, const std::string& source = "127.0.0.1");

    /// Sends all of `data` within `timeout`; false when the peer refused it
    /// (closed or reset the connection) or the time ran out.
    bool send(std::string_view data, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Reads until the peer closes the connection or `timeout` passes.
    std::string read_until_closed(std::chrono::milliseconds timeout);
    /// True when the peer closed (or reset) the connection within `timeout`;
    /// what it sent before is appended to `received`.
    bool closed_within(std::chrono::milliseconds timeout, std::string* received = nullptr);
    int fd() const { return fd_.get(); }

private:
    unique_fd fd_;
};

} // namespace kel::test
