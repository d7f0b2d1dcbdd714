#include "support/server_process.h"

#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kel::test {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto start_deadline = std::chrono::seconds(20);

void must_run(const std::vector<std::string>& argv)
{
    const command_result r = run_command(argv);
    if (r.exit_code != 0)
        throw std::runtime_error(argv[0] + " failed (" + std::to_string(r.exit_code) + "): " + r.err);
}

// Reads the first line the child prints, up to the deadline.
std::string read_first_line(int fd, clock::time_point deadline)
{
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            throw std::runtime_error("kel-lic-server did not print its URL in time");
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            throw std::runtime_error("kel-lic-server ended before printing its URL");
        if (c == '\n')
            return line;
        line += c;
    }
}

} // namespace

tls_material make_tls_material(const std::filesystem::path& dir)
{
    tls_material m{dir / "test-ca.pem", dir / "server-cert.pem", dir / "server-key.pem"};
    const std::string ca_key = (dir / "test-ca-key.pem").string();
    const std::string csr = (dir / "server.csr").string();
    const std::string ext = (dir / "server-ext.cnf").string();
    must_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", ca_key, "-out", m.ca_cert.string(), "-days", "2", "-subj", "/CN=kel test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    must_run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", m.server_key.string(), "-out", csr, "-subj", "/CN=127.0.0.1"});
    write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    must_run({"openssl", "x509", "-req", "-in", csr, "-CA", m.ca_cert.string(), "-CAkey", ca_key,
              "-CAcreateserial", "-out", m.server_cert.string(), "-days", "2", "-extfile", ext});
    return m;
}

server_process::server_process(server_setup setup) : setup_(std::move(setup))
{
    write_file(dir_ / "catalogue.json", setup_.catalogue_json);
    const command_result key = run_command({KEL_LIC_SERVER_PATH, "--generate-key", key_path().string()});
    if (key.exit_code != 0)
        throw std::runtime_error("kel-lic-server --generate-key failed: " + key.err);
    public_key_pem_ = key.out;
    if (setup_.tls)
        tls_ = make_tls_material(dir_.path());
    start();
}

server_process::~server_process()
{
    if (running())
        stop();
}

void server_process::start()
{
    if (running())
        throw std::runtime_error("kel-lic-server is already running");
    std::vector<std::string> argv{KEL_LIC_SERVER_PATH,
                                  "--listen",
                                  "127.0.0.1:0",
                                  "--catalogue",
                                  (dir_ / "catalogue.json").string(),
                                  "--db",
                                  db_path().string(),
                                  "--key",
                                  key_path().string(),
                                  "--threads",
                                  std::to_string(setup_.threads)};
    if (setup_.tls) {
        argv.insert(argv.end(), {"--tls-cert", tls_.server_cert.string(), "--tls-key", tls_.server_key.string()});
    }
    argv.insert(argv.end(), setup_.extra_args.begin(), setup_.extra_args.end());
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const std::string log_path = (dir_ / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start kel-lic-server: ") + std::strerror(rc));
    }

    const auto deadline = clock::now() + start_deadline;
    try {
        url_ = read_first_line(out[0], deadline);
        // Nothing else is read from the server's standard output: closing the
        // pipe keeps a chatty server from ever blocking on it.
        ::close(out[0]);
        const auto scheme_end = url_.find("://");
        const auto path_start = url_.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
        const auto colon = url_.rfind(':', path_start);
        if (scheme_end == std::string::npos || path_start == std::string::npos || colon == std::string::npos)
            throw std::runtime_error("kel-lic-server printed no URL: " + url_);
        origin_ = url_.substr(0, path_start);
        port_ = std::stoi(url_.substr(colon + 1, path_start - colon - 1));
        while (!healthy()) {
            if (clock::now() > deadline)
                throw std::runtime_error("kel-lic-server did not become ready in time");
        }
    } catch (...) {
        ::close(out[0]);
        terminate_and_wait(pid_);
        pid_ = -1;
        throw;
    }
}

bool server_process::healthy() const
{
    httplib::Client client(origin_);
    client.set_connection_timeout(std::chrono::milliseconds(200));
    client.set_read_timeout(std::chrono::seconds(2));
    if (setup_.tls) {
        client.set_ca_cert_path(tls_.ca_cert.c_str());
        client.enable_server_certificate_verification(true);
    }
    const auto res = client.Get("/healthz");
    return res && res->status == 200;
}

int server_process::stop(int signal)
{
    if (!running())
        return -1;
    const int code = terminate_and_wait(pid_, std::chrono::seconds(10), signal);
    pid_ = -1;
    return code;
}

} // namespace kel::test
