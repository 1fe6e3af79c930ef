#pragma once
// A hash table of names, built at compile time and at most half full, looked up without
// regard to ASCII letter case in a few probes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

template <typename Value>
struct SNamedValue {
    std::string_view name;
    Value value;
};

constexpr char FoldAsciiCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool HasAsciiCapital(std::string_view name)
{
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            return true;
    }
    return false;
}

constexpr bool EqualFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i]))
            return false;
    }
    return true;
}

constexpr uint32_t HashFolded(std::string_view name)
{
    uint32_t hash = 2166136261u;  // FNV-1a
    for (char c : name)
        hash = (hash ^ static_cast<unsigned char>(FoldAsciiCase(c))) * 16777619u;
    return hash;
}

// Slots is a power of two, well above the number of names. Where two names fold alike, the
// one that holds a capital letter takes the slot.
template <typename Value, std::size_t Slots>
class CFoldedNameTable {
public:
    static_assert((Slots & (Slots - 1)) == 0, "slot count must be a power of two");

    template <std::size_t Count>
    constexpr explicit CFoldedNameTable(const std::array<SNamedValue<Value>, Count>& entries)
    {
        static_assert(Count * 2 <= Slots, "table too full");
        for (const SNamedValue<Value>& entry : entries) {
            std::size_t slot = HashFolded(entry.name) & (Slots - 1);
            while (m_slots[slot].used && !EqualFolded(m_slots[slot].entry.name, entry.name))
                slot = (slot + 1) & (Slots - 1);
            Slot& target = m_slots[slot];
            if (!target.used || HasAsciiCapital(entry.name))
                target = Slot {entry, true};
        }
    }

    // The value of the name, or nullptr when the table lacks it.
    constexpr const Value* Find(std::string_view name) const
    {
        std::size_t slot = HashFolded(name) & (Slots - 1);
        while (m_slots[slot].used) {
            if (EqualFolded(m_slots[slot].entry.name, name))
                return &m_slots[slot].entry.value;
            slot = (slot + 1) & (Slots - 1);
        }
        return nullptr;
    }

private:
    struct Slot {
        SNamedValue<Value> entry {};
        bool used = false;
    };
    std::array<Slot, Slots> m_slots {};
};
