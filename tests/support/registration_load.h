// Concurrent clients for durability and cluster tests: each thread posts
// one-record batches over its own keep-alive connection, every request for a
// host name never sent before, and keeps what it received.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {

/// One registration a client received: RESULT 0 with its serial.
struct received_registration {
    std::string hostname;
    int serial = 0;
    std::string reg_date;
    std::string reg_key;
};

class registration_load {
public:
    /// Starts `threads` clients posting to `origin` (scheme://host:port);
    /// host names are "<prefix>-<thread>-<n>.load.test".
    registration_load(std::string origin, int threads, std::string prefix);
    /// Stops the clients if still running.
    ~registration_load();
    registration_load(const registration_load&) = delete;
    registration_load& operator=(const registration_load&) = delete;

    /// Waits until the clients received at least `count` registrations in all
    /// (or `seconds` passed); returns whether they did.
    bool wait_for(std::size_t count, int seconds = 30) const;
    /// Stops the clients and returns what they received.
    std::vector<received_registration> stop();
    /// Requests that got no registration (no answer, HTTP error, RESULT not 0).
    std::size_t failures() const { return failures_; }
    std::size_t received_count() const { return received_count_; }

private:
    void client(int thread);

    std::string origin_;
    std::string prefix_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> failures_{0};
    std::atomic<std::size_t> received_count_{0};
    std::vector<std::vector<received_registration>> received_;
    std::vector<std::thread> threads_;
};

/// The Ed25519 message a registration's RegKey signs, for the sample
/// application (ALKI 1001, R25, MAC 00:11:22:33:44:55, purpose 1).
std::string sample_message(const received_registration& r);

} // namespace kel::test
