/*
 * Keeps one process-wide host factory behind a mutex; make_host copies it under the lock and calls
 * the copy outside it, so a slow factory does not block installs or other callers.
 */
#include "manager/host_factory.h"

#include <mutex>

namespace kel::manager {

namespace {

std::mutex factory_lock;

host_factory& installed_factory()
{
    static host_factory factory;
    return factory;
}

} // namespace

void set_host_factory(host_factory factory)
{
    std::lock_guard<std::mutex> hold(factory_lock);
    installed_factory() = std::move(factory);
}

kel_lic_host_mgr make_host(const KELUString& name, int local)
{
    host_factory factory;
    {
        std::lock_guard<std::mutex> hold(factory_lock);
        factory = installed_factory();
    }
    // Without an installed factory, local hosts use the default-constructed manager and other
    // hosts are built by name.
    if (factory)
        return factory(name, local);
    if (local != 0)
        return kel_lic_host_mgr();
    return kel_lic_host_mgr(name, 0);
}

} // namespace kel::manager
