#pragma once
// TKeyIds: 64-bit keys to positive 64-bit numbers (a record's bookmark to the
// identity handed out for it). A flat table with linear probing and deletion
// by backward shift: a store that reads ten thousand records looks up or adds
// a key for each, and a lookup is one or two probes of one array, with no
// allocation per key. Clear keeps the largest array the table has had, for
// the next table as large: a store reopened and read afresh fills memory it
// touched before rather than fresh memory the system hands out page by page.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace organizer {

class TKeyIds {
public:
    // The number of key; value is added for it when it has none (value > 0).
    // Second: whether it was added.
    std::pair<std::int64_t, bool> FindOrAdd(std::uint64_t key, std::int64_t value) {
        TSlot& slot = SlotFor(key);
        if (slot.Value != 0) return {slot.Value, false};
        slot = {key, value};
        ++FCount;
        return {value, true};
    }
    // The number of key; 0 when it has none.
    std::int64_t Find(std::uint64_t key) const {
        if (FCount == 0) return 0;
        for (std::size_t at = Home(key);; at = (at + 1) & FMask) {
            const TSlot& slot = FSlots[at];
            if (slot.Value == 0) return 0;
            if (slot.Key == key) return slot.Value;
        }
    }
    // Sets the number of key (value > 0), whether it had one or not.
    void Set(std::uint64_t key, std::int64_t value) {
        TSlot& slot = SlotFor(key);
        if (slot.Value == 0) ++FCount;
        slot = {key, value};
    }
    void Erase(std::uint64_t key) {
        if (FCount == 0) return;
        std::size_t at = Home(key);
        for (;; at = (at + 1) & FMask) {
            if (FSlots[at].Value == 0) return;
            if (FSlots[at].Key == key) break;
        }
        // The keys after the hole that would not be found past it move back.
        std::size_t hole = at;
        for (std::size_t next = (hole + 1) & FMask; FSlots[next].Value != 0; next = (next + 1) & FMask) {
            const std::size_t home = Home(FSlots[next].Key);
            // Whether home lies cyclically in (hole, next]: then the key stays.
            const bool stays = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (stays) continue;
            FSlots[hole] = FSlots[next];
            hole = next;
        }
        FSlots[hole] = TSlot{};
        --FCount;
    }
    void Clear() {
        KeepSpare(std::move(FSlots));
        FSlots.clear();
        FCount = 0;
        FMask = 0;
        FShift = 64;
    }
    std::size_t Count() const { return FCount; }
    // Room for count keys in all, made at once rather than by doubling.
    void Reserve(std::size_t count) {
        if (count * 4 <= FSlots.size() * 3) return;
        std::size_t size = FSlots.empty() ? 64 : FSlots.size();
        while (count * 4 > size * 3) size *= 2;
        Grow(size);
    }

private:
    struct TSlot {
        std::uint64_t Key = 0;
        std::int64_t Value = 0;  // 0: free
    };
    std::size_t Home(std::uint64_t key) const {
        return FShift >= 64 ? 0 : static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> FShift);
    }
    // The slot of key, or the free slot where it goes (room made first).
    TSlot& SlotFor(std::uint64_t key) {
        if ((FCount + 1) * 4 > FSlots.size() * 3) Grow();
        std::size_t at = Home(key);
        while (FSlots[at].Value != 0 && FSlots[at].Key != key) at = (at + 1) & FMask;
        return FSlots[at];
    }
    void Grow() { Grow(FSlots.empty() ? 64 : FSlots.size() * 2); }
    void Grow(std::size_t size) {
        std::vector<TSlot> old = std::move(FSlots);
        FSlots.clear();
        if (FSpare.capacity() >= size) FSlots = std::move(FSpare);
        FSlots.assign(size, TSlot{});
        FMask = size - 1;
        FShift = 64;
        for (std::size_t s = size; s > 1; s >>= 1) --FShift;
        FCount = 0;
        for (const TSlot& slot : old)
            if (slot.Value != 0) Set(slot.Key, slot.Value);
        KeepSpare(std::move(old));
    }
    void KeepSpare(std::vector<TSlot>&& given) {
        if (given.capacity() > FSpare.capacity()) FSpare = std::move(given);
    }

    std::vector<TSlot> FSlots;
    // The largest array given up (its contents are no longer looked at).
    std::vector<TSlot> FSpare;
    std::size_t FCount = 0;
    std::size_t FMask = 0;
    int FShift = 64;  // 64 - log2(slots)
};

}  // namespace organizer
