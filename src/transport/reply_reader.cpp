/*
 * Collects a reply body from a chunk reader and hands it to the body decoder. The first chunk must
 * contain the marker and a following "="; text before the marker is dropped. Later chunks are
 * appended until a read returns 0 or the bytes read pass reply_text_limit. Each chunk counts only
 * up to its first zero byte.
 */
#include "transport/reply_reader.h"

#include "kellicextreg/lic_error_module.h"
#include "kellicextreg/lic_info_coll.h"
#include "transport/registration_body.h"
#include "util/vorn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace kel::transport {

namespace {

std::size_t read_chunk(const chunk_reader& read, char* buffer)
{
    const std::optional<std::size_t> count = read(buffer, reply_chunk_size);
    // A count larger than the buffer is treated as a failed read too, so chunk_text never looks
    // past the buffer.
    if (!count || *count > reply_chunk_size) {
        vorn_fprintf(stderr, "InternetReadFile failed\n");
        sys_error(kellicextreg_lic_http_client_errmod.message_code(KEL_LIC_INTERNET_READ_FILE_FAILED));
    }
    return *count;
}

// The text of a chunk: its bytes up to the first zero byte.
std::string_view chunk_text(const char* buffer, std::size_t count)
{
    const void* zero = std::memchr(buffer, 0, count);
    return {buffer, zero == nullptr ? count : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer)};
}

} // namespace

std::optional<std::string> read_reply_text(const chunk_reader& read)
{
    // One extra zeroed byte beyond a full chunk.
    std::array<char, reply_chunk_size + 1> buffer{};
    const std::size_t first = read_chunk(read, buffer.data());
    const std::string_view head = chunk_text(buffer.data(), first);
    const auto marker = head.find(reply_field_name);
    if (marker == std::string_view::npos)
        return std::nullopt;
    const auto equals = head.find('=', marker + reply_field_name.size());
    if (equals == std::string_view::npos)
        return std::nullopt;
    std::string text(head.substr(marker));
    // A reader that never ends is stopped once a whole body's worth is read.
    for (std::size_t total = first; total <= reply_text_limit;) {
        const std::size_t count = read_chunk(read, buffer.data());
        if (count == 0)
            break;
        total += count;
        const std::string_view more = chunk_text(buffer.data(), count);
        // Clips so text never grows past the limit. For example, at 16777200 kept characters a
        // 4096-byte chunk adds only 16.
        text.append(more.substr(0, reply_text_limit - std::min(reply_text_limit, text.size())));
    }
    return text;
}

bool read_reply_record(const chunk_reader& read, lic_info_coll& reply)
{
    const std::optional<std::string> text = read_reply_text(read);
    return text && decode_reply_body(*text, reply);
}

} // namespace kel::transport
