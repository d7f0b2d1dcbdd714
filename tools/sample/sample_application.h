// The application record a client sends for one application, shared by the
// demo, the test support and the benchmarks. Header-only so that each links
// it against the record model it already uses (the shared library or the
// record objects).
#pragma once

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/lic_info_coll.h"

namespace kel::sample {

/// The fields of one application; the defaults describe a workstation of a
/// sample customer.
struct application_fields {
    const char16_t* cust_name = u"Kellner Engineering";
    const char16_t* app_name = u"Kel Modeller";
    const char* kel_version = "R25";
    const char16_t* end_user_company = u"M\u00FCller Maschinenbau GmbH";
    int purpose = 0;
    int alki = 1001;
    const char* mac_address = "00:1A:2B:3C:4D:5E";
    int mac_type = 1;
    const char* ip_address = "192.168.10.23";
    const char16_t* host_name = u"ws-design-01.example.lan";
    int gui_index = 0;
    int reg_index = 0;
};

/// An application record with every field a client sends, not yet
/// registered (Status "Not registered", RESULT 1).
inline lic_info_coll application_record(const application_fields& f)
{
    lic_info_coll rec;
    rec.add_wstring(kel_lic_field::customer, f.cust_name);
    rec.add_wstring(kel_lic_field::application, f.app_name);
    rec.add_string(kel_lic_field::kel_version, f.kel_version);
    rec.add_wstring(kel_lic_field::company, f.end_user_company);
    rec.add_integer(kel_lic_field::purpose, f.purpose);
    rec.add_integer(kel_lic_field::alki, f.alki);
    rec.add_string(kel_lic_field::mac_address, f.mac_address);
    rec.add_integer(kel_lic_field::mac_type, f.mac_type);
    rec.add_string(kel_lic_field::ip_address, f.ip_address);
    rec.add_wstring(kel_lic_field::hostname, f.host_name);
    rec.add_integer(kel_lic_field::gui_index, f.gui_index);
    rec.add_wstring("Status", u"Not registered");
    rec.add_integer(kel_lic_field::result, 1);
    rec.add_integer(kel_lic_field::reg_index, f.reg_index);
    return rec;
}

} // namespace kel::sample
