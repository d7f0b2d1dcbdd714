/*
 * Turns records into length-framed text messages and back, and converts stored records to and from
 * the escaped form that travels. encode serializes with write version 1,1 and puts the byte count
 * in front. frame_reader reads that count line and cuts out the message, and decode parses it,
 * returning nothing on any parse error. to_wire and from_wire escape only ' ' and '%' in names and
 * keep only the four storable types.
 */
#include "host/store_protocol.h"

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_stream.h"

namespace kel::host::store_protocol {

namespace {

// Longest length line: the decimal form of any size under the limits.
constexpr std::size_t max_length_digits = 10;

bool storable_type(int type)
{
    return type == lic_type_logical || type == lic_type_integer || type == lic_type_string || type == lic_type_wstring;
}

// For example, "Serial No%" becomes "Serial%20No%25". Escaping '%' as well keeps the mapping
// reversible.
std::string escape_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == ' ')
            out += "%20";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> unescape_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            out += name[i];
            continue;
        }
        // substr stops at the end of the name, so a trailing "%" or "%2" gives a short code that
        // matches neither escape, and the name is rejected.
        const std::string_view code = name.substr(i + 1, 2);
        if (code == "20")
            out += ' ';
        else if (code == "25")
            out += '%';
        else
            return std::nullopt;
        i += 2;
    }
    return out;
}

} // namespace

std::string encode(const lic_info_coll& record)
{
    lic_info_stream stream;
    stream.set_write_version(1, 1);
    record.serialize(stream);
    const std::string& text = stream.get_text();
    // For example, a 42-byte text goes out as "42\n" followed by the text.
    return std::to_string(text.size()) + "\n" + text;
}

std::optional<lic_info_coll> decode(std::string_view text)
{
    try {
        lic_info_stream stream(text);
        // A NUL would cut the text short: not a message of ours.
        if (stream.get_text().size() != text.size())
            return std::nullopt;
        lic_info_coll record;
        record.deserialize(stream);
        return record;
    } catch (const KL::lic_error&) {
        return std::nullopt;
    }
}

lic_info_coll to_wire(const lic_info_coll& record)
{
    lic_info_coll wire;
    for (int i = 0; i < record.get_count(); ++i) {
        const lic_info& member = *record.get(i);
        if (!storable_type(member.get_type()))
            continue;
        // The member is copied, so the caller's record keeps its unescaped names.
        std::unique_ptr<lic_info> copy(member.copy());
        copy->set_name(escape_name(member.get_name_view()));
        wire.add(*copy);
    }
    return wire;
}

std::optional<lic_info_coll> from_wire(const lic_info_coll& wire)
try {
    lic_info_coll record;
    for (int i = 0; i < wire.get_count(); ++i) {
        const lic_info& member = *wire.get(i);
        const auto name = unescape_name(member.get_name_view());
        if (!name || !storable_type(member.get_type()))
            return std::nullopt;
        std::unique_ptr<lic_info> copy(member.copy());
        copy->set_name(*name);
        record.add(*copy);
    }
    return record;
} catch (const KL::lic_error&) {
    return std::nullopt; // an empty or repeated name
}

frame_reader::status frame_reader::next(std::string& message)
{
    const std::string_view rest = std::string_view(buffer_).substr(consumed_);
    const std::size_t line_end = rest.find('\n');
    if (line_end == std::string_view::npos)
        return rest.size() > max_length_digits ? status::bad : status::incomplete;
    // An empty length line is refused, and so are signs and spaces. Leading zeros pass, so "007\n"
    // starts a 7-byte message.
    if (line_end == 0 || line_end > max_length_digits)
        return status::bad;
    std::size_t length = 0;
    for (std::size_t i = 0; i < line_end; ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            return status::bad;
        length = length * 10 + static_cast<std::size_t>(rest[i] - '0');
    }
    if (length > limit_)
        return status::bad;
    // Nothing is consumed until the whole message is buffered, so an incomplete result leaves the
    // reader's state unchanged for the next feed.
    if (rest.size() - line_end - 1 < length)
        return status::incomplete;
    message.assign(rest.substr(line_end + 1, length));
    consumed_ += line_end + 1 + length;
    // Drop what was handed out once it is most of the buffer.
    if (consumed_ > buffer_.size() / 2) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    return status::message;
}

} // namespace kel::host::store_protocol
