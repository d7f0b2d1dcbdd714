#include "manager/registration_run.h"

#include "contract/registration_contract.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <string>

#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_helpers.h"
#include "manager/application_status.h"
#include "manager/field_name_lists.h"
#include "manager/machine_identity.h"
#include "manager/reply_matching.h"
#include "util/vorn_runtime.h"

namespace kel::manager {

namespace {

// Requests per exchange with the server.
constexpr int batch_size = 2;

// Sets the Integer `name` on every record in order; stops at the first
// record that is missing or refuses the value.
void set_all_results(lic_info_array& records, const char* name, int value)
{
    for (int i = 0, n = records.get_count(); i < n; ++i) {
        lic_info* entry = records.get(i);
        if (entry == nullptr || entry->get_type() != lic_type_collection ||
            lic_info_put_integer(entry->get_coll(), name, value) == 0)
            return;
    }
}

int result_of(const lic_info_coll& record, int missing = KEL_LIC_REG_FAILED)
{
    int code = missing;
    lic_info_get_integer(record, contract::field::result, code);
    return code;
}

// Sets RESULT only while the record holds none or the pending 1: a failure
// the server reported itself stays.
void add_local_result(lic_info_coll& record, int code)
{
    const int current = result_of(record);
    if (current == KEL_LIC_REG_FAILED || current == KEL_LIC_REG_OK)
        lic_info_put_integer(record, contract::field::result, code);
}

// A returned record that failed here (not stored, not read back equal, not
// signed by the server) keeps no registration data: copied into the
// application they would show it as registered and a later run of the same
// manager would skip it.
void drop_unstored_registration_data(lic_info_coll& record)
{
    if (result_of(record, KEL_LIC_REG_OK) == KEL_LIC_REG_OK || !has_any_registration_data(record))
        return;
    lic_info_coll kept;
    for (int i = 0, n = record.get_count(); i < n; ++i) {
        const lic_info* member = record.get(i);
        if (!is_registration_data_field(member->get_name()))
            kept.add(*member);
    }
    record = kept;
}

bool stop_set(const std::atomic<bool>* flag)
{
    return flag != nullptr && flag->load();
}

} // namespace

// What processing a batch had to say, printed when the batch is finished so
// that overlapping batches print as one batch after another would.
struct registration_run::out_line {
    bool to_stderr = false;
    std::string text;
};

void registration_run::print_lines(const std::vector<out_line>& lines)
{
    for (const out_line& line : lines)
        vorn_fprintf(line.to_stderr ? stderr : stdout, "%s", line.text.c_str());
}

struct registration_run::host_slot {
    kel_lic_host_mgr host;
    std::unique_ptr<serial_queue> writer; // made for the first overlapped write
};

struct registration_run::store_job {
    // Set to the record's host before the job runs. Not made by default: a
    // default facade builds a whole local host, resolver lookup included.
    kel_lic_host_mgr host{std::shared_ptr<kel_lic_abstract_host_mgr>()};
    int alki = 0;
    lic_info_coll written;
    lic_info_array stored_fields;
    // The outcome.
    int code = KEL_LIC_REG_OK;
    std::vector<out_line> lines;
    std::optional<int> record_error;

    void run();
};

// One returned record (or request left unanswered) in the order met.
struct registration_run::batch_step {
    std::vector<out_line> lines; // printed before the store's
    lic_info_coll record;
    std::shared_ptr<store_job> store; // null when nothing is written
    bool drop_unstored = false;
    int reg_index = -1;
    bool routed = true;
};

struct registration_run::batch_work : std::enable_shared_from_this<batch_work> {

    int first = 0;
    lic_info_array batch;
    lic_info_coll request;
    bool denied = false;
    // Set by the exchange, under progress_lock_.
    bool exchanged = false;
    bool received = false;
    lic_info_coll reply;
    // Set on the run's thread.
    bool taken = false; // under progress_lock_
    bool usable = false;
    std::optional<int> error;
    std::vector<out_line> lines;
    std::vector<batch_step> entries;
    int stores_left = 0; // under progress_lock_
};

exchange_function http_exchange()
{
    return [](const lic_info_coll& request, lic_info_coll& reply) {
        lic_http_client client;
        return client.request(request, reply);
    };
}

registration_run::~registration_run() = default;

registration_run::registration_run(run_services services, run_switches switches, run_lists lists,
                                   std::function<void(lic_info_array&)> on_update)
    : services_(std::move(services)), switches_(switches), lists_(lists), on_update_(std::move(on_update)),
      status_fields_(name_list({"Status", contract::field::result})),
      report_fields_(
          name_list({contract::field::application, contract::field::alki, contract::field::kel_version,
                     contract::field::hostname, contract::field::purpose, "Status", contract::field::result}))
{
    if (!services_.hosts)
        services_.hosts = make_host;
    if (!services_.exchange)
        services_.exchange = http_exchange();
}

bool registration_run::is_local(const KELUString& name) const
{
    return !switches_.network_hosts || names_this_machine(name);
}

registration_run::host_slot& registration_run::host_of(const KELUString& name)
{
    // Known names first: telling whether a name is this machine asks the
    // system, too much to do for every returned record.
    const KELUString key = name.to_lower();
    for (auto& [known, slot] : host_names_)
        if (known.equals(key) != 0)
            return *hosts_[slot];
    // Every name of the local machine is one host.
    const bool local = is_local(name);
    std::size_t slot = hosts_.size();
    if (local && local_host_) {
        slot = *local_host_;
    } else {
        hosts_.push_back(std::make_unique<host_slot>(host_slot{services_.hosts(name, local ? 1 : 0), nullptr}));
        if (local)
            local_host_ = slot;
    }
    host_names_.emplace_back(key, slot);
    return *hosts_[slot];
}

run_outcome registration_run::run()
{
    lists_.key_requests.clear();
    lists_.registration_errors.clear();
    for (int i = 0, n = lists_.applications.get_count(); i < n; ++i) {
        lic_info* entry = lists_.applications.get(i);
        if (entry == nullptr || i >= lists_.selection.get_count() || lists_.selection.get_logical(i) == 0)
            continue;
        lic_info_coll& record = entry->get_coll();
        // One application the model refuses fails alone; the others run.
        try {
            lic_info_put_integer(record, contract::field::gui_index, i);
            if (!register_application(record)) {
                outcome_.success = false;
                report_unsendable(record);
            }
        } catch (const KL::lic_error& e) {
            vorn_fprintf(stderr, "Application %d not sent: record error %d\n", i, e.get_code());
            outcome_.success = false;
            lists_.registration_errors.add(record);
        }
    }
    process_key_requests();
    if (!report_failures())
        outcome_.success = false;
    outcome_.stopped = stop_set(switches_.stop);
    return outcome_;
}

// An application without a valid version, or listed with an identity that
// is not its host's, cannot be handled; one that holds registration data
// issued for the purpose it asks for needs nothing; every other one asks the
// server for that purpose. The application keeps the purpose of the data it
// holds until new data are stored and read back.
bool registration_run::register_application(lic_info_coll& record)
{
    std::string version;
    if (lic_info_get_string(record, contract::field::kel_version, version) == 0 || !valid_version(version.c_str()))
        return false;
    if (record.find(record_error_field) != nullptr)
        return false;
    if (needs_registration(record))
        queue_request(record, requested_purpose(record));
    return true;
}

void registration_run::queue_request(const lic_info_coll& record, int purpose)
{
    lic_info_coll request(record);
    lic_info_put_integer(request, contract::field::result, KEL_LIC_REG_FAILED);
    // The server registers the purpose a request names.
    if (purpose != KEL_LIC_PURPOSE_NONE)
        lic_info_put_integer(request, contract::field::purpose, purpose);
    lists_.key_requests.add(request);
}

// A stored record that cannot be sent as it stands fails the run like a
// refused request: it is reported and lands in the error report.
void registration_run::report_unsendable(const lic_info_coll& record)
{
    if (record.find(record_error_field) == nullptr)
        return;
    vorn_fprintf(stdout, "Registration failed\n");
    dump_fields(record, report_fields_, "- ", stdout);
    outcome_.last_result = result_of(record);
    lists_.registration_errors.add(record);
}

lic_info_array registration_run::build_batch(lic_info_array& requests, int first)
{
    lic_info_array batch;
    for (int i = first, count = requests.get_count(); i < first + batch_size && i < count; ++i) {
        lic_info* entry = requests.get(i);
        if (entry == nullptr)
            continue;
        lic_info_coll& request = entry->get_coll();
        lic_info_put_integer(request, contract::field::reg_index, i);
        lic_info_array required;
        build_request_fields(request, required);
        if (has_fields(request, required) == 0 && result_of(request) == KEL_LIC_REG_FAILED)
            lic_info_put_integer(request, contract::field::result, KEL_LIC_REG_INCOMPLETE_REQUEST);
        batch.add(request);
    }
    return batch;
}

lic_info_array registration_run::preview() const
{
    lic_info_array applications = lists_.applications;
    lic_info_array requests;
    lic_info_array errors;
    registration_run planned(services_, switches_, {applications, lists_.selection, requests, errors}, {});
    for (int i = 0, n = applications.get_count(); i < n; ++i) {
        if (i >= lists_.selection.get_count() || lists_.selection.get_logical(i) == 0)
            continue;
        lic_info_coll& record = applications.get_coll(i);
        lic_info_put_integer(record, contract::field::gui_index, i);
        planned.register_application(record);
    }
    lic_info_array batches;
    for (int first = 0; first < requests.get_count(); first += batch_size) {
        lic_info_coll request;
        request.add_array(contract::field::data, build_batch(requests, first));
        batches.add(request);
    }
    return batches;
}

void registration_run::process_key_requests()
{
    const int count = lists_.key_requests.get_count();
    const int in_flight = std::max(1, switches_.batches_in_flight);
    // One at a time, everything stays on this thread, as it always did.
    std::unique_ptr<task_pool> exchangers;
    if (in_flight > 1) {
        exchangers = std::make_unique<task_pool>(in_flight);
        writers_ = std::make_unique<task_pool>(std::max(1, switches_.hosts_written_at_once));
    }
    // Batches answered but not yet written may pile up behind a slow host;
    // bounded, so a stop leaves little in the pipe.
    const std::size_t most_unfinished =
        in_flight > 1 ? static_cast<std::size_t>(in_flight + std::max(1, switches_.hosts_written_at_once)) : 1;
    std::deque<std::shared_ptr<batch_work>> unfinished;
    int next = 0;
    // The first batch goes alone, and so does each after one that got no
    // reply: a proxy prompt or a dead server is met by one exchange, not by
    // several at once.
    int window = 1;
    // A request is in flight until its reply is in, taken or not: a slow
    // reply holds its own slot, not the others'.
    auto may_send = [&] {
        std::lock_guard<std::mutex> hold(progress_lock_);
        if (window == 1)
            return std::none_of(unfinished.begin(), unfinished.end(),
                                [](const std::shared_ptr<batch_work>& w) { return !w->taken; });
        return std::count_if(unfinished.begin(), unfinished.end(),
                             [](const std::shared_ptr<batch_work>& w) { return !w->exchanged; }) < window;
    };
    for (;;) {
        while (next < count && !stop_set(switches_.stop) && unfinished.size() < most_unfinished && may_send()) {
            std::shared_ptr<batch_work> work = prepare_batch(next);
            next += batch_size;
            if (!work)
                continue;
            unfinished.push_back(work);
            auto exchange = [this, work] {
                lic_info_coll reply;
                bool received = false;
                try {
                    received = services_.exchange(work->request, reply) != 0;
                } catch (const std::exception& e) {
                    vorn_fprintf(stderr, "Exchange failed: %s\n", e.what());
                } catch (const KL::lic_error& e) {
                    vorn_fprintf(stderr, "Exchange failed with record error %d\n", e.get_code());
                }
                std::lock_guard<std::mutex> hold(progress_lock_);
                work->reply = std::move(reply);
                work->received = received;
                work->exchanged = true;
                progress_changed_.notify_all();
            };
            if (work->denied)
                work->exchanged = true;
            else if (exchangers)
                exchangers->post(exchange);
            else
                exchange();
        }
        if (unfinished.empty())
            break;
        std::unique_lock<std::mutex> hold(progress_lock_);
        auto first_untaken = std::find_if(unfinished.begin(), unfinished.end(),
                                          [](const std::shared_ptr<batch_work>& w) { return !w->taken; });
        if (first_untaken != unfinished.end() && (*first_untaken)->exchanged) {
            batch_work& work = **first_untaken;
            hold.unlock();
            take_reply(work);
            window = work.usable ? in_flight : 1;
            continue;
        }
        if (batch_work& front = *unfinished.front(); front.taken && front.stores_left == 0) {
            hold.unlock();
            finish_batch(front);
            unfinished.pop_front();
            continue;
        }
        progress_changed_.wait(hold);
    }
    // Hosts let go of their stores side by side, each on its writer once its
    // writes are done: a remote node's connection ends with its host.
    for (const std::unique_ptr<host_slot>& slot : hosts_) {
        if (!slot->writer)
            continue;
        auto last = std::make_shared<kel_lic_host_mgr>(slot->host);
        slot->host = kel_lic_host_mgr(std::shared_ptr<kel_lic_abstract_host_mgr>());
        slot->writer->post([last]() mutable { last.reset(); });
    }
    writers_.reset();
}

std::shared_ptr<registration_run::batch_work> registration_run::prepare_batch(int first)
{
    auto work = std::make_shared<batch_work>();
    work->first = first;
    // A record the model refuses fails its batch, never the run: the
    // requests stay pending and are reported as failed.
    try {
        work->batch = build_batch(lists_.key_requests, first);
        work->request.add_array(contract::field::data, work->batch);
    } catch (const KL::lic_error& e) {
        report_batch_error(first, e.get_code());
        return nullptr;
    }
    work->denied = (switches_.network_access != nullptr && switches_.network_access->load() == 0) ||
                   stop_set(switches_.force_access_denied);
    return work;
}

void registration_run::report_batch_error(int first, int code) const
{
    vorn_fprintf(stderr, "Batch of requests %d to %d failed with record error %d\n", first,
                 std::min(first + batch_size, lists_.key_requests.get_count()) - 1, code);
}

void registration_run::take_reply(batch_work& work)
{
    try {
        lic_info_coll& reply = work.reply;
        bool received = work.received;
        if (work.denied) {
            work.lines.push_back({false, "Internet access not authorized\n"});
            lic_info_put_integer(reply, contract::field::result, KEL_LIC_REG_ACCESS_DENIED);
        }
        if (stop_set(switches_.force_connect_error)) {
            received = false;
            reply.clear();
        }
        if (stop_set(switches_.force_corrupt_data)) {
            lic_info_put_integer(reply, contract::field::result, KEL_LIC_REG_CORRUPT_DATA);
            lic_info_put_coll(reply, contract::field::data, lic_info_coll());
        }

        int code = result_of(reply, KEL_LIC_REG_OK);
        lic_info_array returned;
        work.usable = received && lic_info_get_array(reply, contract::field::data, returned) != 0;
        if (!work.usable && code == KEL_LIC_REG_OK)
            code = KEL_LIC_REG_CONNECT_ERROR;
        if (work.usable && code == KEL_LIC_REG_OK) {
            process_returned_records(work, returned);
        } else {
            lic_info_array failed = work.batch;
            set_all_results(failed, contract::field::result, code);
            for (int i = 0, n = failed.get_count(); i < n; ++i)
                if (lic_info* entry = failed.get(i); entry != nullptr && entry->get_type() == lic_type_collection)
                    work.entries.push_back({{}, entry->get_coll(), nullptr, false, -1, true});
        }
    } catch (const KL::lic_error& e) {
        work.error = e.get_code();
    }
    std::lock_guard<std::mutex> hold(progress_lock_);
    work.taken = true;
}

// Each returned record must name a request of this batch (REGINDEX) and
// answer it; one that does not is never stored, and a request left without
// an answer fails: the server's word alone never makes a registration.
void registration_run::process_returned_records(batch_work& work, lic_info_array& returned)
{
    const lic_info_array& batch = work.batch;
    const int asked = batch.get_count();
    std::vector<bool> answered(static_cast<std::size_t>(asked), false);
    auto request_at = [&](int reg_index) {
        for (int b = 0; b < asked; ++b) {
            int index = -1;
            if (lic_info_get_integer(batch.get_coll(b), contract::field::reg_index, index) != 0 && index == reg_index)
                return b;
        }
        return -1;
    };
    auto failed_request = [&](int b) {
        lic_info_coll failed(batch.get_coll(b));
        lic_info_put_integer(failed, contract::field::result, KEL_LIC_REG_INCOMPLETE_DATA);
        return failed;
    };

    for (int i = 0, n = returned.get_count(); i < n; ++i) {
        lic_info* entry = returned.get(i);
        if (entry == nullptr || entry->get_type() != lic_type_collection)
            continue;
        lic_info_coll& record = entry->get_coll();
        int reg_index = -1;
        lic_info_get_integer(record, contract::field::reg_index, reg_index);
        const int b = request_at(reg_index);
        batch_step& step = work.entries.emplace_back();
        if (b < 0 || answered[static_cast<std::size_t>(b)]) {
            step.lines.push_back({true, "Returned record ignored: REGINDEX " + std::to_string(reg_index) +
                                            " names no unanswered request of its batch\n"});
            step.routed = false;
            continue;
        }
        answered[static_cast<std::size_t>(b)] = true;
        if (const char* field = identity_mismatch(record, batch.get_coll(b))) {
            step.lines.push_back({true, "Returned record for request " + std::to_string(reg_index) + " refused: its " +
                                            field + " differs from the request\n"});
            step.record = failed_request(b);
            continue;
        }
        step.reg_index = reg_index;
        step.drop_unstored = true;
        try {
            prepare_store(work, step, record);
        } catch (const KL::lic_error& e) {
            step.lines.push_back({false, "Error adding registration info into the registry.\n"});
            step.lines.push_back({true, "Storing the registration of request " + std::to_string(reg_index) +
                                            " failed with record error " + std::to_string(e.get_code()) + "\n"});
            add_local_result(record, KEL_LIC_REG_REGISTRY_WRITE_ERROR);
        }
        step.record = record;
    }
    for (int b = 0; b < asked; ++b) {
        if (answered[static_cast<std::size_t>(b)])
            continue;
        batch_step& step = work.entries.emplace_back();
        step.lines.push_back({false, "Incomplete data received from server\n"});
        step.record = failed_request(b);
    }
}

// Checks a returned record's registration data and has them stored on its
// request's host and read back; the outcome is the store job's, taken when
// the batch is finished.
void registration_run::prepare_store(batch_work& work, batch_step& step, lic_info_coll& record)
{
    lic_info_array reply_fields;
    build_reply_fields(record, reply_fields);
    if (has_fields(record, reply_fields) == 0) {
        step.lines.push_back({false, "Incomplete data received from server\n"});
        add_local_result(record, KEL_LIC_REG_INCOMPLETE_DATA);
        return;
    }
    // A record the server failed holds nothing to keep, whatever it carries.
    if (const int code = result_of(record); code != KEL_LIC_REG_OK && code != KEL_LIC_REG_FAILED)
        return;
    // The server signs the MAC address it was sent; the returned record
    // names its request, whose host is the one written.
    const lic_info_coll* request = nullptr;
    int reg_index = -1;
    if (lic_info_get_integer(record, contract::field::reg_index, reg_index) != 0)
        if (const lic_info* queued = lists_.key_requests.get(reg_index); queued != nullptr)
            request = &queued->get_coll();
    lic_info_coll signed_fields(record);
    if (signed_fields.find(contract::field::mac_address) == nullptr && request != nullptr)
        lic_info_copy(*request, signed_fields, contract::field::mac_address);
    if (!key_check_)
        key_check_ = std::make_unique<const server_key_check>();
    if (!key_check_->accepts(signed_fields)) {
        step.lines.push_back({false, "Registration data not signed by the registration server\n"});
        add_local_result(record, KEL_LIC_REG_INCOMPLETE_DATA);
        return;
    }

    auto job = std::make_shared<store_job>();
    if (lic_info_get_integer(record, contract::field::alki, job->alki) == 0 ||
        !build_stored_fields(record, job->stored_fields))
        return;
    if (copy_fields(record, job->written, job->stored_fields) == 0)
        return;

    KELUString name = host_name_of(request != nullptr ? *request : record);
    if (name.length() == 0)
        name = KELUString("localhost");
    host_slot& slot = host_of(name);
    job->host = slot.host;
    step.store = job;
    if (!writers_) {
        job->run();
        return;
    }
    // One writer per host keeps its writes in order; hosts write side by side.
    if (!slot.writer)
        slot.writer = std::make_unique<serial_queue>(*writers_);
    {
        std::lock_guard<std::mutex> hold(progress_lock_);
        ++work.stores_left;
    }
    slot.writer->post([this, job, owner = work.shared_from_this()] {
        job->run();
        std::lock_guard<std::mutex> hold(progress_lock_);
        --owner->stores_left;
        progress_changed_.notify_all();
    });
}

// Stores the registration data and reads them back: OK when they are there,
// equal.
void registration_run::store_job::run()
{
    try {
        if (host.add_application_lic_info(alki, written) == 0) {
            lines.push_back({false, "Error adding registration info into the registry.\n"});
            code = KEL_LIC_REG_REGISTRY_WRITE_ERROR;
        }
        lic_info_array read_back;
        if (host.get_application_lic_info(alki, read_back) == 0 || read_back.get_count() != 1) {
            lines.push_back({false, "Error reading registration info back from the registry.\n"});
            code = KEL_LIC_REG_REGISTRY_WRITE_ERROR;
        } else if (same_fields(written, read_back.get_coll(0), stored_fields) != 0) {
            lines.push_back({false, "Registration information stored in the registry.\n"});
        } else {
            lines.push_back({false, "Registration information missing in the registry.\n"});
            code = KEL_LIC_REG_REGISTRY_WRITE_ERROR;
        }
    } catch (const KL::lic_error& e) {
        record_error = e.get_code();
    } catch (const std::exception& e) {
        lines.push_back({true, std::string("Storing registration data failed: ") + e.what() + "\n"});
        code = KEL_LIC_REG_REGISTRY_WRITE_ERROR;
    } catch (...) {
        lines.push_back({true, "Storing registration data failed\n"});
        code = KEL_LIC_REG_REGISTRY_WRITE_ERROR;
    }
}

// Prints what the batch's processing had to say and routes its records, as
// if all of it had happened just now.
void registration_run::finish_batch(batch_work& work)
{
    print_lines(work.lines);
    if (work.error) {
        for (const batch_step& step : work.entries)
            print_lines(step.lines);
        report_batch_error(work.first, *work.error);
        return;
    }
    try {
        lic_info_array routed;
        for (batch_step& step : work.entries) {
            print_lines(step.lines);
            if (step.store) {
                print_lines(step.store->lines);
                if (step.store->record_error) {
                    vorn_fprintf(stdout, "Error adding registration info into the registry.\n");
                    vorn_fprintf(stderr, "Storing the registration of request %d failed with record error %d\n",
                                 step.reg_index, *step.store->record_error);
                    add_local_result(step.record, KEL_LIC_REG_REGISTRY_WRITE_ERROR);
                } else {
                    add_local_result(step.record, step.store->code);
                }
            }
            if (!step.routed)
                continue;
            if (step.drop_unstored)
                drop_unstored_registration_data(step.record);
            routed.add(step.record);
        }
        for (int i = 0, n = routed.get_count(); i < n; ++i)
            if (lic_info* entry = routed.get(i); entry != nullptr && entry->get_type() == lic_type_collection)
                route_result(entry->get_coll());
        if (routed.get_count() > 0 && on_update_)
            on_update_(routed);
    } catch (const KL::lic_error& e) {
        report_batch_error(work.first, e.get_code());
    }
}

// Copies a routed record's outcome into its application and its request.
// The application takes new registration data, and the purpose they were
// issued for, only when they were stored and read back; its status shows
// what it holds, followed by the error text.
void registration_run::route_result(lic_info_coll& record)
{
    const int code = result_of(record);
    lic_info_coll* application = nullptr;
    int gui_index = -1;
    if (lic_info_get_integer(record, contract::field::gui_index, gui_index) != 0 && gui_index != -1)
        if (lic_info* app = lists_.applications.get(gui_index);
            app != nullptr && app->get_type() == lic_type_collection)
            application = &app->get_coll();
    try {
        if (application != nullptr) {
            lic_info_array reply_fields;
            build_reply_fields(*application, reply_fields);
            copy_fields(record, *application, reply_fields);
            if (code == KEL_LIC_REG_OK) {
                lic_info_copy(record, *application, contract::field::purpose);
                if (application->find(contract::field::purpose_upgrade) != nullptr)
                    lic_info_put_integer(*application, contract::field::purpose_upgrade, KEL_LIC_PURPOSE_NONE);
            }
            set_final_status(*application, record);
            copy_fields(record, *application, status_fields_);
        } else {
            set_final_status(record, record);
        }
    } catch (const KL::lic_error& e) {
        // An application field of another type: the request still tells.
        vorn_fprintf(stderr, "Updating application %d failed with record error %d\n", gui_index, e.get_code());
    }
    int reg_index = -1;
    if (lic_info_get_integer(record, contract::field::reg_index, reg_index) != 0 && reg_index != -1)
        if (lic_info* queued = lists_.key_requests.get(reg_index); queued != nullptr)
            copy_fields(record, queued->get_coll(), status_fields_);
}

bool registration_run::report_failures()
{
    bool ok = true;
    for (int i = 0, n = lists_.key_requests.get_count(); i < n; ++i) {
        lic_info* entry = lists_.key_requests.get(i);
        if (entry == nullptr)
            continue;
        const lic_info_coll& request = entry->get_coll();
        const int code = result_of(request);
        if (code == KEL_LIC_REG_OK)
            continue;
        vorn_fprintf(stdout, "Registration failed\n");
        dump_fields(request, report_fields_, "- ", stdout);
        outcome_.last_result = code;
        ok = false;
        lists_.registration_errors.add(request);
    }
    return ok;
}

} // namespace kel::manager
