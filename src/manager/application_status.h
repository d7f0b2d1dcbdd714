// The texts an application shows: the message of each result code and the
// state text of the registration it holds. Stateless: safe on any thread
// once the message catalogue is loaded.
#pragma once

#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_coll.h"

namespace kel::manager {

/// The catalogue text of `code`: 1 with `out` set (left alone for 0), or 0
/// with the fallback "Error <code>".
int result_message(int code, KELUString& out);

/// "Registered" or "Not registered", then the purpose name in parentheses
/// when ILKPurpose is 0 to 2.
KELUString state_text(const lic_info_coll& record);

/// Adds Status to a record entering the application list: its result's
/// message when it holds a non-zero RESULT, else its state text. A record
/// that has a Status already raises the model's duplicate-name error.
void set_initial_status(lic_info_coll& record);

/// Sets `record`'s Status: the state of what `held` holds, then the text of
/// `record`'s RESULT when it is not 0.
void set_final_status(const lic_info_coll& held, lic_info_coll& record);

} // namespace kel::manager
