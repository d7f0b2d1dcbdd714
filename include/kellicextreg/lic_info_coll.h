// The record: ordered members with unique, non-empty names. Not thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "kellicextreg/export.h"
#include "kellicextreg/lic_date.h"
#include "kellicextreg/lic_info.h"

class lic_info_array;

namespace kel::records {
class member_index;
}

/// Owns its members and copies deeply. Adds check, in order: absent object
/// (18), empty name (3), name already present (6); a refused add leaves the
/// collection unchanged. Lookup finds the first member of that name in
/// insertion order: a scan for small collections, an index for large ones.
/// Pointers handed out stay valid until that member is replaced or the
/// collection is cleared, assigned to or destroyed.
class KELLICEXTREG_API lic_info_coll final : public lic_info {
public:
    lic_info_coll();
    explicit lic_info_coll(const char* name);
    /// Takes copies of the members, not the name.
    lic_info_coll(const lic_info_coll& other);
    /// Replaces the members by copies of `other`'s; keeps the own name.
    lic_info_coll& operator=(const lic_info_coll& other);
    ~lic_info_coll() override;

    void write_value(lic_info_stream& stream) const override;
    void read_value(lic_info_stream& stream) override;
    int get_type() const override { return lic_type_collection; }
    lic_info_coll& get_coll() override { return *this; }
    const lic_info_coll& get_coll() const override { return *this; }
    lic_info* copy() const override;
    void print(std::FILE* out) const override;
    /// Same member names with equal values, in any order; own names ignored.
    int equal_value(const lic_info& other) const override;

    int get_count() const noexcept { return static_cast<int>(members_.size()); }
    /// The member at `index`, or null outside 0..count-1.
    lic_info* get(int index) const noexcept;
    void clear() noexcept;

    /// The member named exactly `name`, or null.
    lic_info* find(const char* name) const noexcept;
    int find_index(const char* name) const noexcept;

    /// Appends a copy of `object` (with its own name).
    void add(const lic_info* object);
    void add(const lic_info& object) { add(&object); }
    void add_logical(const char* name, int value);
    void add_integer(const char* name, int value);
    void add_string(const char* name, const char* value);
    void add_wstring(const char* name, const char16_t* value);
    void add_date(const char* name, const lic_date& value);
    /// Appends a copy of `value` named `name`.
    void add_coll(const char* name, const lic_info_coll& value);
    void add_array(const char* name, const lic_info_array& value);

    /// Replace the value of the member `name` of that type in place (same
    /// position): 1, or 0 when there is no such member or it has another type.
    int set_logical(const char* name, int value);
    int set_integer(const char* name, int value);
    int set_string(const char* name, const char* value);
    int set_wstring(const char* name, const char16_t* value);
    int set_date(const char* name, const lic_date& value);
    int set_coll(const char* name, const lic_info_coll& value);
    int set_array(const char* name, const lic_info_array& value);
    /// The typed set matching `value`'s type, with its value; 0 when no member
    /// has the name.
    int set(const char* name, const lic_info& value);

    /// Clears the stream's text and writes the version line (when the header
    /// flag is set) and the record; raises 31 without a valid write version,
    /// 30 for a member name with a space.
    void serialize(lic_info_stream& stream) const;
    /// Rewinds the stream, clears the collection, reads the version line and
    /// the record. On failure the members read so far stay.
    void deserialize(lic_info_stream& stream);

private:
    friend class lic_info;

    /// A member's name changed in place: the index no longer holds.
    KELLICEXTREG_LOCAL void member_renamed() noexcept;
    /// Makes the member at `position` known as one of this collection's.
    KELLICEXTREG_LOCAL void adopt(std::size_t position) noexcept;
    KELLICEXTREG_LOCAL void check_member(const lic_info* object) const;
    KELLICEXTREG_LOCAL void append_owned(std::unique_ptr<lic_info> object);
    KELLICEXTREG_LOCAL void append_copy(const lic_info* object);
    KELLICEXTREG_LOCAL void replace_member(int index, std::unique_ptr<lic_info> object);
    /// Replaces the member `name` of type `type` in place by what `make`
    /// builds: 1, or 0 (nothing built) when there is no such member.
    template <typename Make>
    KELLICEXTREG_LOCAL int set_typed(const char* name, int type, Make make);

    std::vector<std::unique_ptr<lic_info>> members_;
    std::unique_ptr<kel::records::member_index> index_;
};

#include "kellicextreg/lic_info_array.h"
