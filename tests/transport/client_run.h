// One request of a fresh lic_http_client with what it wrote to standard
// output and error captured.
#pragma once

#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_coll.h"
#include "support/captured_output.h"

#include <string>

namespace kel::test {

struct client_run {
    int result = 0;
    std::string err;
    std::string output;
};

inline client_run run_client(const lic_info_coll& request, lic_info_coll& out)
{
    client_run r;
    const captured_output err(2);
    const captured_output stdout_capture(1);
    lic_http_client client;
    r.result = client.request(request, out);
    r.err = err.text();
    r.output = stdout_capture.text();
    return r;
}

} // namespace kel::test
