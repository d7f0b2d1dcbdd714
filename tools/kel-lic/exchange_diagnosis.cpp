/*
 * Turns the library's record of the last failed exchange into one line an administrator can act
 * on. A nonzero HTTP status means the server was reached but answered with something else;
 * otherwise the transport error number is looked up in a fixed table. check_ca_file is used on its
 * own and is also consulted for the error the table pairs with an untrusted issuer, so that an
 * unreadable CA file is named instead of the general advice.
 */
#include "kel-lic/exchange_diagnosis.h"
#include "kel-lic/json_answer.h"

#include "kellicextreg/lic_http_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kel::tool {

namespace {

// Pairs a transport error number with the line printed for it.
struct transport_cause {
    unsigned error;
    const char* text;
};

// The transport's error numbers an administrator can act on.
constexpr transport_cause transport_causes[] = {
    {12007, "the server's host name does not resolve; check ILK_HTTP_SERVER_URL"},
    {12029, "nothing accepts connections at the server's address and port; check ILK_HTTP_SERVER_URL and that the "
            "server runs"},
    {12002, "the server did not answer in time (KEL_LIC_HTTP_TIMEOUT_MS)"},
    {12045, "TLS: the server's certificate is not from a trusted issuer; add its CA with KEL_LIC_CA_FILE"},
    {12038, "TLS: the server's certificate is for another name than the host of ILK_HTTP_SERVER_URL"},
    {12037, "TLS: the server's certificate has expired or is not valid yet"},
    {12170, "TLS: the server's certificate was revoked"},
    {12169, "TLS: the server's certificate was refused; check it, and KEL_LIC_CA_FILE for a private CA"},
    {12157, "TLS: the secure connection could not be set up (protocol or cipher mismatch)"},
};

} // namespace

// An unset or empty variable counts as fine; the file is opened only to test it, and the
// unique_ptr closes it on return.
bool check_ca_file()
{
    const char* path = std::getenv("KEL_LIC_CA_FILE");
    if (path == nullptr || *path == '\0')
        return true;
    // Cleared so that strerror reports what fopen set.
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "r"), std::fclose);
    if (file)
        return true;
    say_error("KEL_LIC_CA_FILE names %s, which cannot be read: %s", path, std::strerror(errno));
    return false;
}

bool explain_exchange_failure()
{
    const kel_lic_exchange_failure failure = kel_lic_last_exchange_failure();
    // Any status means an answer came back; 200 gets its own wording because the status itself was
    // not the fault.
    if (failure.http_status != 0) {
        if (failure.http_status == 200)
            say_error("the server answered, but not with a registration reply; check "
                      "ILK_HTTP_SERVER_URL");
        else
            say_error("the server answered HTTP %u, not a registration reply; check ILK_HTTP_SERVER_URL "
                      "and the proxy settings",
                      failure.http_status);
        return true;
    }
    // When the CA file cannot be read, only that line is printed and the table is not consulted.
    if (failure.transport_error == 12045 && !check_ca_file())
        return false;
    // The first matching entry is printed; a number not in the table prints nothing.
    for (const transport_cause& cause : transport_causes)
        if (cause.error == failure.transport_error) {
            say_error("%s", cause.text);
            break;
        }
    // False: nothing here showed the server to be reachable.
    return false;
}

} // namespace kel::tool
