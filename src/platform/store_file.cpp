/*
 * Finds the store path from the environment and lends the one connection that store_file keeps.
 * The connection is opened on first use and reopened when a write needs it; when writing is
 * denied, reads fall back to a read-only connection.
 */
#include "platform/store_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kel::platform {

std::string store_path_from_environment()
{
    const char* path = std::getenv("KEL_LIC_STORE");
    return path != nullptr && *path != '\0' ? std::string(path) : std::string(default_store_path);
}

store_db* store_file::acquire(bool for_write)
{
    // A read-only connection serves only reads, so a write request reopens it.
    if (db_ && (db_->writable() || !for_write))
        return db_.get();
    // Reading never creates the store: a missing file holds no records.
    if (!for_write && ::access(path_.c_str(), F_OK) != 0)
        return nullptr;
    std::string error;
    bool denied = false;
    // Reads open for writing too, so that an empty file gets its layout; the read-only open
    // follows only when the writable open was denied.
    if (auto db = store_db::open(path_, true, error, denied)) {
        db_ = std::move(db);
        return db_.get();
    }
    if (for_write) {
        if (!warned_) {
            warned_ = true;
            std::fprintf(stderr,
                         "kellicextreg: cannot open the record store %s for writing (%s); KEL_LIC_STORE names the "
                         "store file to use\n",
                         path_.c_str(), error.c_str());
        }
        return nullptr;
    }
    if (!denied)
        return nullptr; // corrupt, foreign or newer: not read either
    std::string ignored;
    db_ = store_db::open(path_, false, ignored, denied);
    return db_.get();
}

} // namespace kel::platform
