/*
 * Runs a real sshd as a child process, with its own temporary directory that holds the generated
 * keys, the configuration and the log. The constructor rewrites root's login shell once per
 * process, creates the keys, picks a free port, writes the configuration and starts sshd, then
 * polls the port until it accepts connections. The command-line builders produce ssh client
 * command lines that reach that port. The destructor first tells any ControlMaster processes that
 * shared commands left behind to exit, then stops sshd.
 */
#include "support/sshd_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kel::test {

namespace {

sockaddr_in loopback(const std::string& address, int port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    return at;
}

int free_port(const std::string& address)
{
    // Binding to port 0 lets the kernel choose a port, and getsockname reads the choice back. The
    // socket closes on return, so sshd can bind the port afterwards.
    unique_fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at = loopback(address, 0);
    socklen_t size = sizeof at;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0)
        throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
    return ntohs(at.sin_port);
}

bool accepts(const std::string& address, int port)
{
    unique_fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in at = loopback(address, port);
    // A successful connect is the only readiness signal; the connection closes at once when `sock`
    // goes out of scope.
    return ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

void make_key(const std::filesystem::path& file)
{
    // Passing -N "" gives the key no passphrase, so BatchMode clients can use it without a prompt.
    const auto made = run_command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", file.string()});
    if (made.exit_code != 0)
        throw std::runtime_error("ssh-keygen failed: " + made.err);
}

// Sessions run the command through the login shell of root; root's own
// start-up files (a developer's .bashrc) would cost time and could print
// into the protocol. In this private mount namespace root's shell is /bin/sh.
void plain_root_shell()
{
    // The bind mount persists for the whole process, so repeating it for later nodes would stack
    // another mount over the first.
    static bool done = false;
    if (done)
        return;
    std::string passwd = read_file("/etc/passwd");
    const std::size_t line_end = passwd.find('\n');
    if (passwd.rfind("root:", 0) != 0 || line_end == std::string::npos)
        throw std::runtime_error("/etc/passwd does not start with root");
    // The shell is the last field of the first line. For example, in
    // "root:x:0:0:root:/root:/bin/bash" the last colon before the newline comes just before
    // "/bin/bash", and only that text is replaced by "/bin/sh".
    const std::size_t shell = passwd.rfind(':', line_end);
    passwd.replace(shell + 1, line_end - shell - 1, "/bin/sh");
    write_file("/run/passwd", passwd);
    // The edited copy is mounted over /etc/passwd instead of being written into it, so the
    // machine's own file stays untouched outside this mount namespace.
    if (::mount("/run/passwd", "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error(std::string("binding /etc/passwd: ") + std::strerror(errno));
    done = true;
}

} // namespace

sshd_node::sshd_node(const std::string& address)
{
    plain_root_shell();
    // sshd expects its privilege-separation directory here.
    std::filesystem::create_directories("/run/sshd");
    ::chmod("/run/sshd", 0755);
    ::chmod(dir_.path().c_str(), 0700);
    // There are three keys: the host key, the client key that is authorized below, and a key that
    // is never authorized, used for rejection tests.
    for (const char* key : {"host_key", "client_key", "unknown_key"})
        make_key(dir_ / key);
    std::filesystem::copy_file(dir_ / "client_key.pub", dir_ / "authorized_keys");
    port_ = free_port(address);
    // StrictModes is off because the temporary directory's ownership is not what sshd would
    // demand. SetEnv hands the node's store path to every session, and the high MaxStartups and
    // MaxSessions limits allow many concurrent connections.
    write_file(dir_ / "sshd_config", "ListenAddress " + address + ":" + std::to_string(port_) + "\n" + "HostKey " +
                                         (dir_ / "host_key").string() + "\n" + "AuthorizedKeysFile " +
                                         (dir_ / "authorized_keys").string() + "\n" +
                                         "PidFile none\n"
                                         "UsePAM no\n"
                                         "StrictModes no\n"
                                         "KbdInteractiveAuthentication no\n"
                                         "PasswordAuthentication no\n"
                                         "PermitRootLogin prohibit-password\n"
                                         "MaxStartups 100\n"
                                         "MaxSessions 100\n"
                                         "SetEnv KEL_LIC_STORE=" +
                                         store().string() + "\n");
    // -D keeps sshd in the foreground, so pid_ is sshd itself and can be terminated directly; -E
    // sends its log to a file that log() reads.
    pid_ = spawn_process(
        {"/usr/sbin/sshd", "-D", "-f", (dir_ / "sshd_config").string(), "-E", (dir_ / "sshd.log").string()}, -1, -1,
        -1);
    // The port is polled every 20 ms for up to 20 seconds. On timeout sshd is stopped before the
    // throw, because a throwing constructor never runs the destructor.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts(address, port_)) {
        if (std::chrono::steady_clock::now() > end) {
            terminate_and_wait(pid_);
            pid_ = -1;
            throw std::runtime_error("sshd did not start: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

sshd_node::~sshd_node()
{
    // A shared transport's master runs on its own: told to go first.
    const std::filesystem::path control = dir_ / "control";
    // ControlPersist keeps each master alive for 60 s after its last use, so every socket it left
    // is sent "-O exit". The host name "node" is arbitrary because ControlPath already selects the
    // master.
    if (std::filesystem::exists(control))
        for (const auto& socket : std::filesystem::directory_iterator(control))
            run_command({"ssh", "-o", "ControlPath=" + socket.path().string(), "-O", "exit", "node"}, {},
                        std::chrono::seconds(10));
    if (pid_ > 0)
        terminate_and_wait(pid_);
}

std::string sshd_node::client_options(const std::filesystem::path& key) const
{
    // -F /dev/null keeps the user's ssh configuration out. Host-key checking is off and known
    // hosts go nowhere, because the host key is new for every node.
    return "ssh -F /dev/null -p " + std::to_string(port_) + " -i " + key.string() +
           " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
           " -o ConnectTimeout=10";
}

std::string sshd_node::shell_command(bool shared) const
{
    std::string command = client_options(dir_ / "client_key");
    if (shared) {
        std::filesystem::create_directories(dir_ / "control");
        // %C expands to a hash of the connection parameters, giving each destination its own
        // socket. ControlMaster=auto makes the first run create the master and later runs reuse
        // it.
        command += " -o ControlMaster=auto -o ControlPersist=60 -o ControlPath=" + (dir_ / "control").string() + "/%C";
    }
    return command;
}

std::string sshd_node::shell_command_with_unknown_key() const
{
    return client_options(dir_ / "unknown_key");
}

std::string sshd_node::log() const
{
    return read_file(dir_ / "sshd.log");
}

} // namespace kel::test
