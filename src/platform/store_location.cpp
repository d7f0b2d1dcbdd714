/*
 * Exposes the store's default path, the path chosen through KEL_LIC_STORE, and the default remote
 * shell.
 */
#include "kellicextreg/kel_lic_store.h"
#include "platform/remote_shell.h"
#include "platform/store_file.h"

const char* kel_lic_default_store_path() noexcept
{
    return kel::platform::default_store_path;
}

std::string kel_lic_store_path()
{
    return kel::platform::store_path_from_environment();
}

const char* kel_lic_default_remote_shell() noexcept
{
    return kel::platform::default_remote_shell;
}
