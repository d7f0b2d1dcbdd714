/*
 * Serves the page and JSON API of kel-lic ui through libmicrohttpd, on a loopback socket that the
 * constructor binds itself and then hands to the daemon. libmicrohttpd calls on_request several
 * times per request. The first call runs refusal's header checks and allocates a request_context,
 * later calls gather the uploaded body, and the final call goes to handle. handle checks the
 * session cookie and dispatches to the session, and on_completed frees the context. Event streams
 * are callback responses that block in the session's events_after, so the destructor shuts the
 * session down before stopping the daemon.
 */
#include "kel-lic/ui/ui_server.h"

#include "kel-lic/ui/ui_assets.h"
#include "kel-lic/ui/ui_session.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kel::tool::ui {

namespace {

using json = nlohmann::json;

// Larger bodies are flagged rather than buffered; the Content-Length header is also tested against
// this value in refusal.
constexpr std::size_t max_body_bytes = 16 * 1024;
// With one thread per connection, this also bounds the number of threads, long-lived event streams
// included.
constexpr unsigned max_connections = 32;
// An idle event stream sends a comment this often, so that a dead reader is
// noticed and its connection thread ends.
constexpr std::chrono::seconds event_keepalive{10};

std::string random_token()
{
    std::array<unsigned char, 32> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may return fewer bytes than asked, so the loop keeps filling. EINTR is
        // retried, and any other failure throws rather than leaving a partly filled array.
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("no random bytes for the session token");
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High nibble first: 0xA3 becomes "a3", so the 32 bytes make a 64-character token.
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b)
{
    // A length mismatch returns at once, so timing can reveal only the length.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

struct response_free {
    // Deleter for response_ptr; libmicrohttpd keeps its own reference to a queued response, so
    // destroying the pointer after queuing is allowed.
    void operator()(MHD_Response* r) const { MHD_destroy_response(r); }
};
using response_ptr = std::unique_ptr<MHD_Response, response_free>;

void add_common_headers(MHD_Response* r)
{
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    // Allows only same-origin scripts, styles, images and fetches, and forbids framing, form posts
    // and base changes.
    MHD_add_response_header(r, "Content-Security-Policy",
                            "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                            "img-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'");
}

MHD_Result send(MHD_Connection* connection, unsigned status, std::string_view type, std::string_view body,
                const std::vector<std::pair<std::string, std::string>>& headers = {})
{
    // MHD_RESPMEM_MUST_COPY lets the body be a temporary that dies when send returns.
    const response_ptr r(
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY));
    if (!r)
        return MHD_NO;
    add_common_headers(r.get());
    MHD_add_response_header(r.get(), MHD_HTTP_HEADER_CONTENT_TYPE, std::string(type).c_str());
    for (const auto& [name, value] : headers)
        MHD_add_response_header(r.get(), name.c_str(), value.c_str());
    return MHD_queue_response(connection, status, r.get());
}

MHD_Result send_json(MHD_Connection* connection, unsigned status, const json& body)
{
    // The replace handler turns invalid UTF-8 in strings into replacement characters instead of
    // throwing.
    return send(connection, status, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace));
}

MHD_Result refuse(MHD_Connection* connection, unsigned status, const char* why)
{
    // Refusals ask for the connection to be closed rather than reused for another request.
    return send(connection, status, "text/plain; charset=utf-8", std::string(why) + "\n",
                {{MHD_HTTP_HEADER_CONNECTION, "close"}});
}

const char* header(MHD_Connection* connection, const char* name)
{
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// One reader of the event stream.
struct event_stream {
    // Borrowed; the session outlives the daemon because the destructor stops the daemon first.
    session* state;
    // Id of the last event already handed to this reader; events_after advances it.
    std::uint64_t after;
    // Text produced but not yet copied to libmicrohttpd.
    std::string pending;
    bool ended = false;
};

// Content-reader callback that runs on the connection's thread. It blocks for up to
// event_keepalive in events_after when nothing is pending. It then returns at least one byte, or
// end of stream once the session is shut down. The position argument is unused because pending
// already tracks progress.
ssize_t read_events(void* cls, std::uint64_t, char* buffer, std::size_t max)
{
    auto* stream = static_cast<event_stream*>(cls);
    while (stream->pending.empty()) {
        if (stream->ended || stream->state->is_shut_down())
            return MHD_CONTENT_READER_END_OF_STREAM;
        bool reload = false;
        const std::vector<std::string> events = stream->state->events_after(
            stream->after, std::chrono::duration_cast<std::chrono::milliseconds>(event_keepalive), reload);
        // Set when this reader fell behind the kept events; the page is told to reload instead of
        // being sent a gap.
        if (reload)
            stream->pending = "event: reload\ndata: {}\n\n";
        for (const std::string& e : events)
            stream->pending += e;
        // A line starting with ':' is an event-stream comment, which the browser ignores.
        if (stream->pending.empty())
            stream->pending = ": keepalive\n\n";
    }
    // Copies at most max bytes and keeps the rest for the next call.
    const std::size_t n = std::min(max, stream->pending.size());
    std::memcpy(buffer, stream->pending.data(), n);
    stream->pending.erase(0, n);
    return static_cast<ssize_t>(n);
}

// Called by libmicrohttpd when the stream's response is destroyed.
void free_events(void* cls)
{
    delete static_cast<event_stream*>(cls);
}

// Per-request state, alive from on_request's first call until on_completed.
struct request_context {
    std::string body;
    bool too_large = false;
};

} // namespace

bool is_loopback_address(const std::string& address)
{
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

struct web_server::impl {
    session& state;
    std::string address;
    int port = 0;
    // Made when impl is built; random_token may throw, which fails the web_server constructor.
    std::string token = random_token();
    std::string cookie_name;
    std::vector<std::string> hosts;   // the Host values this server answers to
    std::vector<std::string> origins; // the Origin values its page sends
    MHD_Daemon* daemon = nullptr;

    impl(session& s, std::string addr) : state(s), address(std::move(addr)) {}

    bool host_ok(MHD_Connection* connection) const
    {
        const char* host = header(connection, MHD_HTTP_HEADER_HOST);
        if (host == nullptr)
            return false;
        for (const std::string& h : hosts)
            if (h == host)
                return true;
        return false;
    }

    // Absent on a plain page load; when present, it must be this server's.
    bool origin_ok(MHD_Connection* connection, bool required) const
    {
        const char* origin = header(connection, "Origin");
        if (origin == nullptr)
            return !required;
        for (const std::string& o : origins)
            if (o == origin)
                return true;
        return false;
    }

    bool cookie_ok(MHD_Connection* connection) const
    {
        const char* value = MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, cookie_name.c_str());
        return value != nullptr && same_secret(value, token);
    }

    MHD_Result serve_page(MHD_Connection* connection, bool set_cookie)
    {
        const asset* page = find_asset("/");
        std::vector<std::pair<std::string, std::string>> headers;
        if (set_cookie)
            headers.emplace_back(MHD_HTTP_HEADER_SET_COOKIE,
                                 cookie_name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        return send(connection, MHD_HTTP_OK, page->content_type, page->content, headers);
    }

    MHD_Result serve_events(MHD_Connection* connection)
    {
        // Starts after the event that is latest at connect time, so only later events are sent.
        // The first chunk sets a 2000 ms reconnect delay and sends a hello event.
        auto* stream = new event_stream{&state, state.latest_event(), "retry: 2000\nevent: hello\ndata: {}\n\n"};
        const response_ptr r(
            MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, read_events, stream, free_events));
        if (!r) {
            // The free callback belongs to the response that failed to be made, so the stream is
            // freed here.
            delete stream;
            return MHD_NO;
        }
        add_common_headers(r.get());
        MHD_add_response_header(r.get(), MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
        return MHD_queue_response(connection, MHD_HTTP_OK, r.get());
    }

    MHD_Result serve_report(MHD_Connection* connection)
    {
        const std::optional<download> report = state.error_report();
        // The session gives nothing while a registration runs or when the report is empty; both
        // are answered with 409.
        if (!report)
            return send_json(connection, MHD_HTTP_CONFLICT, json{{"error", "no error report can be written now"}});
        return send(connection, MHD_HTTP_OK, "text/plain; charset=utf-8", report->content,
                    {{"Content-Disposition", "attachment; filename=\"" + report->name + "\""}});
    }

    // Checks that need no body; answers and returns true when refused.
    std::optional<MHD_Result> refusal(MHD_Connection* connection, std::string_view url, std::string_view method)
    {
        // Host is checked first, even before the method, so that a rebound DNS name gets no other
        // answer.
        if (!host_ok(connection))
            return refuse(connection, MHD_HTTP_FORBIDDEN, "this server answers only to its own address");
        const bool get = method == MHD_HTTP_METHOD_GET;
        const bool post = method == MHD_HTTP_METHOD_POST;
        if (!get && !post)
            return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
        // Origin is required on POST; on GET it is checked only when the browser sends it.
        if (!origin_ok(connection, post))
            return refuse(connection, MHD_HTTP_FORBIDDEN, "requests from other sites are refused");
        const bool api = url.starts_with("/api/");
        // Sec-Fetch-Site is tested only on /api/ paths, and only when it is sent.
        if (const char* site = header(connection, "Sec-Fetch-Site");
            api && site != nullptr && std::string_view(site) != "same-origin")
            return refuse(connection, MHD_HTTP_FORBIDDEN, "requests from other sites are refused");
        if (post) {
            if (!api)
                return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
            const char* type = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
            const std::string_view t = type != nullptr ? type : "";
            // "application/json; charset=utf-8" passes, and "text/plain" is refused.
            if (t != "application/json" && !t.starts_with("application/json;"))
                return refuse(connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "the body must be application/json");
            // Content-Length is only an early check; on_request also counts the bytes it receives,
            // and a header that is not a number reads as 0.
            if (const char* length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
                length != nullptr && std::strtoull(length, nullptr, 10) > max_body_bytes)
                return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
        } else if (api && url != "/api/state" && url != "/api/texts" && url != "/api/events" && url != "/api/report") {
            return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "this call takes POST");
        }
        return std::nullopt;
    }

    MHD_Result handle(MHD_Connection* connection, std::string_view url, std::string_view method,
                      request_context& request)
    {
        if (method == MHD_HTTP_METHOD_GET && url == "/") {
            // A token in the query sets the cookie. A wrong one is refused even when the cookie is
            // valid, because the cookie is tried only when no token is given.
            const char* given = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "token");
            if (given != nullptr && same_secret(given, token))
                return serve_page(connection, true);
            if (given == nullptr && cookie_ok(connection))
                return serve_page(connection, false);
            return refuse(connection, MHD_HTTP_FORBIDDEN,
                          "open the address kel-lic ui printed (it holds the session token)");
        }
        // Every other URL, static assets included, needs the cookie.
        if (!cookie_ok(connection))
            return refuse(connection, MHD_HTTP_FORBIDDEN, "no session token");
        if (method == MHD_HTTP_METHOD_POST) {
            if (request.too_large)
                return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
            // Parses without exceptions; malformed text yields a discarded value.
            const json body = json::parse(request.body, nullptr, false);
            if (body.is_discarded())
                return send_json(connection, MHD_HTTP_BAD_REQUEST, json{{"error", "the body is not JSON"}});
            // Strips the five characters of "/api/", so "/api/register" reaches the session as
            // "register".
            const api_answer answer = state.post(std::string(url.substr(5)), body);
            return send_json(connection, answer.status, answer.body);
        }
        if (url == "/api/state")
            return send_json(connection, MHD_HTTP_OK, state.state());
        if (url == "/api/texts")
            return send_json(connection, MHD_HTTP_OK, session::texts());
        if (url == "/api/events")
            return serve_events(connection);
        if (url == "/api/report")
            return serve_report(connection);
        if (const asset* file = find_asset(url); file != nullptr && url != "/")
            return send(connection, MHD_HTTP_OK, file->content_type, file->content);
        return refuse(connection, MHD_HTTP_NOT_FOUND, "not found");
    }

    // noexcept: any exception is turned into MHD_NO, which makes libmicrohttpd close the
    // connection.
    static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url, const char* method,
                                 const char*, const char* upload_data, std::size_t* upload_size,
                                 void** context) noexcept
    {
        try {
            auto& server = *static_cast<impl*>(self);
            // The first call for a request carries only the headers, never body data.
            if (*context == nullptr) {
                if (const std::optional<MHD_Result> refused = server.refusal(connection, url, method))
                    return *refused;
                *context = new request_context;
                // Returning MHD_YES with a new context makes libmicrohttpd call again, with body
                // data or with a zero upload size.
                return MHD_YES;
            }
            auto& request = *static_cast<request_context*>(*context);
            if (*upload_size > 0) {
                // Once the total would pass max_body_bytes, later chunks are dropped and flagged.
                // They are still consumed by zeroing upload_size, so the final call comes and
                // handle answers 413.
                if (request.body.size() + *upload_size > max_body_bytes)
                    request.too_large = true;
                else
                    request.body.append(upload_data, *upload_size);
                *upload_size = 0;
                return MHD_YES;
            }
            // A later call with nothing uploaded means the body is complete.
            return server.handle(connection, url, method, request);
        } catch (...) {
            return MHD_NO;
        }
    }

    static void on_completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) noexcept
    {
        // The context is null when the first call refused the request; deleting null does nothing.
        delete static_cast<request_context*>(*context);
        *context = nullptr;
    }
};

web_server::web_server(session& state, const std::string& address, int port)
    : impl_(std::make_unique<impl>(state, address))
{
    // Tested before any socket is opened.
    if (!is_loopback_address(address))
        throw std::runtime_error("kel-lic ui listens on a loopback address only (127.x.x.x), not " + address);
    if (port < 0 || port > 65535)
        throw std::runtime_error("no such port: " + std::to_string(port));
    // The server binds the socket itself so that getsockname can report the port the kernel chose
    // when port is 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    socklen_t size = sizeof where;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(error));
    }
    impl& m = *impl_;
    m.port = ntohs(where.sin_port);
    // Cookies are scoped by host, not by port, so putting the port in the name keeps servers on
    // different ports from overwriting each other's token.
    m.cookie_name = "kel_lic_ui_" + std::to_string(m.port);
    for (const std::string& name : {address, std::string("localhost")}) {
        m.hosts.push_back(name + ":" + std::to_string(m.port));
        m.origins.push_back("http://" + m.hosts.back());
    }
    // Thread per connection, on the given socket, with a 60 second idle timeout; the 10 second
    // keepalive keeps idle event streams under it.
    m.daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr,
                                &impl::on_request, &m, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
                                max_connections, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_NOTIFY_COMPLETED,
                                &impl::on_completed, &m, MHD_OPTION_END);
    if (m.daemon == nullptr) {
        ::close(fd);
        throw std::runtime_error("cannot start the web server");
    }
}

web_server::~web_server()
{
    impl_->state.shutdown(); // ends the event streams, so their threads return
    MHD_stop_daemon(impl_->daemon);
}

std::string web_server::url() const
{
    // The only place the token leaves the process; the page trades it for the cookie.
    return "http://" + impl_->address + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

int web_server::port() const
{
    return impl_->port;
}

} // namespace kel::tool::ui
