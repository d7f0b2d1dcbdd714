/*
 * Runs kel-lic-server as a child for tests. The constructor writes the catalogue, creates or reads
 * the key through the server binary, optionally builds a test CA and server certificate with
 * openssl, then starts the server. start spawns it listening on port 0 with standard output going
 * to a file, and reads the first line there as the URL that gives the origin and port. It then
 * polls /healthz until it answers 200; any failure terminates and reaps the child and rethrows.
 * The helpers at the end query the database with sqlite3 and read memory figures from /proc.
 */
#include "support/server_process.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kel::test {

namespace {

using clock = std::chrono::steady_clock;
// One deadline covers both the URL line and the health check, so together they get 20 s.
constexpr auto start_deadline = std::chrono::seconds(20);

void must_run(const std::vector<std::string>& argv)
{
    // Uses run_command's default 60 s deadline; a nonzero exit throws with the command's standard
    // error.
    const command_result r = run_command(argv);
    if (r.exit_code != 0)
        throw std::runtime_error(argv[0] + " failed (" + std::to_string(r.exit_code) + "): " + r.err);
}

constexpr auto poll_pause = std::chrono::milliseconds(5);

// Throws, with what the child logged, when it has ended (and reaps it).
void expect_alive(pid_t& pid, const std::filesystem::path& log)
{
    // waitpid with WNOHANG returns pid only once the child has ended and is reaped; pid becomes -1
    // so that start does not signal a pid that may be reused.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        throw std::runtime_error("kel-lic-server ended during start-up: " + read_file(log));
    }
}

} // namespace

tls_material make_tls_material(const std::filesystem::path& dir)
{
    // All files land in dir, and the CA key, request and extension file stay there beside the
    // results.
    tls_material m{dir / "test-ca.pem", dir / "server-cert.pem", dir / "server-key.pem"};
    const std::string ca_key = (dir / "test-ca-key.pem").string();
    const std::string csr = (dir / "server.csr").string();
    const std::string ext = (dir / "server-ext.cnf").string();
    // A self-signed P-256 CA valid for two days, whose extensions allow it to sign certificates.
    must_run({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:prime256v1",
              "-nodes",
              "-keyout",
              ca_key,
              "-out",
              m.ca_cert.string(),
              "-days",
              "2",
              "-subj",
              "/CN=kel test CA",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
    must_run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", m.server_key.string(), "-out", csr, "-subj", "/CN=127.0.0.1"});
    write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    // -CAcreateserial creates the serial file that signing with the CA needs the first time.
    must_run({"openssl", "x509", "-req", "-in", csr, "-CA", m.ca_cert.string(), "-CAkey", ca_key, "-CAcreateserial",
              "-out", m.server_cert.string(), "-days", "2", "-extfile", ext});
    return m;
}

server_process::server_process(server_setup setup) : setup_(std::move(setup))
{
    write_file(dir_ / "catalogue.json", setup_.catalogue_json);
    // Without a key file the server binary generates a key at key_path; with one, it is only asked
    // for the public key. Either way its standard output is kept as the public key PEM.
    const command_result key = setup_.key_file.empty()
                                   ? run_command({KEL_LIC_SERVER_PATH, "--generate-key", key_path().string()})
                                   : run_command({KEL_LIC_SERVER_PATH, "--public-key", "--key", key_path().string()});
    if (key.exit_code != 0)
        throw std::runtime_error("kel-lic-server cannot give its public key: " + key.err);
    public_key_pem_ = key.out;
    // The TLS files must exist before start, because command_line passes their paths.
    if (setup_.tls)
        tls_ = make_tls_material(dir_.path());
    // The constructor thus ends with a server that answered its health check, or it throws.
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
    spawn();
    const auto deadline = clock::now() + start_deadline;
    try {
        // take_url must come before await_healthy, which connects to the origin that take_url
        // sets.
        take_url(await_url_line(deadline));
        await_healthy(deadline);
    } catch (...) {
        // pid_ is already -1 when expect_alive reaped a server that ended, so only a live child is
        // terminated here.
        if (pid_ > 0)
            terminate_and_wait(pid_);
        pid_ = -1;
        throw;
    }
}

std::vector<std::string> server_process::command_line() const
{
    // Port 0 lets the kernel choose a free port, which the tests learn from the printed URL. An
    // empty setup_.db selects db_path().
    std::vector<std::string> argv{KEL_LIC_SERVER_PATH,
                                  "--listen",
                                  "127.0.0.1:0",
                                  "--catalogue",
                                  (dir_ / "catalogue.json").string(),
                                  "--db",
                                  setup_.db.empty() ? db_path().string() : setup_.db,
                                  "--key",
                                  key_path().string(),
                                  "--threads",
                                  std::to_string(setup_.threads)};
    if (setup_.tls) {
        argv.insert(argv.end(), {"--tls-cert", tls_.server_cert.string(), "--tls-key", tls_.server_key.string()});
    }
    // Extra arguments come last, after every fixed option.
    argv.insert(argv.end(), setup_.extra_args.begin(), setup_.extra_args.end());
    return argv;
}

void server_process::spawn()
{
    // Standard output goes to a file, never a pipe: a server that wrote more
    // than its URL line could neither block nor hide it from the tests.
    unique_fd out(::open(output_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // The log is opened for appending, not truncated, so a restart keeps the lines of earlier
    // runs.
    unique_fd err(::open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!out || !err)
        throw std::runtime_error("cannot create the server's output files in " + dir_.path().string());
    // -1 gives the server /dev/null as standard input. The child keeps its own copies of out and
    // err, so the parent's copies can close when this method returns.
    pid_ = spawn_process(command_line(), -1, out.get(), err.get());
}

std::string server_process::await_url_line(clock::time_point deadline)
{
    for (;;) {
        // The whole file is read again each round, and only a complete line ended by a newline
        // counts.
        const std::string output = this->output();
        if (const auto nl = output.find('\n'); nl != std::string::npos)
            return output.substr(0, nl);
        expect_alive(pid_, dir_ / "server.log");
        if (clock::now() > deadline)
            throw std::runtime_error("kel-lic-server did not print its URL in time");
        std::this_thread::sleep_for(poll_pause);
    }
}

void server_process::take_url(const std::string& url)
{
    const auto scheme_end = url.find("://");
    const auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    const auto colon = url.rfind(':', path_start);
    if (scheme_end == std::string::npos || path_start == std::string::npos || colon == std::string::npos)
        throw std::runtime_error("kel-lic-server printed no URL: " + url);
    url_ = url;
    origin_ = url.substr(0, path_start);
    port_ = std::stoi(url.substr(colon + 1, path_start - colon - 1));
}

void server_process::await_healthy(clock::time_point deadline)
{
    while (!healthy()) {
        expect_alive(pid_, dir_ / "server.log");
        if (clock::now() > deadline)
            throw std::runtime_error("kel-lic-server did not become ready in time");
        std::this_thread::sleep_for(poll_pause);
    }
}

bool server_process::healthy() const
{
    // A new client for each try, with a 200 ms connection timeout, so that a port not yet
    // listening fails fast.
    httplib::Client client(origin_);
    client.set_connection_timeout(std::chrono::milliseconds(200));
    client.set_read_timeout(std::chrono::seconds(2));
    // With TLS the check trusts only the generated CA, so success also shows that the server
    // presents the certificate built for it.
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
    // The grace period is fixed at 10 s; only the signal is the caller's choice.
    const int code = terminate_and_wait(pid_, std::chrono::seconds(10), signal);
    pid_ = -1;
    return code;
}

// Returns the log as soon as it contains text, or the last read once the timeout passes, so
// callers must check the result themselves.
std::string server_process::log_with(std::string_view text, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string current = log();
        if (current.find(text) != std::string::npos || std::chrono::steady_clock::now() >= deadline)
            return current;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs the sqlite3 command-line tool on the server's database file; stoi reads the count from the
// start of its output.
int registrations_of(const server_process& server, const std::string& hostname)
{
    // Host names in tests are plain ASCII without quotes.
    const command_result r = run_command({"sqlite3", server.db_path().string(),
                                          "SELECT count(*) FROM registrations WHERE hostname = '" + hostname + "'"});
    if (r.exit_code != 0)
        throw std::runtime_error("sqlite3: " + r.err);
    return std::stoi(r.out);
}

// Example: field "VmRSS" matches the line "VmRSS:   12345 kB" and gives 12345, since stol skips
// the blanks and stops at " kB". A missing process or field gives -1.
long proc_status_kib(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

} // namespace kel::test
