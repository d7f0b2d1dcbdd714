// The steps of one exchange of lic_http_client, written against the inet
// layer so that tests can run them over a fixture double: the worker
// (request_worker), the send with its proxy handling (open_and_send), the
// closing of the handles (close_handles) and the bounded run of the worker
// on its own thread (run_exchange). Every failure writes its line on
// standard error and raises the transport error for it; the worker catches
// them all.
//
// Thread safety: each exchange uses its own block and handles; any number
// of exchanges may run at once.
#pragma once

#include "platform/inet.h"
#include "util/error_bracket.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

class lic_http_client;
class lic_info_coll;

namespace kel::transport {

struct proxy_choice;

/// The block the caller shares with the worker for one exchange.
struct http_exchange {
    const lic_http_client* client = nullptr;
    const lic_info_coll* input = nullptr;
    lic_info_coll* reply = nullptr; ///< receives the parsed reply
    std::int32_t received = 0;      ///< 1 once a reply was found, decoded and parsed
};

/// What an exchange runs on: the inet layer and the bound of its transfers.
struct exchange_services {
    inet::inet_api& inet;
    inet::transfer_control control;
};

/// The open handles of a sent request.
struct inet_handles {
    std::unique_ptr<inet::interface_handle> interface;
    std::unique_ptr<inet::connection_handle> connection;
    std::unique_ptr<inet::request_handle> request;
};

/// The bound of one exchange: KEL_LIC_HTTP_TIMEOUT_MS when it is a positive
/// number of milliseconds, else 60 000 ms. Read at every call.
std::chrono::milliseconds exchange_bound();

/// Opens the handles and sends `body` through `proxy` (direct without a
/// name). Returns 0 with the handles open, or the error number of a failed
/// send with the handles closed. Raises the transport error of a bad URL or
/// of a step that failed before the send.
std::uint32_t open_and_send(const proxy_choice& proxy, std::string_view body, const lic_http_client& client,
                            const exchange_services& services, inet_handles& handles);

/// Closes the request, the connection and the interface, in this order; a
/// failed close writes its line. Raises the error of the first failure
/// once all three are closed.
void close_handles(inet_handles& handles);

/// The worker: serializes and encodes the input, sends it (with at most one
/// proxy prompt and two attempts), checks the status, reads, decodes and
/// parses the reply into the block. Never throws; reports what ended it.
bracket_outcome request_worker(http_exchange* block, const exchange_services& services) noexcept;

/// One exchange on a worker thread, bounded by `bound`: 1 with `out`
/// holding copies of the reply's members, or 0 with `out` untouched. An
/// overdue worker is stopped through the abort flag and waited for before
/// it returns. Never throws.
int run_exchange(const lic_http_client& client, const lic_info_coll& in, lic_info_coll& out, inet::inet_api& inet,
                 std::chrono::milliseconds bound) noexcept;

} // namespace kel::transport
