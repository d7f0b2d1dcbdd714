// Umbrella header: every public header of the library.
#pragma once

#include "kellicextreg/export.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_date.h"
#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_error_module.h"
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_helpers.h"
#include "kellicextreg/lic_info_stream.h"
#include "kellicextreg/lic_info_values.h"
#include "kellicextreg/lic_message_catalogue.h"
#include "kellicextreg/lic_utf.h"
