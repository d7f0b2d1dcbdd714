// kel_http_probe: one exchange of lic_http_client in a process of its own,
// for tests that need a private view of name resolution or every byte the
// process writes.
//
//   kel_http_probe [--isolate-names] [--prompt HOST PORT USER PASSWORD]
//   kel_http_probe --ask-proxy
//
// --isolate-names  enter a private mount namespace and put a hosts file
//                  with only localhost and a resolver on 127.0.0.1 in place,
//                  so that no other name resolves and no query leaves loopback
// --prompt         the proxy prompt confirms with these answers (without it,
//                  the prompt cancels)
// Prints "result=<request result> prompts=<prompt calls>".
// --ask-proxy      shows the default proxy prompt instead and prints its
//                  answers (the password only as its length)
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "support/process.h"
#include "support/server_records.h"

#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct prompt_answers {
    bool confirm = false;
    const char* host = "";
    int port = 0;
    const char* user = "";
    const char* password = "";
    int calls = 0;
};

int answer(void* context, int, KELUString& user, KELUString& password, KELUString& host, int& port)
{
    auto* a = static_cast<prompt_answers*>(context);
    ++a->calls;
    host = KELUString(a->host);
    port = a->port;
    user = KELUString(a->user);
    password = KELUString(a->password);
    return a->confirm ? 1 : 0;
}

bool isolate_names(const kel::test::temp_dir& dir)
{
    kel::test::write_file(dir / "hosts", "127.0.0.1 localhost\n");
    kel::test::write_file(dir / "resolv.conf", "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n");
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount((dir / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount((dir / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    prompt_answers answers;
    bool isolate = false;
    if (argc == 2 && std::strcmp(argv[1], "--ask-proxy") == 0) {
        KELUString user;
        KELUString password;
        KELUString host;
        int port = 0;
        const int confirmed = kel_lic_get_http_proxy_info(user, password, host, port);
        std::printf("confirmed=%d host=%s port=%d user=%s password-length=%d\n", confirmed,
                    host.is_null() ? "" : host.narrow(), port, user.is_null() ? "" : user.narrow(), password.length());
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--isolate-names") == 0) {
            isolate = true;
        } else if (std::strcmp(argv[i], "--prompt") == 0 && i + 4 < argc) {
            answers = {true, argv[i + 1], std::atoi(argv[i + 2]), argv[i + 3], argv[i + 4], 0};
            i += 4;
        } else {
            std::fprintf(stderr, "usage: %s [--isolate-names] [--prompt HOST PORT USER PASSWORD]\n", argv[0]);
            return 2;
        }
    }
    const kel::test::temp_dir dir;
    if (isolate && !isolate_names(dir)) {
        std::perror("isolating name resolution");
        return 2;
    }
    kel_lic_set_http_proxy_prompt(answer, &answers);
    lic_info_array data;
    data.add(kel::test::make_application({}));
    lic_info_coll request;
    request.add_array("Data", data);
    lic_info_coll reply;
    lic_http_client client;
    const int result = client.request(request, reply);
    std::printf("result=%d prompts=%d\n", result, answers.calls);
    return 0;
}
