// The text buffer of the serialized record form and its token operations.
// Not thread-safe: a stream belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "kellicextreg/export.h"

namespace kel::records {
class stream_access;
}

/// Serialized record text with a read cursor, a header flag (a version line is
/// written/read before the record when non-zero) and the write and read
/// versions (-1 until set). Only the bytes before the first NUL are text.
/// Failures raise KL::lic_error (4, 31, 32).
class KELLICEXTREG_API lic_info_stream {
public:
    lic_info_stream() = default;
    /// Copies `text` up to its first NUL; a null text is the empty text.
    explicit lic_info_stream(const char* text);
    explicit lic_info_stream(std::string_view text);

    /// Raises 31 unless `version` is 0 or 1; otherwise stores both.
    void set_write_version(int version, int header = 1);
    /// Raises 31 unless `version` is 0 or 1; otherwise stores it and sets the
    /// header flag to 0 (the text holds no version line).
    void set_read_version(int version);
    int get_write_version() const noexcept { return write_version_; }
    int get_read_version() const noexcept { return read_version_; }
    int get_header() const noexcept { return header_; }

    const std::string& get_text() const noexcept { return text_; }
    void clear() noexcept;
    void rewind() noexcept { cursor_ = 0; }
    /// True when the cursor is at or beyond the end of the text.
    bool at_end() const noexcept { return cursor_ >= text_.size(); }

    /// Raises 31 unless the write version is 0 or 1; appends "<version>\n"
    /// when the header flag is set.
    void write_header();
    /// When the header flag is set, reads the version line into the read
    /// version; then raises 31 unless the read version is 0 or 1.
    void read_header();
    /// Replaces the text by the content of the file at `path` (text mode);
    /// raises 32 when it cannot be opened or read. The cursor is rewound.
    void load_file(const char* path);
    /// Writes the text and a line feed to `out`.
    void print(std::FILE* out) const;

    void write_integer(int value, char delimiter);
    void write_logical(int value, char delimiter);
    /// Appends `text` up to its first NUL, then the delimiter (a NUL
    /// delimiter appends nothing, here and in the other write operations).
    void write_text(std::string_view text, char delimiter);
    /// Appends the UTF-8 form of `text` (up to its first 0 unit), preceded by
    /// its byte length and a space when `with_length` is set, then the
    /// delimiter.
    void write_utf16_text(std::u16string_view text, bool with_length, char delimiter);

    /// The next token up to `delimiter` (or the end); the cursor moves past
    /// the delimiter. At the end of the text the token is empty and no error is
    /// raised; otherwise an empty token raises 4. The view stays valid until
    /// the text changes.
    std::string_view read_token(char delimiter);
    /// The next `count` bytes (fewer at the end); the cursor advances by
    /// count + 1, over the writer's line feed. At the end of the text the
    /// result is empty without error; otherwise an empty result for a positive
    /// count raises 4, and so does a negative count.
    std::string_view read_chars(int count);
    /// A token converted as "%d" converts it (leading blanks, sign, digits up
    /// to the first non-digit); raises 4 unless a number results.
    int read_integer(char delimiter);
    /// A token that must be "T" (1) or "F" (0); anything else raises 4.
    int read_logical(char delimiter);

private:
    // The containers' reading and writing reach the cursor, the buffer and
    // the nesting depth through it.
    friend class kel::records::stream_access;

    std::string text_;
    std::size_t cursor_ = 0;
    int header_ = 1;
    int write_version_ = -1;
    int read_version_ = -1;
    int depth_ = 0;
};
