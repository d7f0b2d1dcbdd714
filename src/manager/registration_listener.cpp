/*
 * Defaults each special member of the listener interface out of line. Every constructor and
 * assignment is declared noexcept; the destructor carries no such declaration here.
 */
#include "kellicextreg/kel_lic_registration_listener.h"

// The interface has no state: every special member only sets up the object.
kel_lic_registration_listener::kel_lic_registration_listener() noexcept = default;
kel_lic_registration_listener::kel_lic_registration_listener(const kel_lic_registration_listener&) noexcept = default;
kel_lic_registration_listener::kel_lic_registration_listener(kel_lic_registration_listener&&) noexcept = default;
kel_lic_registration_listener&
kel_lic_registration_listener::operator=(const kel_lic_registration_listener&) noexcept = default;
kel_lic_registration_listener&
kel_lic_registration_listener::operator=(kel_lic_registration_listener&&) noexcept = default;
// Because it is defined out of line, the destructor's code is emitted in this file rather than in
// every file that includes the header.
kel_lic_registration_listener::~kel_lic_registration_listener() = default;
