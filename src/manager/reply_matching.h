// Whether a returned record answers the request it names. The server echoes
// each request's identity; a record that differs would be stored as another
// application's registration, or on another machine. Stateless: safe on any
// thread.
#pragma once

#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_coll.h"

namespace kel::manager {

/// The HOSTNAME text of a record (WideString or String); empty when it has
/// none.
KELUString host_name_of(const lic_info_coll& record);

/// True when both name the same host: equal without regard to ASCII case,
/// as the store compares names.
bool same_host_name(const KELUString& a, const KELUString& b);

/// The first identity field ("HOSTNAME", "ALKI", "KelVersion", "MACAddress",
/// "ILKPurpose") present in both records whose values differ, or null when
/// `returned` answers `request`. A field the reply leaves out is not a
/// difference: the server does not echo MACAddress, and a reply lacking a
/// required field is refused as incomplete elsewhere.
const char* identity_mismatch(const lic_info_coll& returned, const lic_info_coll& request);

} // namespace kel::manager
