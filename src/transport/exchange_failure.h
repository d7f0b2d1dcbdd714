// The cause of the last failed exchange of the process, kept for messages.
// Thread-safe: exchanges run on worker threads.
#pragma once

#include <cstdint>

namespace kel::transport {

/// Records that an exchange failed in the transport with `transport_error`.
void note_transport_failure(std::uint32_t transport_error) noexcept;
/// Records that the server answered with `http_status` but no reply record.
void note_answer_failure(std::uint32_t http_status) noexcept;

} // namespace kel::transport
