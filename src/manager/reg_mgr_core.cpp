// The manager's life, its runs and its worker threads, and the listener
// notifications.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_helpers.h"
#include "manager/field_name_lists.h"
#include "util/vorn_runtime.h"

struct kel_lic_reg_mgr::worker_slot {
    std::thread thread;
    // Set as the thread's last touch of the manager: joining it then cannot
    // wait on anything the manager holds.
    std::atomic<bool> left{false};
};

kel_lic_reg_mgr::kel_lic_reg_mgr(kel_lic_reg_interface interface_kind_, kel_lic_reg_method method_)
    : interface_kind(interface_kind_), method(method_)
{
    lic_info_coll local_host;
    local_host.add_string("HOSTNAME", "localhost");
    hosts.add(local_host);
    status_fields = kel::manager::name_list({"Status", "RESULT"});
    report_fields =
        kel::manager::name_list({"AppName", "ALKI", "KelVersion", "HOSTNAME", "ILKPurpose", "Status", "RESULT"});
}

// A worker still running when its manager goes would use freed members, so
// the manager first silences the listener (waiting for a call in progress),
// asks the worker to stop and waits for it.
kel_lic_reg_mgr::~kel_lic_reg_mgr()
{
    {
        std::lock_guard<std::recursive_mutex> hold(listener_lock);
        listener = nullptr;
    }
    if (running)
        stop_requested = true;
    reap_workers(true);
}

int kel_lic_reg_mgr::set_registration_listener(kel_lic_registration_listener* new_listener)
{
    listener = new_listener;
    return 1;
}

void kel_lic_reg_mgr::authorize_network_access(int allowed)
{
    network_access = allowed;
}

int kel_lic_reg_mgr::register_applications()
{
    // A stop that reached the last run as it ended must not stop this one.
    if (!running)
        stop_requested = false;
    return process_applications();
}

int kel_lic_reg_mgr::register_applications_asynchronously()
{
    if (running || worker != nullptr)
        return 0;
    bool idle = false;
    if (!running.compare_exchange_strong(idle, true))
        return 0;
    // Stops are taken only once `worker` is set below, so none of this run's
    // can be cleared here; one that reached the last run as it ended is.
    stop_requested = false;
    std::lock_guard<std::mutex> hold(worker_threads_lock);
    reap_workers(false);
    auto slot = std::make_unique<worker_slot>();
    worker_slot* started = slot.get();
    try {
        // The thread waits until `worker` names it, as a suspended thread
        // would wait to be resumed: it must not clear `worker` before the
        // start has stored it.
        started->thread = std::thread([this, started] {
            worker.wait(nullptr);
            registration_thread_func(this);
            started->left = true;
        });
    } catch (const std::system_error&) {
        running = false;
        return 0;
    }
    worker_threads.push_back(std::move(slot));
    worker = started;
    worker.notify_all();
    return 0;
}

int kel_lic_reg_mgr::stop_applications_registration()
{
    if (running && worker != nullptr)
        stop_requested = true;
    return 1;
}

unsigned int kel_lic_reg_mgr::registration_thread_func(void* argument)
{
    if (argument == nullptr)
        return 1;
    auto& manager = *static_cast<kel_lic_reg_mgr*>(argument);
    try {
        manager.process_applications();
    } catch (const KL::lic_error& e) {
        // Nothing may leave a thread; a run broken off by a record error
        // ends as failed.
        vorn_fprintf(stderr, "Registration run ended by record error %d\n", e.get_code());
        int in_progress = KEL_LIC_RUN_IN_PROGRESS;
        manager.run_status.compare_exchange_strong(in_progress, KEL_LIC_RUN_FAILED);
    } catch (const std::exception& e) {
        vorn_fprintf(stderr, "Registration run ended by error: %s\n", e.what());
        int in_progress = KEL_LIC_RUN_IN_PROGRESS;
        manager.run_status.compare_exchange_strong(in_progress, KEL_LIC_RUN_FAILED);
    }
    manager.stop_requested = false;
    manager.running = false;
    manager.worker = nullptr;
    manager.notifyListenerWithRegistrationEnd(0);
    return 1;
}

void kel_lic_reg_mgr::reap_workers(bool all)
{
    const std::thread::id self = std::this_thread::get_id();
    std::erase_if(worker_threads, [&](std::unique_ptr<worker_slot>& slot) {
        if (slot->thread.get_id() == self || (!all && !slot->left))
            return false;
        if (slot->thread.joinable())
            slot->thread.join();
        return true;
    });
    // Destroyed from its own worker (against the contract): let it end alone.
    if (all)
        for (auto& slot : worker_threads)
            if (slot->thread.joinable())
                slot->thread.detach();
}

int kel_lic_reg_mgr::process_applications()
{
    // The run's hosts (and their store connections) and its server key go
    // with the run, also when a record error breaks it off.
    struct forget_run {
        kel_lic_reg_mgr& manager;
        ~forget_run() { manager.forget_run_state(); }
    } forget{*this};
    forget_run_state();
    last_result = 0;
    run_status = KEL_LIC_RUN_IN_PROGRESS;
    bool success = true;
    key_requests.clear();
    registration_errors.clear();

    for (int i = 0, n = applications.get_count(); i < n; ++i) {
        lic_info* entry = applications.get(i);
        if (entry == nullptr || i >= selection.get_count() || selection.get_logical(i) == 0)
            continue;
        lic_info_coll& record = entry->get_coll();
        // One application the model refuses fails alone; the others run.
        try {
            lic_info_put_integer(record, "GUIINDEX", i);
            if (register_application(record) == 0) {
                success = false;
                report_unsendable(record);
            }
        } catch (const KL::lic_error& e) {
            vorn_fprintf(stderr, "Application %d not sent: record error %d\n", i, e.get_code());
            success = false;
            registration_errors.add(record);
        }
    }
    process_key_requests();
    if (process_key_request_failures() == 0)
        success = false;

    if (run_status == KEL_LIC_RUN_IN_PROGRESS) {
        if (stop_requested)
            run_status = KEL_LIC_RUN_STOPPED;
        else
            run_status = success ? KEL_LIC_RUN_SUCCEEDED : KEL_LIC_RUN_FAILED;
    }
    return success ? 1 : 0;
}

// A stored record that cannot be sent as it stands fails the run like a
// refused request: it is reported and lands in the error report.
void kel_lic_reg_mgr::report_unsendable(const lic_info_coll& record)
{
    if (record.find(kel::manager::record_error_field) == nullptr)
        return;
    int code = KEL_LIC_REG_FAILED;
    get_request_result(record, code);
    vorn_fprintf(stdout, "Registration failed\n");
    dump_fields(record, report_fields, "- ", stdout);
    last_result = code;
    registration_errors.add(record);
}

namespace {

// Calls the listener under its lock. The listener is read again under the
// lock, so that one removed (by the destructor) is never called afterwards.
template <typename Call>
int notify(const std::atomic<kel_lic_registration_listener*>& listener, CriticalSection& lock, Call call)
{
    if (listener == nullptr)
        return 1;
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (kel_lic_registration_listener* current = listener)
        call(*current);
    return 1;
}

} // namespace

int kel_lic_reg_mgr::notifyListenerWithApplicationsCleared()
{
    return notify(listener, listener_lock, [](kel_lic_registration_listener& l) { l.onApplicationsCleared(); });
}

int kel_lic_reg_mgr::notifyListenerWithApplicationsAdded(lic_info_array& list)
{
    return notify(listener, listener_lock, [&](kel_lic_registration_listener& l) { l.onApplicationsAdded(list); });
}

int kel_lic_reg_mgr::notifyListenerWithApplicationsUpdate(lic_info_array& list)
{
    return notify(listener, listener_lock, [&](kel_lic_registration_listener& l) { l.onApplicationsUpdate(list); });
}

int kel_lic_reg_mgr::notifyListenerWithRegistrationEnd(int)
{
    return notify(listener, listener_lock,
                  [this](kel_lic_registration_listener& l) { l.onRegistrationEnd(last_result, run_status); });
}

int kel_lic_reg_mgr::get_run_status() const noexcept
{
    return run_status;
}

int kel_lic_reg_mgr::get_last_result() const noexcept
{
    return last_result;
}

bool kel_lic_reg_mgr::is_running() const noexcept
{
    return running;
}

const lic_info_array& kel_lic_reg_mgr::get_hosts() const noexcept
{
    return hosts;
}

const lic_info_array& kel_lic_reg_mgr::get_applications() const noexcept
{
    return applications;
}

const lic_info_array& kel_lic_reg_mgr::get_selection() const noexcept
{
    return selection;
}

const lic_info_array& kel_lic_reg_mgr::get_key_requests() const noexcept
{
    return key_requests;
}

const lic_info_array& kel_lic_reg_mgr::get_registration_errors() const noexcept
{
    return registration_errors;
}
