// kel_lic_reg_mgr: the registration manager. It keeps hosts, application
// records and a selection, runs registrations against the server (in the
// caller's thread or on one worker thread), stores what the server returns
// in each application's host store, and records a RESULT and a Status per
// application.
//
// Thread safety: the lists are not locked. While an asynchronous run is in
// progress the caller changes no list and starts no synchronous run; it may
// call stop_applications_registration, the result getters and
// set_registration_listener. Listener calls are serialised by one recursive
// lock. Destroying the manager stops and waits for a running worker, so it
// must not happen from inside a listener call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kellicextreg/export.h"
#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_lic_registration_listener.h"
#include "kellicextreg/kel_lic_registration_verifier.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"

/// The kind of caller; the one-call registration functions pass 0.
enum kel_lic_reg_interface : std::int32_t {
    KEL_LIC_REG_INTERFACE_FUNCTION = 0, ///< an installer's one call
    KEL_LIC_REG_INTERFACE_USER = 1,     ///< an interactive front end
};

/// How hosts are reached: network nodes (4) through a remote shell, any
/// other value the local machine.
enum kel_lic_reg_method : std::int32_t {
    KEL_LIC_REG_METHOD_LOCAL = 1,
    KEL_LIC_REG_METHOD_APPLICATION = 2,
    KEL_LIC_REG_METHOD_NETWORK = 4,
    KEL_LIC_REG_METHOD_DEBUG = 8,
};

/// Per-application outcome, held in a record's Integer RESULT.
enum kel_lic_reg_result : std::int32_t {
    KEL_LIC_REG_OK = 0,
    KEL_LIC_REG_FAILED = 1, ///< pending, or no RESULT at all
    KEL_LIC_REG_NODE_NOT_FOUND = 10,
    KEL_LIC_REG_REGISTRY_READ_ERROR = 12,
    KEL_LIC_REG_REGISTRY_WRITE_ERROR = 13, ///< storing or reading back failed
    KEL_LIC_REG_CONNECT_ERROR = 14,        ///< no usable reply
    KEL_LIC_REG_INCOMPLETE_DATA = 15,      ///< a returned record lacks a field (or its RegKey does not verify)
    KEL_LIC_REG_INVALID_VERSION = 16,      ///< KelVersion missing or not R16 to R27
    KEL_LIC_REG_INCOMPLETE_REQUEST = 20,   ///< a request lacks a required field
    KEL_LIC_REG_CORRUPT_DATA = 30,
    KEL_LIC_REG_GILT_FAILED = 31,
    KEL_LIC_REG_GILF_FAILED = 32,
    KEL_LIC_REG_SART_FAILED = 33,
    KEL_LIC_REG_SARF_FAILED = 34,
    KEL_LIC_REG_INVALID_ALKI = 35,
    KEL_LIC_REG_VERSION_MISMATCH = 36,
    KEL_LIC_REG_ACCESS_DENIED = 40, ///< network access not authorised
};

/// Purpose of a registration; sent unchanged. 999 stands for none.
enum kel_lic_reg_purpose : std::int32_t {
    KEL_LIC_PURPOSE_TEMPORARY = 0,
    KEL_LIC_PURPOSE_EVALUATION = 1,
    KEL_LIC_PURPOSE_PRODUCTION = 2,
    KEL_LIC_PURPOSE_NONE = 999,
};

/// State of the last run, as kel_lic_reg_mgr::get_run_status answers it.
enum kel_lic_run_status : std::int32_t {
    KEL_LIC_RUN_NONE = 0,
    KEL_LIC_RUN_IN_PROGRESS = 1,
    KEL_LIC_RUN_STOPPED = 2,
    KEL_LIC_RUN_FAILED = 3,    ///< at least one selected application failed
    KEL_LIC_RUN_SUCCEEDED = 4, ///< every selected application succeeded
};

class kel_lic_reg_mgr {
public:
    /// Hosts start as the local machine ("localhost"); nothing is listed or
    /// selected; network access is allowed.
    KELLICEXTREG_API kel_lic_reg_mgr(kel_lic_reg_interface interface_kind, kel_lic_reg_method method);
    /// Drops the listener, stops a running worker and waits for it.
    KELLICEXTREG_API ~kel_lic_reg_mgr();
    kel_lic_reg_mgr(const kel_lic_reg_mgr&) = delete;
    kel_lic_reg_mgr& operator=(const kel_lic_reg_mgr&) = delete;

    /// Not owned; null stops notifications. Returns 1.
    KELLICEXTREG_API int set_registration_listener(kel_lic_registration_listener* listener);
    /// 0 makes every later batch end with RESULT 40 without contacting the
    /// server.
    KELLICEXTREG_API void authorize_network_access(int allowed);

    /// Runs the selected applications in the calling thread: 1 when every
    /// one succeeded, else 0. Sends no onRegistrationEnd.
    KELLICEXTREG_API int register_applications();
    /// Starts a run on the worker thread and returns 0 in every case; a
    /// second start while one runs is refused. The run ends with
    /// onRegistrationEnd.
    KELLICEXTREG_API int register_applications_asynchronously();
    /// The requests a run would send now for the selected applications: one
    /// record per batch holding them under "Data", exactly as they would be
    /// posted. Sends, stores and announces nothing and changes no list.
    /// Returns the number of requests.
    KELLICEXTREG_API int preview_requests(lic_info_array& batches) const;
    /// Offline registration, for machines that cannot reach the server: the
    /// text of a request file for the selected applications, a short
    /// readable header and then the requests a run would send now, in one
    /// body as it would be posted. The requests (and the hosts, when they are
    /// network nodes) are remembered as pending in this machine's store,
    /// replacing those of an older file. Returns the number of requests; 0
    /// when none is needed (nothing written or remembered); -1 when the
    /// store could not remember them (`file_text` untouched).
    KELLICEXTREG_API int write_offline_request(std::string& file_text);
    /// The largest request or reply file the library reads.
    static constexpr std::size_t offline_file_limit = std::size_t{16} << 20;
    /// Registers the selected applications a reply file answers, as a run
    /// does with the server's replies: each returned record must answer a
    /// pending request and its RegKey must verify with `server_key`; then
    /// it is stored on its request's host and read back, with the same
    /// statuses, listener calls and error report. Applications already
    /// holding their registration are not touched again. Returns 1 when
    /// every application run succeeded, 0 when one failed; -1 when the reply
    /// is refused (unreadable, too large, not answering the pending
    /// requests), and -2 when a RegKey does not verify: `refusal` then says
    /// why and nothing was stored anywhere.
    KELLICEXTREG_API int apply_offline_reply(std::string_view reply_text,
                                             const kel_lic_registration_verifier& server_key, std::string& refusal);
    /// The network nodes the pending offline request was made for, as host
    /// records for set_hosts (empty for this machine). 1 when a request is
    /// pending, else 0.
    KELLICEXTREG_API static int get_offline_pending_hosts(lic_info_array& hosts);
    /// Asks a running worker to stop before its next batch. Returns 1.
    KELLICEXTREG_API int stop_applications_registration();
    /// The worker routine; `manager` is a kel_lic_reg_mgr. Returns 1.
    KELLICEXTREG_API static unsigned int registration_thread_func(void* manager);

    // Lists and selection. None of these may run during an asynchronous run.

    /// `hosts` becomes a copy of the host records (each with a HOSTNAME).
    KELLICEXTREG_API int set_hosts(lic_info_array& hosts);
    /// Rebuilds the application list from every host's store, host by host
    /// (one onApplicationsAdded per host). Returns 1.
    KELLICEXTREG_API int fetch_hosts_apps();
    /// Appends the local machine's stored records of `alki`; the result of
    /// reading them, 0 also when the first record could not be completed.
    KELLICEXTREG_API int fetch_local_host_app(int alki);
    /// Completes `record` in place (host identity, stored registration data,
    /// Status) and lists a copy. 0 without an ALKI (nothing listed) and when
    /// the version or the host identity is unusable (listed, and kept for
    /// the error report).
    KELLICEXTREG_API int add_application(lic_info_coll& record);
    /// Empties the lists, then add_application.
    KELLICEXTREG_API int set_application(lic_info_coll& record);
    /// One Logical per application, in order; 0 (nothing changed) when the
    /// current selection has another length.
    KELLICEXTREG_API int set_selection(const lic_info_array& selection);
    KELLICEXTREG_API int select_all();
    /// Records the purpose wanted for application `index` and announces it.
    /// Returns 0 in every case.
    KELLICEXTREG_API int upgrade_purpose(int index, kel_lic_reg_purpose purpose);
    /// Erases the local machine's record of `alki`: the store's result.
    KELLICEXTREG_API int unregister_application(int alki);

    // Results and reports.

    /// Writes the failures of the last run (and the records add_application
    /// could not complete) as "RegistrationErrors". Returns 1 in every case.
    KELLICEXTREG_API int save_err_report_file(const wchar_t* path);
    /// Diagnostic switches: 14 fails every exchange as unreachable, 30 as
    /// corrupt data, 40 as access denied; other codes are ignored.
    KELLICEXTREG_API void force_err(kel_lic_reg_result code, bool on);

    /// 1 when the server answers a dummy request with a readable reply.
    KELLICEXTREG_API static int check_server_connection();

    // Read access for callers (valid until the lists next change).

    KELLICEXTREG_API int get_run_status() const noexcept;
    KELLICEXTREG_API int get_last_result() const noexcept;
    KELLICEXTREG_API bool is_running() const noexcept;
    KELLICEXTREG_API const lic_info_array& get_hosts() const noexcept;
    KELLICEXTREG_API const lic_info_array& get_applications() const noexcept;
    KELLICEXTREG_API const lic_info_array& get_selection() const noexcept;
    KELLICEXTREG_API const lic_info_array& get_key_requests() const noexcept;
    KELLICEXTREG_API const lic_info_array& get_registration_errors() const noexcept;
    /// The text of a result code: 1 with `out` set (untouched for 0), or 0
    /// with the fallback "Error <code>".
    KELLICEXTREG_API static int get_result_message(int code, KELUString& out);

private:
    struct impl;
    // The lists, listener, switches and worker threads: their layout stays
    // out of this header.
    std::unique_ptr<impl> impl_;
};
