// kel-lic-codec: the body codec on the command line, for scripts and manual
// exchanges with a registration server.
//   encode        standard input (a serialized request) -> request body
//   decode        an encoded value -> its text
//   decode-reply  a reply body -> the listing of its reply record
#include "transport/registration_body.h"
#include "transport/symbol_codec.h"

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using kel::transport::lic_symbol_codec;

std::string read_stdin()
{
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int usage()
{
    std::fputs("usage: kel-lic-codec encode | decode | decode-reply  (reads standard input)\n", stderr);
    return 2;
}

int decode_reply(const std::string& body)
{
    lic_info_coll reply;
    if (!kel::transport::decode_reply_body(body, reply)) {
        constexpr std::string_view field = kel::transport::reply_field_name;
        std::fprintf(stderr, "kel-lic-codec: no readable %.*s value in the reply\n", static_cast<int>(field.size()),
                     field.data());
        return 1;
    }
    reply.print(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return usage();
    const std::string command = argv[1];
    try {
        if (command == "encode") {
            const lic_symbol_codec codec(1, lic_symbol_codec::request_version);
            std::fputs(codec.encode(read_stdin()).c_str(), stdout);
            return 0;
        }
        if (command == "decode") {
            lic_symbol_codec codec;
            const auto text = codec.decode(read_stdin());
            if (!text)
                return 1;
            std::fputs(text->c_str(), stdout);
            return 0;
        }
        if (command == "decode-reply")
            return decode_reply(read_stdin());
    } catch (const KL::lic_error& e) {
        std::fprintf(stderr, "kel-lic-codec: record error %d: %s\n", e.get_code(), e.get_message());
        return 1;
    }
    return usage();
}
