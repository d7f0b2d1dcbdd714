// kel-lic-server as a process: restarts, HTTPS, signals and its key options.
#include "support/server_process.h"
#include "support/server_records.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

namespace {

using namespace kel::test;

// Registers one application for `host` and returns the serial the server gave it. Status and
// RESULT are checked with EXPECT, so the caller still gets a value after a failure. `extra` passes
// further curl arguments, such as a trusted CA.
int register_host(const server_process& server, const std::u16string& host, const std::vector<std::string>& extra = {})
{
    const http_answer a = curl_post(server.url(), request_body({make_application({.hostname = host})}), extra);
    EXPECT_EQ(a.status, 200);
    const lic_info_coll reply = parse_reply(a.body);
    const lic_info_coll& r = returned(reply, 0);
    EXPECT_EQ(integer_field(r, "RESULT"), 0);
    return integer_field(r, "RegSerial");
}

// After a stop and start of the same server_process, hosts registered before must get their
// earlier serials back, and a new host must get a serial unlike both.
TEST(server_lifecycle, restart_keeps_every_serial)
{
    server_process server;
    const int a = register_host(server, u"a.test");
    const int b = register_host(server, u"b.test");
    EXPECT_EQ(server.stop(), 0); // SIGTERM ends it gracefully
    server.start();
    // Asked in reverse order, so serials that merely followed call order would not pass.
    EXPECT_EQ(register_host(server, u"b.test"), b);
    EXPECT_EQ(register_host(server, u"a.test"), a);
    const int c = register_host(server, u"c.test");
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

// With TLS on, the server must answer over https on loopback and sign a registration that verifies
// against its public key. It must also be refused by a client without the test CA, and must reject
// GET.
TEST(server_lifecycle, https_with_test_ca)
{
    server_setup setup;
    setup.tls = true;
    server_process server(setup);
    ASSERT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u) << server.url();
    // curl trusts the server's certificate only when given the test CA through --cacert.
    const std::vector<std::string> trust{"--cacert", server.ca_cert().string()};
    const http_answer a =
        curl_post(server.url(),
                  request_body({make_application({.hostname = u"tls.test"}), make_application({.alki = 1})}), trust);
    ASSERT_EQ(a.status, 200);
    const lic_info_coll reply = parse_reply(a.body);
    const lic_info_coll& r = returned(reply, 0);
    ASSERT_EQ(integer_field(r, "RESULT"), 0);
    // The second application in the same request gets its own answer, RESULT 35, while the first
    // still succeeds.
    EXPECT_EQ(integer_field(returned(reply, 1), "RESULT"), 35);
    // The signed text is the pipe-joined fields ending with the serial and date from the reply; a
    // signature over any other text fails to verify.
    EXPECT_TRUE(signature_verifies(server.public_key_pem(),
                                   "1001|R25|tls.test|00:11:22:33:44:55|1|" +
                                       std::to_string(integer_field(r, "RegSerial")) + "|" + string_field(r, "RegDate"),
                                   string_field(r, "RegKey")));
    // Without the test CA the certificate is not trusted.
    const command_result untrusted =
        run_command({"curl", "-sS", "--max-time", "10", "--data-binary", "3V", server.url()});
    // Exit code 60 is curl's failure to verify the peer certificate against known CAs, so the
    // handshake itself fails.
    EXPECT_EQ(untrusted.exit_code, 60) << untrusted.err;
    // With trust in place, a GET is refused with 405 Method Not Allowed.
    EXPECT_EQ(curl_request("GET", server.url(), trust).status, 405);
}

TEST(server_lifecycle, sigint_stops_gracefully)
{
    server_process server;
    // SIGINT must end the server with status 0 and leave its stop message in the log; the restart
    // afterwards shows that the same object can run the server again.
    EXPECT_EQ(server.stop(SIGINT), 0);
    EXPECT_NE(server.log().find("stopping on signal"), std::string::npos);
    server.start();
    EXPECT_EQ(server.stop(), 0);
}

// A stop signal sent the moment the URL is printed, before the server has
// started serving, must still end it.
TEST(server_lifecycle, signal_during_startup_is_not_lost)
{
    temp_dir dir;
    const std::string key = (dir / "k.pem").string();
    // The key is generated once and shared by all twenty rounds.
    ASSERT_EQ(run_command({KEL_LIC_SERVER_PATH, "--generate-key", key}).exit_code, 0);
    write_file(dir / "catalogue.json", sample_catalogue);
    const std::vector<std::string> argv{KEL_LIC_SERVER_PATH,
                                        "--listen",
                                        "127.0.0.1:0",
                                        "--catalogue",
                                        (dir / "catalogue.json").string(),
                                        "--db",
                                        (dir / "r.db").string(),
                                        "--key",
                                        key};
    // Even rounds send SIGTERM and odd rounds SIGINT, so both signals are sent many times at the
    // earliest moment.
    for (int round = 0; round < 20; ++round) {
        pipe_fds out = make_pipe();
        const pid_t pid = spawn_process(argv, -1, out.write.get(), -1);
        // Closing the parent's write end lets read return 0 once the child exits, instead of
        // blocking.
        out.write.reset();
        std::string line;
        char c = 0;
        pollfd ready{out.read.get(), POLLIN, 0};
        // Reads byte by byte up to the first newline, each byte guarded by a 20 s poll, so a
        // silent server gives a short line rather than a hang. The signal then follows the URL at
        // once.
        while (::poll(&ready, 1, 20000) == 1 && ::read(out.read.get(), &c, 1) == 1 && c != '\n')
            line += c;
        ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
        EXPECT_EQ(terminate_and_wait(pid, std::chrono::seconds(10), round % 2 ? SIGINT : SIGTERM), 0)
            << "round " << round;
    }
}

TEST(server_lifecycle, key_options_and_startup_errors)
{
    temp_dir dir;
    const std::string key = (dir / "k.pem").string();
    const command_result generated = run_command({KEL_LIC_SERVER_PATH, "--generate-key", key});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    EXPECT_EQ(generated.out.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    // Masking with perms::all keeps only the permission bits; the key file must be exactly 0600.
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const command_result shown = run_command({KEL_LIC_SERVER_PATH, "--key", key, "--public-key"});
    EXPECT_EQ(shown.exit_code, 0);
    // --public-key must print the same PEM that --generate-key printed, and no private part.
    EXPECT_EQ(shown.out, generated.out);
    EXPECT_EQ(shown.out.find("PRIVATE"), std::string::npos);
    EXPECT_NE(run_command({KEL_LIC_SERVER_PATH, "--generate-key", key}).exit_code, 0); // never overwritten

    // A malformed catalogue must stop startup with a nonzero exit and an error that names the
    // catalogue.
    write_file(dir / "catalogue.json", "{not json");
    const command_result bad =
        run_command({KEL_LIC_SERVER_PATH, "--listen", "127.0.0.1:0", "--catalogue", (dir / "catalogue.json").string(),
                     "--db", (dir / "r.db").string(), "--key", key});
    EXPECT_NE(bad.exit_code, 0);
    EXPECT_NE(bad.err.find("catalogue"), std::string::npos) << bad.err;
    EXPECT_NE(run_command({KEL_LIC_SERVER_PATH, "--listen", "nonsense"}).exit_code, 0);
    EXPECT_EQ(run_command({KEL_LIC_SERVER_PATH, "--help"}).exit_code, 0);
}

// What an operator meets first: usage errors, folders that are not there
// yet and a listening address no client can use.
TEST(server_lifecycle, operator_errors_folders_and_the_url_for_a_wildcard_address)
{
    // Each case pairs arguments with text that must appear on stderr; every usage error must exit
    // with 2.
    struct usage_case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::vector<usage_case> cases = {
        {{"--bogus"}, "kel-lic-server: The following argument was not expected: --bogus"},
        {{"--threads", "x"}, "kel-lic-server: --threads"},
        {{"--listen", "nonsense"}, "kel-lic-server: --listen wants HOST:PORT"},
        {{"--public-url", "reg.example.com"}, "kel-lic-server: --public-url wants a URL with its scheme"},
    };
    for (const usage_case& c : cases) {
        std::vector<std::string> argv{KEL_LIC_SERVER_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const command_result r = run_command(argv);
        EXPECT_EQ(r.exit_code, 2) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    const command_result version = run_command({KEL_LIC_SERVER_PATH, "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("kel-lic-server 0.", 0), 0u) << version.out;

    temp_dir dir;
    const auto key = dir / "etc" / "kel-lic" / "signing-key.pem";
    // The key's folders do not exist yet; generating the key must create each of them with mode
    // 0700.
    ASSERT_EQ(run_command({KEL_LIC_SERVER_PATH, "--generate-key", key.string()}).exit_code, 0);
    for (const auto& folder : {dir / "etc", dir / "etc" / "kel-lic"})
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << folder;

    write_file(dir / "catalogue.json", sample_catalogue);
    const auto db = dir / "var" / "lib" / "kel-lic" / "registrations.db";
    pipe_fds out = make_pipe();
    pipe_fds err = make_pipe();
    // Binds the wildcard address with a database path whose folders do not exist yet; stderr has
    // its own pipe, so it does not mix into the first line read from stdout.
    const pid_t pid = spawn_process({KEL_LIC_SERVER_PATH, "--listen", "0.0.0.0:0", "--catalogue",
                                     (dir / "catalogue.json").string(), "--db", db.string(), "--key", key.string()},
                                    -1, out.write.get(), err.write.get());
    out.write.reset();
    err.write.reset();
    std::string first_line;
    char c = 0;
    pollfd wait_for{out.read.get(), POLLIN, 0};
    // Stops at the first newline, at end of output, or after 10 s of silence; an empty line means
    // the server printed no URL.
    while (first_line.find('\n') == std::string::npos && ::poll(&wait_for, 1, 10000) == 1 &&
           ::read(out.read.get(), &c, 1) == 1)
        first_line += c;
    // The exit status is not checked, since refusing to start is an accepted outcome here.
    terminate_and_wait(pid);
    // Either this machine's name stands for the wildcard, or the server
    // refused to start without --public-url; never 0.0.0.0 as the clients' URL.
    EXPECT_EQ(first_line.find("0.0.0.0"), std::string::npos) << first_line;
    // Only a printed URL is checked further: it must be plain http and carry the registration
    // path.
    if (!first_line.empty()) {
        EXPECT_EQ(first_line.rfind("http://", 0), 0u) << first_line;
        EXPECT_NE(first_line.find("/tools/ilk_http_server"), std::string::npos) << first_line;
    }
    // The database's parent folder must exist with mode 0700.
    EXPECT_EQ(std::filesystem::status(db.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

// The unit installed for systemd must be one systemd accepts as written.
TEST(server_lifecycle, the_systemd_unit_verifies)
{
    // --man=no skips checking the man pages the unit names.
    const command_result r = run_command({"systemd-analyze", "verify", "--man=no", KEL_LIC_SERVER_UNIT_PATH});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

} // namespace
