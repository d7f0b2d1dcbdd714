/*
 * Keeps the most recent exchange failure behind one mutex. Each note sets one field and zeroes the
 * other, and kel_lic_last_exchange_failure returns a copy taken under the same lock.
 */
#include "transport/exchange_failure.h"

#include <mutex>

#include "kellicextreg/lic_http_client.h"

namespace kel::transport {

namespace {

std::mutex failure_lock;
// As a static object it reads as all zero until a failure is noted.
kel_lic_exchange_failure last_failure;

void note(kel_lic_exchange_failure failure) noexcept
{
    const std::lock_guard hold(failure_lock);
    last_failure = failure;
}

} // namespace

void note_transport_failure(std::uint32_t transport_error) noexcept
{
    note({transport_error, 0});
}

void note_answer_failure(std::uint32_t http_status) noexcept
{
    note({0, http_status});
}

} // namespace kel::transport

kel_lic_exchange_failure kel_lic_last_exchange_failure() noexcept
{
    const std::lock_guard hold(kel::transport::failure_lock);
    return kel::transport::last_failure;
}
