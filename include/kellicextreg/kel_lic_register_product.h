// The one-call registration for C++ callers: with a manager of the caller's
// (whose listener, hosts and earlier lists are kept and which is left with
// the application added) or with 16-bit texts, and the removal of an
// application's record. The C entry points are in kel_lic_register.h.
//
// Unlike the C entry points, these let record errors (KL::lic_error) raised
// inside the manager reach the caller. Thread safety: the caller's manager
// is used from the calling thread only; the forms without a manager may run
// on several threads at once.
#pragma once

#include <cstdint>

#include "kellicextreg/export.h"
#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/kel_lic_register.h"
#include "kellicextreg/kel_ustring.h"

/// A registration purpose, sent unchanged (the values of kel_lic_reg_purpose).
using kel_lic_purpose = std::int32_t;

/// The application record the one-call registration adds for these
/// arguments (this machine as "localhost"), for callers that want to see or
/// preview it first (kel_lic_reg_mgr::preview_requests).
KELLICEXTREG_API lic_info_coll kel_lic_product_record(int alki, const KELUString& version, const KELUString& customer,
                                                      const KELUString& application, const KELUString& company,
                                                      kel_lic_purpose purpose);

/// Registers one application of this machine through `manager`, in the
/// calling thread (see kel_lic_register_product in kel_lic_register.h for
/// the arguments and the result). With `ask` non-zero the consent prompt
/// decides the manager's network access.
KELLICEXTREG_API int kel_lic_register_product(kel_lic_reg_mgr& manager, int alki, const KELUString& version,
                                              const KELUString& customer, const KELUString& application,
                                              const KELUString& company, kel_lic_purpose purpose,
                                              const KELUString& report_path, int ask);

/// The same with a manager of its own and UTF-16 texts (null pointers count
/// as empty).
KELLICEXTREG_API int kel_lic_register_product(int alki, const char* version, const unsigned short* customer,
                                              const unsigned short* application, const unsigned short* company,
                                              kel_lic_purpose purpose, const unsigned short* report_path, int ask);

/// Erases this machine's stored record of `alki`: 1 when it was erased, 0
/// when there was none or the store refused.
KELLICEXTREG_API int kel_lic_unregister_product(int alki);
