/*
 * Carries store protocol requests to another machine's store server over a remote shell. Every
 * call reads the remote shell settings from the environment and builds the command line. It then
 * reuses a kept connection or starts a new one, which must answer the hello with the same protocol
 * version and Result 1 before the request goes out. Replies are cut from the shell's output by a
 * frame_reader and decoded. A failure ends the shell, prints one line on standard error and yields
 * nothing. A LicError code in a reply is raised only after the connection has been put back or
 * ended. A single deadline, operation_timeout counted from the start, bounds every send and
 * receive of a call.
 */
#include "host/remote_store_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "host/store_protocol.h"
#include "kellicextreg/lic_error.h"
#include "platform/remote_shell.h"

namespace kel::host {

namespace proto = store_protocol;
using platform::remote_shell_session;
using clock = remote_shell_session::clock;

// A started remote shell whose store server answered the hello.
struct remote_connection {
    // This is the command line the session was started with. A kept connection is reused only
    // while it equals the command line of the current call.
    std::vector<std::string> argv;
    remote_shell_session session;
    proto::frame_reader frames{proto::max_reply_bytes};
    clock::time_point last_used;
};

namespace {

// Text from the node kept to one short line.
std::string one_line(std::string text)
{
    // For example, "no route\nto host" prints as "no route to host". The cut at 300 bytes keeps
    // each report short.
    if (text.size() > 300)
        text.resize(300);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

void report(const std::string& node, const std::string& what, const std::string& detail = {})
{
    std::fprintf(stderr, "kellicextreg: remote store on %s: %s%s%s\n", node.c_str(), one_line(what).c_str(),
                 detail.empty() ? "" : ": ", one_line(detail).c_str());
}

// The next reply message by `end`; nothing (with `why` set) otherwise.
std::optional<lic_info_coll> next_reply(remote_shell_session& session, proto::frame_reader& frames,
                                        remote_shell_session::clock::time_point end, std::string& why)
{
    // The bytes already buffered are tried first, because an earlier receive may hold the next
    // message. More is read only while the reader says incomplete, and every receive shares the
    // same deadline.
    std::string message;
    for (;;) {
        switch (frames.next(message)) {
        case proto::frame_reader::status::message:
            if (auto reply = proto::decode(message))
                return reply;
            why = "the node's answer is not a record";
            return std::nullopt;
        case proto::frame_reader::status::bad:
            why = "the node's answer is not a store server's (no message frame, or one over the size limit)";
            return std::nullopt;
        case proto::frame_reader::status::incomplete:
            break;
        }
        std::string bytes;
        if (!session.receive(bytes, end)) {
            why = session.error();
            return std::nullopt;
        }
        frames.feed(bytes);
    }
}

// A field of another type also gives fallback, so a missing field and a mistyped one read alike.
int integer_field(const lic_info_coll& record, const char* name, int fallback)
{
    const lic_info* field = record.find(name);
    return field != nullptr && field->get_type() == lic_type_integer ? field->get_integer() : fallback;
}

std::string error_text(const lic_info_coll& reply)
{
    const lic_info* field = reply.find(proto::field_error);
    return field != nullptr && field->get_type() == lic_type_string ? field->get_string() : "";
}

// The node has said all it had to: it gets a short while to end.
constexpr std::chrono::seconds wind_down{2};

// Reports a failed call. The child first gets a moment for its last words on
// standard error (ssh's complaint, typically), unless the time is up already.
std::nullopt_t fail(const std::string& node, remote_connection& connection, clock::time_point end,
                    const std::string& why)
{
    // This waits at most 500 ms and never past the call's deadline, so that last_error_line can
    // hold what the shell wrote before it ended.
    connection.session.finish(std::min(end, clock::now() + std::chrono::milliseconds(500)));
    report(node, why, connection.session.last_error_line());
    return std::nullopt;
}

// The remote shell's command line for `node`; nothing after the report line
// when the name or the settings cannot be used.
std::optional<std::vector<std::string>> command_for(const std::string& node,
                                                    std::optional<platform::remote_settings>& settings)
{
    if (!platform::is_acceptable_node_name(node)) {
        report(node.substr(0, 64), "refused node name (a host name or IPv4 address is needed)");
        return std::nullopt;
    }
    std::string setting_error;
    // The settings are read again on every call. A changed setting shows up as a different argv,
    // which makes remote_store_link drop its kept connection.
    settings = platform::remote_settings_from_environment(setting_error);
    if (!settings) {
        report(node, setting_error);
        return std::nullopt;
    }
    return platform::remote_argv(*settings, node);
}

// A new connection to `node`, greeted; null after the report line.
std::unique_ptr<remote_connection> connect(const std::string& node, const platform::remote_settings& settings,
                                           std::vector<std::string> argv, clock::time_point started,
                                           clock::time_point end)
{
    auto connection = std::make_unique<remote_connection>();
    connection->argv = std::move(argv);
    remote_shell_session& session = connection->session;
    // The hello must finish within connect_timeout of the start and before the overall deadline.
    // The request then gets the time left up to end.
    const auto connect_end = std::min(end, started + settings.connect_timeout);
    if (!session.start(connection->argv)) {
        report(node, session.error());
        return nullptr;
    }
    auto refuse = [&](const std::string& why) {
        fail(node, *connection, end, why);
        return nullptr;
    };
    std::string why;
    lic_info_coll hello;
    hello.add_string(proto::field_op, proto::op_hello);
    hello.add_integer(proto::field_protocol, proto::version);
    if (!session.send(proto::encode(hello), connect_end))
        return refuse(session.error());
    const auto greeting = next_reply(session, connection->frames, connect_end, why);
    if (!greeting)
        return refuse(why);
    // A missing Protocol field reads as -1 and fails too. For example, a node that answers 2 to
    // this library's 1 is refused with "update this library".
    const int spoken = integer_field(*greeting, proto::field_protocol, -1);
    if (spoken != proto::version)
        return refuse("the node speaks store protocol " + std::to_string(spoken) + ", this library needs " +
                      std::to_string(proto::version) +
                      (spoken < proto::version ? " (update kel-lic on the node)" : " (update this library)"));
    if (integer_field(*greeting, proto::field_result, 0) != 1)
        return refuse("the node refused the connection: " + error_text(*greeting));
    return connection;
}

// Sends `request` on `connection` and takes its reply. Unless `keep`, the
// node's input is closed with the request and the connection ended after the
// reply; a connection that failed is ended and reset either way.
std::optional<lic_info_coll> request_on(const std::string& node, std::unique_ptr<remote_connection>& connection,
                                        const lic_info_coll& request, clock::time_point end, bool keep)
{
    remote_shell_session& session = connection->session;
    std::string why;
    std::optional<lic_info_coll> reply;
    if (!session.send(proto::encode(request), end)) {
        why = session.error();
    } else {
        // Closing the node's input tells a one-shot server that no request follows. A kept
        // connection leaves it open for the next call.
        if (!keep)
            session.close_input();
        reply = next_reply(session, connection->frames, end, why);
    }
    if (!reply) {
        fail(node, *connection, end, why);
        connection.reset();
        return std::nullopt;
    }
    // An Error with no LicError code is a server or protocol failure and ends the connection. An
    // Error that carries a LicError code is a record error and goes on below.
    if (reply->find(proto::field_error) != nullptr && integer_field(*reply, proto::field_lic_error, -1) < 0) {
        fail(node, *connection, end, "the node reported: " + error_text(*reply));
        connection.reset();
        return std::nullopt;
    }
    if (keep) {
        connection->last_used = clock::now();
    } else {
        session.finish(std::min(end, clock::now() + wind_down));
        connection.reset();
    }
    // The error is raised after the connection has been kept or ended, so a record error leaves a
    // kept connection usable.
    if (const int code = integer_field(*reply, proto::field_lic_error, -1); code >= 0)
        raise_lic_error(code);
    return reply;
}

} // namespace

std::optional<lic_info_coll> remote_store_call(const std::string& node, const lic_info_coll& request)
{
    std::optional<platform::remote_settings> settings;
    auto argv = command_for(node, settings);
    if (!argv)
        return std::nullopt;
    const auto started = clock::now();
    const auto end = started + settings->operation_timeout;
    auto connection = connect(node, *settings, std::move(*argv), started, end);
    if (!connection)
        return std::nullopt;
    return request_on(node, connection, request, end, false);
}

remote_store_link::remote_store_link(std::string node) : node_(std::move(node)) {}

remote_store_link::~remote_store_link()
{
    if (kept_)
        kept_->session.finish(clock::now() + wind_down);
}

std::optional<lic_info_coll> remote_store_link::call(const lic_info_coll& request)
{
    std::optional<platform::remote_settings> settings;
    auto argv = command_for(node_, settings);
    if (!argv)
        return std::nullopt;
    const auto started = clock::now();
    const auto end = started + settings->operation_timeout;
    // With try_to_lock, a call made while another thread holds the kept connection does not wait.
    // It runs on a connection of its own with keep false, which is closed after its reply.
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    const bool keep = hold.owns_lock();
    std::unique_ptr<remote_connection> connection;
    if (keep && kept_) {
        connection = std::move(kept_);
        // The kept connection is dropped when the settings give another command line, when it has
        // been idle for idle_limit (10 seconds) or longer, or when its shell has ended.
        if (connection->argv != *argv || started - connection->last_used >= idle_limit ||
            !connection->session.still_open()) {
            connection->session.finish(std::min(end, started + wind_down));
            connection.reset();
        }
    }
    if (!connection)
        connection = connect(node_, *settings, std::move(*argv), started, end);
    if (!connection)
        return std::nullopt;
    // Back for the next call when it can carry one, also when the node's
    // store raised a record error.
    struct keeper {
        std::unique_ptr<remote_connection>& connection;
        std::unique_ptr<remote_connection>& kept;
        bool keep;
        ~keeper()
        {
            if (keep && connection)
                kept = std::move(connection);
        }
    } back{connection, kept_, keep};
    return request_on(node_, connection, request, end, keep);
}

} // namespace kel::host
