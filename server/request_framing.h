// How the body of a request is delimited, read from its header fields the way
// RFC 9112 sections 6.1 to 6.3 tell a server to: anything that could let two
// readers of the same bytes disagree on where a request ends is refused, so
// that no request can hide behind another one. Stateless: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kel::server {

struct header_field {
    std::string_view name;
    std::string_view value;
};

/// Why a request cannot be read: the status to answer (400 or 501) and a line
/// for the client. The connection is closed after such an answer.
struct framing_refusal {
    unsigned status = 0;
    const char* text = "";
};

struct request_framing {
    /// The declared body length (saturated at UINT64_MAX); empty when none.
    std::optional<std::uint64_t> content_length;
    bool chunked = false;
    /// Set when the request must be refused.
    std::optional<framing_refusal> refusal;
};

/// Reads the framing of a request from its header fields, in the order they
/// came; `http_1_0` for an HTTP/1.0 request, where no transfer coding exists.
request_framing read_framing(const std::vector<header_field>& fields, bool http_1_0);

} // namespace kel::server
