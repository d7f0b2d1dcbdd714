// The manager's public face: its life, its runs and worker threads, and the
// listener notifications. The state lives in manager_state.h, a run in
// registration_run.h.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include "contract/registration_contract.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_helpers.h"
#include "manager/application_status.h"
#include "manager/manager_state.h"
#include "util/vorn_runtime.h"

namespace contract = kel::contract;

kel_lic_reg_mgr::impl::impl(kel_lic_reg_interface interface_kind_, kel_lic_reg_method method_,
                            kel::manager::run_services services_)
    : interface_kind(interface_kind_), method(method_), services(std::move(services_))
{
    // The host list starts non-empty, with one entry named "localhost".
    lic_info_coll local_host;
    local_host.add_string(contract::field::hostname, "localhost");
    hosts.add(local_host);
}

kel_lic_reg_mgr::kel_lic_reg_mgr(kel_lic_reg_interface interface_kind, kel_lic_reg_method method)
    : impl_(std::make_unique<impl>(interface_kind, method,
                                   kel::manager::run_services{kel::manager::make_host, kel::manager::http_exchange()}))
{}

// A worker still running when its manager goes would use freed members, so
// the manager first silences the listener (waiting for a call in progress),
// asks the worker to stop and waits for it.
kel_lic_reg_mgr::~kel_lic_reg_mgr()
{
    {
        // The listener is cleared under listener_lock, which waits for any notification in
        // progress. notify reads the pointer again under the same lock, so no callback runs once
        // this block ends.
        std::lock_guard<std::recursive_mutex> hold(impl_->listener_lock);
        impl_->listener = nullptr;
    }
    // Only a running worker is asked to stop. reap_workers(true) then joins every worker thread
    // except the current one.
    if (impl_->running)
        impl_->stop_requested = true;
    impl_->reap_workers(true);
}

int kel_lic_reg_mgr::set_registration_listener(kel_lic_registration_listener* new_listener)
{
    impl_->listener = new_listener;
    return 1;
}

void kel_lic_reg_mgr::authorize_network_access(int allowed)
{
    impl_->network_access = allowed;
}

int kel_lic_reg_mgr::register_applications()
{
    // A stop that reached the last run as it ended must not stop this one.
    if (!impl_->running)
        impl_->stop_requested = false;
    return impl_->process_applications();
}

int kel_lic_reg_mgr::register_applications_asynchronously()
{
    impl& m = *impl_;
    // This is a quick refusal while a run is live or its worker has not yet cleared `worker`. The
    // compare-exchange below decides a race between two callers, so only one of them starts a run.
    if (m.running || m.worker != nullptr)
        return 0;
    bool idle = false;
    if (!m.running.compare_exchange_strong(idle, true))
        return 0;
    // Stops are taken only once `worker` is set below, so none of this run's
    // can be cleared here; one that reached the last run as it ended is.
    m.stop_requested = false;
    // The lock serialises changes to worker_threads. reap_workers(false) joins only threads whose
    // `left` is set, so it does not block on a run in progress.
    std::lock_guard<std::mutex> hold(m.worker_threads_lock);
    m.reap_workers(false);
    auto slot = std::make_unique<impl::worker_slot>();
    impl::worker_slot* started = slot.get();
    try {
        // The thread waits until `worker` names it, as a suspended thread
        // would wait to be resumed: it must not clear `worker` before the
        // start has stored it.
        started->thread = std::thread([this, started] {
            // Blocks while `worker` is null. `worker` is stored and notified only after the slot
            // is pushed, so the worker's own reset to null at its end cannot come before that
            // store.
            impl_->worker.wait(nullptr);
            registration_thread_func(this);
            // This is set last: after it, the thread touches nothing of the manager, so a join
            // from reap_workers(false) returns promptly.
            started->left = true;
        });
    } catch (const std::system_error&) {
        // If the thread cannot be created, running is reset so a later call can start a run. The
        // call returns 0 either way, so the failure shows only through is_running.
        m.running = false;
        return 0;
    }
    m.worker_threads.push_back(std::move(slot));
    // Publishing the slot releases the waiting thread; notify_all wakes it from wait.
    m.worker = started;
    m.worker.notify_all();
    return 0;
}

int kel_lic_reg_mgr::stop_applications_registration()
{
    // Only an asynchronous run can be stopped here: a synchronous run leaves `worker` null, so the
    // request is ignored.
    if (impl_->running && impl_->worker != nullptr)
        impl_->stop_requested = true;
    return 1;
}

unsigned int kel_lic_reg_mgr::registration_thread_func(void* argument)
{
    if (argument == nullptr)
        return 1;
    impl& m = *static_cast<kel_lic_reg_mgr*>(argument)->impl_;
    try {
        m.process_applications();
    } catch (const std::exception& e) {
        // Nothing may leave a thread; a run broken off ends as failed.
        vorn_fprintf(stderr, "Registration run ended by error: %s\n", e.what());
        int in_progress = KEL_LIC_RUN_IN_PROGRESS;
        // Failure is marked only if the run has not already set a final status.
        m.run_status.compare_exchange_strong(in_progress, KEL_LIC_RUN_FAILED);
    } catch (const KL::lic_error& e) {
        vorn_fprintf(stderr, "Registration run ended by record error %d\n", e.get_code());
        int in_progress = KEL_LIC_RUN_IN_PROGRESS;
        m.run_status.compare_exchange_strong(in_progress, KEL_LIC_RUN_FAILED);
    }
    // These are reset before notifying, so the manager is idle by onRegistrationEnd and the
    // listener may start a new asynchronous run from that callback.
    m.stop_requested = false;
    m.running = false;
    m.worker = nullptr;
    m.notify_end();
    return 1;
}

void kel_lic_reg_mgr::impl::reap_workers(bool all)
{
    const std::thread::id self = std::this_thread::get_id();
    std::erase_if(worker_threads, [&](std::unique_ptr<worker_slot>& slot) {
        // The calling thread's own slot is never joined, since a thread cannot join itself.
        // Without `all`, threads still running are left for a later reap.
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

kel::manager::run_switches kel_lic_reg_mgr::impl::switches()
{
    kel::manager::run_switches switches;
    // network_hosts follows the registration method. The other switches point at this manager's
    // atomics instead of copying their values.
    switches.network_hosts = method == KEL_LIC_REG_METHOD_NETWORK;
    switches.network_access = &network_access;
    switches.force_connect_error = &force_connect_error;
    switches.force_corrupt_data = &force_corrupt_data;
    switches.force_access_denied = &force_access_denied;
    switches.stop = &stop_requested;
    return switches;
}

int kel_lic_reg_mgr::preview_requests(lic_info_array& batches) const
{
    lic_info_array requests;
    lic_info_array errors;
    // The run is given local request and error lists and no update callback, so a preview writes
    // neither key_requests nor registration_errors.
    const kel::manager::registration_run run(impl_->services, impl_->switches(),
                                             {impl_->applications, impl_->selection, requests, errors}, {});
    batches = run.preview();
    int count = 0;
    // Each batch holds its requests in its DATA array, and the count is their sum over all
    // batches; for example, batches of 3 and 2 give 5.
    for (int i = 0; i < batches.get_count(); ++i)
        count += batches.get_coll(i).find(contract::field::data)->get_array().get_count();
    return count;
}

int kel_lic_reg_mgr::impl::process_applications()
{
    return process_applications(services, switches());
}

int kel_lic_reg_mgr::impl::process_applications(const kel::manager::run_services& run_services,
                                                const kel::manager::run_switches& run_switches)
{
    // last_result is zeroed and the status set to in progress before the run, so get_run_status
    // shows the run from its start.
    last_result = 0;
    run_status = KEL_LIC_RUN_IN_PROGRESS;
    kel::manager::registration_run run(run_services, run_switches,
                                       {applications, selection, key_requests, registration_errors},
                                       [this](lic_info_array& routed) { notify_update(routed); });
    const kel::manager::run_outcome outcome = run.run();
    last_result = outcome.last_result;
    // Only a status still in progress is replaced, so a final status set elsewhere during the run
    // stands. A stop takes precedence over success.
    if (run_status == KEL_LIC_RUN_IN_PROGRESS) {
        if (outcome.stopped)
            run_status = KEL_LIC_RUN_STOPPED;
        else
            run_status = outcome.success ? KEL_LIC_RUN_SUCCEEDED : KEL_LIC_RUN_FAILED;
    }
    return outcome.success ? 1 : 0;
}

namespace {

template <typename Call>
void notify(const std::atomic<kel_lic_registration_listener*>& listener, std::recursive_mutex& lock, Call call)
{
    // An unlocked first look skips the lock when no listener is set. The pointer is read again
    // under the lock because the destructor may clear it in between.
    if (listener == nullptr)
        return;
    // The lock is recursive, so a callback that leads to another notification on the same thread
    // does not deadlock.
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (kel_lic_registration_listener* current = listener)
        call(*current);
}

} // namespace

void kel_lic_reg_mgr::impl::notify_cleared()
{
    notify(listener, listener_lock, [](kel_lic_registration_listener& l) { l.onApplicationsCleared(); });
}

void kel_lic_reg_mgr::impl::notify_added(lic_info_array& list)
{
    notify(listener, listener_lock, [&](kel_lic_registration_listener& l) { l.onApplicationsAdded(list); });
}

void kel_lic_reg_mgr::impl::notify_update(lic_info_array& list)
{
    notify(listener, listener_lock, [&](kel_lic_registration_listener& l) { l.onApplicationsUpdate(list); });
}

void kel_lic_reg_mgr::impl::notify_end()
{
    notify(listener, listener_lock,
           [this](kel_lic_registration_listener& l) { l.onRegistrationEnd(last_result, run_status); });
}

int kel_lic_reg_mgr::get_run_status() const noexcept
{
    return impl_->run_status;
}

int kel_lic_reg_mgr::get_last_result() const noexcept
{
    return impl_->last_result;
}

bool kel_lic_reg_mgr::is_running() const noexcept
{
    return impl_->running;
}

const lic_info_array& kel_lic_reg_mgr::get_hosts() const noexcept
{
    return impl_->hosts;
}

const lic_info_array& kel_lic_reg_mgr::get_applications() const noexcept
{
    return impl_->applications;
}

const lic_info_array& kel_lic_reg_mgr::get_selection() const noexcept
{
    return impl_->selection;
}

const lic_info_array& kel_lic_reg_mgr::get_key_requests() const noexcept
{
    return impl_->key_requests;
}

const lic_info_array& kel_lic_reg_mgr::get_registration_errors() const noexcept
{
    return impl_->registration_errors;
}

int kel_lic_reg_mgr::get_result_message(int code, KELUString& out)
{
    return kel::manager::result_message(code, out);
}

void kel_lic_reg_mgr::force_err(kel_lic_reg_result code, bool on)
{
    // Only these three codes have a forced-error switch; any other code is ignored.
    switch (code) {
    case KEL_LIC_REG_CONNECT_ERROR:
        impl_->force_connect_error = on;
        break;
    case KEL_LIC_REG_CORRUPT_DATA:
        impl_->force_corrupt_data = on;
        break;
    case KEL_LIC_REG_ACCESS_DENIED:
        impl_->force_access_denied = on;
        break;
    default:
        break;
    }
}
