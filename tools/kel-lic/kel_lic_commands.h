// The commands of kel-lic. Each prints its result on standard output and
// answers the exit status (exit_status.h): 0 for success, else non-zero
// after a line on standard error saying why.
#pragma once

#include <string>
#include <vector>

namespace kel::tool {

/// The local host's four names, IP address, primary MAC with its type and
/// the MAC list; with `explain`, also every interface, the rule that chose
/// the MAC and warnings about the identity.
int report_host(bool json, bool explain);

/// Every record key of the store at `path` with its values and their types.
int dump_store(const std::string& path, bool json);

/// Every record another machine holds, read through the remote store.
int dump_node(const std::string& node, bool json);

/// Answers store requests on standard input through standard output, on the
/// store at `path`, until end of input.
int serve_store(const std::string& path);

/// One product as the command line names it.
struct product_options {
    int alki = 0;
    std::string version;
    std::string customer;
    std::string application;
    std::string company;
    int purpose = 2;
};

struct register_options : product_options {
    std::string report;
    bool ask = false;
    bool json = false;
    bool dry_run = false;
};

/// One product on this machine through the one-call registration; prints
/// the application's final Status.
int register_product(const register_options& options);

struct declare_options : product_options {
    std::vector<std::string> nodes; ///< none: this machine
    bool json = false;
};

/// Stores an application's record without registering it, on this machine
/// or on each of `nodes`; a host holding a record of the ALKI is left alone.
int declare_product(const declare_options& options);

/// Erases this machine's stored record of `alki`.
int unregister_product(int alki, bool json);

/// The applications stored on this machine, or on `nodes`.
int list_applications(const std::vector<std::string>& nodes, bool json);

/// Registers the stored applications of this machine (or of `nodes`) that
/// need it, only those of `alkis` when given, on the manager's worker; Ctrl-C
/// stops after the batch in progress.
/// With `dry_run`, prints what would be sent instead.
int run_registration(const std::vector<std::string>& nodes, const std::vector<int>& alkis, bool json,
                     bool dry_run = false);

/// The server connection check.
int check_connection(bool json);

/// Checks every stored registration of this machine (or of `nodes`) against
/// the server's public key in `public_key_path`.
int verify_registrations(const std::string& public_key_path, const std::vector<std::string>& nodes, bool json);

/// Serves the registration page for this machine (or `nodes`) on
/// `listen` (a loopback ADDRESS:PORT) until Ctrl-C; with `open`, starts the
/// desktop's browser on it.
int run_ui(const std::vector<std::string>& nodes, const std::string& listen, bool open);

} // namespace kel::tool
