// KELUString on arbitrary bytes, read both as UTF-8 and as UTF-16 units:
// conversions must stay in bounds, the narrow form must decode back to the
// same units (after replacement of ill-formed parts), and index operations
// with arbitrary arguments must give their neutral results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kellicextreg/kel_ustring.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

int arg(const std::uint8_t* data, std::size_t size, std::size_t i)
{
    return size > i ? static_cast<int>(static_cast<std::int8_t>(data[i])) : 0;
}

void exercise(const KELUString& s, const std::uint8_t* data, std::size_t size)
{
    const int len = s.length();
    const char* narrow = s.narrow();
    check(narrow != nullptr);
    // The narrow form is well-formed, so it converts back without change.
    const KELUString again(narrow);
    check(std::strcmp(again.narrow(), narrow) == 0);
    const int a = arg(data, size, 0);
    const int b = arg(data, size, 1);
    const int r1 = s.find(s.at(a), b);
    check(r1 >= -1 && r1 < len);
    const int r2 = s.find_last(s.substring(a, b), a);
    check(r2 >= -1 && r2 < len);
    check(s.find_last_after(u'a', a) < len);
    (void)s.starts_with(s.substring(b), a);
    (void)s.trim().to_upper().to_lower().hash();
    (void)s.to_utf8_chars();
    char16_t wbuf[300];
    s.copy_to_wide(a, b, wbuf, 1);
    char nbuf[400];
    s.copy_to_narrow(a & 0x3F, b & 0x7F, nbuf, 1);
    check(std::strlen(nbuf + 1) <= 128);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256)
        return 0; // keeps the fixed test buffers large enough
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    exercise(KELUString(bytes.c_str()), data, size);

    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    exercise(KELUString(units.c_str()), data, size);
    return 0;
}
