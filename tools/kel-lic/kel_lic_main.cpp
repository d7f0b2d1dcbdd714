// kel-lic: the administrator's tool for this machine's registrations.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <map>

#include "kel-lic/exit_status.h"
#include "kel-lic/kel_lic_commands.h"
#include "kellicextreg/lic_error.h"
#include "platform/remote_shell.h"
#include "platform/store_file.h"

namespace {

constexpr const char* overview_footer =
    "\nExamples:\n"
    "  kel-lic register --alki 1001 --kel-version R25 --customer 'Kel Corp' \\\n"
    "                   --app 'Demo Modeller' --company 'Example AG' --ask\n"
    "  kel-lic list --json\n"
    "  kel-lic run --node pc1.corp.example --node pc2.corp.example\n"
    "  kel-lic verify --public-key server-key.pem\n"
    "  kel-lic ui --node pc1.corp.example --open\n"
    "\nSettings: ILK_HTTP_SERVER_URL (server URL), PROXY, PROXY_USER, PROXY_PASSWORD,\n"
    "KEL_LIC_STORE (this machine's store file), KEL_LIC_REMOTE_SHELL (how nodes are reached).\n\n";

} // namespace

int main(int argc, char** argv)
{
    using namespace kel::tool;
    CLI::App app{"kel-lic: register this machine's applications, and those of network nodes, and inspect them",
                 "kel-lic"};
    app.require_subcommand(1);

    register_options reg;
    auto* registration = app.add_subcommand("register", "register one product on this machine through the one-call "
                                                        "registration and print its final status");
    registration->add_option("--alki", reg.alki, "the application identifier")->required();
    registration->add_option("--kel-version", reg.version, "the kernel release the application embeds, R16 to R27")
        ->required();
    registration->add_option("--customer", reg.customer, "the application's publisher")->required();
    registration->add_option("--app", reg.application, "the application's name")->required();
    registration->add_option("--company", reg.company, "the end user's company")->required();
    registration
        ->add_option("--purpose", reg.purpose, "temporary (0), evaluation (1) or production (2); default production")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, int>{{"temporary", 0}, {"evaluation", 1}, {"production", 2}}, CLI::ignore_case));
    registration->add_option("--report", reg.report, "write the error report to this file when the registration fails");
    registration->add_flag("--ask", reg.ask, "ask for consent on the terminal first (No without a terminal)");
    registration->add_flag("--json", reg.json, "print one JSON object (library messages go to standard error)");
    registration->add_flag("--dry-run", reg.dry_run, "print the records that would be sent, and send nothing");
    registration->footer("\nExample:\n  kel-lic register --alki 1001 --kel-version R25 --customer 'Kel Corp' "
                         "--app 'Demo Modeller' --company 'Example AG' --report /tmp/kel-lic-errors.txt\n");

    int unregister_alki = 0;
    auto* unregistration = app.add_subcommand("unregister", "erase this machine's stored record of an application");
    unregistration->add_option("--alki", unregister_alki, "the application identifier")->required();
    unregistration->footer("\nExample:\n  kel-lic unregister --alki 1001\n");

    std::vector<std::string> list_nodes;
    bool list_json = false;
    auto* list = app.add_subcommand("list", "list the stored applications of this machine or of network nodes");
    list->add_option("--node", list_nodes, "a network node, reached through KEL_LIC_REMOTE_SHELL (repeatable)");
    list->add_flag("--json", list_json, "print one JSON object");
    list->footer(
        "\nExamples:\n  kel-lic list\n  kel-lic list --node pc1.corp.example --node pc2.corp.example --json\n");

    std::vector<std::string> run_nodes;
    std::vector<int> run_alkis;
    bool run_json = false;
    auto* run = app.add_subcommand("run", "register the stored applications that need it (Ctrl-C stops after the "
                                          "batch in progress)");
    run->add_option("--node", run_nodes, "a network node, reached through KEL_LIC_REMOTE_SHELL (repeatable)");
    run->add_option("--alki", run_alkis, "only the applications with this identifier (repeatable)");
    run->add_flag("--json", run_json, "print one JSON object (library messages go to standard error)");
    bool run_dry = false;
    run->add_flag("--dry-run", run_dry, "print the records that would be sent, and send nothing");
    run->footer("\nExamples:\n  kel-lic run\n  kel-lic run --node pc1.corp.example --alki 1001 --alki 1002\n");

    std::vector<std::string> ui_nodes;
    std::string ui_listen = "127.0.0.1:0";
    bool ui_open = false;
    auto* ui = app.add_subcommand("ui", "serve the registration page to a browser on this machine (loopback only; "
                                        "Ctrl-C stops)");
    ui->add_option("--node", ui_nodes, "a network node, reached through KEL_LIC_REMOTE_SHELL (repeatable)");
    ui->add_option("--listen", ui_listen, "loopback ADDRESS:PORT to serve on (port 0: a free one)")
        ->capture_default_str();
    ui->add_flag("--open", ui_open, "open the page in the desktop's browser");
    ui->footer("\nExamples:\n  kel-lic ui --open\n  kel-lic ui --node pc1.corp.example --node pc2.corp.example "
               "--listen 127.0.0.1:8421\n");

    bool check_json = false;
    auto* check = app.add_subcommand("check", "check the connection to the registration server");
    check->add_flag("--json", check_json, "print one JSON object");
    check->footer("\nExample:\n  ILK_HTTP_SERVER_URL=https://reg.example.com/tools/ilk_http_server kel-lic check\n");

    std::string public_key;
    std::vector<std::string> verify_nodes;
    bool verify_json = false;
    auto* verify = app.add_subcommand("verify", "check every stored registration's RegKey offline against the "
                                                "server's public key");
    verify
        ->add_option("--public-key", public_key,
                     "the server's public key (PEM), as kel-lic-server --public-key "
                     "prints it")
        ->required();
    verify->add_option("--node", verify_nodes, "a network node instead of this machine (repeatable)");
    verify->add_flag("--json", verify_json, "print one JSON object");
    verify->footer("\nExample:\n  kel-lic verify --public-key server-key.pem\n");

    bool host_json = false;
    auto* host = app.add_subcommand("host", "show the names, IP address and MAC addresses the library reports");
    bool host_explain = false;
    host->add_flag("--json", host_json, "print one JSON object");
    host->add_flag("--explain", host_explain,
                   "also list every interface (kind, current and permanent MAC, IPv4 addresses, route metric), "
                   "the rule that chose the MAC, and warnings about the identity");
    host->footer("\nExamples:\n  kel-lic host --explain\n  kel-lic host --explain --json\n");

    auto* store = app.add_subcommand("store", "the record store of this machine");
    store->require_subcommand(1);
    bool dump_json = false;
    std::string store_path;
    auto* dump = store->add_subcommand("dump", "list every record key with its values and their types");
    dump->add_option("--store", store_path,
                     "store file (default: KEL_LIC_STORE, else " + std::string(kel::platform::default_store_path) +
                         ")");
    dump->add_flag("--json", dump_json, "print one JSON object");
    std::string node;
    dump->add_option("--node", node,
                     "read the records of this other machine (host name or IPv4 address) through the remote "
                     "shell (KEL_LIC_REMOTE_SHELL, default: " +
                         std::string(kel::platform::default_remote_shell) + ")")
        ->excludes("--store");
    std::string serve_path;
    auto* serve = store->add_subcommand(
        "serve", "answer record requests of another machine's library on standard input and output (run by the "
                 "remote shell, not by hand)");
    serve->add_option("--store", serve_path,
                      "store file (default: KEL_LIC_STORE, else " + std::string(kel::platform::default_store_path) +
                          ")");

    app.footer(std::string(overview_footer) + exit_status_help);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? exit_ok : exit_usage;
    }
    try {
        if (registration->parsed())
            return register_product(reg);
        if (unregistration->parsed())
            return unregister_product(unregister_alki);
        if (list->parsed())
            return list_applications(list_nodes, list_json);
        if (run->parsed())
            return run_registration(run_nodes, run_alkis, run_json, run_dry);
        if (ui->parsed())
            return run_ui(ui_nodes, ui_listen, ui_open);
        if (check->parsed())
            return check_connection(check_json);
        if (verify->parsed())
            return verify_registrations(public_key, verify_nodes, verify_json);
        if (host->parsed())
            return report_host(host_json, host_explain);
        if (dump->parsed() && !node.empty())
            return dump_node(node, dump_json);
        if (serve->parsed())
            return serve_store(serve_path.empty() ? kel::platform::store_path_from_environment() : serve_path);
        if (dump->parsed())
            return dump_store(store_path.empty() ? kel::platform::store_path_from_environment() : store_path,
                              dump_json);
    } catch (const KL::lic_error& e) {
        std::fprintf(stderr, "kel-lic: record error %d: %s\n", e.get_code(), e.get_message());
        return exit_error;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kel-lic: %s\n", e.what());
        return exit_error;
    }
    return exit_usage;
}
