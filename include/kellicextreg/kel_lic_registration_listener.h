// kel_lic_registration_listener: what a registration front end hears from
// its manager. The manager calls it with its listener lock held, from the
// caller's thread (list changes) or from its worker thread (batch results
// and the end of an asynchronous run). Arrays passed in belong to the
// manager and are valid only during the call. Declare an implementation
// `final` (or give it a virtual destructor of its own).
#pragma once

#include "kellicextreg/export.h"

class lic_info_array;

class KELLICEXTREG_API kel_lic_registration_listener {
public:
    kel_lic_registration_listener() noexcept;
    kel_lic_registration_listener(const kel_lic_registration_listener& other) noexcept;
    kel_lic_registration_listener(kel_lic_registration_listener&& other) noexcept;
    kel_lic_registration_listener& operator=(const kel_lic_registration_listener& other) noexcept;
    kel_lic_registration_listener& operator=(kel_lic_registration_listener&& other) noexcept;

    /// The application list was emptied.
    virtual void onApplicationsCleared() = 0;
    /// Records were appended; each carries its GUIINDEX.
    virtual void onApplicationsAdded(lic_info_array& applications) = 0;
    /// Records changed state; each carries the GUIINDEX of its application.
    virtual void onApplicationsUpdate(lic_info_array& applications) = 0;
    /// An asynchronous run ended; the manager is idle again.
    virtual void onRegistrationEnd(int last_result, int run_status) = 0;

protected:
    // The manager never owns a listener, so it is never deleted through
    // this interface.
    ~kel_lic_registration_listener();
};
