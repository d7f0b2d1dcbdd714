// The abstract typed value of the record model. Not thread-safe: a value and
// its members must not be used by two threads at once.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "kellicextreg/export.h"
#include "kellicextreg/lic_date.h"

class lic_info_stream;
class lic_info_coll;
class lic_info_array;

/// Type codes of the concrete classes; part of the serialized form.
inline constexpr int lic_type_logical = 0;
inline constexpr int lic_type_integer = 1;
inline constexpr int lic_type_string = 2;
inline constexpr int lic_type_collection = 3;
inline constexpr int lic_type_array = 4;
inline constexpr int lic_type_wstring = 5;
inline constexpr int lic_type_date = 6;
/// Answer of get_type_from_name for an unknown name.
inline constexpr int lic_type_unknown = -9999;

/// A named, typed value. The name is owned and unrestricted here; containers
/// and the writer enforce their own rules on it. Typed getters of another type
/// raise 23.
class KELLICEXTREG_API lic_info {
public:
    virtual void write_value(lic_info_stream& stream) const = 0;
    virtual void read_value(lic_info_stream& stream) = 0;
    virtual ~lic_info();
    virtual int get_type() const = 0;
    virtual int get_logical() const;
    virtual int get_integer() const;
    /// Owned by the object.
    virtual const char* get_string() const;
    /// Owned by the object; never null.
    virtual const char16_t* get_wstring() const;
    virtual lic_date get_date() const;
    virtual lic_info_coll& get_coll();
    virtual const lic_info_coll& get_coll() const;
    virtual lic_info_array& get_array();
    virtual const lic_info_array& get_array() const;
    /// A new, independent (deep) copy with the same name; the caller owns it.
    virtual lic_info* copy() const = 0;
    /// The listing line(s) of the value.
    virtual void print(std::FILE* out) const = 0;
    /// 1 when `other` has the same type and an equal value, else 0.
    virtual int equal_value(const lic_info& other) const = 0;

    const char* get_name() const noexcept { return name_.c_str(); }
    std::string_view get_name_view() const noexcept { return name_; }
    /// A null name is taken as the empty name.
    void set_name(const char* name);
    void set_name(std::string_view name);
    /// 1 when the names are byte-for-byte equal and the values are equal.
    int is_equal(const lic_info& other) const;

    /// Writes type code, name and value; raises 30 for a name with a space.
    void write(lic_info_stream& stream) const;
    /// Reads one member written by `write`; the caller owns the result.
    static lic_info* read(lic_info_stream& stream);
    /// A default object of the class with type code `type`; raises 39 for
    /// another code. The caller owns the result.
    static lic_info* create(int type);
    /// The type name of `type`, or null.
    static const char* get_type_name(int type) noexcept;
    /// The type code of `name` (exact match), or lic_type_unknown.
    static int get_type_from_name(const char* name) noexcept;

protected:
    lic_info() = default;
    explicit lic_info(const char* name);
    /// A copy belongs to no collection.
    lic_info(const lic_info& other);
    /// Takes the name as set_name does; the collection holding this stays.
    lic_info& operator=(const lic_info& other);

private:
    friend class lic_info_coll;

    std::string name_;
    /// The collection that holds this as a member, told of renames so that
    /// its lookup by name stays true.
    lic_info_coll* owner_ = nullptr;
};
