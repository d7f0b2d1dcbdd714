// kel-lic: the administrator's tool for this machine's registrations.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "kel-lic/bash_completion.h"
#include "kel-lic/exit_status.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/json_output.h"
#include "kel-lic/kel_lic_commands.h"
#include "kel-lic/offline_command.h"
#include "kel-lic/option_checks.h"
#include "kel-lic/settings.h"
#include "kellicextreg/kel_lic_store.h"
#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_http_client.h"

namespace {

// Appended to the top-level help, followed by the exit status table that exit_status_list builds.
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

// Batch use: the proxy prompt answers Cancel at once, so that a script is
// never stopped by a question.
int never_ask(void*, int, KELUString&, KELUString&, KELUString&, int&)
{
    // The string and int outputs are left untouched.
    return 0;
}

// The options that override a setting, on each command that reads it.
struct overrides {
    // An empty string means the option was not given, and run_command then keeps the loaded
    // setting. One object serves every command, since a command line parses only one of them.
    std::string server, store, proxy;
};

// `server` adds --server and --proxy, and `store` adds --store, all bound to the shared overrides.
// For example, check gets only the server pair and list only --store.
void add_setting_options(CLI::App* command, overrides& given, bool server, bool store)
{
    if (server) {
        command->add_option("--server", given.server, "the registration server's URL (else ILK_HTTP_SERVER_URL)");
        command->add_option("--proxy", given.proxy, "HTTP proxy, host:port (else PROXY)");
    }
    if (store)
        command->add_option("--store", given.store, "this machine's store file (else KEL_LIC_STORE)");
}

// Declared here because run_command uses it before its definition at the end.
int show_settings(const kel::tool::tool_settings& settings, bool json);

// Every product option but --purpose is required, so a parse fails unless all five are given.
// --purpose keeps the struct's default of 2 when absent.
void add_product_options(CLI::App* command, kel::tool::product_options& product)
{
    using namespace kel::tool;
    command->add_option("--alki", product.alki, "the application identifier")->required()->check(alki_check());
    command->add_option("--kel-version", product.version, "the kernel release the application embeds, R16 to R27")
        ->required()
        ->check(kel_version_check());
    command->add_option("--customer", product.customer, "the application's publisher")->required();
    command->add_option("--app", product.application, "the application's name")->required();
    command->add_option("--company", product.company, "the end user's company")->required();
    command
        ->add_option("--purpose", product.purpose,
                     "temporary (0), evaluation (1) or production (2); default production")
        ->transform(purpose_transform());
}

// One line per entry of exit_status_meanings, in its order, written as two spaces, the number, two
// spaces and the text.
std::string exit_status_list()
{
    std::string text = "Exit status:\n";
    for (const kel::tool::exit_status_meaning& m : kel::tool::exit_status_meanings)
        text += "  " + std::to_string(static_cast<int>(m.status)) + "  " + m.text + "\n";
    return text;
}

// The command as typed, its subcommand included: "list", "store dump".
std::string command_name(const CLI::App& app)
{
    std::string name;
    // Walks down from the root, taking the first parsed subcommand at each level; the root's own
    // name is never added. For 'kel-lic store dump --json' this gives 'store', then 'store dump',
    // and stops because dump has no parsed subcommand.
    for (const CLI::App* at = &app; at != nullptr;) {
        const auto parsed = at->get_subcommands();
        at = parsed.empty() ? nullptr : parsed.front();
        if (at != nullptr)
            name += (name.empty() ? "" : " ") + at->get_name();
    }
    return name;
}

// Under --json every command answers with one object, a failure too: when
// the command ended before printing its own, this one says why.
int answered(bool json, int status)
{
    // Prints only when no object was printed yet, so a command that emitted its own answer is not
    // followed by a second. The fallback has no members of its own, just command, exit_status and
    // the error lines said so far.
    if (json && !kel::tool::answer_given()) {
        // Flushing sends any text the command left in the stdout buffer out ahead of the object.
        std::fflush(stdout);
        std::fputs(kel::tool::answer_text(kel::tool::json_answer(nlohmann::json::object(), status)).c_str(), stdout);
        kel::tool::note_answer_given();
    }
    return status;
}

// Declared so that main, placed above, can call it.
int run_command(int argc, char** argv);

// `kel-lic help [COMMAND]`, and a first word that is no command: answered
// here, before the parser would only say that a command is missing.
int answer_help_or_typo(CLI::App& app, int argc, char** argv)
{
    // With no word, or an option such as --help or --version first, -1 leaves the line to the
    // parser.
    if (argc < 2 || argv[1][0] == '-')
        return -1;
    const std::string word = argv[1];
    std::vector<std::string> commands;
    // A filter that accepts all lists every declared subcommand, not only the parsed ones.
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        commands.push_back(sub->get_name());
    if (word == "help") {
        if (argc == 2) {
            std::printf("%s", app.help().c_str());
            return kel::tool::exit_ok;
        }
        const std::string topic = argv[2];
        // Only top-level names are topics: 'help store' prints the store group's help, while 'help
        // dump' is refused with the list of commands.
        if (std::find(commands.begin(), commands.end(), topic) != commands.end()) {
            std::printf("%s", app.get_subcommand(topic)->help().c_str());
            return kel::tool::exit_ok;
        }
        std::string listed;
        for (const std::string& c : commands)
            listed += " " + c;
        // For example, 'kel-lic help lsit' says the topic is unknown and names every command. It
        // returns exit_usage, not -1, so the parser never runs.
        kel::tool::say_error("no command '%s'; the commands are:%s", topic.c_str(), listed.c_str());
        return kel::tool::exit_usage;
    }
    // A known command goes on to the parser through -1.
    if (std::find(commands.begin(), commands.end(), word) != commands.end())
        return -1;
    // closest_command may find nothing, in which case the message carries no suggestion.
    const std::string guess = kel::tool::closest_command(word, commands);
    kel::tool::say_error("'%s' is not a kel-lic command.%s", word.c_str(),
                         guess.empty() ? "" : (" Did you mean '" + guess + "'?").c_str());
    // Printed directly, not through say_error, so it stays out of the JSON error messages.
    std::fprintf(stderr, "Run 'kel-lic --help' for the commands.\n");
    return kel::tool::exit_usage;
}

} // namespace

int main(int argc, char** argv)
{
    return run_command(argc, argv);
}

namespace {

int run_command(int argc, char** argv)
{
    using namespace kel::tool;
    CLI::App app{"kel-lic: register this machine's applications, and those of network nodes, and inspect them",
                 "kel-lic"};
    // Exactly one top-level command per call, so a bare 'kel-lic' is a parse error.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kel-lic ") + KEL_LIC_VERSION);
    // Every usage error carries the program's name, like the other messages.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        // The returned text is what app.exit prints for a parse error.
        return std::string("kel-lic: ") + e.what() + "\nRun 'kel-lic --help' (or 'kel-lic help COMMAND') for usage.\n";
    });

    // Each command's options bind to locals declared beside it. After parsing, the chosen
    // command's variables hold the values and all others keep their defaults.
    register_options reg;
    auto* registration = app.add_subcommand("register", "register one product on this machine through the one-call "
                                                        "registration and print its final status");
    add_product_options(registration, reg);
    registration->add_option("--report", reg.report, "write the error report to this file when the registration fails");
    registration->add_flag("--ask", reg.ask, "ask for consent on the terminal first (No without a terminal)");
    registration->add_flag("--json", reg.json, "print one JSON object (library messages go to standard error)");
    registration->add_flag("--dry-run", reg.dry_run, "print the records that would be sent, and send nothing");
    registration->footer("\nExample:\n  kel-lic register --alki 1001 --kel-version R25 --customer 'Kel Corp' "
                         "--app 'Demo Modeller' --company 'Example AG' --report /tmp/kel-lic-errors.txt\n");

    declare_options decl;
    auto* declaration = app.add_subcommand(
        "declare", "store an application's record on this machine or on network nodes without registering it "
                   "(run or offline request registers it later)");
    add_product_options(declaration, decl);
    declaration->add_option("--node", decl.nodes, "a network node instead of this machine (repeatable)");
    declaration->add_flag("--json", decl.json, "print one JSON object");
    declaration->footer("\nExample:\n  kel-lic declare --node pc1.corp.example --alki 1001 --kel-version R25 "
                        "--customer 'Kel Corp' --app 'Demo Modeller' --company 'Example AG'\n");

    // Zero is never used as an identifier: --alki is required and checked, so a successful parse
    // overwrites it.
    int unregister_alki = 0;
    auto* unregistration = app.add_subcommand("unregister", "erase this machine's stored record of an application");
    unregistration->add_option("--alki", unregister_alki, "the application identifier")
        ->required()
        ->check(alki_check());
    bool unregister_json = false;
    unregistration->add_flag("--json", unregister_json, "print one JSON object");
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
                                          "batches in flight; a second Ctrl-C at once)");
    run->add_option("--node", run_nodes, "a network node, reached through KEL_LIC_REMOTE_SHELL (repeatable)");
    // Each repeated value is checked on its own. Without --alki the vector stays empty, which
    // run_registration takes as no restriction to particular identifiers.
    run->add_option("--alki", run_alkis, "only the applications with this identifier (repeatable)")
        ->check(alki_check());
    run->add_flag("--json", run_json, "print one JSON object (library messages go to standard error)");
    bool run_dry = false;
    run->add_flag("--dry-run", run_dry, "print the records that would be sent, and send nothing");
    run->footer("\nExamples:\n  kel-lic run\n  kel-lic run --node pc1.corp.example --alki 1001 --alki 1002\n");

    std::vector<std::string> ui_nodes;
    // Port 0 lets the system pick a free port, and capture_default_str shows this default in the
    // help.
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
    // store does nothing by itself: exactly one of dump or serve must follow.
    store->require_subcommand(1);
    bool dump_json = false;
    std::string store_path;
    auto* dump = store->add_subcommand("dump", "list every record key with its values and their types");
    dump->add_option("--store", store_path,
                     "store file (default: KEL_LIC_STORE, else " + std::string(kel_lic_default_store_path()) + ")");
    dump->add_flag("--json", dump_json, "print one JSON object");
    std::string node;
    // --node and --store on one dump line are a parse error. With --node, the records come from
    // the other machine instead of a file.
    dump->add_option("--node", node,
                     "read the records of this other machine (host name or IPv4 address) through the remote "
                     "shell (KEL_LIC_REMOTE_SHELL, default: " +
                         std::string(kel_lic_default_remote_shell()) + ")")
        ->excludes("--store");
    std::string serve_path;
    auto* serve = store->add_subcommand(
        "serve", "answer record requests of another machine's library on standard input and output (run by the "
                 "remote shell, not by hand)");
    serve->add_option("--store", serve_path,
                      "store file (default: KEL_LIC_STORE, else " + std::string(kel_lic_default_store_path()) + ")");

    std::string shell;
    auto* completion = app.add_subcommand("completion", "print the bash completion script (source it, or install it as "
                                                        "/usr/share/bash-completion/completions/kel-lic)");
    // Any shell word but 'bash' fails the parse.
    completion->add_option("shell", shell, "the shell: bash")->required()->check(CLI::IsMember({"bash"}));

    bool config_json = false;
    auto* config = app.add_subcommand("config", "show the settings in force and where each comes from "
                                                "(configuration file, environment, option, default)");
    config->add_flag("--json", config_json, "print one JSON object");

    overrides given;
    bool batch = false;
    // --batch is added to register, run and check, all bound to one bool, so whichever command was
    // parsed sets it.
    for (CLI::App* asking : {registration, run, check})
        asking->add_flag("--batch", batch,
                         "never ask anything (also when standard input is not a terminal): no proxy prompt");
    // --ask and --batch together are a parse error, as one asks on the terminal and the other
    // forbids questions.
    registration->get_option("--ask")->excludes("--batch");
    // Which commands take --server/--proxy and which take --store; host, config, store and
    // completion get neither.
    add_setting_options(registration, given, true, true);
    add_setting_options(unregistration, given, false, true);
    add_setting_options(declaration, given, false, true);
    add_setting_options(list, given, false, true);
    add_setting_options(run, given, true, true);
    add_setting_options(ui, given, true, true);
    add_setting_options(check, given, true, false);
    add_setting_options(verify, given, false, true);

    auto* offline = app.add_subcommand("offline", "register machines without internet: a request file out, a "
                                                  "signed reply file in");
    // Like store, offline needs exactly one of request or apply.
    offline->require_subcommand(1);
    offline_request_options offline_req;
    auto* offline_request_cmd = offline->add_subcommand(
        "request", "write the requests a run would send now to a file, and keep them pending in this machine's store");
    offline_request_cmd->add_option("--node", offline_req.nodes, "a network node (repeatable), as for run");
    offline_request_cmd
        ->add_option("--alki", offline_req.alkis,
                     "only the applications with this identifier "
                     "(repeatable)")
        ->check(alki_check());
    offline_request_cmd->add_option("--out", offline_req.out, "the request file to write")->required();
    offline_request_cmd->add_flag("--json", offline_req.json, "print one JSON object");
    offline_request_cmd->footer("\nExamples:\n  kel-lic offline request --out site.req\n"
                                "  kel-lic offline request --node pc1.corp.example --node pc2.corp.example --out "
                                "site.req\n");
    offline_apply_options offline_app;
    auto* offline_apply_cmd = offline->add_subcommand(
        "apply", "check a reply file against the pending requests and the server's key, then store its "
                 "registrations on each host as a run does");
    offline_apply_cmd->add_option("reply", offline_app.reply, "the reply file")->required();
    offline_apply_cmd->add_option("--public-key", offline_app.public_key,
                                  "the server's public key (PEM); default KEL_LIC_SERVER_KEY");
    offline_apply_cmd->add_option("--report", offline_app.report,
                                  "write the error report to this file when an application fails");
    offline_apply_cmd->add_flag("--json", offline_app.json, "print one JSON object");
    offline_apply_cmd->footer("\nExample:\n  kel-lic offline apply site.reply --public-key server-key.pem\n");
    // The offline commands take only --store, not the server pair.
    add_setting_options(offline_request_cmd, given, false, true);
    add_setting_options(offline_apply_cmd, given, false, true);

    // Built after every subcommand is added: examples, settings, then the exit status table.
    app.footer(std::string(overview_footer) + exit_status_list());

    // A wrong command line is answered in JSON too when --json is on it.
    const bool json_asked =
        std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string(a) == "--json"; });
    // The first word names the answer until parsing gives the full path, so an answer for an early
    // failure still names what was typed.
    if (argc > 1)
        set_answer_command(argv[1]);
    if (const int status = answer_help_or_typo(app, argc, argv); status >= 0)
        return answered(json_asked && status != exit_ok, status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the failure message. It returns 0 for --help
        // and --version, which end the run successfully.
        if (app.exit(e) == 0)
            return exit_ok;
        if (json_asked) {
            // app.exit already printed the parser's text, so note_error keeps it for the object
            // without printing it twice.
            note_error(e.what());
            return answered(true, exit_usage);
        }
        // CLI11's own exit code is replaced by exit_usage.
        return exit_usage;
    }
    set_answer_command(command_name(app));
    // At most one of these is set, since only one command is parsed per line.
    const bool json = reg.json || decl.json || unregister_json || list_json || run_json || check_json || verify_json ||
                      host_json || dump_json || config_json || offline_req.json || offline_app.json;
    try {
        tool_settings settings;
        // A load failure is reported and ends every command, config included.
        if (std::string error; !settings.load(error)) {
            say_error("%s", error.c_str());
            return answered(json, exit_error);
        }
        // Options are applied after loading, each with its option's name passed along as the
        // origin.
        if (!given.server.empty())
            settings.set_from_option("ILK_HTTP_SERVER_URL", given.server, "--server");
        if (!given.proxy.empty())
            settings.set_from_option("PROXY", given.proxy, "--proxy");
        if (!given.store.empty())
            settings.set_from_option("KEL_LIC_STORE", given.store, "--store");
        // config returns before complete_server_url is called and before the proxy prompt is
        // changed.
        if (config->parsed())
            return show_settings(settings, config_json);
        complete_server_url();
        // The page cannot answer a prompt on the terminal kel-lic ui was started from.
        if (batch || ui->parsed() || ::isatty(STDIN_FILENO) != 1)
            kel_lic_set_http_proxy_prompt(never_ask, nullptr);
        if (completion->parsed()) {
            std::fputs(bash_completion_script(app, "kel-lic").c_str(), stdout);
            return exit_ok;
        }
        // Each command's status passes through answered, which adds a fallback JSON object only
        // when the command printed none.
        if (registration->parsed())
            return answered(json, register_product(reg));
        if (declaration->parsed())
            return answered(json, declare_product(decl));
        if (unregistration->parsed())
            return answered(json, unregister_product(unregister_alki, unregister_json));
        if (list->parsed())
            return answered(json, list_applications(list_nodes, list_json));
        if (run->parsed())
            return answered(json, run_registration(run_nodes, run_alkis, run_json, run_dry));
        // ui has no --json and runs until Ctrl-C, so its status goes back without answered.
        if (ui->parsed())
            return run_ui(ui_nodes, ui_listen, ui_open);
        if (check->parsed())
            return answered(json, check_connection(check_json));
        if (verify->parsed())
            return answered(json, verify_registrations(public_key, verify_nodes, verify_json));
        if (offline_request_cmd->parsed())
            return answered(json, offline_request(offline_req));
        if (offline_apply_cmd->parsed())
            return answered(json, offline_apply(offline_app));
        if (host->parsed())
            return answered(json, report_host(host_json, host_explain));
        // Checked before the plain dump: a dump with --node reads the other machine. Otherwise it
        // reads the store file, and an empty --store means kel_lic_store_path().
        if (dump->parsed() && !node.empty())
            return answered(json, dump_node(node, dump_json));
        // serve answers requests on standard output and has no --json, so no fallback object is
        // added there.
        if (serve->parsed())
            return serve_store(serve_path.empty() ? kel_lic_store_path() : serve_path);
        if (dump->parsed())
            return answered(json, dump_store(store_path.empty() ? kel_lic_store_path() : store_path, dump_json));
    } catch (const KL::lic_error& e) {
        // lic_error carries a numeric code and a message. Both reach the JSON error messages
        // through say_error when --json is on.
        say_error("record error %d: %s", e.get_code(), e.get_message());
        return answered(json, exit_error);
    } catch (const std::exception& e) {
        say_error("%s", e.what());
        return answered(json, exit_error);
    }
    // Reached only when no known command was parsed.
    return exit_usage;
}

int show_settings(const kel::tool::tool_settings& settings, bool json)
{
    const auto all = settings.settings();
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        // A secret's value is null even when set, and an unset value is null too; "set" tells them
        // apart.
        for (const auto& s : all)
            list.push_back({{"name", s.name},
                            {"set", !s.value.empty()},
                            {"value", s.secret || s.value.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.value)},
                            {"origin", s.origin}});
        // A json_output made just for this emit sends the object to the real standard output and
        // restores it on return.
        kel::tool::json_output out(true);
        out.emit({{"config_file", settings.config_path()}, {"settings", list}}, kel::tool::exit_ok);
        return kel::tool::exit_ok;
    }
    std::printf("Configuration file: %s\n\n", settings.config_path().c_str());
    for (const auto& s : all) {
        const std::string shown = s.value.empty() ? "(not set)" : s.secret ? "(set, not shown)" : s.value;
        // Names are left-aligned in 34 columns so the values line up, with the origin in brackets
        // after them.
        std::printf("%-34s %s  [%s]\n", s.name.c_str(), shown.c_str(), s.origin.c_str());
    }
    return kel::tool::exit_ok;
}

} // namespace
