// An application record as an administrator or installer stores it before
// any registration: names, ALKI, KelVersion and purpose, nothing else.
#pragma once

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/lic_info_coll.h"

namespace kel::test {

inline lic_info_coll declared_record(int alki, const char16_t* application = u"Declared", int purpose = 2,
                                     const char* version = "R25")
{
    lic_info_coll record;
    record.add_wstring(kel_lic_field::customer, u"Kel Corp");
    record.add_wstring(kel_lic_field::application, application);
    record.add_wstring(kel_lic_field::company, u"Example AG");
    record.add_integer(kel_lic_field::alki, alki);
    record.add_string(kel_lic_field::kel_version, version);
    record.add_integer(kel_lic_field::purpose, purpose);
    return record;
}

} // namespace kel::test
