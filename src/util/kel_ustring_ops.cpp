// Comparison, search and copying transforms of KELUString. Every index
// argument outside the text gives the neutral result (-1, false or an empty
// string) rather than touching memory.
#include <algorithm>
#include <cstdint>
#include <cwctype>

#include "kellicextreg/kel_ustring.h"
#include "util/kel_ustring_storage.h"
#include "util/utf_codec.h"

using kel::ustring_detail::allocate_units;

namespace {

// No terminator check is made, so at + plen must lie inside the text; the shown callers check this
// before calling.
bool matches_at(const char16_t* text, const char16_t* pattern, int at, int plen) noexcept
{
    for (int i = 0; i < plen; ++i)
        if (text[at + i] != pattern[i])
            return false;
    return true;
}

// Maps code points (not units) so that supplementary characters and their
// case partners are handled whole; the result may differ in unit count, so a
// measuring pass sizes the one allocation. An unpaired surrogate is kept.
template <typename Map>
char16_t* map_code_points(const char16_t* text, int len, Map map)
{
    const char16_t* end = text + len;
    // The same decoding walk runs twice, once to count units and once to write them, so both
    // passes see the same sequence.
    auto each = [&](auto&& emit) {
        const char16_t* p = text;
        while (p < end) {
            const char16_t* before = p;
            const char32_t c = kel::utf::decode_utf16(p, end);
            // The replacement value, where the text did not literally hold U+FFFD, marks an
            // undecodable unit. The unit where decoding began is emitted raw and unmapped, and it
            // counts as one unit.
            if (c == kel::utf::replacement && *before != 0xFFFD)
                emit(char32_t{*before}, true);
            else
                emit(map(c), false);
        }
    };
    std::size_t units = 0;
    each([&](char32_t c, bool raw) { units += raw ? 1 : kel::utf::utf16_width(c); });
    // allocate_units already terminates at index units, so the write pass needs no terminator of
    // its own.
    char16_t* out = allocate_units(units);
    char16_t* w = out;
    each([&](char32_t c, bool raw) {
        if (raw)
            *w++ = static_cast<char16_t>(c);
        else
            w += kel::utf::encode_utf16(c, w);
    });
    return out;
}

char32_t lower(char32_t c) noexcept
{
    // towlower and towupper follow the C locale in effect at the call.
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}
char32_t upper(char32_t c) noexcept
{
    return static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
}

// Decodes one code point at index and stores in width how many units it took, so callers step over
// whole characters.
bool is_blank_at(const char16_t* text, int index, int len, int* width) noexcept
{
    const char16_t* p = text + index;
    char32_t c = kel::utf::decode_utf16(p, text + len);
    *width = static_cast<int>(p - (text + index));
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

} // namespace

// A null text sorts before any non-null one, and two nulls are equal. Otherwise units compare as
// unsigned 16-bit values up to the first difference, so a prefix sorts first: "ab" against "abc"
// stops at the terminator, 0 < 'c', giving -1.
int KELUString::compare(const KELUString& other) const noexcept
{
    if (text_ == nullptr || other.text_ == nullptr) {
        if (text_ == other.text_)
            return 0;
        return text_ == nullptr ? -1 : 1;
    }
    const char16_t* a = text_;
    const char16_t* b = other.text_;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    if (*a == *b)
        return 0;
    return *a < *b ? -1 : 1;
}

int KELUString::compare_nocase(const KELUString& other) const
{
    // Both sides are lowered in full, so this is the plain order of the two lowered texts.
    return to_lower().compare(other.to_lower());
}

int KELUString::equals(const KELUString& other) const noexcept
{
    return compare(other) == 0 ? 1 : 0;
}

int KELUString::equals_nocase(const KELUString& other) const
{
    return compare_nocase(other) == 0 ? 1 : 0;
}

int KELUString::find(char16_t unit, int start) const noexcept
{
    const int len = length();
    if (start < 0 || start >= len)
        return -1;
    for (int i = start; i < len; ++i)
        if (text_[i] == unit)
            return i;
    return -1;
}

int KELUString::find(const KELUString& other, int start) const noexcept
{
    const int len = length();
    const int plen = other.length();
    // start + plen > len rejects starts where the pattern cannot fit. For example, len 5 and plen
    // 2 allow starts 0 to 3.
    if (len == 0 || plen == 0 || start < 0 || start >= len || start + plen > len)
        return -1;
    for (int i = start; i + plen <= len; ++i)
        if (matches_at(text_, other.text_, i, plen))
            return i;
    return -1;
}

int KELUString::find_last(char16_t unit) const noexcept
{
    // An empty text gives start -1, which the range check turns into -1.
    return find_last(unit, length() - 1);
}

int KELUString::find_last(char16_t unit, int start) const noexcept
{
    if (start < 0 || start >= length())
        return -1;
    for (int i = start; i >= 0; --i)
        if (text_[i] == unit)
            return i;
    return -1;
}

int KELUString::find_last_after(char16_t unit, int position) const noexcept
{
    const int len = length();
    // Only units strictly after position are searched, from the end backwards, so position len - 1
    // leaves nothing to search.
    if (position < 0 || position >= len - 1)
        return -1;
    for (int i = len - 1; i > position; --i)
        if (text_[i] == unit)
            return i;
    return -1;
}

int KELUString::find_last(const KELUString& other) const noexcept
{
    return find_last(other, length() - 1);
}

int KELUString::find_last(const KELUString& other, int start) const noexcept
{
    const int len = length();
    const int plen = other.length();
    if (len == 0 || plen == 0 || start < 0 || start >= len)
        return -1;
    // The scan begins no later than len - plen, so a match never runs past the end. For example,
    // len 6, plen 2 and start 5 begin at 4. A pattern longer than the text makes this negative,
    // and the loop does not run.
    for (int i = std::min(start, len - plen); i >= 0; --i)
        if (matches_at(text_, other.text_, i, plen))
            return i;
    return -1;
}

bool KELUString::starts_with(const KELUString& other, int position) const noexcept
{
    const int len = length();
    const int plen = other.length();
    if (len == 0 || plen == 0 || position < 0 || position >= len || position + plen > len)
        return false;
    // The range check above confirms that the pattern fits from position, as matches_at requires.
    return matches_at(text_, other.text_, position, plen);
}

bool KELUString::ends_with(const KELUString& other) const noexcept
{
    const int len = length();
    const int plen = other.length();
    if (len == 0 || plen == 0 || plen > len)
        return false;
    return matches_at(text_, other.text_, len - plen, plen);
}

bool KELUString::ends_with_nocase(const KELUString& other) const
{
    return to_lower().ends_with(other.to_lower());
}

bool KELUString::ends_with(char16_t unit) const noexcept
{
    const int len = length();
    return len > 0 && text_[len - 1] == unit;
}

KELUString KELUString::substring(int start) const
{
    return substring(start, length());
}

KELUString KELUString::substring(int start, int end) const
{
    const int len = length();
    // end is exclusive, and an empty or reversed range gives an empty string.
    if (start < 0 || start >= len || end < 0 || end > len || start >= end)
        return {};
    // The range constructor copies end - start units from start, stopping early only at a
    // terminator.
    return KELUString(text_, start, end - start);
}

KELUString KELUString::trim() const
{
    const int len = length();
    int first = 0;
    int width = 0;
    // Leading blanks are skipped one whole code point at a time, using the decoded width.
    while (first < len && is_blank_at(text_, first, len, &width))
        first += width;
    int last = len; // one past the last kept unit
    while (last > first) {
        // Step back over a whole surrogate pair when the tail is one.
        int back = 1;
        // A unit in D800 to DBFF followed by one in DC00 to DFFF is a pair. Both units must lie at
        // or after first, so the backward scan never reaches units the forward scan already
        // trimmed.
        if (last - 2 >= first && text_[last - 1] >= 0xDC00 && text_[last - 1] <= 0xDFFF && text_[last - 2] >= 0xD800 &&
            text_[last - 2] <= 0xDBFF)
            back = 2;
        if (!is_blank_at(text_, last - back, len, &width))
            break;
        last -= back;
    }
    // For an all-blank text, first reaches len, and substring's range check returns an empty
    // string.
    return substring(first, last);
}

KELUString KELUString::to_lower() const
{
    if (text_ == nullptr)
        return {};
    // adopt_tag hands the newly allocated buffer to the result without copying it again.
    return KELUString(adopt_tag{}, map_code_points(text_, length(), lower));
}

KELUString KELUString::to_upper() const
{
    if (text_ == nullptr)
        return {};
    return KELUString(adopt_tag{}, map_code_points(text_, length(), upper));
}

KELUString KELUString::replace_char(char16_t from, char16_t to) const
{
    // The copy owns its own buffer, so units are replaced in place there and this object is left
    // unchanged.
    KELUString out(*this);
    for (int i = 0, n = out.length(); i < n; ++i)
        if (out.text_[i] == from)
            out.text_[i] = to;
    return out;
}

KELUString KELUString::concat(const KELUString& other) const
{
    const int len = length();
    const int olen = other.length();
    // When one side is empty, a copy of the other side is returned.
    if (len == 0)
        return other;
    if (olen == 0)
        return *this;
    // allocate_units terminates at len + olen, so the two copies fill everything before it.
    char16_t* out = allocate_units(static_cast<std::size_t>(len) + static_cast<std::size_t>(olen));
    std::copy(text_, text_ + len, out);
    std::copy(other.text_, other.text_ + olen, out + len);
    return KELUString(adopt_tag{}, out);
}

unsigned int KELUString::hash() const noexcept
{
    std::uint32_t h = 0;
    if (text_ != nullptr)
        for (const char16_t* p = text_; *p != 0; ++p)
            h = h * 33u + *p;
    return h;
}
