// What the client library, kel-lic and kel-lic-server agree on: the field
// names of the registration exchange, which fields a request carries for a
// kernel release, what a returned record echoes, the longest texts a store
// keeps and the text the server signs. One place, so that the three cannot
// drift apart. Stateless: safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kellicextreg/kel_lic_record_fields.h"

namespace kel::contract {

/// The member names, spelled once in the public header.
namespace field = ::kel_lic_field;

/// 0 for "R16", 1 for "R17" to "R27", -1 for anything else.
int version_level(std::string_view kel_version);
/// True for "R16" to "R27" exactly.
inline bool valid_version(std::string_view kel_version)
{
    return version_level(kel_version) >= 0;
}

/// The fields a request of `level` must carry, in order: MACType only from
/// level 1 (R17) on.
std::vector<const char*> request_fields(int level);

/// What a returned record echoes of its request, beside its RESULT and the
/// registration data.
inline constexpr std::array<const char*, 9> echoed_fields{
    field::kel_version, field::hostname,    field::alki,    field::gui_index, field::reg_index,
    field::customer,    field::application, field::company, field::purpose,
};

/// A store keeps texts of fewer than this many bytes (String) or UTF-16
/// units (WideString).
inline constexpr std::size_t stored_text_limit = 2000;
/// The longest host name, in bytes.
inline constexpr std::size_t max_hostname_bytes = 255;

/// The text the server's RegKey signs:
/// "ALKI|KelVersion|HOSTNAME|MACAddress|ILKPurpose|RegSerial|RegDate".
std::string registration_message(int alki, std::string_view kel_version, std::string_view hostname,
                                 std::string_view mac_address, int purpose, int serial, std::string_view reg_date);

} // namespace kel::contract
