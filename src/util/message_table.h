// Exit-time end of the process-wide message table (run by module start-up).
#pragma once

namespace kel::detail {

/// Destroys the message table and its entries; a later use creates it anew.
void destroy_message_table() noexcept;

} // namespace kel::detail
