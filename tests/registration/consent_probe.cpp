// kel_consent_probe: asks for registration consent in a process of its own,
// so that a test decides whether it has a controlling terminal.
//
//   kel_consent_probe            the default prompt
//   kel_consent_probe --hook ANSWER
//                                a hook answering ANSWER (its return value)
// Prints "consent=<answer>".
#include "manager/consent_prompt.h"

#include "kellicextreg/kel_lic_register.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int fixed_answer(void* context, const char*, const char*)
{
    return *static_cast<int*>(context);
}

} // namespace

int main(int argc, char** argv)
{
    int answer = 0;
    if (argc == 3 && std::strcmp(argv[1], "--hook") == 0) {
        answer = std::atoi(argv[2]);
        kel_lic_set_consent_prompt(fixed_answer, &answer);
    }
    std::printf("consent=%d\n", kel::manager::ask_registration_consent());
    return 0;
}
