// How many records a request body holds, counted on its text before any
// record is built: a body of many tiny records costs far more as records, and
// as a reply, than as bytes. Stateless: safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kel::server {

/// True when the request record of `body` holds more than `limit` records
/// (elements of its arrays, at any depth). A body that cannot be read is not
/// over the limit: reading it as a request refuses it anyway, at no greater
/// cost than this count.
bool records_over_limit(std::string_view body, std::size_t limit);

} // namespace kel::server
