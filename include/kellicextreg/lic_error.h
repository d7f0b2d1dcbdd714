// Record errors: the one exception of the record model. Thread-safe: the
// message table is constant; an error object belongs to the thread holding it.
#pragma once

#include "kellicextreg/export.h"

/// The record errors: every code the record model and the body codec raise.
/// The values are fixed; a code not listed here is never raised.
enum lic_error_code : int {
    KEL_LIC_INFO_UNKNOWN = 0,               ///< a raise with a code not in the table
    KEL_LIC_INFO_ARRAY_MEMBER_NAMED = 1,    ///< array member with a name
    KEL_LIC_INFO_ARRAY_MEMBER_TYPE = 2,     ///< array member of another type than the first
    KEL_LIC_INFO_COLL_MEMBER_UNNAMED = 3,   ///< collection member without a name
    KEL_LIC_INFO_BAD_FORMAT = 4,            ///< bad token in a serialized text
    KEL_LIC_INFO_COLL_DUPLICATE_NAME = 6,   ///< collection member name already present
    KEL_LIC_INFO_BAD_ENCODING_VERSION = 12, ///< body codec version without an alphabet
    KEL_LIC_INFO_BAD_ALPHABET = 13,         ///< body codec alphabet of a wrong length
    KEL_LIC_INFO_BAD_ENCODING_HEADER = 14,  ///< encoded value whose version cannot be read
    KEL_LIC_INFO_NULL_ARRAY_MEMBER = 17,    ///< absent object added to an array
    KEL_LIC_INFO_NULL_COLL_MEMBER = 18,     ///< absent object added to a collection
    KEL_LIC_INFO_NULL_MEMBER_COPY = 19,     ///< copy of an absent object appended
    KEL_LIC_INFO_NULL_MEMBER_APPEND = 20,   ///< absent object appended
    KEL_LIC_INFO_NULL_MEMBER_REPLACE = 21,  ///< member replaced by an absent object
    KEL_LIC_INFO_INDEX_OUT_OF_BOUNDS = 22,  ///< array index outside the members
    KEL_LIC_INFO_WRONG_TYPE = 23,           ///< typed getter of another type
    KEL_LIC_INFO_NAME_WITH_SPACE = 30,      ///< member name with a space written
    KEL_LIC_INFO_BAD_VERSION = 31,          ///< serialization version other than 0 or 1
    KEL_LIC_INFO_BAD_FILE = 32,             ///< serialized text file not readable
    KEL_LIC_INFO_BAD_DATE_FORMAT = 35,      ///< date text in no known format
    KEL_LIC_INFO_BAD_DATE_VALUE = 36,       ///< date field out of range
    KEL_LIC_INFO_EMPTY_ARRAY_GET = 37,      ///< typed getter on an empty array
    KEL_LIC_INFO_EMPTY_ARRAY = 38,          ///< element type or search on an empty array
    KEL_LIC_INFO_UNKNOWN_TYPE = 39,         ///< unrecognized type code while reading
};

namespace KL {

/// A record-model failure: a code and a message owned by the static error
/// table (valid for the life of the process). Copied by value.
class KELLICEXTREG_API lic_error {
public:
    lic_error(int code, const char* message) noexcept : code_(code), message_(message) {}

    int get_code() const noexcept { return code_; }
    const char* get_message() const noexcept { return message_; }
    void set_message(const char* message) noexcept { message_ = message; }

private:
    int code_;
    const char* message_;
};

} // namespace KL

/// Throws a KL::lic_error with the table's message for `code`; a code not in
/// the table becomes code 0, "Unknown licensing error". Never returns.
[[noreturn]] KELLICEXTREG_API void raise_lic_error(int code);
