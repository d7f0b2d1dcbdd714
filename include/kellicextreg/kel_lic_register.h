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

/** The title and the question a registration asks its consent with (UTF-8,
    static), for a front end that asks before it starts a run itself. */
KELLICEXTREG_API const char* kel_lic_consent_title(void);
KELLICEXTREG_API const char* kel_lic_consent_question(void);

/** Registers one application of this machine with the registration server,
    synchronously. `alki` identifies the application, `version` is its
    KelVersion ("R16" to "R27"); `customer`, `application` and `company` are
    its publisher, its name and the end user's company; `purpose` is sent
    unchanged (0 temporary, 1 evaluation, 2 production). A null text counts
    as empty; an empty version is refused as invalid. With `ask` non-zero the
    consent prompt is shown first; No still lists the application, which then
    fails with result 40 without contacting the server.

    Returns 1 when the application was registered and its registration data
    stored, else 0. On failure, when `report_path` is not empty, the error
    report ("RegistrationErrors") is written there; a success never writes
    it. */
KELLICEXTREG_API int kel_lic_register_product(int alki, const char* version, const wchar_t* customer,
                                              const wchar_t* application, const wchar_t* company, int purpose,
                                              const wchar_t* report_path, int ask);

/** The same with UTF-8 texts. */
KELLICEXTREG_API int kel_lic_register_product_c(int alki, const char* version, const char* customer,
                                                const char* application, const char* company, int purpose,
                                                const char* report_path, int ask);

#ifdef __cplusplus
}
#endif

#endif
