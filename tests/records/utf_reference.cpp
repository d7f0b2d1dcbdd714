// The reference converter: the library's general loops without its fast
// writers.
#include "records/utf_reference.h"

#include "records/utf_general_loops.h"

namespace kel::records {

// Each UTF-16 unit is given three bytes of room, and the string is then cut back to the count the
// sink reports. This covers an unpaired surrogate, which the tests show converts to three bytes.
std::string utf16_to_utf8_reference(std::u16string_view src)
{
    std::string out(src.size() * 3, '\0');
    utf_general::writing_sink8 sink{out.data()};
    utf_general::convert_16_to_8(src.data(), src.size(), sink);
    // Trimming to sink.n drops the unused zero-filled tail, so the result holds only what the
    // general loop wrote.
    out.resize(sink.n);
    return out;
}

std::u16string utf8_to_utf16_reference(std::string_view src)
{
    // The buffer is sized at one unit per input byte and trimmed to the sink's count after the
    // general loop has run.
    std::u16string out(src.size(), u'\0');
    utf_general::writing_sink16 sink{out.data()};
    utf_general::convert_8_to_16(reinterpret_cast<const unsigned char*>(src.data()), src.size(), sink);
    out.resize(sink.n);
    return out;
}

} // namespace kel::records
