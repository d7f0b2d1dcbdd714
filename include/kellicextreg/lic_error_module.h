// Error modules: named lists of error codes whose indexes turn into error
// numbers, and the library's transport error module.
//
// Thread safety: constructing and destroying modules, message_code and the
// lookups may run on any thread at once.
#pragma once

#include "kellicextreg/export.h"

/// One entry of a module's list; a list ends with an entry of two nulls.
struct message_list {
    const char* code_name;
    const char* text;
};

/// A registered error module. Each index of its list has its own error
/// number, the same in every process for a module of the same name, and
/// distinct from the numbers of every other registered module.
class KELLICEXTREG_API message_module {
public:
    /// Registers the module; `name` and `list` must outlive it.
    message_module(const char* name, const message_list* list);
    ~message_module();
    message_module(const message_module&) = delete;
    message_module& operator=(const message_module&) = delete;

    /// The error number of list entry `index`, or 0 for an index outside the list.
    int message_code(int index) const noexcept;
    /// The list index of `number` in this module, or -1.
    int index_of(int number) const noexcept;
    int count() const noexcept { return count_; }
    const char* name() const noexcept { return name_; }
    /// The entry at `index`, or null outside the list.
    const message_list* entry(int index) const noexcept;

    /// The entry that a registered module gives `number`, or null.
    static const message_list* find_entry(int number) noexcept;

    /// Most entries a module may have; later entries get no number.
    static constexpr int max_entries = 1024;

private:
    const char* name_;
    const message_list* list_;
    int count_ = 0;
    int base_ = 0;
};

/// Indexes of the transport error module's entries.
enum kel_lic_http_client_error : int {
    KEL_LIC_INVALID_ARG = 0,
    KEL_LIC_REMOTE_HOST_NOT_FOUND = 1,
    KEL_LIC_SOCKET_ERROR = 2,
    KEL_LIC_BAD_URL_FORMAT = 3,
    KEL_LIC_INTERNET_OPEN_FAILED = 4,
    KEL_LIC_INTERNET_CONNECT_FAILED = 5,
    KEL_LIC_HTTP_OPEN_REQUEST_FAILED = 6,
    KEL_LIC_HTTP_SEND_REQUEST_FAILED = 7,
    KEL_LIC_HTTP_QUERY_INFO_FAILED = 8,
    KEL_LIC_ACCESS_DENIED_BY_SERVER = 9,
    KEL_LIC_HTTP_BAD_STATUS = 10,
    KEL_LIC_INTERNET_READ_FILE_FAILED = 11,
    KEL_LIC_INTERNET_CLOSE_HANDLE_REQ_FAILED = 12,
    KEL_LIC_INTERNET_CLOSE_HANDLE_CONN_FAILED = 13,
    KEL_LIC_INTERNET_CLOSE_HANDLE_HTTP_INTF_FAILED = 14,
    KEL_LIC_HTTP_ADD_REQ_HEADERS_FAILED = 15,
};

/// The transport error module, "kellicextreg/src", 16 entries; constructed
/// when the library is loaded and destroyed when it is unloaded.
extern KELLICEXTREG_API message_module kellicextreg_lic_http_client_errmod;
