// Arbitrary bytes given to deserialize (with a version line, and headerless
// in both versions) and to utf8_to_utf16 must end in a result or a
// KL::lic_error. Whatever reads without error must write and read back to an
// equal record, and both conversion forms must agree on sizes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"
#include "kellicextreg/lic_utf.h"
#include "records/utf_reference.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

void round_trip(const lic_info_coll& record)
{
    lic_info_stream out;
    out.set_write_version(1, 1);
    record.serialize(out);
    lic_info_stream in(out.get_text().c_str());
    lic_info_coll back;
    back.deserialize(in);
    check(back.equal_value(record) == 1);
}

void parse(std::string_view text, int headerless_version)
{
    lic_info_stream stream(text);
    if (headerless_version >= 0) {
        stream.set_read_version(headerless_version);
    }
    lic_info_coll record;
    try {
        record.deserialize(stream);
    } catch (const KL::lic_error&) {
        return;
    }
    round_trip(record);
}

void convert(std::string_view bytes)
{
    const std::size_t size = utf8_to_utf16(bytes.data(), bytes.size());
    check(size >= 1 && size <= bytes.size() + 1);
    // An exact heap buffer: any write past the measured size is caught.
    std::vector<char16_t> units(size);
    check(utf8_to_utf16(bytes.data(), bytes.size(), units.data()) == size);
    const std::u16string as_string = utf8_to_utf16_string(bytes);
    check(as_string == std::u16string_view(units.data(), size - 1));
    check(as_string == kel::records::utf8_to_utf16_reference(bytes));

    // Back again, on the units up to the first terminator.
    const std::size_t back_size = utf16_to_utf8(units.data());
    std::vector<char> back(back_size);
    check(utf16_to_utf8(units.data(), back.data()) == back_size);
    const std::u16string_view up_to_nul(units.data());
    check(utf16_to_utf8_string(up_to_nul) == std::string_view(back.data(), back_size - 1));
    check(kel::records::utf16_to_utf8_reference(up_to_nul) == std::string_view(back.data(), back_size - 1));

    // The bytes taken pairwise as arbitrary 16-bit units, surrogates included.
    std::u16string raw(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    std::vector<char> raw_out(utf16_to_utf8(raw.data(), raw.size(), nullptr));
    check(utf16_to_utf8(raw.data(), raw.size(), raw_out.data()) == raw_out.size());
    check(kel::records::utf16_to_utf8_reference(raw) == std::string_view(raw_out.data(), raw_out.size() - 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact copy, so that a read beyond the given count is caught.
    const std::vector<char> copy(data, data + size);
    const std::string_view bytes(copy.data(), copy.size());
    parse(bytes, -1);
    parse(bytes, 0);
    parse(bytes, 1);
    convert(bytes);
    return 0;
}
