// The record-model error table and the one function that raises from it.
#include "kellicextreg/lic_error.h"

#include <iterator>

namespace {

// Pairs a code with the exact message that is thrown for it.
struct error_entry {
    lic_error_code code;
    const char* message;
};

// Ascending code order, searched from the start. Messages are exact texts:
// the bracketed tags tell apart the places that raise the same message.
constexpr error_entry error_table[] = {
    {KEL_LIC_INFO_UNKNOWN, "Unknown licensing error"},
    {KEL_LIC_INFO_ARRAY_MEMBER_NAMED, "License info object in an array may not have a name"},
    {KEL_LIC_INFO_ARRAY_MEMBER_TYPE,
     "License info object names and types must be the same for all members of the array"},
    {KEL_LIC_INFO_COLL_MEMBER_UNNAMED, "License info objects must be uniquely named before adding to a collection"},
    {KEL_LIC_INFO_BAD_FORMAT, "Bad format for serialized license info collection"},
    {KEL_LIC_INFO_COLL_DUPLICATE_NAME, "Duplicate license info name not permitted in collections"},
    {KEL_LIC_INFO_BAD_ENCODING_VERSION, "Invalid encoding version (SABA)"},
    {KEL_LIC_INFO_BAD_ALPHABET, "Invalid encoding version (SABB)"},
    {KEL_LIC_INFO_BAD_ENCODING_HEADER, "Invalid encoding header"},
    {KEL_LIC_INFO_NULL_ARRAY_MEMBER, "License info object pointer may not be NULL (LACA)"},
    {KEL_LIC_INFO_NULL_COLL_MEMBER, "License info object pointer may not be NULL (LICA)"},
    {KEL_LIC_INFO_NULL_MEMBER_COPY, "License info object pointer may not be NULL (LIAA)"},
    {KEL_LIC_INFO_NULL_MEMBER_APPEND, "License info object pointer may not be NULL (LIAP)"},
    {KEL_LIC_INFO_NULL_MEMBER_REPLACE, "License info object pointer may not be NULL (LIMP)"},
    {KEL_LIC_INFO_INDEX_OUT_OF_BOUNDS, "Array index out of bounds"},
    {KEL_LIC_INFO_WRONG_TYPE, "Invalid function call for this derived license info class"},
    {KEL_LIC_INFO_NAME_WITH_SPACE, "A license info object cannot be serialized if the name contains a space"},
    {KEL_LIC_INFO_BAD_VERSION, "Invalid serialization or deserialization version"},
    {KEL_LIC_INFO_BAD_FILE, "Invalid file for serialized license info collection"},
    {KEL_LIC_INFO_BAD_DATE_FORMAT, "Invalid date format"},
    {KEL_LIC_INFO_BAD_DATE_VALUE, "Invalid date value"},
    {KEL_LIC_INFO_EMPTY_ARRAY_GET, "No elements in the license info array (LACG)"},
    {KEL_LIC_INFO_EMPTY_ARRAY, "No elements in the license info array (LAGE)"},
    {KEL_LIC_INFO_UNKNOWN_TYPE, "Unrecognized license info type for deserialization"},
};

} // namespace

// Never returns: the first table entry carrying the given code is thrown as KL::lic_error, so
// callers need no code after the call.
void raise_lic_error(int code)
{
    // A linear scan from the start, so if a code appeared twice the earlier entry would win.
    for (const auto& entry : error_table) {
        if (entry.code == code) {
            throw KL::lic_error(entry.code, entry.message);
        }
    }
    // Any code absent from the table is reported as the first entry, KEL_LIC_INFO_UNKNOWN with
    // "Unknown licensing error", rather than as the code that was passed in.
    throw KL::lic_error(error_table[0].code, error_table[0].message);
}
