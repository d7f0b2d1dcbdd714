// Interface stage: every operation answers its neutral result.
#include "kellicextreg/kel_lic_reg_mgr.h"

// Stores the interface kind and method given and sets nothing else up; no other member of this
// file reads them.
kel_lic_reg_mgr::kel_lic_reg_mgr(kel_lic_reg_interface interface_kind_, kel_lic_reg_method method_)
    : interface_kind(interface_kind_), method(method_)
{
}
kel_lic_reg_mgr::~kel_lic_reg_mgr() = default;
// Keeps the pointer exactly as given, null included, and reports 1 whatever it is.
int kel_lic_reg_mgr::set_registration_listener(kel_lic_registration_listener* l) { listener = l; return 1; }
// Stores the value unchanged, so any non-zero number counts as allowed for whoever reads it.
void kel_lic_reg_mgr::authorize_network_access(int allowed) { network_access = allowed; }
// Both registration forms answer 0 at once and start no thread.
int kel_lic_reg_mgr::register_applications() { return 0; }
int kel_lic_reg_mgr::register_applications_asynchronously() { return 0; }
int kel_lic_reg_mgr::stop_applications_registration() { return 1; }
// Ignores its argument and answers 1 without doing any work.
unsigned int kel_lic_reg_mgr::registration_thread_func(void*) { return 1; }
int kel_lic_reg_mgr::set_hosts(lic_info_array&) { return 1; }
int kel_lic_reg_mgr::fetch_hosts_apps() { return 1; }
int kel_lic_reg_mgr::fetch_local_host_app(int) { return 0; }
// Answers 0 for every record, so kel_lic_register_product never reaches register_applications and,
// given a non-empty report path, goes straight to save_err_report_file.
int kel_lic_reg_mgr::add_application(lic_info_coll&) { return 0; }
int kel_lic_reg_mgr::set_application(lic_info_coll&) { return 0; }
int kel_lic_reg_mgr::set_selection(const lic_info_array&) { return 0; }
int kel_lic_reg_mgr::select_all() { return 1; }
int kel_lic_reg_mgr::upgrade_purpose(int, kel_lic_reg_purpose) { return 0; }
int kel_lic_reg_mgr::unregister_application(int) { return 0; }
int kel_lic_reg_mgr::save_err_report_file(const wchar_t*) { return 1; }
void kel_lic_reg_mgr::force_err(kel_lic_reg_result, bool) {}
int kel_lic_reg_mgr::check_server_connection() { return 0; }
// Nothing in this file changes run_status, last_result or running, so these three getters report
// the values the members start with.
int kel_lic_reg_mgr::get_run_status() const noexcept { return run_status; }
int kel_lic_reg_mgr::get_last_result() const noexcept { return last_result; }
bool kel_lic_reg_mgr::is_running() const noexcept { return running; }
// Each list getter returns a reference into the manager itself. The reference is valid only while
// the manager lives.
const lic_info_array& kel_lic_reg_mgr::get_hosts() const noexcept { return hosts; }
const lic_info_array& kel_lic_reg_mgr::get_applications() const noexcept { return applications; }
const lic_info_array& kel_lic_reg_mgr::get_selection() const noexcept { return selection; }
const lic_info_array& kel_lic_reg_mgr::get_key_requests() const noexcept { return key_requests; }
const lic_info_array& kel_lic_reg_mgr::get_registration_errors() const noexcept { return registration_errors; }
// Leaves the message string untouched and answers 0.
int kel_lic_reg_mgr::get_result_message(int, KELUString&) { return 0; }
