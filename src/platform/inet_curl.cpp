/*
 * Implements the inet layer over libcurl. curl_api::open builds per-interface settings: agent,
 * proxy in libcurl's form and an optional extra CA bundle. curl_interface::connect takes an easy
 * handle from the runtime's idle pool, curl_connection::open_request builds the URL, and
 * curl_request::send configures the handle, performs one POST and keeps the capped reply body for
 * read(). One lazily built curl_runtime owns libcurl's global state, a share handle for DNS and
 * TLS sessions guarded by per-kind mutexes, and the idle handle pool. Closing a connection hands
 * its handle back to that pool. Requests and connections keep references to their interface's
 * settings.
 */
#include "platform/inet_curl.h"

#include "platform/inet_errors.h"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

namespace kel::inet {

namespace {

// libcurl allocates through these: every block is wiped before it goes back,
// which covers its copies of proxy credentials and of the headers built
// from them.
void* wiping_malloc(size_t size)
{
    return std::malloc(size);
}
void wiping_free(void* block)
{
    if (block == nullptr)
        return;
    // malloc_usable_size can be larger than the size asked for; wiping all of it covers every byte
    // libcurl could have written.
    explicit_bzero(block, malloc_usable_size(block));
    std::free(block);
}
void* wiping_realloc(void* block, size_t size)
{
    if (block == nullptr)
        return std::malloc(size);
    // The block is never grown in place: a fresh block is taken, the contents copied, and the old
    // block wiped and freed. On failure the old block is left as it was, as realloc does. A size
    // of 0 still allocates one byte and copies nothing; shrinking a block with 32 usable bytes to
    // 10 copies 10.
    const size_t old_size = malloc_usable_size(block);
    void* moved = std::malloc(size == 0 ? 1 : size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, block, std::min(old_size, size));
    wiping_free(block);
    return moved;
}
char* wiping_strdup(const char* text)
{
    // The copy is taken with malloc so that it too goes back through wiping_free.
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}
void* wiping_calloc(size_t count, size_t size)
{
    return std::calloc(count, size);
}

struct easy_deleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using easy_holder = std::unique_ptr<CURL, easy_deleter>;

struct slist_deleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using slist_holder = std::unique_ptr<curl_slist, slist_deleter>;

// curl_slist_append returns the list's head: the same node when the list had entries, a new node
// when it was empty. The holder is released first so reset does not free the list it is about to
// own again. On failure the list stays as it was.
bool append(slist_holder& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

// Global state, the share handle and the pool of idle easy handles.
class curl_runtime {
public:
    // A function-local static, so the runtime is built once, on the first call from any thread.
    static curl_runtime& get()
    {
        static curl_runtime runtime;
        return runtime;
    }

    // True only when global init and every share setting succeeded; until then open returns null.
    bool ready() const { return share_ != nullptr; }
    CURLSH* share() const { return share_; }
    const std::string& default_ca_path() const { return default_ca_path_; }
    bool has_default_ca_bundle() const { return has_default_ca_bundle_; }

    easy_holder acquire()
    {
        {
            const std::lock_guard guard(pool_lock_);
            if (!idle_.empty()) {
                easy_holder easy(idle_.back());
                idle_.pop_back();
                return easy;
            }
        }
        // curl_easy_init may return null, which connect checks.
        return easy_holder(curl_easy_init());
    }

    // Forgets the handle's options and keeps the handle, with its caches, for
    // the next exchange. A handle that carried proxy credentials is destroyed
    // instead: libcurl keeps its own copies of them until then.
    void release(easy_holder easy, bool carried_credentials)
    {
        // A holder that is not pushed is destroyed when this returns. That covers handles that
        // carried credentials and handles beyond max_idle, 8 here.
        if (!easy || carried_credentials)
            return;
        // curl_easy_reset clears the options of the last exchange but keeps the handle's caches
        // and its share.
        curl_easy_reset(easy.get());
        const std::lock_guard guard(pool_lock_);
        if (idle_.size() < max_idle)
            idle_.push_back(easy.release());
    }

    curl_runtime(const curl_runtime&) = delete;
    curl_runtime& operator=(const curl_runtime&) = delete;

private:
    static constexpr std::size_t max_idle = 8;

    curl_runtime()
    {
        // These allocators apply to every libcurl allocation from here on. If the call fails,
        // nothing else is set up and ready() stays false.
        if (curl_global_init_mem(CURL_GLOBAL_ALL, wiping_malloc, wiping_free, wiping_realloc, wiping_strdup,
                                 wiping_calloc) != CURLE_OK)
            return;
        global_ = true;
        // A throwaway handle reads the build's default CA folder and whether a default bundle
        // exists; configure uses both.
        if (const easy_holder probe(curl_easy_init()); probe) {
            char* path = nullptr;
            if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr)
                default_ca_path_ = path;
            char* bundle = nullptr;
            has_default_ca_bundle_ =
                curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr;
        }
        CURLSH* share = curl_share_init();
        if (share == nullptr)
            return;
        // Any failed share setting discards the share handle, which leaves ready() false.
        if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
            curl_share_cleanup(share);
            return;
        }
        share_ = share;
    }

    ~curl_runtime()
    {
        // Idle handles are cleaned up before the share they use, and the global clean-up comes
        // last.
        for (CURL* easy : idle_)
            curl_easy_cleanup(easy);
        if (share_ != nullptr)
            curl_share_cleanup(share_);
        if (global_)
            curl_global_cleanup();
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        // libcurl passes the kind of data it locks. Each kind has its own mutex, and the array is
        // sized CURL_LOCK_DATA_LAST to cover every kind.
        static_cast<curl_runtime*>(self)->locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<curl_runtime*>(self)->locks_[static_cast<std::size_t>(data)].unlock();
    }

    bool global_ = false;
    CURLSH* share_ = nullptr;
    std::string default_ca_path_;
    bool has_default_ca_bundle_ = false;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex pool_lock_;
    std::vector<CURL*> idle_;
};

// "http://" or "https://" in front of a proxy name names the same plain HTTP
// proxy: HTTPS traffic goes through it in a CONNECT tunnel.
std::string curl_proxy_name(std::string_view name)
{
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (name.size() >= scheme.size() && strncasecmp(name.data(), scheme.data(), scheme.size()) == 0) {
            name.remove_prefix(scheme.size());
            break;
        }
    }
    if (name.find("://") != std::string_view::npos)
        return std::string(name);
    return "http://" + std::string(name);
}

bool is_proxy_header(std::string_view line)
{
    constexpr std::string_view prefix = "proxy-";
    // A line such as "Proxy-Authorization: x" matches whatever its case, and add_headers then
    // routes it to the proxy-only list.
    return line.size() >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

struct interface_settings {
    std::string agent;
    access_type access = access_type::direct;
    std::string proxy;   // libcurl's form, empty when direct
    std::string ca_file; // extra trusted bundle, or empty
};

class curl_request final : public request_handle {
public:
    curl_request(CURL* easy, const interface_settings& settings, std::string url, std::uint32_t flags)
        : easy_(easy), settings_(settings), url_(std::move(url)), flags_(flags)
    {}
    ~curl_request() override { close(); }

    bool add_headers(std::string_view lines) override
    {
        if (easy_ == nullptr)
            return false;
        // "A: 1\r\nB: 2" adds two lines: a last piece without a line end is still added, and empty
        // pieces between line ends are skipped.
        while (!lines.empty()) {
            const auto end = lines.find("\r\n");
            const std::string_view line = lines.substr(0, end);
            lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 2);
            if (line.empty())
                continue;
            // A proxy header may carry credentials: the copy is wiped.
            std::string copy(line);
            const bool added = append(is_proxy_header(line) ? proxy_headers_ : headers_, copy);
            explicit_bzero(copy.data(), copy.size());
            if (!added)
                return false;
        }
        return true;
    }

    std::uint32_t send(std::string_view header, std::string_view body, const transfer_control& control) override
    {
        if (easy_ == nullptr)
            return error::internal_error;
        const auto now = std::chrono::steady_clock::now();
        // An expired deadline fails before the handle is touched.
        if (now >= control.deadline)
            return error::timeout;
        // control_ is set only for the duration of perform, when on_progress reads it. The reply
        // state is cleared so a request sent again starts clean.
        control_ = &control;
        reply_.clear();
        over_limit_ = false;
        read_pos_ = 0;
        status_.reset();
        if (!configure(header, body, control.deadline - now))
            return error::internal_error;
        const CURLcode rc = curl_easy_perform(easy_);
        control_ = nullptr;
        // A body cut by on_body ends with CURLE_WRITE_ERROR. With over_limit_ set, that is still
        // an answer, and the body is kept up to the limit.
        if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && over_limit_)) {
            long code = 0;
            if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
                return error::internal_error;
            status_ = static_cast<std::uint32_t>(code);
            return 0;
        }
        // A server or proxy that refused with a status and then broke the
        // connection (as proxies do when they leave a request body unread)
        // answered: its status is the answer, the same as without the break.
        long code_seen = 0;
        long connect_code = 0;
        // Only a status of 300 or more counts as a refusal; a lower one, or none, leaves the
        // transfer a failure.
        if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code_seen) != CURLE_OK || code_seen < 300)
            code_seen = 0;
        // When no server status came back, a refused CONNECT through the proxy supplies the status
        // instead.
        if (code_seen == 0 && curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK &&
            connect_code >= 300)
            code_seen = connect_code;
        if (code_seen != 0) {
            // The body of a broken answer is incomplete and is dropped; only the status is
            // reported.
            reply_.clear();
            status_ = static_cast<std::uint32_t>(code_seen);
            return 0;
        }
        // The TLS verification result goes with the curl code to error_from_curl, which makes the
        // returned number.
        long verify = 0;
        if (curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK)
            verify = 0;
        return error_from_curl(rc, verify);
    }

    std::optional<std::uint32_t> query_status() override { return status_; }

    std::optional<std::size_t> read(char* buffer, std::size_t size) override
    {
        if (easy_ == nullptr || !status_)
            return std::nullopt;
        // The reply is not consumed; read_pos_ advances through it until the count is 0.
        const std::size_t count = std::min(size, reply_.size() - read_pos_);
        std::memcpy(buffer, reply_.data() + read_pos_, count);
        read_pos_ += count;
        return count;
    }

    bool reply_over_limit() const override { return over_limit_; }

    bool close() override
    {
        // easy_ is only borrowed from the connection, so close drops the pointer. The swap frees
        // the reply buffer's memory, not just its contents.
        easy_ = nullptr;
        headers_.reset();
        proxy_headers_.reset();
        std::string().swap(reply_);
        return true;
    }

private:
    bool configure(std::string_view header, std::string_view body, std::chrono::steady_clock::duration left)
    {
        // The caller's header comes first, then the fixed ones. "Expect:" with no value keeps
        // libcurl from sending Expect: 100-continue before the body.
        if (!header.empty() && !append(headers_, std::string(header)))
            return false;
        if (!append(headers_, "Accept: */*") || !append(headers_, "Expect:"))
            return false;
        if ((flags_ & flag_reload) != 0 && !append(headers_, "Pragma: no-cache"))
            return false;
        // libcurl reads a time-out of 0 as none, so at least 1 ms is set; 0.4 ms left gives 1.
        const auto left_ms =
            std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
        // Only http and https are allowed, and there are no redirects, no .netrc and only
        // HTTP/1.0. POSTFIELDS points at body without copying it, so body must last through
        // perform. HEADEROPT separate sends headers_ only to the server and proxy_headers_ only to
        // the proxy. FRESH_CONNECT and FORBID_REUSE give each exchange a new connection. NOSIGNAL
        // suits threads, NOPROGRESS 0 turns on on_progress, and SHARE brings in the runtime's DNS
        // and TLS session caches.
        bool ok =
            curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_USERAGENT, settings_.agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_PROXYHEADER, proxy_headers_.get()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_PROXY, settings_.proxy.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_NOPROXY, "") == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(left_ms)) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_SHARE, curl_runtime::get().share()) == CURLE_OK;
        if (ok && !settings_.ca_file.empty()) {
            // The extra bundle comes in beside the system store, never instead.
            ok = curl_easy_setopt(easy_, CURLOPT_CAINFO, settings_.ca_file.c_str()) == CURLE_OK;
            // The system folder is added only when the probe found one.
            const std::string& system_path = curl_runtime::get().default_ca_path();
            if (ok && !system_path.empty())
                ok = curl_easy_setopt(easy_, CURLOPT_CAPATH, system_path.c_str()) == CURLE_OK;
        } else if (ok && curl_runtime::get().has_default_ca_bundle()) {
            // The system bundle alone, without the certificate folder that
            // holds the same authorities: libcurl keeps a parsed bundle for
            // the next exchange only when no folder is set.
            ok = curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr) == CURLE_OK;
        }
        return ok;
    }

    // A non-zero return makes libcurl abort the transfer, and send reports that as a failed
    // transfer.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const auto* request = static_cast<curl_request*>(self);
        const transfer_control* control = request->control_;
        if (control == nullptr)
            return 0;
        // The deadline itself is libcurl's time-out; this is the caller's stop.
        return control->abort != nullptr && control->abort->load(std::memory_order_acquire) ? 1 : 0;
    }

    // With 10 bytes of room left and 25 arriving, 10 are kept and over_limit_ is set. Returning
    // less than was given makes libcurl stop with CURLE_WRITE_ERROR, which send accepts as an
    // answer.
    static size_t on_body(char* data, size_t size, size_t count, void* self)
    {
        auto* request = static_cast<curl_request*>(self);
        const size_t bytes = size * count;
        const size_t room = reply_body_limit - request->reply_.size();
        if (bytes > room) {
            request->reply_.append(data, room);
            request->over_limit_ = true;
            return 0; // ends the transfer
        }
        request->reply_.append(data, bytes);
        return bytes;
    }

    CURL* easy_;
    // Refers to the interface's settings, which must outlive this request.
    const interface_settings& settings_;
    std::string url_;
    std::uint32_t flags_;
    slist_holder headers_;
    slist_holder proxy_headers_;
    const transfer_control* control_ = nullptr;
    std::string reply_;
    std::size_t read_pos_ = 0;
    bool over_limit_ = false;
    std::optional<std::uint32_t> status_;
};

class curl_connection final : public connection_handle {
public:
    curl_connection(easy_holder easy, const interface_settings& settings, std::string host, std::uint16_t port)
        : easy_(std::move(easy)), settings_(settings), host_(std::move(host)), port_(port)
    {}
    ~curl_connection() override { close(); }

    bool set_proxy_username(const std::string& user) override
    {
        // The flag is set even when setopt fails, so the handle is never returned to the idle
        // pool. CURLAUTH_ANY lets libcurl pick a scheme the proxy offers.
        carried_credentials_ = true;
        return easy_ && curl_easy_setopt(easy_.get(), CURLOPT_PROXYUSERNAME, user.c_str()) == CURLE_OK &&
               curl_easy_setopt(easy_.get(), CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY)) == CURLE_OK;
    }
    bool set_proxy_password(const std::string& password) override
    {
        carried_credentials_ = true;
        return easy_ && curl_easy_setopt(easy_.get(), CURLOPT_PROXYPASSWORD, password.c_str()) == CURLE_OK;
    }

    std::unique_ptr<request_handle> open_request(std::string_view verb, std::string_view object,
                                                 std::string_view version, std::uint32_t flags) override
    {
        // Only what the exchange sends is offered.
        if (!easy_ || verb != "POST" || version != "HTTP/1.0")
            return nullptr;
        std::string url = (flags & flag_secure) != 0 ? "https://" : "http://";
        url += host_;
        url += ':';
        url += std::to_string(port_);
        url += '/';
        url += object;
        return std::make_unique<curl_request>(easy_.get(), settings_, std::move(url), flags);
    }

    bool close() override
    {
        // The handle is moved out, so a second close, such as the one in the destructor, passes an
        // empty holder, and release ignores it.
        curl_runtime::get().release(std::move(easy_), carried_credentials_);
        return true;
    }

private:
    easy_holder easy_;
    const interface_settings& settings_;
    std::string host_;
    std::uint16_t port_;
    bool carried_credentials_ = false;
};

class curl_interface final : public interface_handle {
public:
    explicit curl_interface(interface_settings settings) : settings_(std::move(settings)) {}
    ~curl_interface() override { close(); }

    std::unique_ptr<connection_handle> connect(std::string_view host, std::uint16_t port) override
    {
        // A closed interface, an empty host or port 0 gives null, and no handle is taken.
        if (closed_ || host.empty() || port == 0)
            return nullptr;
        // The handle may come from the idle pool, with the caches of its last exchange.
        easy_holder easy = curl_runtime::get().acquire();
        if (!easy)
            return nullptr;
        return std::make_unique<curl_connection>(std::move(easy), settings_, std::string(host), port);
    }

    bool close() override
    {
        closed_ = true;
        return true;
    }

private:
    interface_settings settings_;
    bool closed_ = false;
};

class curl_api final : public inet_api {
public:
    std::unique_ptr<interface_handle> open(std::string_view agent, access_type access,
                                           std::string_view proxy_name) override
    {
        // Null when libcurl or the share handle could not be set up.
        if (!curl_runtime::get().ready())
            return nullptr;
        interface_settings settings;
        settings.agent = agent;
        settings.access = access;
        // Proxy access needs a name. Direct access leaves the proxy string empty.
        if (access == access_type::proxy) {
            if (proxy_name.empty())
                return nullptr;
            settings.proxy = curl_proxy_name(proxy_name);
        }
        // The variable is read at each open; when it is set, its file is trusted beside the system
        // store.
        if (const char* ca_file = std::getenv("KEL_LIC_CA_FILE"); ca_file != nullptr)
            settings.ca_file = ca_file;
        return std::make_unique<curl_interface>(std::move(settings));
    }
};

} // namespace

inet_api& curl_inet_api()
{
    // libcurl and OpenSSL are set up on the caller's thread, before the first
    // exchange worker exists: their exit-time clean-up then runs after the
    // workers are joined, so each worker's TLS state goes with its thread.
    curl_runtime::get();
    static curl_api api;
    return api;
}

} // namespace kel::inet
