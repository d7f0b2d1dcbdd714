// Load and unload of the library. The objects below live in this one
// translation unit so that their order is fixed: constructed top to bottom
// at load, destroyed bottom to top at unload. Objects that other units
// create on first use (the message table's entries, "localhost" strings)
// are therefore gone before the error module, and the memory system stops
// last.
#include "kellicextreg/lic_error_module.h"
#include "util/message_table.h"
#include "util/vorn_runtime.h"

namespace {

struct memory_system_lifetime {
    memory_system_lifetime() noexcept { initialize_mmgr_system(); }
    ~memory_system_lifetime() { terminate_mmgr_system(); }
    memory_system_lifetime(const memory_system_lifetime&) = delete;
    memory_system_lifetime& operator=(const memory_system_lifetime&) = delete;
};

const memory_system_lifetime memory_system;

constexpr message_list http_client_messages[] = {
    {"KEL_LIC_INVALID_ARG", "Invalid argument to function"},
    {"KEL_LIC_REMOTE_HOST_NOT_FOUND", "Remote host not found"},
    {"KEL_LIC_SOCKET_ERROR", "Socket error"},
    {"KEL_LIC_BAD_URL_FORMAT", "Bad URL format"},
    {"KEL_LIC_INTERNET_OPEN_FAILED", "InternetOpen failed"},
    {"KEL_LIC_INTERNET_CONNECT_FAILED", "InternetConnect failed"},
    {"KEL_LIC_HTTP_OPEN_REQUEST_FAILED", "HttpOpenRequest failed"},
    {"KEL_LIC_HTTP_SEND_REQUEST_FAILED", "HttpSendRequest failed"},
    {"KEL_LIC_HTTP_QUERY_INFO_FAILED", "HttpQueryInfo failed"},
    {"KEL_LIC_ACCESS_DENIED_BY_SERVER", "Access denied by server"},
    {"KEL_LIC_HTTP_BAD_STATUS", "HTTP bad status"},
    {"KEL_LIC_INTERNET_READ_FILE_FAILED", "InternetReadFile failed"},
    {"KEL_LIC_INTERNET_CLOSE_HANDLE_REQ_FAILED", "InternetCloseHandle on request failed"},
    {"KEL_LIC_INTERNET_CLOSE_HANDLE_CONN_FAILED", "InternetCloseHandle on connection failed"},
    {"KEL_LIC_INTERNET_CLOSE_HANDLE_HTTP_INTF_FAILED", "InternetCloseHandle on HTTP interface failed"},
    {"KEL_LIC_HTTP_ADD_REQ_HEADERS_FAILED", "HttpAddRequestHeaders failed"},
    {nullptr, nullptr},
};

} // namespace

KELLICEXTREG_API message_module kellicextreg_lic_http_client_errmod("kellicextreg/src", http_client_messages);

namespace {

struct message_table_lifetime {
    message_table_lifetime() noexcept = default;
    ~message_table_lifetime() { kel::detail::destroy_message_table(); }
    message_table_lifetime(const message_table_lifetime&) = delete;
    message_table_lifetime& operator=(const message_table_lifetime&) = delete;
};

const message_table_lifetime message_table_end;

} // namespace
