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

#include "kellicextreg/kellicextreg.h"

namespace {

struct sample_app {
    const char16_t* cust_name;
    const char16_t* app_name;
    const char* kel_version;
    const char16_t* end_user_company;
    int purpose;
    int alki;
    const char* mac_address;
    int mac_type;
    const char* ip_address;
    const char16_t* host_name;
    int gui_index;
    int reg_index;
};

lic_info_coll application_record(const sample_app& app)
{
    lic_info_coll rec;
    rec.add_wstring("CustName", app.cust_name);
    rec.add_wstring("AppName", app.app_name);
    rec.add_string("KelVersion", app.kel_version);
    rec.add_wstring("EndUserCompany", app.end_user_company);
    rec.add_integer("ILKPurpose", app.purpose);
    rec.add_integer("ALKI", app.alki);
    rec.add_string("MACAddress", app.mac_address);
    rec.add_integer("MACType", app.mac_type);
    rec.add_string("IPAddress", app.ip_address);
    rec.add_wstring("HOSTNAME", app.host_name);
    rec.add_integer("GUIINDEX", app.gui_index);
    rec.add_wstring("Status", u"Not registered");
    rec.add_integer("RESULT", 1);
    rec.add_integer("REGINDEX", app.reg_index);
    return rec;
}

lic_info_coll sample_request()
{
    const sample_app apps[] = {
        {u"Kellner Engineering", u"Kel Modeller", "R25", u"M\u00FCller Maschinenbau GmbH", 0, 1001,
         "00:1A:2B:3C:4D:5E", 1, "192.168.10.23", u"ws-design-01.example.lan", 0, 0},
        {u"Kellner Engineering", u"Kel Viewer \u2013 Pro", "R24", u"M\u00FCller Maschinenbau GmbH", 1, 1001,
         "00:1A:2B:3C:4D:5E", 1, "192.168.10.23", u"ws-design-01.example.lan", 1, 1},
    };
    lic_info_array data;
    for (const auto& app : apps) {
        data.add(application_record(app));
    }
    lic_info_coll request;
    request.add_array("Data", data);
    return request;
}

std::string serialized_v1(const lic_info_coll& record)
{
    lic_info_stream stream;
    stream.set_write_version(1, 1);
    record.serialize(stream);
    return stream.get_text();
}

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

int main(int argc, char** argv)
{
    const bool serialized_only = argc > 1 && std::strcmp(argv[1], "--serialized") == 0;
    const bool posting = argc > 1 && std::strcmp(argv[1], "--post") == 0;
    if ((serialized_only && argc > 2) || (posting && argc > 3) || (argc > 1 && !serialized_only && !posting)) {
        std::fprintf(stderr, "usage: %s [--serialized | --post [URL]]\n", argv[0]);
        return 2;
    }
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
