// Where this machine keeps its application records, and how another
// machine's store is reached. Read from the environment at each call.
#pragma once

#include <string>

#include "kellicextreg/export.h"

/// The store file used when KEL_LIC_STORE does not name one.
KELLICEXTREG_API const char* kel_lic_default_store_path() noexcept;
/// KEL_LIC_STORE when set and not empty, else the default store file.
KELLICEXTREG_API std::string kel_lic_store_path();
/// The command that reaches another machine when KEL_LIC_REMOTE_SHELL does
/// not name one; the node's name and the store server command follow it.
KELLICEXTREG_API const char* kel_lic_default_remote_shell() noexcept;
