/* The one-call registration of a product on this machine, for installers,
   and the consent prompt it may show. Usable from C and C++; no exception
   leaves these functions.

   Thread safety: the registration functions may run on several threads at
   once (each uses a manager of its own); the consent prompt may be replaced
   at any time. */
#ifndef KELLICEXTREG_KEL_LIC_REGISTER_H
#define KELLICEXTREG_KEL_LIC_REGISTER_H

#include <stddef.h> /* wchar_t */

#include "kellicextreg/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A consent prompt: shows `title` and `question` (UTF-8) and returns
    non-zero when the user agrees to register via the Internet, 0 otherwise.
    It runs on the thread that called the registration function. */
typedef int (*kel_lic_consent_prompt)(void* context, const char* title, const char* question);

/** Installs the consent prompt shown from now on when a registration asks
    for consent; a null prompt restores the default: a yes/no question on
    the controlling terminal, answered No without one. `context` is handed to
    the prompt unchanged. */
KELLICEXTREG_API void kel_lic_set_consent_prompt(kel_lic_consent_prompt prompt, void* context);

#ifdef __cplusplus
}
#endif

#endif
