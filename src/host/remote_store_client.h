// Record operations on another machine's store: a connection through the
// remote shell to `kel-lic store serve` there, the hello, then requests and
// their replies.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kellicextreg/lic_info_coll.h"

namespace kel::host {

/// The reply of `node` to `request` (an operation of the store protocol) on
/// a connection of its own, closed afterwards; nothing after one line on
/// standard error saying why, when the node name is refused, the node cannot
/// be reached, does not answer in time, answers something that is not a
/// reply, speaks another protocol version or reports an error. A record
/// error that the node's store raised (LicError) is raised here, as a local
/// read raises it.
std::optional<lic_info_coll> remote_store_call(const std::string& node, const lic_info_coll& request);

struct remote_connection;

/// The store operations of one node over a connection kept between them, so
/// that a write and its read-back, and the records that follow, cost one
/// remote shell and store server start rather than one each. Answers as
/// remote_store_call does. The kept connection is dropped after a failure,
/// when the remote shell settings change, when it ended on the node's side
/// or sat unused for `idle_limit`, and ended when the link goes.
/// Thread-safe: a call made while another uses the kept connection gets a
/// connection of its own.
class remote_store_link {
public:
    static constexpr std::chrono::seconds idle_limit{10};

    explicit remote_store_link(std::string node);
    ~remote_store_link();
    remote_store_link(const remote_store_link&) = delete;
    remote_store_link& operator=(const remote_store_link&) = delete;

    std::optional<lic_info_coll> call(const lic_info_coll& request);

private:
    std::string node_;
    std::mutex lock_;
    std::unique_ptr<remote_connection> kept_;
};

} // namespace kel::host
