#include "core/request_records.h"

#include "transport/symbol_alphabet.h"
#include "transport/symbol_codec.h"

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info.h"
#include "kellicextreg/lic_info_stream.h"

#include <optional>
#include <string>

namespace kel::server {

namespace {

// Walks the serialized text with the reads the record model makes, so that
// whatever it would accept is walked the same way; values are skipped, not
// kept.
class record_counter {
public:
    explicit record_counter(std::size_t limit) : limit_(limit) {}
    bool over() const { return count_ > limit_; }

    void skip_collection(lic_info_stream& stream, int depth)
    {
        enter(depth);
        const int members = stream.read_integer('\n');
        if (members < 0)
            bad_format();
        for (int i = 0; i < members && !over(); ++i) {
            const int type = stream.read_integer(' ');
            stream.read_token(' ');
            skip_value(stream, type, depth);
        }
    }

private:
    static constexpr int max_depth = 256; // as deep as the record reader goes

    [[noreturn]] static void bad_format() { throw KL::lic_error(KEL_LIC_INFO_BAD_FORMAT, "bad format"); }
    static void enter(int depth)
    {
        if (depth >= max_depth)
            bad_format();
    }

    void skip_value(lic_info_stream& stream, int type, int depth)
    {
        switch (type) {
        case lic_type_logical:
            stream.read_logical('\n');
            return;
        case lic_type_integer:
            stream.read_integer('\n');
            return;
        case lic_type_date:
            stream.read_token('\n');
            return;
        case lic_type_string:
        case lic_type_wstring:
            if (stream.get_read_version() != 0)
                stream.read_chars(stream.read_integer(' '));
            else
                stream.read_token('\n');
            return;
        case lic_type_collection:
            skip_collection(stream, depth + 1);
            return;
        case lic_type_array:
            skip_array(stream, depth + 1);
            return;
        default:
            throw KL::lic_error(KEL_LIC_INFO_UNKNOWN_TYPE, "unknown type");
        }
    }

    void skip_array(lic_info_stream& stream, int depth)
    {
        enter(depth);
        const int type = stream.read_integer(' ');
        const int elements = stream.read_integer('\n');
        if (elements < 0)
            bad_format();
        for (int i = 0; i < elements && !over(); ++i) {
            // Past the end of the text every element is refused by the
            // reader: a count beyond it is no count of records.
            if (stream.at_end())
                bad_format();
            ++count_;
            skip_value(stream, type, depth);
        }
    }

    std::size_t limit_;
    std::size_t count_ = 0;
};

} // namespace

bool records_over_limit(std::string_view body, std::size_t limit)
{
    const std::optional<int> version = transport::lic_symbol_codec::peek_version(body);
    if (version && (*version < 0 || *version >= transport::max_encoding_version))
        return false;
    record_counter counter(limit);
    try {
        transport::lic_symbol_codec codec;
        const std::optional<std::string> text = codec.decode(body);
        if (!text)
            return false;
        lic_info_stream stream{std::string_view(*text)};
        stream.read_header();
        counter.skip_collection(stream, 0);
    } catch (const KL::lic_error&) {
        // Unreadable past this point; what was counted before still counts.
    }
    return counter.over();
}

} // namespace kel::server
