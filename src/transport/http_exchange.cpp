/*
 * Carries out one registration exchange. run_exchange starts request_worker on a worker thread and
 * waits for it until a deadline; when the deadline passes, it sets a shared abort flag and waits
 * again. The worker encodes the input record and has open_and_send open the interface, connection
 * and request handles and post the body. When the first send fails in a way that calls for it, the
 * worker retries once through a prompted proxy, then checks the status and reads the reply record
 * into the shared block. Failures write a line to standard error and go through sys_error, and the
 * block's received field tells the caller whether a reply arrived.
 */
#include "transport/http_exchange.h"

#include "kellicextreg/lic_error_module.h"
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_coll.h"
#include "transport/exchange_failure.h"
#include "transport/exchange_workers.h"
#include "transport/proxy_settings.h"
#include "transport/registration_body.h"
#include "transport/reply_reader.h"
#include "util/vorn.h"

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace kel::transport {

namespace {

// Used when KEL_LIC_HTTP_TIMEOUT_MS is absent or not a number in the accepted range: 60 000 ms,
// one minute.
constexpr std::chrono::milliseconds default_bound{60000};
constexpr std::string_view agent_name = "HTTP-POST";
constexpr std::string_view form_content_type = "Content-Type: application/x-www-form-urlencoded";

// Maps a client error index to the number the error module gives it; fail and the close paths
// raise that number through sys_error.
int error_number(kel_lic_http_client_error index)
{
    return kellicextreg_lic_http_client_errmod.message_code(index);
}

// Writes the line before raising, so standard error shows which step failed; the [[noreturn]]
// relies on sys_error never returning.
[[noreturn]] void fail(const char* line, kel_lic_http_client_error index)
{
    vorn_fprintf(stderr, "%s", line);
    sys_error(error_number(index));
}

// Closes what is open, request first; writes a line per failed close and
// returns the error of the first, or -1.
int close_all(inet_handles& handles)
{
    // Stays -1 while no close failed; afterwards it holds the index of the first failure, so later
    // failures still print their line but do not replace it.
    int first_failure = -1;
    const auto close_one = [&first_failure](auto& handle, const char* line, kel_lic_http_client_error index) {
        if (handle && !handle->close()) {
            vorn_fprintf(stderr, "%s", line);
            if (first_failure < 0)
                first_failure = index;
        }
        // The handle is dropped even when its close failed, so a second close_all on the same
        // handles skips it.
        handle.reset();
    };
    // The request is closed before the connection it was opened from, and the connection before
    // the interface it came from.
    close_one(handles.request, "InternetCloseHandle on request failed\n", KEL_LIC_INTERNET_CLOSE_HANDLE_REQ_FAILED);
    close_one(handles.connection, "InternetCloseHandle on connection failed\n",
              KEL_LIC_INTERNET_CLOSE_HANDLE_CONN_FAILED);
    close_one(handles.interface, "InternetCloseHandle on HTTP interface failed\n",
              KEL_LIC_INTERNET_CLOSE_HANDLE_HTTP_INTF_FAILED);
    return first_failure;
}

// Status check and reply reading, after a successful send.
void read_answer(http_exchange& block, inet::request_handle& request)
{
    // No status at all is a failure of its own, raised before any status is examined.
    const std::optional<std::uint32_t> status = request.query_status();
    if (!status)
        fail("HttpQueryInfo failed\n", KEL_LIC_HTTP_QUERY_INFO_FAILED);
    // Any non-200 status or an over-limit reply is noted with its status before the specific error
    // is raised; a 401, for example, is noted and then reported as access denied rather than as a
    // bad status.
    if (*status != 200 || request.reply_over_limit())
        note_answer_failure(*status);
    if (*status == 401)
        fail("Access denied by server\n", KEL_LIC_ACCESS_DENIED_BY_SERVER);
    if (*status != 200 || request.reply_over_limit())
        fail("HTTP bad status\n", KEL_LIC_HTTP_BAD_STATUS);
    // Adapts the request's read to the chunk_reader the reply reader takes, so the body is pulled
    // in pieces.
    const chunk_reader read = [&request](char* buffer, std::size_t size) { return request.read(buffer, size); };
    // received becomes 1 only when a reply record was read; a 200 whose body holds none is noted
    // but raises nothing, leaving received at 0 so run_exchange returns 0.
    if (read_reply_record(read, *block.reply))
        block.received = 1;
    else
        note_answer_failure(*status);
}

void work(http_exchange& block, const exchange_services& services)
{
    // Encoded once and reused for the second attempt through a prompted proxy.
    const std::string body = encode_request_body(*block.input);
    inet_handles handles;
    // First attempt through the PROXY environment setting, or direct when it is unset; a non-zero
    // result is the send error, and open_and_send has then already closed the handles.
    std::uint32_t result = open_and_send(proxy_from_environment(), body, *block.client, services, handles);
    // At most one prompt and one retry; when the prompt gives no proxy, the first error stays in
    // result.
    if (wants_proxy_prompt(result, block.client->host_name())) {
        if (const std::optional<proxy_choice> prompted = proxy_from_prompt(services.control.deadline))
            result = open_and_send(*prompted, body, *block.client, services, handles);
    }
    // The attempt that ran last decides; its error number is noted and printed before the send
    // error is raised.
    if (result != 0) {
        note_transport_failure(result);
        vorn_fprintf(stderr, "HttpSendRequest failed (%u)\n", static_cast<unsigned>(result));
        sys_error(error_number(KEL_LIC_HTTP_SEND_REQUEST_FAILED));
    }
    // The reading failure is held rather than propagated at once, so the handles can be closed
    // first.
    std::exception_ptr failure;
    try {
        read_answer(block, *handles.request);
    } catch (...) {
        failure = std::current_exception();
    }
    // The handles are closed however the reading ended; a failed close
    // changes no result.
    const int close_failure = close_all(handles);
    // A reading failure is rethrown as it was, ahead of any close error.
    if (failure)
        std::rethrow_exception(failure);
    // With reading done, the first failed close is raised through sys_error.
    if (close_failure >= 0)
        sys_error(error_number(static_cast<kel_lic_http_client_error>(close_failure)));
}

} // namespace

// Accepts only a whole decimal number with nothing after it, from 1 ms to one day (86 400 000 ms):
// "500" gives 500 ms, while "500ms", "0" or "90000000" fall back to the default.
std::chrono::milliseconds exchange_bound()
{
    const char* text = std::getenv("KEL_LIC_HTTP_TIMEOUT_MS");
    if (text == nullptr)
        return default_bound;
    long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || stop != end || value <= 0 || value > 24LL * 3600 * 1000)
        return default_bound;
    return std::chrono::milliseconds(value);
}

// A step failing before the send raises through fail; the handles opened so far stay in `handles`.
std::uint32_t open_and_send(const proxy_choice& proxy, std::string_view body, const lic_http_client& client,
                            const exchange_services& services, inet_handles& handles)
{
    if (client.bad_url() != 0)
        fail("Bad URL format\n", KEL_LIC_BAD_URL_FORMAT);
    // A proxy is used exactly when a name is present; a user or password alone selects none.
    const bool via_proxy = proxy.name.has_value();
    handles.interface = services.inet.open(agent_name, via_proxy ? inet::access_type::proxy : inet::access_type::direct,
                                           via_proxy ? std::string_view(*proxy.name) : std::string_view());
    if (!handles.interface)
        fail("InternetOpen failed\n", KEL_LIC_INTERNET_OPEN_FAILED);
    handles.connection = handles.interface->connect(client.host_name(), client.port());
    if (!handles.connection)
        fail("InternetConnect failed\n", KEL_LIC_INTERNET_CONNECT_FAILED);
    // The credentials go as options of the connection, which lets the proxy
    // pick its scheme; a Basic header is the fallback when that fails.
    bool header_needed = false;
    // The password is set only after the user name was accepted; either failing switches to the
    // Basic header.
    if (via_proxy && proxy.user) {
        if (!handles.connection->set_proxy_username(proxy.user->str()))
            header_needed = true;
        else if (proxy.password && !handles.connection->set_proxy_password(proxy.password->str()))
            header_needed = true;
    }
    handles.request =
        handles.connection->open_request("POST", client.object_name(), "HTTP/1.0", client.request_flags());
    if (!handles.request)
        fail("HttpOpenRequest failed\n", KEL_LIC_HTTP_OPEN_REQUEST_FAILED);
    if (header_needed && via_proxy && proxy.user) {
        const secret_text header = basic_proxy_authorization(proxy);
        if (!handles.request->add_headers(header.str()))
            fail("HttpAddRequestHeaders failed\n", KEL_LIC_HTTP_ADD_REQ_HEADERS_FAILED);
    }
    // Zero means sent; the request stays open for read_answer.
    const std::uint32_t result = handles.request->send(form_content_type, body, services.control);
    if (result == 0)
        return 0;
    // On a failed send every handle is closed here, so the caller can open a fresh set for the
    // proxy retry; a failed close raises instead of returning the send error.
    close_handles(handles);
    return result;
}

void close_handles(inet_handles& handles)
{
    const int failure = close_all(handles);
    if (failure >= 0)
        sys_error(error_number(static_cast<kel_lic_http_client_error>(failure)));
}

// Returns a default outcome without touching the block when any of its pointers is null; received
// is reset so a reused block never reports an earlier reply.
bracket_outcome request_worker(http_exchange* block, const exchange_services& services) noexcept
{
    if (block == nullptr || block->client == nullptr || block->input == nullptr || block->reply == nullptr)
        return {};
    block->received = 0;
    try {
        // run_in_error_bracket turns the raised transport errors into the outcome; the outer catch
        // covers whatever escapes the bracket.
        return run_in_error_bracket([&] { work(*block, services); });
    } catch (...) { // anything else (out of memory) ends the exchange the same way
        return {};
    }
}

// Everything the worker uses lives on this frame, so the function must not return until the worker
// has signalled done, even after the deadline.
int run_exchange(const lic_http_client& client, const lic_info_coll& in, lic_info_coll& out, inet::inet_api& inet,
                 std::chrono::milliseconds bound) noexcept
{
    try {
        lic_info_coll reply;
        // The reply goes into a local record and is copied into out only on success, so out stays
        // untouched on every failure.
        http_exchange block{&client, &in, &reply, 0};
        std::atomic<bool> abort{false};
        // One deadline bounds this wait, the transfers through services.control and any proxy
        // prompt.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        const exchange_services services{inet, {deadline, &abort}};
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        // If no thread can be started, the task never runs and the catch below returns 0 before
        // any wait.
        run_on_exchange_worker([&] {
            request_worker(&block, services);
            // Signalled under the lock: the waiting caller cannot return (and
            // destroy what is captured here) before the lock is released.
            const std::lock_guard guard(lock);
            done = true;
            finished.notify_all();
        });
        std::unique_lock wait(lock);
        // Waits for done or the deadline; the predicate also absorbs spurious wakeups.
        const bool in_time = finished.wait_until(wait, deadline, [&done] { return done; });
        if (!in_time) {
            // The abort flag asks the worker's transfers to stop; the second wait has no bound
            // because the captured locals must outlive the worker.
            abort.store(true, std::memory_order_release);
            finished.wait(wait, [&done] { return done; });
        }
        // The worker is done with the block.
        if (!in_time || block.received != 1)
            return 0;
        out = reply;
        return 1;
    } catch (...) {
        return 0;
    }
}

} // namespace kel::transport
