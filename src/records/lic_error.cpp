// The record-model error table and the one function that raises from it.
#include "kellicextreg/lic_error.h"

#include <iterator>

namespace {

struct error_entry {
    int code;
    const char* message;
};

// Ascending code order, searched from the start. Messages are exact texts:
// the bracketed tags tell apart the places that raise the same message.
constexpr error_entry error_table[] = {
    {0, "Unknown licensing error"},
    {1, "License info object in an array may not have a name"},
    {2, "License info object names and types must be the same for all members of the array"},
    {3, "License info objects must be uniquely named before adding to a collection"},
    {4, "Bad format for serialized license info collection"},
    {6, "Duplicate license info name not permitted in collections"},
    {12, "Invalid encoding version (SABA)"},
    {13, "Invalid encoding version (SABB)"},
    {14, "Invalid encoding header"},
    {17, "License info object pointer may not be NULL (LACA)"},
    {18, "License info object pointer may not be NULL (LICA)"},
    {19, "License info object pointer may not be NULL (LIAA)"},
    {20, "License info object pointer may not be NULL (LIAP)"},
    {21, "License info object pointer may not be NULL (LIMP)"},
    {22, "Array index out of bounds"},
    {23, "Invalid function call for this derived license info class"},
    {30, "A license info object cannot be serialized if the name contains a space"},
    {31, "Invalid serialization or deserialization version"},
    {32, "Invalid file for serialized license info collection"},
    {35, "Invalid date format"},
    {36, "Invalid date value"},
    {37, "No elements in the license info array (LACG)"},
    {38, "No elements in the license info array (LAGE)"},
    {39, "Unrecognized license info type for deserialization"},
};

} // namespace

void raise_lic_error(int code)
{
    for (const auto& entry : error_table) {
        if (entry.code == code) {
            throw KL::lic_error(entry.code, entry.message);
        }
    }
    throw KL::lic_error(error_table[0].code, error_table[0].message);
}
