/*
 * Writes and reads the offline request file. The writer emits the format line, then Created as
 * UTC, Hosts joined by commas, Records, a blank line, the body and a line end. request_body_of
 * undoes this by skipping to after the first empty line; it accepts CRLF line ends and passes
 * through text without the header unchanged.
 */
#include "transport/request_file.h"

namespace kel::transport {

namespace {

std::string utc_time(std::time_t when)
{
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32] = {};
    // The format gives 20 characters, which fits in 32.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string printable(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

} // namespace

std::string write_request_file(const request_file_header& header, std::string_view body)
{
    std::string text(request_file_format);
    text += "\nCreated: " + utc_time(header.created);
    text += "\nHosts:";
    for (std::size_t i = 0; i < header.hosts.size(); ++i)
        text += (i == 0 ? " " : ", ") + printable(header.hosts[i]);
    text += "\nRecords: " + std::to_string(header.records);
    text += "\n\n";
    text += body;
    text += '\n';
    return text;
}

std::string_view request_body_of(std::string_view text)
{
    // The format line must be followed at once by a line end, so "KelLicOfflineRequest 10" is read
    // as a bare body.
    if (!text.starts_with(request_file_format) || text.size() == request_file_format.size() ||
        (text[request_file_format.size()] != '\n' && text[request_file_format.size()] != '\r'))
        return text;
    // The header ends at the first empty line; a file cut inside its header
    // holds no body.
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        // "\n\r\n" counts as an empty line as well as "\n\n".
        std::size_t next = at + 1;
        if (next < text.size() && text[next] == '\r')
            ++next;
        if (next < text.size() && text[next] == '\n')
            return text.substr(next + 1);
    }
    // A header with no empty line is a file cut inside its header.
    return {};
}

} // namespace kel::transport
