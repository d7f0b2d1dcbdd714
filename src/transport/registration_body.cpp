/*
 * Converts license records to and from the bodies the registration exchange sends. Records are
 * serialized with write version 1.1 and encoded with the symbol codec, and reply bodies carry that
 * text after the reply field name and an "=". Client and server sides share encode_record and
 * parse_record.
 */
#include "transport/registration_body.h"

#include "transport/symbol_alphabet.h"
#include "transport/symbol_codec.h"

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"

namespace kel::transport {

namespace {

std::string encode_record(const lic_info_coll& record)
{
    lic_info_stream stream;
    stream.set_write_version(1, 1);
    record.serialize(stream);
    // The codec is built with the request version for requests and replies alike.
    return lic_symbol_codec(1, lic_symbol_codec::request_version).encode(stream.get_text());
}

lic_info_coll parse_record(const std::string& text)
{
    lic_info_stream stream{std::string_view(text)};
    lic_info_coll record;
    record.deserialize(stream);
    return record;
}

} // namespace

std::string encode_request_body(const lic_info_coll& request)
{
    return encode_record(request);
}

bool decode_reply_body(std::string_view body, lic_info_coll& reply)
{
    // Only the first marker counts; the value starts after the first "=" behind it, and any text
    // before the marker is ignored.
    const auto marker = body.find(reply_field_name);
    if (marker == std::string_view::npos)
        return false;
    const auto equals = body.find('=', marker + reply_field_name.size());
    if (equals == std::string_view::npos)
        return false;
    lic_symbol_codec codec;
    // A failed decode returns false with reply untouched; reply is assigned only after a full
    // parse.
    const std::optional<std::string> text = codec.decode(body.substr(equals + 1));
    if (!text)
        return false;
    reply = parse_record(*text);
    return true;
}

std::optional<lic_info_coll> decode_request_body(std::string_view body)
{
    // The codec reports an unknown version on standard output, which belongs
    // to the caller (the server prints its URL there): refuse it beforehand.
    const std::optional<int> version = lic_symbol_codec::peek_version(body);
    // A readable version outside 0 to max_encoding_version - 1 is refused before decoding; a body
    // whose version cannot be read still goes on to decode.
    if (version && (*version < 0 || *version >= max_encoding_version))
        return std::nullopt;
    try {
        lic_symbol_codec codec;
        const std::optional<std::string> text = codec.decode(body);
        if (!text)
            return std::nullopt;
        return parse_record(*text);
    } catch (const KL::lic_error&) {
        return std::nullopt;
    }
}

std::string encode_reply_body(const lic_info_coll& reply)
{
    std::string body(reply_field_name);
    body += '=';
    body += encode_record(reply);
    body += '\n';
    return body;
}

} // namespace kel::transport
