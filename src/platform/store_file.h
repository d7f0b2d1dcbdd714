// This machine's store file: where it is and a connection opened on first
// use and kept. Not thread-safe: it belongs to one host object.
#pragma once

#include <memory>
#include <string>

#include "platform/store_db.h"

namespace kel::platform {

/// Where this machine's store lies when KEL_LIC_STORE does not say.
inline constexpr const char* default_store_path = "/var/lib/kellicextreg/store.db";

/// KEL_LIC_STORE when set and not empty, else the default.
std::string store_path_from_environment();

class store_file {
public:
    explicit store_file(std::string path) : path_(std::move(path)) {}

    /// A connection able to write (`for_write`) or at least to read; null when
    /// the store cannot be opened so. A store that exists but cannot be
    /// written is still read. The first refused write prints one line on
    /// standard error naming the path and KEL_LIC_STORE.
    store_db* acquire(bool for_write);
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    std::unique_ptr<store_db> db_;
    bool warned_ = false;
};

} // namespace kel::platform
