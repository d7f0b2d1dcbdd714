// kel-lic: the administrator's tool for this machine's registrations.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "kel-lic/kel_lic_commands.h"
#include "kellicextreg/lic_error.h"
#include "platform/remote_shell.h"
#include "platform/store_file.h"

int main(int argc, char** argv)
{
    CLI::App app{"kel-lic: inspect this machine's identity and its registration records"};
    app.require_subcommand(1);

    bool host_json = false;
    auto* host = app.add_subcommand("host", "show the names, IP address and MAC addresses the library reports");
    host->add_flag("--json", host_json, "print one JSON object");

    auto* store = app.add_subcommand("store", "the record store of this machine");
    store->require_subcommand(1);
    bool dump_json = false;
    std::string store_path;
    auto* dump = store->add_subcommand("dump", "list every record key with its values and their types");
    dump->add_option("--store", store_path, "store file (default: KEL_LIC_STORE, else " +
                                                std::string(kel::platform::default_store_path) + ")");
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
    serve->add_option("--store", serve_path, "store file (default: KEL_LIC_STORE, else " +
                                                 std::string(kel::platform::default_store_path) + ")");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    try {
        if (host->parsed())
            return kel::tool::report_host(host_json);
        if (dump->parsed() && !node.empty())
            return kel::tool::dump_node(node, dump_json);
        if (serve->parsed())
            return kel::tool::serve_store(serve_path.empty() ? kel::platform::store_path_from_environment()
                                                             : serve_path);
        if (dump->parsed())
            return kel::tool::dump_store(store_path.empty() ? kel::platform::store_path_from_environment() : store_path,
                                         dump_json);
    } catch (const KL::lic_error& e) {
        std::fprintf(stderr, "kel-lic: record error %d: %s\n", e.get_code(), e.get_message());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kel-lic: %s\n", e.what());
        return 1;
    }
    return 2;
}
