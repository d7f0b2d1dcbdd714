// The list: ordered, unnamed members of one type. Not thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "kellicextreg/export.h"
#include "kellicextreg/lic_date.h"
#include "kellicextreg/lic_info.h"

class lic_info_coll;

/// Owns its members and copies deeply. Adds check, in order: absent object
/// (17), non-empty name (1), a type other than the first member's (2); a
/// refused add leaves the array unchanged.
class KELLICEXTREG_API lic_info_array final : public lic_info {
public:
    lic_info_array() = default;
    explicit lic_info_array(const char* name) : lic_info(name) {}
    /// Takes copies of the members, not the name.
    lic_info_array(const lic_info_array& other);
    /// Replaces the members by copies of `other`'s; keeps the own name.
    lic_info_array& operator=(const lic_info_array& other);
    ~lic_info_array() override;

    void write_value(lic_info_stream& stream) const override;
    void read_value(lic_info_stream& stream) override;
    int get_type() const override { return lic_type_array; }
    lic_info_array& get_array() override { return *this; }
    const lic_info_array& get_array() const override { return *this; }
    lic_info* copy() const override;
    void print(std::FILE* out) const override;
    /// Same count and pairwise equal values, in order.
    int equal_value(const lic_info& other) const override;

    int get_count() const noexcept { return static_cast<int>(members_.size()); }
    /// The member at `index`, or null outside 0..count-1.
    lic_info* get(int index) const noexcept;
    void clear() noexcept;

    void add_logical(int value);
    void add_integer(int value);
    void add_string(const char* value);
    void add_wstring(const char16_t* value);
    void add_date(const lic_date& value);
    /// Appends a copy of `object`, which must be unnamed.
    void add(const lic_info* object);
    void add(const lic_info& object) { add(&object); }

    // Typed values at `index`: 37 on an empty array, 22 outside the bounds,
    // 23 for a member of another type.
    using lic_info::get_coll;
    using lic_info::get_date;
    using lic_info::get_integer;
    using lic_info::get_logical;
    using lic_info::get_string;
    using lic_info::get_wstring;
    int get_logical(int index) const;
    int get_integer(int index) const;
    const char* get_string(int index) const;
    const char16_t* get_wstring(int index) const;
    lic_date get_date(int index) const;
    lic_info_coll& get_coll(int index);
    const lic_info_coll& get_coll(int index) const;
    lic_info_array& get_array(int index);
    const lic_info_array& get_array(int index) const;

    /// The type code of the first member; 38 on an empty array.
    int get_element_type() const;
    /// The index of the first member whose value equals `value`'s, or -1
    /// (also for another type); 38 on an empty array.
    int find_value(const lic_info& value) const;

private:
    KELLICEXTREG_LOCAL const lic_info& element(int index) const;
    KELLICEXTREG_LOCAL void check_member(const lic_info* object) const;
    KELLICEXTREG_LOCAL void append_owned(std::unique_ptr<lic_info> object);

    std::vector<std::unique_ptr<lic_info>> members_;
};

#include "kellicextreg/lic_info_coll.h"
