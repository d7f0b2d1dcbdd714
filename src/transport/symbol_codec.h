// lic_symbol_codec: the text-to-text codec of request and reply bodies.
// The bytes of a text form one bit stream, least significant bit of the first
// byte first; each symbol carries the next 4, 5 or 6 bits of it, written with
// the alphabet of the encoding version. A codec object is not shared between
// threads; separate objects may be used concurrently.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kel::transport {

class lic_symbol_codec {
public:
    /// Version used for every request body.
    static constexpr int request_version = 3;

    /// A new codec writes and expects the version prefix and has no version yet.
    lic_symbol_codec() = default;
    lic_symbol_codec(int prefix_flag, int encoding_version)
        : prefix_flag_(prefix_flag), encoding_version_(encoding_version)
    {}

    int prefix_flag() const { return prefix_flag_; }
    int encoding_version() const { return encoding_version_; }
    void set_prefix_flag(int flag) { prefix_flag_ = flag; }
    void set_encoding_version(int version) { encoding_version_ = version; }

    /// Encodes `text` with the codec's version: the prefix "<version>V" when
    /// the flag is set, then one symbol per group of bits, trailing zero
    /// symbols dropped, padded with the alphabet's first character up to
    /// `min_symbols`. An unknown version raises record error 12.
    std::string encode(std::string_view text, std::size_t min_symbols = 0) const;

    /// Decodes an encoded value. With the prefix flag set the value starts
    /// with "<version>V" (leading blanks skipped) and the codec adopts that
    /// version; the symbols end at the first blank or line end. A value whose
    /// version cannot be read raises record error 14, an unknown version 12.
    /// The result is the decoded bytes up to the first zero byte. A symbol
    /// outside the alphabet gives no text (std::nullopt): callers treat the
    /// value as missing.
    std::optional<std::string> decode(std::string_view value);

    /// The version of a prefixed value, read as decode() reads it, without
    /// decoding anything; std::nullopt when the value starts with no number.
    /// Lets a caller refuse an unknown version without the diagnostic lines
    /// decode() writes for it.
    static std::optional<int> peek_version(std::string_view value);

private:
    int prefix_flag_ = 1;
    int encoding_version_ = -1;
};

} // namespace kel::transport
