// A fixture double of the inet layer: each step succeeds or fails as the
// script says, and every call is written to a log, so tests can check what
// the exchange asked of the layer and how it reports each failure.
#pragma once

#include "platform/inet.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

// Each fail_ flag makes the matching step return failure. Every handle reads the script through
// its owning fixture.
struct inet_script {
    bool fail_open = false;
    bool fail_connect = false;
    bool fail_set_user = false;
    bool fail_set_password = false;
    bool fail_open_request = false;
    bool fail_add_headers = false;
    /// Result of each send in turn; sends past the list succeed.
    std::vector<std::uint32_t> send_results;
    // Reported by query_status only after a send returned 0. A nullopt here means no status even
    // after a good send.
    std::optional<std::uint32_t> status = 200;
    std::string body;
    /// Most bytes one read returns; the first read returns at most first_chunk.
    std::size_t chunk = 4096;
    std::size_t first_chunk = 4096;
    /// Index of the read that fails, or -1.
    int fail_read = -1;
    // Returned as it is by reply_over_limit, however much has been read.
    bool over_limit = false;
    bool fail_close_request = false;
    bool fail_close_connection = false;
    bool fail_close_interface = false;
};

// open hands out an interface, whose connect hands out a connection, whose open_request hands out
// a request. Each handle keeps a reference to this fixture, so the fixture must outlive every
// handle it gave. The log and the sent body are guarded by lock_.
class inet_fixture final : public inet::inet_api {
public:
    explicit inet_fixture(inet_script script = {}) : script_(std::move(script)) {}

    // Returns a copy taken under the lock, so a test can read it while handles on other threads
    // still add events.
    std::vector<std::string> log() const
    {
        const std::lock_guard guard(lock_);
        return log_;
    }
    std::string sent_body() const
    {
        const std::lock_guard guard(lock_);
        return body_;
    }

    std::unique_ptr<inet::interface_handle> open(std::string_view agent, inet::access_type access,
                                                 std::string_view proxy_name) override
    {
        // The call is logged before the fail flag is checked, so a failed open still shows in the
        // log. The proxy name appears only for proxy access.
        note("open " + std::string(agent) +
             (access == inet::access_type::proxy ? " proxy " + std::string(proxy_name) : " direct"));
        if (script_.fail_open)
            return nullptr;
        return std::make_unique<interface>(*this);
    }

private:
    void note(std::string event)
    {
        const std::lock_guard guard(lock_);
        log_.push_back(std::move(event));
    }

    class request final : public inet::request_handle {
    public:
        explicit request(inet_fixture& owner) : owner_(owner) {}
        bool add_headers(std::string_view lines) override
        {
            owner_.note("add headers " + std::string(lines));
            return !owner_.script_.fail_add_headers;
        }
        std::uint32_t send(std::string_view header, std::string_view body, const inet::transfer_control&) override
        {
            owner_.note("send " + std::string(header));
            {
                const std::lock_guard guard(owner_.lock_);
                owner_.body_ = body;
            }
            // sends_ lives in the fixture, so the attempt index counts sends across all requests.
            // With send_results {5}, the first send returns 5 and any later send returns 0.
            const auto attempt = owner_.sends_++;
            const std::uint32_t result =
                attempt < owner_.script_.send_results.size() ? owner_.script_.send_results[attempt] : 0;
            // A later failing send clears sent_, so query_status gives no status again.
            sent_ = result == 0;
            return result;
        }
        std::optional<std::uint32_t> query_status() override { return sent_ ? owner_.script_.status : std::nullopt; }
        std::optional<std::size_t> read(char* buffer, std::size_t size) override
        {
            // reads_ counts every call, failed ones too, and is compared before it is incremented,
            // so fail_read 0 fails the first call. After a failed first read, the next read is
            // capped by chunk, not first_chunk.
            if (reads_++ == owner_.script_.fail_read)
                return std::nullopt;
            const std::size_t most = reads_ == 1 ? owner_.script_.first_chunk : owner_.script_.chunk;
            // With a 10-byte body, first_chunk 3 and chunk 4, successive reads return 3, 4, 3 and
            // then 0 at the end.
            const std::size_t n = std::min(std::min(size, most), owner_.script_.body.size() - at_);
            owner_.script_.body.copy(buffer, n, at_);
            at_ += n;
            return n;
        }
        bool reply_over_limit() const override { return owner_.script_.over_limit; }
        bool close() override
        {
            owner_.note("close request");
            return !owner_.script_.fail_close_request;
        }

    private:
        inet_fixture& owner_;
        bool sent_ = false;
        int reads_ = 0;
        std::size_t at_ = 0;
    };

    class connection final : public inet::connection_handle {
    public:
        explicit connection(inet_fixture& owner) : owner_(owner) {}
        bool set_proxy_username(const std::string& user) override
        {
            owner_.note("proxy user " + user);
            return !owner_.script_.fail_set_user;
        }
        bool set_proxy_password(const std::string& password) override
        {
            owner_.note("proxy password " + password);
            return !owner_.script_.fail_set_password;
        }
        std::unique_ptr<inet::request_handle> open_request(std::string_view verb, std::string_view object,
                                                           std::string_view version, std::uint32_t flags) override
        {
            char hex[16];
            // Flags are logged as eight uppercase hex digits; 0x100 is logged as "00000100".
            std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(flags));
            owner_.note("request " + std::string(verb) + " " + std::string(object) + " " + std::string(version) + " " +
                        hex);
            if (owner_.script_.fail_open_request)
                return nullptr;
            return std::make_unique<request>(owner_);
        }
        bool close() override
        {
            owner_.note("close connection");
            return !owner_.script_.fail_close_connection;
        }

    private:
        inet_fixture& owner_;
    };

    class interface final : public inet::interface_handle {
    public:
        explicit interface(inet_fixture& owner) : owner_(owner) {}
        std::unique_ptr<inet::connection_handle> connect(std::string_view host, std::uint16_t port) override
        {
            owner_.note("connect " + std::string(host) + ":" + std::to_string(port));
            if (owner_.script_.fail_connect)
                return nullptr;
            return std::make_unique<connection>(owner_);
        }
        bool close() override
        {
            owner_.note("close interface");
            return !owner_.script_.fail_close_interface;
        }

    private:
        inet_fixture& owner_;
    };

    inet_script script_;
    mutable std::mutex lock_;
    std::vector<std::string> log_;
    // Holds only the body of the latest send.
    std::string body_;
    // Counts sends across every request of this fixture and indexes send_results.
    std::size_t sends_ = 0;
};

} // namespace kel::test
