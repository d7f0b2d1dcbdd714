// What a kel_lic_reg_mgr holds: its lists, its listener, the switches its
// runs read and its worker threads. Only the manager's own files see it.
//
// Thread safety: as the manager's: the lists belong to the caller's thread
// except during an asynchronous run, which alone uses them then; the
// switches and run state are atomics; listener calls are serialised by
// `listener_lock`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_message_catalogue.h"
#include "manager/registration_run.h"

struct kel_lic_reg_mgr::impl {
    // One worker thread and whether it has left the manager for good.
    struct worker_slot {
        std::thread thread;
        // Set as the thread's last touch of the manager: joining it then
        // cannot wait on anything the manager holds.
        std::atomic<bool> left{false};
    };

    impl(kel_lic_reg_interface interface_kind, kel_lic_reg_method method, kel::manager::run_services services);

    // Lists.
    void add_applications(lic_info_array& list);
    int add_application(lic_info_coll& record);
    int fetch_hosts_apps();
    int fetch_local_host_app(int alki);
    void fetch_host_apps(const lic_info_coll& host, lic_info_array& out, std::u16string& machine);
    void select_all();
    bool is_local(const KELUString& name) const;
    kel_lic_host_mgr make_host(const KELUString& name) const;

    // Runs.
    kel::manager::run_switches switches();
    int process_applications();
    // A run through other services and switches (an offline reply).
    int process_applications(const kel::manager::run_services& run_services,
                             const kel::manager::run_switches& run_switches);
    void reap_workers(bool all);

    // Listener calls under the lock; a listener removed (by the destructor)
    // is never called afterwards.
    void notify_cleared();
    void notify_added(lic_info_array& list);
    void notify_update(lic_info_array& list);
    void notify_end();

    kel_lic_reg_interface interface_kind;
    kel_lic_reg_method method;
    kel::manager::run_services services;
    lic_info_array hosts;
    lic_info_array applications;
    lic_info_array selection;
    lic_info_array key_requests;
    lic_info_array registration_errors;
    std::atomic<kel_lic_registration_listener*> listener{nullptr};
    std::recursive_mutex listener_lock;
    lic_message_catalogue messages; // loads the catalogue for the status texts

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

    std::mutex worker_threads_lock;
    std::vector<std::unique_ptr<worker_slot>> worker_threads;
};
