/*
 * Runs the load clients. The constructor starts one thread per client, each looping in client()
 * until stop sets stopping_. Each thread appends only to its own slot of received_, so those
 * vectors need no lock, and stop joins every thread before merging them. The shared counters are
 * atomics that wait_for and the accessors read while the threads run.
 */
#include "support/registration_load.h"

#include "support/server_records.h"

#include <httplib.h>

#include <chrono>

namespace kel::test {

registration_load::registration_load(std::string origin, int threads, std::string prefix)
    : origin_(std::move(origin)), prefix_(std::move(prefix)), received_(static_cast<std::size_t>(threads))
{
    for (int t = 0; t < threads; ++t)
        threads_.emplace_back([this, t] { client(t); });
}

registration_load::~registration_load()
{
    stop();
}

bool registration_load::wait_for(std::size_t count, int seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls the atomic total across all threads every 5 ms.
    while (received_count_ < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<received_registration> registration_load::stop()
{
    // Each client checks the flag once per request, so the joins can wait for the request in
    // flight, bounded by the client's 2 s connect and 20 s read timeouts.
    stopping_ = true;
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    std::vector<received_registration> all;
    for (auto& mine : received_)
        all.insert(all.end(), mine.begin(), mine.end());
    return all;
}

void registration_load::client(int thread)
{
    auto& mine = received_[static_cast<std::size_t>(thread)];
    httplib::Client http(origin_);
    http.set_keep_alive(true);
    http.set_connection_timeout(std::chrono::seconds(2));
    http.set_read_timeout(std::chrono::seconds(20));
    for (int n = 0; !stopping_; ++n) {
        // Example: prefix "a", thread 2 and request 5 give "a-2-5.load.test". n rises on every
        // request, failed ones too, so no name repeats.
        const std::string host = prefix_ + "-" + std::to_string(thread) + "-" + std::to_string(n) + ".load.test";
        const std::string body =
            request_body({make_application({.hostname = std::u16string(host.begin(), host.end())})});
        const auto res = http.Post("/tools/ilk_http_server", body, "application/x-www-form-urlencoded");
        bool got = false;
        if (res && res->status == 200) {
            try {
                const lic_info_coll reply = parse_reply(res->body);
                const lic_info_coll& r = returned(reply, 0);
                // A registration counts only when both the reply's RESULT and the first returned
                // record's RESULT are 0.
                if (integer_field(reply, "RESULT") == 0 && integer_field(r, "RESULT") == 0) {
                    mine.push_back(
                        {host, integer_field(r, "RegSerial"), string_field(r, "RegDate"), string_field(r, "RegKey")});
                    ++received_count_;
                    got = true;
                }
            } catch (const std::exception&) {
                // Counted as a failure below.
            }
        }
        if (!got) {
            // No response, a status other than 200, a parse exception or a nonzero RESULT all land
            // here.
            ++failures_;
            // A server that is down refuses at once: no busy loop meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

std::string sample_message(const received_registration& r)
{
    // Fixed fields of the sample application, then the host name, serial and date from the reply,
    // joined by '|'.
    return "1001|R25|" + r.hostname + "|00:11:22:33:44:55|1|" + std::to_string(r.serial) + "|" + r.reg_date;
}

} // namespace kel::test
