#include "support/tinyproxy_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kel::test {

namespace {

bool accepts(int port)
{
    const unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

} // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
// closes on return, so another program may take the port before tinyproxy binds it.
int free_loopback_port()
{
    const unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(addr.sin_port);
}

tinyproxy_process::tinyproxy_process(std::optional<proxy_credentials> basic_auth)
{
    port_ = free_loopback_port();
    std::string config = "Port " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 32\nLogLevel Info\n";
    // With credentials, the proxy demands Basic authentication with exactly this user and
    // password.
    if (basic_auth)
        config += "BasicAuth " + basic_auth->user + " " + basic_auth->password + "\n";
    write_file(dir_ / "tinyproxy.conf", config);
    const unique_fd log(::open((dir_ / "tinyproxy.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!log)
        throw std::runtime_error("cannot create the tinyproxy log");
    pid_ = spawn_process({"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()}, -1, log.get(), log.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms for up to 20 s. The process is ended here before throwing because the
    // destructor never runs for a constructor that throws.
    while (!accepts(port_)) {
        if (std::chrono::steady_clock::now() > deadline) {
            terminate_and_wait(pid_);
            throw std::runtime_error("tinyproxy did not start: " + this->log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

tinyproxy_process::~tinyproxy_process()
{
    if (pid_ > 0)
        terminate_and_wait(pid_);
}

std::string tinyproxy_process::log() const
{
    return read_file(dir_ / "tinyproxy.log");
}

} // namespace kel::test
