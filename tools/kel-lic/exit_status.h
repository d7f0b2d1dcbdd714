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

struct exit_status_meaning {
    exit_status status;
    const char* name; ///< the "kind" of a JSON answer's "error"
    const char* text; ///< as --help lists it
};

inline constexpr exit_status_meaning exit_status_meanings[] = {
    {exit_ok, "ok", "success"},
    {exit_error, "error", "a file, store or record could not be read or written"},
    {exit_usage, "usage", "wrong command line"},
    {exit_registration_failed, "registration_failed", "registration failed for at least one application"},
    {exit_stopped, "stopped", "run stopped on request (Ctrl-C)"},
    {exit_server_unreachable, "server_unreachable", "registration server not reachable"},
    {exit_access_refused, "access_refused", "network access refused at the consent prompt"},
    {exit_nothing_found, "nothing_found", "no stored record or application matched"},
    {exit_verification_failed, "verification_failed", "a stored registration does not verify"},
    {exit_node_unreachable, "node_unreachable", "a network node could not be reached or its store read"},
};

/// The meaning of `status`; that of exit_error for a status kel-lic never gives.
inline const exit_status_meaning& meaning_of(int status)
{
    for (const exit_status_meaning& m : exit_status_meanings)
        if (m.status == status)
            return m;
    return exit_status_meanings[exit_error];
}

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
