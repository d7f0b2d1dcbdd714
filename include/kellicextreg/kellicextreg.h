// Umbrella header: every public header of the library.
#pragma once

#include "kellicextreg/export.h"
