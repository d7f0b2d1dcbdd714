// The exit statuses of kel-lic, one per kind of outcome, so that scripts can
// tell them apart.
#pragma once

namespace kel::tool {

enum exit_status : int {
    exit_ok = 0,                  ///< done: registered, listed, valid, reachable
    exit_error = 1,               ///< a file, store or record could not be read or written
    exit_usage = 2,               ///< the command line is wrong
    exit_registration_failed = 3, ///< at least one application was not registered
    exit_stopped = 4,             ///< the run was stopped on request (Ctrl-C)
    exit_server_unreachable = 5,  ///< the registration server could not be reached
    exit_access_refused = 6,      ///< network access was refused at the consent prompt
    exit_nothing_found = 7,       ///< no stored record or application matched
    exit_verification_failed = 8, ///< a stored registration does not verify
    exit_node_unreachable = 9,    ///< a network node could not be reached or its store read
};

/// The statuses as kel-lic --help lists them.
inline constexpr const char* exit_status_help = "Exit status:\n"
                                                "  0  success\n"
                                                "  1  a file, store or record could not be read or written\n"
                                                "  2  wrong command line\n"
                                                "  3  registration failed for at least one application\n"
                                                "  4  run stopped on request (Ctrl-C)\n"
                                                "  5  registration server not reachable\n"
                                                "  6  network access refused at the consent prompt\n"
                                                "  7  no stored record or application matched\n"
                                                "  8  a stored registration does not verify\n"
                                                "  9  a network node could not be reached or its store read\n";

/// The status of a failed registration whose last failure had `result`
/// (a kel_lic_reg_result).
inline exit_status exit_status_of_result(int result)
{
    switch (result) {
    case 14:
        return exit_server_unreachable;
    case 40:
        return exit_access_refused;
    default:
        return exit_registration_failed;
    }
}

} // namespace kel::tool
