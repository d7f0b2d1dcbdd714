// The core-library layer in one include: narrow string, error raising and
// bracket, memory system and stream output, and the error module types.
#pragma once

#include "kellicextreg/lic_error_module.h"
#include "util/error_bracket.h"
#include "util/kel_str.h"
#include "util/vorn_error.h"
#include "util/vorn_runtime.h"
