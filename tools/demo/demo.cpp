// Builds a sample registration request of two applications, shows its
// serialized text and its listing, reads the text back and compares.
//
//   kel-lic-demo               the whole demonstration
//   kel-lic-demo --serialized  only the serialized text (version 1 with its
//                              version line), for piping to a server
//   kel-lic-demo --post [URL]  posts the request with lic_http_client to URL
//                              (default: ILK_HTTP_SERVER_URL) and lists the
//                              reply record
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kellicextreg.h"
#include "sample_application.h"

namespace {

// The request's data array holds two application records, one built from default fields and one
// from the viewer's fields.
lic_info_coll sample_request()
{
    kel::sample::application_fields viewer;
    viewer.app_name = u"Kel Viewer \u2013 Pro";
    viewer.kel_version = "R24";
    viewer.purpose = 1;
    viewer.gui_index = 1;
    viewer.reg_index = 1;
    lic_info_array data;
    data.add(kel::sample::application_record({}));
    data.add(kel::sample::application_record(viewer));
    lic_info_coll request;
    request.add_array(kel_lic_field::data, data);
    return request;
}

// The write version is set before serialize, so the text is written as version 1.
std::string serialized_v1(const lic_info_coll& record)
{
    lic_info_stream stream;
    stream.set_write_version(1, 1);
    record.serialize(stream);
    return stream.get_text();
}

// A given URL is put into the variable the client falls back to, so it must be set before the
// client is constructed. request must return 1 for the reply to be listed.
int post(const char* url)
{
    if (url != nullptr && ::setenv("ILK_HTTP_SERVER_URL", url, 1) != 0) {
        std::perror("setenv");
        return 1;
    }
    lic_http_client client;
    std::printf("== Posting the request to %s\n", client.server_url().c_str());
    lic_info_coll reply("Reply");
    if (client.request(sample_request(), reply) != 1) {
        std::fprintf(stderr, "no reply record received\n");
        return 1;
    }
    std::puts("== Reply record");
    reply.print(stdout);
    return 0;
}

// The request is serialized once and that same text is both printed and read back. The exit status
// is 0 only when equal_value reports 1.
int run(bool serialized_only)
{
    const lic_info_coll request = sample_request();
    const std::string text = serialized_v1(request);
    if (serialized_only) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    std::puts("== Registration request, serialized (version 1) ==");
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::puts("\n== Listing ==");
    request.print(stdout);

    lic_info_stream reader(text.c_str());
    lic_info_coll back;
    back.deserialize(reader);
    const bool equal = back.equal_value(request) == 1;
    std::printf("\n== Read back ==\n%d members, equal to the original: %s\n", back.get_count(), equal ? "yes" : "no");
    return equal ? 0 : 1;
}

} // namespace

// --serialized takes no further argument, --post takes at most one URL, and any other first
// argument is a usage error with status 2.
int main(int argc, char** argv)
{
    const bool serialized_only = argc > 1 && std::strcmp(argv[1], "--serialized") == 0;
    const bool posting = argc > 1 && std::strcmp(argv[1], "--post") == 0;
    if ((serialized_only && argc > 2) || (posting && argc > 3) || (argc > 1 && !serialized_only && !posting)) {
        std::fprintf(stderr, "usage: %s [--serialized | --post [URL]]\n", argv[0]);
        return 2;
    }
    // Both error kinds are reported on stderr and end with status 1.
    try {
        if (posting)
            return post(argc == 3 ? argv[2] : nullptr);
        return run(serialized_only);
    } catch (const KL::lic_error& e) {
        std::fprintf(stderr, "record error %d: %s\n", e.get_code(), e.get_message());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
    }
    return 1;
}
