// kel-lic-store: started by kel-lic, never by hand.
//   kel-lic-store serve STORE
//   kel-lic-store dump STORE [--json]
#include <cstdio>
#include <exception>
#include <string>

#include "kel-lic/exit_status.h"
#include "kel-lic/json_answer.h"
#include "kel-lic/store/store_commands.h"

// Dispatch depends on exact argument counts: serve takes only STORE, and dump takes STORE plus an
// optional trailing --json.
int main(int argc, char** argv)
{
    using namespace kel::tool;
    const std::string command = argc > 1 ? argv[1] : "";
    // The command name is set before anything runs, so even an unknown command's error answer
    // carries it.
    set_answer_command("store " + command);
    try {
        if (command == "serve" && argc == 3)
            return serve_store(argv[2]);
        if (command == "dump" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "--json")))
            return dump_store(argv[2], argc == 4);
    } catch (const std::exception& e) {
        // An exception from either command becomes one error line and exit_error.
        say_error("%s", e.what());
        return exit_error;
    }
    std::fprintf(stderr, "kel-lic-store: run by kel-lic (kel-lic store serve, kel-lic store dump)\n");
    return exit_usage;
}
