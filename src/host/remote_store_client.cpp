#include "host/remote_store_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host/store_protocol.h"
#include "kellicextreg/lic_error.h"
#include "platform/remote_shell.h"

namespace kel::host {

namespace proto = store_protocol;
using platform::remote_shell_session;

namespace {

// Text from the node kept to one short line.
std::string one_line(std::string text)
{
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

} // namespace

std::optional<lic_info_coll> remote_store_call(const std::string& node, const lic_info_coll& request)
{
    if (!platform::is_acceptable_node_name(node)) {
        report(node.substr(0, 64), "refused node name (a host name or IPv4 address is needed)");
        return std::nullopt;
    }
    std::string setting_error;
    const auto settings = platform::remote_settings_from_environment(setting_error);
    if (!settings) {
        report(node, setting_error);
        return std::nullopt;
    }
    const auto started = remote_shell_session::clock::now();
    const auto end = started + settings->operation_timeout;
    const auto connect_end = std::min(end, started + settings->connect_timeout);
    remote_shell_session session;
    if (!session.start(platform::remote_argv(*settings, node))) {
        report(node, session.error());
        return std::nullopt;
    }
    // The failure line names the child's own complaint (ssh's, typically).
    auto fail = [&](const std::string& why) {
        // A moment for the child's last words on standard error, unless
        // the time is up already.
        session.finish(std::min(end, remote_shell_session::clock::now() + std::chrono::milliseconds(500)));
        report(node, why, session.last_error_line());
        return std::nullopt;
    };

    proto::frame_reader frames(proto::max_reply_bytes);
    std::string why;
    lic_info_coll hello;
    hello.add_string(proto::field_op, proto::op_hello);
    hello.add_integer(proto::field_protocol, proto::version);
    if (!session.send(proto::encode(hello), connect_end))
        return fail(session.error());
    const auto greeting = next_reply(session, frames, connect_end, why);
    if (!greeting)
        return fail(why);
    const int spoken = integer_field(*greeting, proto::field_protocol, -1);
    if (spoken != proto::version)
        return fail("the node speaks store protocol " + std::to_string(spoken) + ", this library needs " +
                    std::to_string(proto::version) +
                    (spoken < proto::version ? " (update kel-lic on the node)" : " (update this library)"));
    if (integer_field(*greeting, proto::field_result, 0) != 1)
        return fail("the node refused the connection: " + error_text(*greeting));

    if (!session.send(proto::encode(request), end))
        return fail(session.error());
    session.close_input();
    auto reply = next_reply(session, frames, end, why);
    if (!reply)
        return fail(why);
    // The node has said all it had to: it gets a short while to end.
    const auto wind_down = std::min(end, remote_shell_session::clock::now() + std::chrono::seconds(2));
    if (const int code = integer_field(*reply, proto::field_lic_error, -1); code >= 0) {
        session.finish(wind_down);
        raise_lic_error(code);
    }
    if (reply->find(proto::field_error) != nullptr)
        return fail("the node reported: " + error_text(*reply));
    session.finish(wind_down);
    return reply;
}

} // namespace kel::host
