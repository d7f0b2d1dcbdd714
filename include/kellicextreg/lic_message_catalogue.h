// The message catalogue: numeric identifiers to user-visible wide texts, in
// one process-wide table.
//
// Thread-safe: the table is guarded by a reader/writer lock, so catalogues
// may be constructed and messages set and read on any threads at once.
#pragma once

#include "kellicextreg/export.h"
#include "kellicextreg/kel_ustring.h"

/// Constructing a catalogue (re)loads the built-in English texts; texts set
/// under other identifiers stay. The object itself holds no data.
class KELLICEXTREG_API lic_message_catalogue {
public:
    lic_message_catalogue();
    ~lic_message_catalogue();

    /// Sets the text of `id`, replacing an existing one (the table keeps its
    /// own copy). A null text is stored as the empty text.
    static void set_message(int id, const wchar_t* text);
    static void set_message(int id, const char16_t* text);
    static void set_message(int id, const KELUString& text);
    /// Assigns the text of `id` to `out` and returns 1; when `id` has no text,
    /// leaves `out` unchanged and returns 0.
    static int get_message(int id, KELUString& out);
};
