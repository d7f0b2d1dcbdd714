// Symbol visibility of the exported interface. Everything else in the shared
// library is hidden.
#pragma once

#if defined(KELLICEXTREG_BUILDING)
#define KELLICEXTREG_API __attribute__((visibility("default")))
#else
#define KELLICEXTREG_API
#endif

// Private helpers of an exported class: kept out of the dynamic symbol table.
#define KELLICEXTREG_LOCAL __attribute__((visibility("hidden")))
