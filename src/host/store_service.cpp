/*
 * Answers the requests of a remote store client on this machine's store. serve_store splits
 * incoming bytes into length-prefixed frames and passes each message to answer, which decodes it
 * and hands it to run. run checks the request's shape with shape_error and fields_of, requires a
 * matching hello before anything else, and then dispatches to the record storage or the local host
 * manager. Every reply is a record carrying Result, with an Error text when the request is
 * refused, and replies are written back in request order. The greeted flag is the only state kept
 * between requests, so one service serves one connection.
 */
#include "host/store_service.h"

#include <exception>
#include <optional>
#include <set>

#include "host/local_host_mgr.h"
#include "host/store_protocol.h"
#include "kellicextreg/lic_error.h"

#include <filesystem>
#include <system_error>

namespace kel::host {

namespace proto = store_protocol;

namespace {

// The server reports no identity of its own: the client adds its MAC.
class no_identity final : public platform::netinfo {
public:
    platform::host_names names() const override { return {}; }
    std::vector<kel_mac_address> primary_macs() const override { return {}; }
    std::vector<kel_mac_address> adapter_macs() const override { return {}; }
};

// A refusal: Result 0 with the text under Error, the shape every failure below uses.
lic_info_coll error_reply(const std::string& text)
{
    lic_info_coll reply;
    reply.add_integer(proto::field_result, 0);
    reply.add_string(proto::field_error, text.c_str());
    return reply;
}

// A bare reply carrying a storage call's own result code, with no Error field.
lic_info_coll result_reply(int result)
{
    lic_info_coll reply;
    reply.add_integer(proto::field_result, result);
    return reply;
}

// The fields each operation takes, besides Op.
const std::set<std::string>* fields_of(const std::string& op)
{
    // The sets are static so the returned pointers stay valid after the call; for example, get and
    // erase share {Index}, and set and add share {Index, Record}.
    static const std::set<std::string> hello{proto::field_protocol};
    static const std::set<std::string> none{};
    static const std::set<std::string> index{proto::field_index};
    static const std::set<std::string> index_record{proto::field_index, proto::field_record};
    if (op == proto::op_hello)
        return &hello;
    if (op == proto::op_get_all || op == proto::op_company)
        return &none;
    if (op == proto::op_get || op == proto::op_erase)
        return &index;
    if (op == proto::op_set || op == proto::op_add)
        return &index_record;
    // Null marks an unknown operation, which shape_error reports.
    return nullptr;
}

// The member `name` of `type`, or null.
const lic_info* typed_field(const lic_info_coll& request, const char* name, int type)
{
    const lic_info* field = request.find(name);
    // A field present with the wrong type counts as absent, so callers report both cases with one
    // message.
    return field != nullptr && field->get_type() == type ? field : nullptr;
}

// The problem with the shape of `request`, or nothing.
std::optional<std::string> shape_error(const lic_info_coll& request, std::string& op)
{
    const lic_info* op_field = typed_field(request, proto::field_op, lic_type_string);
    if (op_field == nullptr)
        return "the request names no operation (String Op)";
    // op is written back to the caller even when a later check fails, but run only uses it after
    // success.
    op = op_field->get_string();
    const std::set<std::string>* fields = fields_of(op);
    // Echoed names are cut to 64 characters so the error text stays bounded.
    if (fields == nullptr)
        return "unknown operation \"" + op.substr(0, 64) + "\"";
    // Every field other than Op must be one the operation takes; for example, erase sent with a
    // Record field is refused here before any store is touched.
    for (int i = 0; i < request.get_count(); ++i) {
        const std::string name = request.get(i)->get_name();
        if (name != proto::field_op && fields->count(name) == 0)
            return "operation " + op + " takes no field \"" + name.substr(0, 64) + "\"";
    }
    // Presence and type are checked after the name scan, so a get without Index gets the "needs
    // the Integer Index" text.
    if (fields->count(proto::field_protocol) && !typed_field(request, proto::field_protocol, lic_type_integer))
        return "hello needs the Integer Protocol";
    if (fields->count(proto::field_index) && !typed_field(request, proto::field_index, lic_type_integer))
        return "operation " + op + " needs the Integer Index";
    if (fields->count(proto::field_record) && !typed_field(request, proto::field_record, lic_type_collection))
        return "operation " + op + " needs the Collection Record";
    return std::nullopt;
}

// Converts each stored record into its wire form for the Records array, keeping the order.
lic_info_array wire_records(const lic_info_array& records)
{
    lic_info_array out;
    for (int i = 0; i < records.get_count(); ++i)
        out.add(proto::to_wire(records.get_coll(i)));
    return out;
}

} // namespace

// store_ gets a copy of store_path, and the path is moved into the host manager only afterwards:
// members start in declaration order (store_, records_, host_), which also builds store_ before
// records_ uses it.
store_service::store_service(std::string store_path)
    : store_(store_path), records_(store_, record_base_path),
      host_(std::make_unique<kel::host::kel_lic_local_host_mgr>(std::make_shared<no_identity>(), std::move(store_path)))
{}

store_service::~store_service() = default;

lic_info_coll store_service::answer(std::string_view request_text)
{
    try {
        // Text that does not decode is answered with an error rather than thrown, so the
        // connection carries on.
        const std::optional<lic_info_coll> request = proto::decode(request_text);
        if (!request)
            return error_reply("the request is not a record in the serialized text form");
        return run(*request);
    } catch (const KL::lic_error& e) {
        // Raised by the store read, as it would be on the reading machine.
        lic_info_coll reply = error_reply(e.get_message());
        // The error's code is added under its own field beside the message, so a failed store read
        // reaches the client with its code as well as its text.
        reply.add_integer(proto::field_lic_error, e.get_code());
        return reply;
    } catch (const std::exception& e) {
        // Any other standard exception also becomes a refusal, so such failures end as a reply
        // instead of leaving answer.
        return error_reply(std::string("the store server failed: ") + e.what());
    }
}

lic_info_coll store_service::run(const lic_info_coll& request)
{
    std::string op;
    // shape_error fills op, and shape problems are reported before the greeting check, so even an
    // unknown op sent before hello gets its own message.
    if (const auto problem = shape_error(request, op))
        return error_reply(*problem);
    if (op == proto::op_hello) {
        // The dereference holds because shape_error has already proved an Integer Protocol is
        // present.
        const int asked = request.find(proto::field_protocol)->get_integer();
        // Result is 1 only on an exact version match; either way the reply carries this node's
        // version.
        lic_info_coll reply = result_reply(asked == proto::version ? 1 : 0);
        reply.add_integer(proto::field_protocol, proto::version);
        if (asked != proto::version)
            reply.add_string(proto::field_error, ("this node speaks store protocol " + std::to_string(proto::version) +
                                                  ", not " + std::to_string(asked))
                                                     .c_str());
        // A later mismatched hello clears greeted_, which shuts out record operations again until
        // a matching hello arrives.
        greeted_ = asked == proto::version;
        return reply;
    }
    if (!greeted_)
        return error_reply("the first request must be hello");
    const lic_info* index_field = request.find(proto::field_index);
    // Index is 0 for the operations that take none (get_all, company), and neither of them reads
    // it.
    const int index = index_field != nullptr ? index_field->get_integer() : 0;
    if (op == proto::op_get || op == proto::op_get_all) {
        // Said apart from an unreadable store: a node never set up is the
        // usual cause, and no record operation creates a store on a read.
        std::error_code ignored;
        // The error code is ignored: a failed existence check reads as no store.
        if (!std::filesystem::exists(store_.path(), ignored))
            return error_reply("this node has no store (" + store_.path() + ")");
        lic_info_array records;
        // Both reads pass null as their second argument; the Records array is added whatever
        // result reports.
        const int result = op == proto::op_get ? records_.get_application_lic_info(index, nullptr, records)
                                               : records_.get_applications_lic_info(nullptr, records);
        lic_info_coll reply = result_reply(result);
        reply.add_array(proto::field_records, wire_records(records));
        return reply;
    }
    if (op == proto::op_set || op == proto::op_add) {
        // The record is converted back from wire form before storing, and a record that fails to
        // convert refuses the whole request without touching the store.
        const auto record = proto::from_wire(request.find(proto::field_record)->get_coll());
        if (!record)
            return error_reply("the record holds a member a store cannot keep, or a badly escaped name");
        // The storage call's return code becomes the reply's Result directly.
        return result_reply(op == proto::op_set ? records_.set_application_lic_info(index, *record)
                                                : records_.add_application_lic_info(index, *record));
    }
    if (op == proto::op_erase)
        return result_reply(records_.erase_application_lic_info(index));
    // Only company reaches this point, because every other known op returned above.
    KELUString company;
    const int result = host_->get_company_name(company);
    lic_info_coll reply = result_reply(result);
    // The company name is sent wide next to the result, even when the call failed.
    reply.add_wstring(proto::field_company, company.wide());
    return reply;
}

int serve_store(store_service& service, const byte_reader& read, const byte_writer& write)
{
    // The reader is bounded by max_request_bytes, and the broken-frame reply below quotes the same
    // limit.
    proto::frame_reader frames(proto::max_request_bytes);
    char buffer[65536];
    for (;;) {
        std::string message;
        proto::frame_reader::status status;
        // Every complete message already buffered is answered, in arrival order, before more bytes
        // are read; a failed write ends the session with 1.
        while ((status = frames.next(message)) == proto::frame_reader::status::message)
            if (!write(proto::encode(service.answer(message))))
                return 1;
        if (status == proto::frame_reader::status::bad) {
            // The write's result is ignored because the session ends with 1 either way: after a
            // bad frame the stream cannot be followed.
            write(proto::encode(error_reply("broken message frame: a decimal length of at most " +
                                            std::to_string(proto::max_request_bytes) +
                                            " bytes and a line feed must come first")));
            return 1;
        }
        const long got = read(buffer, sizeof buffer);
        if (got < 0)
            return 1;
        // End of input is clean only when no partial frame is buffered; for example, end of input
        // after half a frame returns 1.
        if (got == 0)
            return frames.pending() == 0 ? 0 : 1;
        // Only the got bytes actually read are fed, and the 64 KiB buffer is reused each round.
        frames.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

} // namespace kel::host
