/*
 * Runs HAProxy as a child process in front of given origins and blocks until it is usable. The
 * constructor writes a configuration into the object's temp folder, with a loopback frontend, a
 * round-robin backend health-checked on /healthz and an admin stats socket. It then spawns haproxy
 * in the foreground, with both outputs in a log file. Readiness needs a 200 through the frontend
 * and every origin reported up by servers_up, which reads the stats socket. The destructor
 * terminates the child if its pid is still set.
 */
#include "support/haproxy_process.h"

#include "support/postgres_cluster.h"
#include "support/tinyproxy_process.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kel::test {

haproxy_process::haproxy_process(const std::vector<std::string>& origins) : port_(free_loopback_port())
{
    // Quick health checks so that tests see an instance leave and come back
    // within a second or two.
    std::string config = "global\n"
                         "  maxconn 2000\n"
                         "  stats socket " +
                         (dir_ / "stats.sock").string() +
                         " mode 600 level admin\n"
                         "defaults\n"
                         "  mode http\n"
                         "  timeout connect 2s\n"
                         "  timeout client 30s\n"
                         "  timeout server 30s\n"
                         "frontend registrations\n"
                         "  bind 127.0.0.1:" +
                         std::to_string(port_) +
                         "\n"
                         "  default_backend servers\n"
                         "backend servers\n"
                         "  balance roundrobin\n"
                         "  option httpchk GET /healthz\n"
                         "  default-server inter 300ms fall 2 rise 2\n";
    for (std::size_t i = 0; i < origins.size(); ++i) {
        const std::string& o = origins[i];
        config += "  server s" + std::to_string(i + 1) + " " + o.substr(o.find("://") + 3) + " check\n";
    }
    write_file(dir_ / "haproxy.cfg", config);
    const unique_fd err(::open((dir_ / "haproxy.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // -db keeps haproxy in the foreground, so pid_ is haproxy itself and terminate_and_wait stops
    // the right process.
    pid_ = spawn_process({"haproxy", "-f", (dir_ / "haproxy.cfg").string(), "-db"}, -1, err.get(), err.get());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        httplib::Client client(origin());
        client.set_connection_timeout(std::chrono::milliseconds(200));
        const auto res = client.Get("/healthz");
        // A 200 alone only shows that one backend answers, so the stats count must also equal the
        // number of origins.
        if (res && res->status == 200 && servers_up() == static_cast<int>(origins.size()))
            return;
        if (std::chrono::steady_clock::now() > deadline) {
            // The child is stopped before throwing, because a constructor that throws gets no
            // destructor call.
            terminate_and_wait(pid_);
            pid_ = -1;
            throw std::runtime_error("haproxy did not come up: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

haproxy_process::~haproxy_process()
{
    if (pid_ > 0)
        terminate_and_wait(pid_);
}

int haproxy_process::servers_up() const
{
    // "show stat" on the stats socket gives CSV, one row per server, the
    // status in its 18th column.
    const unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_ / "stats.sock").string();
    // sun_path needs room for a terminating zero, which the zero-initialised address supplies; a
    // path that does not fit, or a failed socket, reports no servers up.
    if (!fd || path.size() >= sizeof address.sun_path)
        return 0;
    path.copy(address.sun_path, path.size());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 0;
    const std::string command = "show stat\n";
    if (::write(fd.get(), command.data(), command.size()) != static_cast<ssize_t>(command.size()))
        return 0;
    std::string out;
    char buffer[4096];
    // Reads until haproxy closes the connection after answering the command.
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    int up = 0;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = std::min(out.find('\n', start), out.size());
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        // Keeps only rows of the servers named s...; the backend's own summary row begins
        // "servers,BACKEND" and is skipped.
        if (line.rfind("servers,s", 0) != 0)
            continue;
        std::size_t pos = 0;
        // Walks to the 17th comma; the 18th field, the status, starts right after it, and any
        // status beginning with "UP" is counted.
        for (int comma = 0; comma < 17 && pos != std::string::npos; ++comma)
            pos = line.find(',', comma == 0 ? 0 : pos + 1);
        if (pos != std::string::npos && line.compare(pos + 1, 2, "UP") == 0)
            ++up;
    }
    return up;
}

} // namespace kel::test
