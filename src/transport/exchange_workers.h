// The threads that run exchanges. A thread is kept once it has run an
// exchange and waits for the next: starting a thread, and the TLS library's
// per-thread state with it, for every exchange costs more than the exchange
// on a busy machine. Every task gets a thread at once: an idle one, or a new
// one when all are busy, so exchanges never wait for each other. The threads
// end when the process ends. Thread-safe.
#pragma once

#include <functional>

namespace kel::transport {

/// Runs `task` on a worker thread. Throws std::system_error when no thread
/// can be started (the task is then not run).
void run_on_exchange_worker(std::function<void()> task);

} // namespace kel::transport
