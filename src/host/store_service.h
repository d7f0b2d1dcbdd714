// The serving side of the remote store: answers the requests of a store
// client, read from a byte source, on this machine's store. Every request is
// checked (operation name, fields and their types, record shape, size); a
// bad one gets an error reply, never a crash. Not thread-safe: one service
// serves one connection.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/record_storage.h"
#include "kellicextreg/lic_info_coll.h"
#include "platform/store_file.h"

namespace kel::host {

class kel_lic_local_host_mgr;

class store_service {
public:
    explicit store_service(std::string store_path);
    ~store_service();
    store_service(const store_service&) = delete;
    store_service& operator=(const store_service&) = delete;

    /// The reply to one request text. A "hello" with this build's protocol
    /// version must come first.
    lic_info_coll answer(std::string_view request);

private:
    lic_info_coll run(const lic_info_coll& request);

    platform::store_file store_;
    record_storage records_;
    std::unique_ptr<kel::host::kel_lic_local_host_mgr> host_; // for the company name
    bool greeted_ = false;
};

/// Reads up to `size` bytes: the count, 0 at end of input, negative on error.
using byte_reader = std::function<long(char* buffer, std::size_t size)>;
/// Writes all of `bytes`; false when that failed.
using byte_writer = std::function<bool(std::string_view bytes)>;

/// Answers framed requests from `read` through `write` until end of input.
/// 0 after a clean end; 1 after a broken frame (answered with an error
/// reply first: the stream cannot be followed further), a message cut off
/// by the end of input, or a failed read or write.
int serve_store(store_service& service, const byte_reader& read, const byte_writer& write);

} // namespace kel::host
