// Builds a facade over a given implementation (or none): for tests and the
// library's own tools.
#pragma once

#include <memory>

#include "kellicextreg/kel_lic_host_mgr.h"

struct kel_lic_host_mgr_access {
    static kel_lic_host_mgr make(std::shared_ptr<kel_lic_abstract_host_mgr> impl)
    {
        return kel_lic_host_mgr(std::move(impl));
    }
};
