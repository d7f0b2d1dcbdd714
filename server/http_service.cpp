#include "http_service.h"

#include "core/request_handler.h"

#include <httplib.h>

#include <cstdio>
#include <stdexcept>

namespace kel::server {

namespace {

// What the registration route did, for the one log line of the request. The
// logger runs on the thread that ran the route, right after it.
thread_local std::string route_summary;

std::string summarise(const handler_result& result)
{
    std::string text = "records=" + std::to_string(result.results.size()) + " batch=" +
                       std::to_string(result.batch_result) + " results=";
    for (std::size_t i = 0; i < result.results.size(); ++i) {
        if (i != 0)
            text += ',';
        text += std::to_string(result.results[i]);
    }
    if (result.results.empty())
        text += '-';
    return text;
}

void log_request(const httplib::Request& req, const httplib::Response& res)
{
    std::string summary = route_summary.empty() ? std::string("records=-") : route_summary;
    route_summary.clear();
    // Method and path are the peer's words: only printable ASCII reaches the log.
    std::string target = req.method + " " + req.path;
    for (auto& c : target)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    std::fprintf(stderr, "kel-lic-server: %s:%d %s %d %s\n", req.remote_addr.c_str(), req.remote_port,
                 target.c_str(), res.status, summary.c_str());
}

// Decides method and path before httplib reads any body, so that a refused
// request never waits for a body it does not need.
httplib::Server::HandlerResponse route_guard(const httplib::Request& req, httplib::Response& res)
{
    const char* allowed = nullptr;
    if (req.path == registration_path)
        allowed = req.method == "POST" ? nullptr : "POST";
    else if (req.path == "/healthz")
        allowed = req.method == "GET" || req.method == "HEAD" ? nullptr : "GET, HEAD";
    else {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (!allowed)
        return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("Allow", allowed);
    res.set_content("method not allowed\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
}

} // namespace

struct http_service::impl {
    service_config config;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
};

http_service::http_service(const service_config& config, const request_handler& handler)
    : impl_(std::make_unique<impl>())
{
    impl_->config = config;
    if (config.tls_cert.empty()) {
        impl_->server = std::make_unique<httplib::Server>();
    } else {
        auto tls = std::make_unique<httplib::SSLServer>(config.tls_cert.c_str(), config.tls_key.c_str());
        if (!tls->is_valid())
            throw std::runtime_error("cannot use the TLS certificate " + config.tls_cert + " with its key");
        impl_->server = std::move(tls);
    }
    httplib::Server& server = *impl_->server;

    const int threads = config.threads;
    // httplib takes ownership of the queue it is handed.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(max_body_bytes);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(5);
    server.set_logger(log_request);

    // The body is taken raw through a content reader: the plain handler would
    // cap form-encoded bodies far below the body limit and parse them as a
    // query string, which a request body is not.
    server.Post(registration_path, [&handler](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& content_reader) {
        // httplib applies the body limit only to a declared Content-Length: a
        // chunked body, and a compressed one (inflated piece by piece into this
        // receiver), are capped here, so that neither grows past the limit.
        std::string body;
        bool too_large = false;
        const auto append = [&body, &too_large](const char* data, std::size_t length) {
            if (length > max_body_bytes - body.size()) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        };
        const bool complete = req.is_multipart_form_data()
                                  ? content_reader([](const httplib::MultipartFormData&) { return true; }, append)
                                  : content_reader(append);
        if (too_large)
            res.status = 413;
        if (!complete || too_large) {
            // The reader has set the status (413 beyond the limit, 400 for a broken body).
            if (res.status < 400)
                res.status = 400;
            // The rest of the body is never read, so the connection can carry
            // no further request: the client is told to drop it.
            res.set_header("Connection", "close");
            res.set_content(res.status == 413 ? "request body too large\n" : "unreadable request body\n",
                            "text/plain");
            return;
        }
        const handler_result result = handler.handle(body);
        route_summary = summarise(result);
        res.set_content(result.body, "text/plain");
    });
    server.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok\n", "text/plain");
    });
    server.set_pre_routing_handler(route_guard);
}

http_service::~http_service() = default;

void http_service::bind()
{
    httplib::Server& server = *impl_->server;
    if (impl_->config.port == 0) {
        impl_->port = server.bind_to_any_port(impl_->config.host);
        if (impl_->port < 0)
            throw std::runtime_error("cannot listen on " + impl_->config.host);
    } else {
        if (!server.bind_to_port(impl_->config.host, impl_->config.port))
            throw std::runtime_error("cannot listen on " + impl_->config.host + ":" +
                                     std::to_string(impl_->config.port));
        impl_->port = impl_->config.port;
    }
}

std::string http_service::url() const
{
    const std::string& host = impl_->config.host;
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(impl_->config.tls_cert.empty() ? "http://" : "https://") + (v6 ? "[" : "") + host +
           (v6 ? "]" : "") + ":" + std::to_string(impl_->port) + registration_path;
}

bool http_service::run() { return impl_->server->listen_after_bind(); }

bool http_service::running() const { return impl_->server->is_running(); }

void http_service::stop() { impl_->server->stop(); }

} // namespace kel::server
