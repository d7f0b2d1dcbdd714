#include "http_service.h"

#include "connection_deadlines.h"
#include "core/group_commit.h"
#include "core/request_handler.h"
#include "listen_socket.h"
#include "request_framing.h"
#include "tls_files.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kel::server {

namespace {

// "address:port" of a client; `address` gets the address alone.
std::string peer_of(const sockaddr* address, std::string& host)
{
    char text[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address && address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address && address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    host = text;
    return host + ":" + std::to_string(port);
}

// Method and path are the peer's words: only printable ASCII reaches the log.
std::string printable(std::string text)
{
    for (auto& c : text)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return text;
}

// One request, from its request line to its end.
// An answer decided from the headers alone, sent once the request is in.
struct pending_answer {
    unsigned status = 0;
    const char* text = "";
    const char* allow = nullptr; ///< the Allow header of a 405
    bool close = false;          ///< the body was refused: nothing may follow
};

struct request_state {
    tracked_connection* connection = nullptr;
    std::string method = "-";
    std::string path;
    bool headers_seen = false;
    bool answered = false;
    int status = 0;
    std::string summary = "records=-";
    std::optional<pending_answer> pending; ///< empty: a registration
    std::string body;
    std::size_t body_size = 0; ///< the largest the body grew to
    bool chunked = false;
    std::size_t dropped = 0;
    /// A registration suspended until the writer has committed its group.
    std::optional<prepared_batch> batch;
    serial_results serials;
    std::atomic<bool> committed{false};
    bool in_flight = false;
};

// How much of a body past the limit, or of one no route wants, is read to
// answer the request.
constexpr std::size_t max_dropped_bytes = 4 * max_body_bytes;

struct response_free {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};

MHD_Result answer(MHD_Connection* connection, request_state& request, unsigned status, std::string_view text,
                  std::initializer_list<std::pair<const char*, const char*>> headers = {})
{
    const std::unique_ptr<MHD_Response, response_free> response(
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY));
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    for (const auto& [name, value] : headers)
        MHD_add_response_header(response.get(), name, value);
    const MHD_Result queued = MHD_queue_response(connection, status, response.get());
    if (queued == MHD_YES) {
        request.answered = true;
        request.status = static_cast<int>(status);
    }
    return queued;
}

// After a refused body the connection carries no further request: the client
// is told, and the connection is closed once the answer is sent.
MHD_Result refuse_body(MHD_Connection* connection, request_state& request, unsigned status, std::string_view text)
{
    return answer(connection, request, status, text, {{MHD_HTTP_HEADER_CONNECTION, "close"}});
}

MHD_Result collect_field(void* fields, MHD_ValueKind, const char* name, std::size_t name_size, const char* value,
                         std::size_t value_size)
{
    static_cast<std::vector<header_field>*>(fields)->push_back(
        {std::string_view(name, name_size), std::string_view(value ? value : "", value ? value_size : 0)});
    return MHD_YES;
}

std::vector<header_field> header_fields_of(MHD_Connection* connection)
{
    std::vector<header_field> fields;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_field, &fields);
    return fields;
}

deadline_clock::duration body_time(std::uint64_t bytes)
{
    return std::chrono::duration_cast<deadline_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(body_min_rate)));
}

// A body this large leaves freed memory in the allocator's arenas, which is
// handed back to the system once the request is over.
constexpr std::size_t large_body_bytes = 64 * 1024;

bool encoded_body(MHD_Connection* connection)
{
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_ENCODING);
    return value && *value && ::strcasecmp(value, "identity") != 0;
}

} // namespace

struct http_service::impl {
    service_config config;
    const request_handler& handler;
    std::string tls_cert_pem;
    std::string tls_key_pem;
    std::optional<listen_socket> listener;
    int port = 0;

    connection_deadlines deadlines;
    std::mutex stop_lock;
    std::condition_variable stop_wake;
    bool stop_requested = false;
    std::atomic<bool> serving{false};

    group_commit* writer;
    // Suspended registrations: the daemon may stop only once none is left.
    std::mutex flight_lock;
    std::condition_variable flight_wake;
    int in_flight = 0;
    bool draining = false;

    impl(const service_config& c, const request_handler& h, group_commit* w) : config(c), handler(h), writer(w) {}

    // The headers are in: route and check the limits. Answers are sent once
    // the request is complete, as the library keeps a connection open only
    // then; a refused body is answered at once and ends the connection.
    MHD_Result begin(MHD_Connection* connection, request_state& request, const char* url, const char* method,
                     const char* version)
    {
        request.headers_seen = true;
        request.method = method;
        request.path = url;
        const std::vector<header_field> fields = header_fields_of(connection);
        if (fields.size() > max_header_count)
            return refuse_body(connection, request, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                               "too many header fields\n");
        // Checked before anything else: the library frames the body by its
        // own, more lenient reading of these fields.
        const request_framing framing = read_framing(fields, std::string_view(version ? version : "") == "HTTP/1.0");
        if (framing.refusal)
            return refuse_body(connection, request, framing.refusal->status, framing.refusal->text);
        request.chunked = framing.chunked;
        if (request.connection) {
            const auto now = deadline_clock::now();
            const std::uint64_t declared =
                std::min<std::uint64_t>(framing.content_length.value_or(0), max_dropped_bytes);
            if (framing.chunked || declared > 0)
                deadlines.start_body(*request.connection, now + body_base_time + body_time(declared));
            else
                deadlines.set_deadline(*request.connection, now + body_base_time);
        }
        const std::string_view path(url);
        const std::string_view verb(method);
        if (path == registration_path) {
            if (verb != "POST") {
                request.pending = pending_answer{MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n", "POST"};
                return MHD_YES;
            }
            if (encoded_body(connection))
                return refuse_body(connection, request, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                                   "request body encoding not supported\n");
            if (framing.content_length.value_or(0) > max_body_bytes)
                return refuse_body(connection, request, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large\n");
            return MHD_YES;
        }
        if (path == "/healthz") {
            // A balancer takes an instance whose database is out of reach out of service.
            if (verb != "GET" && verb != "HEAD")
                request.pending = pending_answer{MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n", "GET, HEAD"};
            else if (handler.store_reachable())
                request.pending = pending_answer{MHD_HTTP_OK, "ok\n"};
            else
                request.pending = pending_answer{MHD_HTTP_SERVICE_UNAVAILABLE, "database unreachable\n"};
            return MHD_YES;
        }
        request.pending = pending_answer{MHD_HTTP_NOT_FOUND, "not found\n"};
        return MHD_YES;
    }

    MHD_Result receive(MHD_Connection* connection, request_state& request, const char* data, std::size_t* size)
    {
        if (request.answered) {
            // Refused early: the library drops the rest with the connection.
            *size = 0;
            return MHD_YES;
        }
        if (*size != 0) {
            const std::size_t length = *size;
            *size = 0;
            // A chunked body declares nothing: each piece earns its time.
            if (request.connection)
                deadlines.add_body(*request.connection, length,
                                   request.chunked ? body_time(length) : deadline_clock::duration::zero());
            if (!request.pending && length > max_body_bytes - request.body.size()) {
                // The library answers only once the body is in: the rest is read
                // and dropped, up to a bound past which the connection is cut.
                request.pending = pending_answer{MHD_HTTP_CONTENT_TOO_LARGE, "request body too large\n", nullptr, true};
                request.body.clear();
            }
            if (request.pending) {
                request.dropped += length;
                return request.dropped > max_dropped_bytes ? MHD_NO : MHD_YES;
            }
            request.body.append(data, length);
            request.body_size = std::max(request.body_size, request.body.size());
            return MHD_YES;
        }
        if (const auto& p = request.pending) {
            if (p->close)
                return refuse_body(connection, request, p->status, p->text);
            if (p->allow)
                return answer(connection, request, p->status, p->text, {{MHD_HTTP_HEADER_ALLOW, p->allow}});
            return answer(connection, request, p->status, p->text);
        }
        if (request.batch) {
            // Resumed: the group holding this request's entries is durable.
            if (!request.committed.load(std::memory_order_acquire))
                return MHD_YES;
            const handler_result result = handler.finish(*request.batch, request.serials);
            request.batch.reset();
            leave_flight(request);
            return answer_registration(connection, request, result);
        }
        prepared_batch batch = handler.prepare(request.body);
        request.body.clear();
        request.body.shrink_to_fit();
        if (batch.entries.empty() || !enter_flight(request))
            return answer_registration(connection, request, handler.finish_now(batch));
        std::vector<registration_entry> entries = batch.entries;
        request.batch = std::move(batch);
        MHD_suspend_connection(connection);
        try {
            writer->submit(std::move(entries), [&request, connection](serial_results serials) {
                request.serials = std::move(serials);
                request.committed.store(true, std::memory_order_release);
                MHD_resume_connection(connection);
            });
        } catch (const std::bad_alloc&) {
            // Not queued: answered with the store's failure once resumed.
            request.committed.store(true, std::memory_order_release);
            MHD_resume_connection(connection);
        }
        return MHD_YES;
    }

    MHD_Result answer_registration(MHD_Connection* connection, request_state& request, const handler_result& result)
    {
        request.summary = log_summary(result);
        if (result.too_many_records) {
            const std::string text =
                "too many records in one request (at most " + std::to_string(handler.max_records()) + ")\n";
            return answer(connection, request, MHD_HTTP_CONTENT_TOO_LARGE, text);
        }
        return answer(connection, request, MHD_HTTP_OK, result.body);
    }

    // False once the service is stopping (or without a writer): the request
    // is then stored on its own thread.
    bool enter_flight(request_state& request)
    {
        if (!writer)
            return false;
        std::lock_guard guard(flight_lock);
        if (draining)
            return false;
        ++in_flight;
        request.in_flight = true;
        return true;
    }

    void leave_flight(request_state& request)
    {
        if (!request.in_flight)
            return;
        request.in_flight = false;
        {
            std::lock_guard guard(flight_lock);
            --in_flight;
        }
        flight_wake.notify_all();
    }

    // Every suspended registration is answered before the daemon stops (it
    // must hold no suspended connection then); later ones no longer wait.
    void drain()
    {
        std::unique_lock guard(flight_lock);
        draining = true;
        flight_wake.wait(guard, [this] { return in_flight == 0; });
    }

    void log(const request_state& request, MHD_Connection* connection, MHD_RequestTerminationCode how)
    {
        int status = request.status;
        if (status == 0) {
            // Refused by the HTTP layer itself (a malformed or oversized request).
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
            if (info)
                status = static_cast<int>(info->http_status);
        }
        const std::string peer = request.connection ? request.connection->peer : "?";
        const std::string target = printable(request.method + " " + request.path);
        const char* ending = how == MHD_REQUEST_TERMINATED_COMPLETED_OK      ? ""
                             : how == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED ? " (timed out)"
                             : status == 0                                   ? " (connection closed)"
                                                                             : "";
        const std::string code = status == 0 ? "-" : std::to_string(status);
        std::fprintf(stderr, "kel-lic-server: %s %s %s %s%s\n", peer.c_str(), target.c_str(), code.c_str(),
                     request.summary.c_str(), ending);
    }

    // Callbacks of the HTTP library, which is C: nothing may be thrown into
    // it. Without memory for its state a request is dropped.
    static void* on_request_line(void*, const char* uri, MHD_Connection* connection) noexcept
    try {
        auto request = std::make_unique<request_state>();
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        request->connection = info ? static_cast<tracked_connection*>(info->socket_context) : nullptr;
        if (request->connection)
            ++request->connection->requests;
        const std::string_view raw(uri ? uri : "");
        request->path = std::string(raw.substr(0, raw.find('?')));
        return request.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url, const char* method,
                                 const char* version, const char* data, std::size_t* size, void** context) noexcept
    try {
        auto& service = *static_cast<impl*>(self);
        auto* request = static_cast<request_state*>(*context);
        if (!request)
            return MHD_NO;
        if (!request->headers_seen)
            return service.begin(connection, *request, url, method, version);
        return service.receive(connection, *request, data, size);
    } catch (const std::bad_alloc&) {
        return MHD_NO;
    }

    static void on_request_end(void* self, MHD_Connection* connection, void** context,
                               MHD_RequestTerminationCode how) noexcept
    try {
        std::unique_ptr<request_state> request(static_cast<request_state*>(*context));
        *context = nullptr;
        if (!request)
            return;
        auto& service = *static_cast<impl*>(self);
        service.leave_flight(*request);
        if (request->connection)
            service.deadlines.set_deadline(*request->connection,
                                           deadline_clock::now() + service.config.header_deadline);
        service.log(*request, connection, how);
        const bool large = request->body_size >= large_body_bytes;
        request.reset();
        if (large)
            ::malloc_trim(0);
    } catch (const std::bad_alloc&) {
        // The log line is lost; the request itself is over.
    }

    static void on_connection(void* self, MHD_Connection* connection, void** context,
                              MHD_ConnectionNotificationCode code) noexcept
    try {
        auto& service = *static_cast<impl*>(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto tracked = std::make_unique<tracked_connection>();
            const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo* address = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            tracked->fd = fd ? fd->connect_fd : -1;
            tracked->peer = peer_of(address ? address->client_addr : nullptr, tracked->address);
            const auto now = deadline_clock::now();
            const std::string peer = tracked->peer;
            service.deadlines.watch(*tracked, now + service.config.header_deadline);
            *context = tracked.release();
            const std::vector<std::string> cut =
                service.deadlines.cut_over(static_cast<std::size_t>(service.config.max_connections), now);
            for (const std::string& victim : cut)
                std::fprintf(stderr, "kel-lic-server: %s cut: every connection slot taken, room made for %s\n",
                             victim.c_str(), peer.c_str());
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            const std::unique_ptr<tracked_connection> tracked(static_cast<tracked_connection*>(*context));
            *context = nullptr;
            if (!tracked)
                return;
            service.deadlines.forget(*tracked);
            // A request refused before its request line was read (an overlong
            // or malformed one) reaches no other callback, and the library
            // keeps no status for it here.
            if (tracked->requests == 0)
                std::fprintf(stderr, "kel-lic-server: %s - - - no request read\n", tracked->peer.c_str());
        }
    } catch (const std::bad_alloc&) {
        // An untracked connection still ends by the library's idle time-out.
    }
};

http_service::http_service(const service_config& config, const request_handler& handler, group_commit* writer)
    : impl_(std::make_unique<impl>(config, handler, writer))
{
    if (!config.tls_cert.empty()) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
            throw std::runtime_error("this build of the HTTP library has no TLS support");
        const tls_pem pem = load_tls_pem(config.tls_cert, config.tls_key);
        impl_->tls_cert_pem = pem.cert_chain;
        impl_->tls_key_pem = pem.key;
    }
}

http_service::~http_service() = default;

void http_service::bind()
{
    impl_->listener.emplace(impl_->config.host, impl_->config.port);
    impl_->port = impl_->listener->port();
}

std::string http_service::url() const
{
    const std::string& host = impl_->config.host;
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(impl_->config.tls_cert.empty() ? "http://" : "https://") + (v6 ? "[" : "") + host +
           (v6 ? "]" : "") + ":" + std::to_string(impl_->port) + registration_path;
}

bool http_service::run()
{
    impl& s = *impl_;
    if (!s.listener)
        bind();
    const bool tls = !s.config.tls_cert.empty();
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME;
    if (tls)
        flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_LISTEN_SOCKET, s.listener->fd(), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(max_header_bytes), nullptr},
        // The library refuses connections past its limit before we see them:
        // ours is kept by cutting connections of the busiest address.
        {MHD_OPTION_CONNECTION_LIMIT, s.config.max_connections + connection_reserve, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, s.config.max_client_connections, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(s.config.header_deadline.count()), nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&impl::on_request_line), &s},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&impl::on_request_end), &s},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&impl::on_connection), &s},
    };
    if (s.config.threads > 1)
        options.push_back({MHD_OPTION_THREAD_POOL_SIZE, s.config.threads, nullptr});
    if (tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(s.tls_cert_pem.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(s.tls_key_pem.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});

    struct daemon_stop {
        void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
    };
    std::unique_ptr<MHD_Daemon, daemon_stop> daemon(MHD_start_daemon(flags, 0, nullptr, nullptr, &impl::on_request, &s,
                                                                     MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END));
    if (!daemon) {
        std::fprintf(stderr, "kel-lic-server: cannot start serving on %s\n", url().c_str());
        return false;
    }
    // The daemon closes the listening socket when it stops.
    s.listener->release();
    s.listener.reset();

    std::jthread watcher([&s](std::stop_token stop) { s.deadlines.run(stop); });
    {
        std::unique_lock guard(s.stop_lock);
        s.serving = true;
        s.stop_wake.wait(guard, [&s] { return s.stop_requested; });
        s.serving = false;
    }
    s.drain();
    daemon.reset();
    return true;
}

bool http_service::running() const
{
    return impl_->serving;
}

void http_service::stop()
{
    {
        std::lock_guard guard(impl_->stop_lock);
        if (!impl_->serving)
            return;
        impl_->stop_requested = true;
    }
    impl_->stop_wake.notify_all();
}

} // namespace kel::server
