// One registration run from start to end: the decision per selected
// application, the queue of requests, batches of two sent to the server,
// each returned record checked against the request it answers, stored on
// the request's host and read back, the statuses routed to the applications
// and requests, and the failure report. The manager makes one per run.
//
// Several batches may travel at once and their records be written on several
// hosts at once, but replies are taken, and everything is routed, printed and
// announced, in batch order, as one batch after another would.
//
// Thread safety: a run works on one thread, with helper threads for the
// exchanges and the writes; the switches and the stop flag may be set from
// others. The lists belong to the manager, which leaves them alone while the
// run works. With more than one batch in flight the exchange is called on
// several threads at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "manager/host_factory.h"
#include "manager/reg_key_check.h"
#include "manager/task_pool.h"

namespace kel::manager {

/// One exchange with the registration server: 1 when a reply record was
/// received into `reply`, else 0. Must be callable from several threads at
/// once when a run keeps more than one batch in flight.
using exchange_function = std::function<int(const lic_info_coll& request, lic_info_coll& reply)>;

/// Each exchange through a fresh lic_http_client.
exchange_function http_exchange();

/// How a run reaches hosts and the server; tests give doubles.
struct run_services {
    host_factory hosts;
    exchange_function exchange;
};

/// The manager's switches, read before each batch.
struct run_switches {
    bool network_hosts = false; ///< hosts are network nodes (method 4)
    const std::atomic<std::int32_t>* network_access = nullptr;
    const std::atomic<bool>* force_connect_error = nullptr;
    const std::atomic<bool>* force_corrupt_data = nullptr;
    const std::atomic<bool>* force_access_denied = nullptr;
    const std::atomic<bool>* stop = nullptr;
    /// Batches sent before the first of them is answered; 1 sends, stores
    /// and announces one batch after another. The first batch goes alone,
    /// and after a batch that got no reply the next ones do too.
    int batches_in_flight = 1;
    /// Hosts written at once while batches are in flight.
    int hosts_written_at_once = 1;
};

/// The manager's lists a run reads and writes.
struct run_lists {
    lic_info_array& applications;
    const lic_info_array& selection;
    lic_info_array& key_requests;
    lic_info_array& registration_errors;
};

struct run_outcome {
    bool success = true;
    int last_result = 0;
    bool stopped = false;
};

class registration_run {
public:
    /// `on_update` receives each batch's routed records, in batch order.
    registration_run(run_services services, run_switches switches, run_lists lists,
                     std::function<void(lic_info_array&)> on_update);
    ~registration_run();
    registration_run(const registration_run&) = delete;
    registration_run& operator=(const registration_run&) = delete;

    /// Sends what the selected applications need and reports. Record errors
    /// fail the application or batch they concern, never the run.
    run_outcome run();

    /// The batches a run would send now, each an unnamed record holding its
    /// requests under Data, exactly as posted; sends and stores nothing and
    /// leaves the lists as they are.
    lic_info_array preview() const;

    /// The local machine's host for any name unless hosts are network nodes;
    /// this machine by any of its names is always the local one.
    bool is_local(const KELUString& name) const;

private:
    struct out_line;
    struct batch_work;
    struct store_job;
    struct host_slot;
    static void print_lines(const std::vector<out_line>& lines);

    bool register_application(lic_info_coll& record);
    void queue_request(const lic_info_coll& record, int purpose);
    void report_unsendable(const lic_info_coll& record);
    void process_key_requests();
    // The batch of the requests from `first` on, each given its REGINDEX and,
    // when it lacks a required field, RESULT 20.
    static lic_info_array build_batch(lic_info_array& requests, int first);
    std::shared_ptr<batch_work> prepare_batch(int first);
    void report_batch_error(int first, int code) const;
    void take_reply(batch_work& work);
    void process_returned_records(batch_work& work, lic_info_array& returned);
    struct batch_step;
    void prepare_store(batch_work& work, batch_step& step, lic_info_coll& record);
    void finish_batch(batch_work& work);
    void route_result(lic_info_coll& record);
    bool report_failures();
    host_slot& host_of(const KELUString& name);

    run_services services_;
    run_switches switches_;
    run_lists lists_;
    std::function<void(lic_info_array&)> on_update_;
    lic_info_array status_fields_;
    lic_info_array report_fields_;
    run_outcome outcome_;
    // Hosts reached by this run, by name in lower case: each is made (names
    // resolved, store opened) once, not once per record; every name of the
    // local machine leads to one slot.
    std::vector<std::pair<KELUString, std::size_t>> host_names_;
    std::vector<std::unique_ptr<host_slot>> hosts_;
    std::optional<std::size_t> local_host_;
    // Exchanges and writes done, told to the run's thread.
    std::mutex progress_lock_;
    std::condition_variable progress_changed_;
    // Writers while batches overlap; none when they go one at a time. Last:
    // its threads use the members above until it is gone.
    std::unique_ptr<task_pool> writers_;
    // The server key returned data are checked against, read on first use.
    std::unique_ptr<const server_key_check> key_check_;
};

} // namespace kel::manager
