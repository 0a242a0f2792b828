#pragma once
// A set of row keys (byte strings) that answers whether a key was taken
// before: the keys are kept one after another in one buffer, and an open
// addressing table of their hashes points into it. No allocation per key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace dbengine {

class TCVXRowKeySet {
public:
    // True when Key was not taken before; it is kept from then on.
    bool Insert(std::string_view Key) {
        if ((FCount + 1) * 4 > FSlots.size() * 3) Grow();
        const std::uint64_t hash = Hash(Key);
        TSlot& s = FSlots[SlotOf(Key, hash)];
        if (s.Size != kEmpty) return false;
        s = {hash, FBytes.size(), Key.size()};
        FBytes.insert(FBytes.end(), Key.begin(), Key.end());
        ++FCount;
        return true;
    }
    // True when Key was taken before (nothing is kept).
    bool Contains(std::string_view Key) const {
        return !FSlots.empty() && FSlots[SlotOf(Key, Hash(Key))].Size != kEmpty;
    }
    std::size_t Count() const { return FCount; }

private:
    static constexpr std::size_t kEmpty = ~std::size_t(0);
    struct TSlot {
        std::uint64_t Hash = 0;
        std::size_t Offset = 0;
        std::size_t Size = kEmpty;
    };

    // The slot holding Key, else the empty slot where it would go.
    std::size_t SlotOf(std::string_view Key, std::uint64_t KeyHash) const {
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t at = static_cast<std::size_t>(KeyHash) & mask;; at = (at + 1) & mask) {
            const TSlot& s = FSlots[at];
            if (s.Size == kEmpty ||
                (s.Hash == KeyHash && s.Size == Key.size() &&
                 (Key.empty() || std::memcmp(FBytes.data() + s.Offset, Key.data(), Key.size()) == 0)))
                return at;
        }
    }

    static std::uint64_t Hash(std::string_view Key) {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ Key.size();
        std::size_t i = 0;
        for (; i + 8 <= Key.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, Key.data() + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        if (i < Key.size()) {
            std::uint64_t w = 0;
            std::memcpy(&w, Key.data() + i, Key.size() - i);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        }
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }

    void Grow() {
        std::vector<TSlot> old(FSlots.empty() ? 64 : FSlots.size() * 2);
        old.swap(FSlots);
        const std::size_t mask = FSlots.size() - 1;
        for (const TSlot& s : old) {
            if (s.Size == kEmpty) continue;
            std::size_t at = static_cast<std::size_t>(s.Hash) & mask;
            while (FSlots[at].Size != kEmpty) at = (at + 1) & mask;
            FSlots[at] = s;
        }
    }

    std::vector<char> FBytes;
    std::vector<TSlot> FSlots;
    std::size_t FCount = 0;
};

}  // namespace dbengine
