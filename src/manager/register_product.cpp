// The one-call registration functions. Each form without a manager uses a
// fresh one for the call, so calls on different threads share nothing but
// the process-wide "localhost" text.
#include "kellicextreg/kel_lic_register_product.h"

#include "contract/registration_contract.h"

#include "kellicextreg/lic_info_coll.h"
#include "manager/consent_prompt.h"

#include <string>

namespace contract = kel::contract;

namespace {

// Made on first use (safely under concurrent first calls) and released at
// process exit.
const KELUString& localhost_text()
{
    static const KELUString text("localhost");
    return text;
}

// The manager lives on the stack for this call only and is destroyed when the call returns. It
// always uses the function interface with the local method.
int register_with_fresh_manager(int alki, const KELUString& version, const KELUString& customer,
                                const KELUString& application, const KELUString& company, kel_lic_purpose purpose,
                                const KELUString& report_path, int ask)
{
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    return kel_lic_register_product(manager, alki, version, customer, application, company, purpose, report_path, ask);
}

} // namespace

// The hostname field is always "localhost", whatever machine runs the call. The three text fields
// are stored wide, and the version is stored narrow.
lic_info_coll kel_lic_product_record(int alki, const KELUString& version, const KELUString& customer,
                                     const KELUString& application, const KELUString& company, kel_lic_purpose purpose)
{
    lic_info_coll record;
    record.add_wstring(contract::field::hostname, localhost_text().wide());
    record.add_wstring(contract::field::customer, customer.wide());
    record.add_wstring(contract::field::application, application.wide());
    record.add_wstring(contract::field::company, company.wide());
    record.add_integer(contract::field::alki, alki);
    // A version without text is an empty version, which the manager refuses.
    const char* version_text = version.narrow();
    record.add_string(contract::field::kel_version, version_text != nullptr ? version_text : "");
    record.add_integer(contract::field::purpose, purpose);
    return record;
}

int kel_lic_register_product(kel_lic_reg_mgr& manager, int alki, const KELUString& version, const KELUString& customer,
                             const KELUString& application, const KELUString& company, kel_lic_purpose purpose,
                             const KELUString& report_path, int ask)
{
    // The prompt comes before the record is even built, so with ask non-zero the user is asked
    // even when the manager then refuses the record. With ask 0, consent is taken as 1.
    const int consent = ask != 0 ? kel::manager::ask_registration_consent() : 1;
    lic_info_coll record = kel_lic_product_record(alki, version, customer, application, company, purpose);
    // Non-zero means the manager took the record. Only then is network access granted and the
    // registration run, so a refused record returns 0 straight from add_application.
    int result = manager.add_application(record);
    if (result != 0) {
        // Access must be set before register_applications, because that run reads it.
        manager.authorize_network_access(consent);
        result = manager.register_applications();
    }
    // The error report is written only on failure and with a non-empty path. A success, or an
    // empty path, writes nothing.
    if (result == 0 && report_path.length() > 0)
        manager.save_err_report_file(report_path.to_wstring().c_str());
    return result;
}

// Turns the raw strings into KELUString values and passes them on to the same per-call manager as
// the other forms.
int kel_lic_register_product(int alki, const char* version, const unsigned short* customer,
                             const unsigned short* application, const unsigned short* company, kel_lic_purpose purpose,
                             const unsigned short* report_path, int ask)
{
    return register_with_fresh_manager(alki, KELUString(version), KELUString(customer), KELUString(application),
                                       KELUString(company), purpose, KELUString(report_path), ask);
}

// Unregistering also uses a fresh manager for the call and returns that manager's answer
// unchanged.
int kel_lic_unregister_product(int alki)
{
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    return manager.unregister_application(alki);
}

// No exception may cross into a C caller: anything raised is a failure.
extern "C" int kel_lic_register_product(int alki, const char* version, const wchar_t* customer,
                                        const wchar_t* application, const wchar_t* company, int purpose,
                                        const wchar_t* report_path, int ask)
{
    try {
        return register_with_fresh_manager(alki, KELUString(version), KELUString(customer), KELUString(application),
                                           KELUString(company), purpose, KELUString(report_path), ask);
    } catch (...) {
        return 0;
    }
}

// Takes every text as narrow char strings and is otherwise the same as the wide C form, including
// turning any exception into 0.
extern "C" int kel_lic_register_product_c(int alki, const char* version, const char* customer, const char* application,
                                          const char* company, int purpose, const char* report_path, int ask)
{
    try {
        return register_with_fresh_manager(alki, KELUString(version), KELUString(customer), KELUString(application),
                                           KELUString(company), purpose, KELUString(report_path), ask);
    } catch (...) {
        return 0;
    }
}
