// Error numbering: a module's numbers are base + index, where the base comes
// from a hash of the module name, so the same module gets the same numbers
// in every process. A base already held by another registered module is
// probed forward, which keeps numbers distinct between modules.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "kellicextreg/lic_error_module.h"

namespace {

constexpr int base_slots = 65521; // bases are (slot + 1) * max_entries

struct module_registry {
    std::mutex lock;
    std::map<int, const message_module*> by_base;
};

// Never destroyed: modules may be unregistered from exit-time destructors
// of other translation units in any order.
module_registry& registry()
{
    alignas(module_registry) static unsigned char storage[sizeof(module_registry)];
    static module_registry* r = std::construct_at(reinterpret_cast<module_registry*>(storage));
    return *r;
}

std::uint32_t fnv1a(const char* s)
{
    std::uint32_t h = 2166136261u;
    for (; s != nullptr && *s != '\0'; ++s)
        h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

} // namespace

message_module::message_module(const char* name, const message_list* list) : name_(name), list_(list)
{
    if (list_ != nullptr)
        while (count_ < max_entries && (list_[count_].code_name != nullptr || list_[count_].text != nullptr))
            ++count_;
    auto& r = registry();
    std::lock_guard guard(r.lock);
    int slot = static_cast<int>(fnv1a(name_) % base_slots);
    for (int tries = 0; tries < base_slots; ++tries, slot = (slot + 1) % base_slots) {
        const int base = (slot + 1) * max_entries;
        if (r.by_base.find(base) == r.by_base.end()) {
            base_ = base;
            r.by_base.emplace(base, this);
            return;
        }
    }
}

message_module::~message_module()
{
    if (base_ == 0)
        return;
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.by_base.erase(base_);
}

int message_module::message_code(int index) const noexcept
{
    if (base_ == 0 || index < 0 || index >= count_)
        return 0;
    return base_ + index;
}

int message_module::index_of(int number) const noexcept
{
    if (base_ == 0 || number < base_ || number >= base_ + count_)
        return -1;
    return number - base_;
}

const message_list* message_module::entry(int index) const noexcept
{
    if (index < 0 || index >= count_)
        return nullptr;
    return &list_[index];
}

const message_list* message_module::find_entry(int number) noexcept
{
    if (number < max_entries)
        return nullptr;
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.by_base.find(number - number % max_entries);
    if (it == r.by_base.end())
        return nullptr;
    return it->second->entry(it->second->index_of(number));
}
