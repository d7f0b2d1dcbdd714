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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kellicextreg/critical_section.h"
#include "kellicextreg/export.h"
#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_lic_registration_listener.h"
#include "kellicextreg/kel_mac_address.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_message_catalogue.h"

namespace kel::manager {
class server_key_check;
}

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

struct kel_lic_reg_mgr_access;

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
    friend struct kel_lic_reg_mgr_access;
    // One worker thread and whether it has left the manager for good.
    struct worker_slot;

    int process_applications();

    int notifyListenerWithApplicationsCleared();
    int notifyListenerWithApplicationsAdded(lic_info_array& applications);
    int notifyListenerWithApplicationsUpdate(lic_info_array& applications);
    int notifyListenerWithRegistrationEnd(int ignored);

    // Lists.
    int add_applications(lic_info_array& list);
    // `machine` (when given) receives what tells the host apart from the
    // others: "" for the local machine, else the node's address or name.
    void fetch_host_apps(const lic_info_coll& host, lic_info_array& out, std::u16string* machine = nullptr);
    void complete_fetched_record(kel_lic_host_mgr& host, lic_info_coll& record, int& ok);
    bool is_local(const KELUString& name) const;
    std::u16string machine_key(const KELUString& name) const;
    kel_lic_host_mgr make_host(const KELUString& name) const;
    // The host of `name` for the run in progress, made on first use.
    kel_lic_host_mgr& run_host(const KELUString& name);
    // Drops what a run keeps for itself: its hosts and its server key.
    void forget_run_state() noexcept;
    static int get_hostname(const lic_info_coll& record, KELUString& name);
    static int get_alki(const lic_info_coll& record, int& alki);
    static int get_gui_index(const lic_info_coll& record, int& index);
    static int get_mac_address(const lic_info_coll& record, kel_mac_address& address);
    static int get_purpose(const lic_info_coll& record);
    static int get_requested_purpose(const lic_info_coll& record);
    static void set_requested_purpose(lic_info_coll& record, int purpose);
    static void set_purpose_upgrade(lic_info_coll& record, int purpose);
    static bool is_on_localhost();

    // Requests and batches.
    int add_machine_input(kel_lic_host_mgr& host, lic_info_coll& record);
    int register_application(lic_info_coll& record);
    int add_reg_key_request(lic_info_coll& record, int target);
    int process_key_requests();
    int send_and_process_request_bucket(lic_info_array& bucket);
    lic_info_array process_returned_records(lic_info_array& returned, const lic_info_array& bucket);
    void route_result(lic_info_coll& record);

    // Results and reports.
    int process_license_keys_bucket(lic_info_array& returned);
    int process_license_key(lic_info_coll& record);
    int process_key_request_failures();
    void report_unsendable(const lic_info_coll& record);
    int set_initial_status(lic_info_coll& record);
    // `record`'s Status: the state of what `held` holds, then the text of
    // `record`'s RESULT.
    int set_final_status(const lic_info_coll& held, lic_info_coll& record);
    int get_reg_result_msg(kel_lic_reg_result code, KELUString& out) const;
    static void set_request_result(lic_info_coll& record, int code);
    static void add_request_result(lic_info_coll& record, int code);
    static int get_request_result(const lic_info_coll& record, int& code);

    // Joins the workers that have left the manager (never the calling
    // thread); with `all`, waits for every other worker too.
    void reap_workers(bool all);

    kel_lic_reg_interface interface_kind;
    kel_lic_reg_method method;
    lic_info_array hosts;
    lic_info_array applications;
    lic_info_array selection;
    lic_info_array key_requests;
    lic_info_array registration_errors;
    std::atomic<kel_lic_registration_listener*> listener{nullptr};
    CriticalSection listener_lock;
    lic_message_catalogue messages;
    lic_info_array status_fields;
    lic_info_array report_fields;
    // The running worker, cleared by the worker itself before
    // onRegistrationEnd; the thread objects stay in worker_threads until
    // joined.
    std::atomic<const worker_slot*> worker{nullptr};
    std::atomic<bool> running{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<std::int32_t> run_status{KEL_LIC_RUN_NONE};
    std::atomic<std::int32_t> last_result{KEL_LIC_REG_FAILED};
    std::atomic<std::int32_t> network_access{1};
    std::atomic<bool> force_connect_error{false};
    std::atomic<bool> force_corrupt_data{false};
    std::atomic<bool> force_access_denied{false};

    // Hosts reached by the run in progress: each is made (names resolved,
    // store opened) once per run, not once per record.
    std::vector<std::pair<KELUString, kel_lic_host_mgr>> run_hosts;
    // The server key the run checks returned data against, read on first use.
    std::shared_ptr<const kel::manager::server_key_check> run_key_check;

    std::mutex worker_threads_lock;
    std::vector<std::unique_ptr<worker_slot>> worker_threads;
};
