// kel_http_probe: one exchange of lic_http_client in a process of its own,
// for tests that need a private view of name resolution or every byte the
// process writes.
//
//   kel_http_probe [--isolate-names] [--prompt HOST PORT USER PASSWORD]
//                  [--count-copies TEXT]
//   kel_http_probe --ask-proxy
//
// --isolate-names  enter a private mount namespace and put a hosts file
//                  with only localhost and a resolver on 127.0.0.1 in place,
//                  so that no other name resolves and no query leaves loopback
// --prompt         the proxy prompt confirms with these answers (without it,
//                  the prompt cancels)
// --count-copies   after the exchange, count the copies of TEXT left in the
//                  process's heap and anonymous memory (not its stack,
//                  which holds the environment and the arguments, nor a
//                  copy of the environment's PROXY_PASSWORD entry)
// Prints "result=<request result> prompts=<prompt calls>" (and
// " copies=<count>").
// --ask-proxy      shows the default proxy prompt instead and prints its
//                  answers (the password only as its length)
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "support/process.h"
#include "support/server_records.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

// Copies of `text` in the writable heap and anonymous mappings. The scan
// buffer is a mapping of its own, left out of the scan.
int count_copies(std::string_view text)
{
    constexpr std::size_t window = std::size_t{1} << 20;
    void* mapped = ::mmap(nullptr, window, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mapped == MAP_FAILED || maps == nullptr || mem < 0 || text.empty() || text.size() > 4096)
        return -1;
    auto* buffer = static_cast<char*>(mapped);
    const auto own = reinterpret_cast<unsigned long>(mapped);
    int copies = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[8] = {};
        char path[256] = {};
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %255s", &start, &end, perms, path) < 3)
            continue;
        const bool anonymous = path[0] == '\0' || std::strcmp(path, "[heap]") == 0;
        // Mappings of many GiB are a sanitizer's shadow memory, not the heap.
        const bool huge = end - start > (std::size_t{1} << 30);
        if (perms[0] != 'r' || perms[1] != 'w' || !anonymous || huge || (own >= start && own < end))
            continue;
        // Windows overlap by the pattern's length so no copy is cut in two.
        for (unsigned long at = start; at < end;) {
            const std::size_t want = std::min<unsigned long>(window, end - at);
            if (::pread(mem, buffer, want, static_cast<off_t>(at)) != static_cast<ssize_t>(want))
                break;
            const std::string_view seen(buffer, want);
            // A runtime's copy of the environment (a sanitizer keeps one) is
            // the caller's, not a leftover of the exchange.
            constexpr std::string_view variable = "PROXY_PASSWORD=";
            for (auto hit = seen.find(text); hit != std::string_view::npos; hit = seen.find(text, hit + 1))
                if (hit < variable.size() || seen.substr(hit - variable.size(), variable.size()) != variable)
                    ++copies;
            if (at + want == end)
                break;
            at += want - (text.size() - 1);
        }
    }
    std::fclose(maps);
    ::close(mem);
    ::munmap(mapped, window);
    return copies;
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
    const char* count = nullptr; // points into the arguments, on the stack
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
        } else if (std::strcmp(argv[i], "--count-copies") == 0 && i + 1 < argc) {
            count = argv[++i];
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
    if (count != nullptr) {
        std::printf("result=%d prompts=%d copies=%d\n", result, answers.calls, count_copies(count));
        return 0;
    }
    std::printf("result=%d prompts=%d\n", result, answers.calls);
    return 0;
}
