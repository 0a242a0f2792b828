#pragma once
// A set of row keys (byte strings) that answers whether a key was taken
// before. The keys are kept one after another in blocks, each with its
// length in front, and an open addressing table of their hashes points into
// them. No allocation per key, and growing never moves the keys: a full
// block is followed by a new one (twice as large, up to kMaxBlock), and only
// the slot table is rebuilt when it fills. Clear forgets the keys and keeps
// the room, so a set that serves again (a prepared statement's next run)
// writes into memory it has touched before instead of fresh pages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace dbengine {

class TCVXRowKeySet {
public:
    // True when Key was not taken before; it is kept from then on.
    bool Insert(std::string_view Key) {
        if ((FCount + 1) * 4 > FSlots.size() * 3) Grow();
        const std::uint64_t hash = Hash(Key);
        const std::size_t at = SlotOf(Key, hash);
        if (FSlots[at].Place != 0) return false;
        FSlots[at] = {hash, Store(Key) + 1};
        ++FCount;
        return true;
    }
    // True when Key was taken before (nothing is kept).
    bool Contains(std::string_view Key) const {
        return !FSlots.empty() && FSlots[SlotOf(Key, Hash(Key))].Place != 0;
    }
    std::size_t Count() const { return FCount; }
    // Forgets every key and keeps the room for the next ones. The slot table
    // starts at the size that held this many keys: a query's next run takes
    // about as many, and growing rebuilds the table from every key.
    void Clear() {
        std::size_t size = 64;
        while ((FCount + 1) * 4 > size * 3) size *= 2;
        FSlots.assign(std::min(size, FSlots.size()), TSlot());
        FCount = 0;
        FBlock = 0;
        FUsed = 0;
    }
    // The bytes of memory held (keys, slots and spare room).
    std::size_t RoomBytes() const {
        std::size_t room = (FSlots.capacity() + FSpareSlots.capacity()) * sizeof(TSlot);
        for (const TBlock& b : FBlocks) room += b.Size;
        return room;
    }

private:
    // A key's place is its block's number over its offset in the block
    // (kOffsetBits): offsets past that are only ever 0, in a block of its own
    // for one large key. A slot holds the place plus one (0: empty).
    struct TSlot {
        std::uint64_t Hash = 0;
        std::uint64_t Place = 0;
    };
    static constexpr unsigned kRefBits = 40;
    static constexpr unsigned kOffsetBits = 18;
    static constexpr std::size_t kMaxBlock = std::size_t(1) << kOffsetBits;
    static constexpr std::size_t kFirstBlock = 4096;
    static constexpr std::size_t kMaxBlocks = std::size_t(1) << (kRefBits - kOffsetBits);
    static constexpr unsigned char kLongKey = 0xFF;

    struct TBlock {
        std::unique_ptr<char[]> Bytes;
        std::size_t Size = 0;
    };

    // Copies Key (its length first) into the blocks; answers its place.
    std::uint64_t Store(std::string_view Key) {
        const std::size_t head = Key.size() < kLongKey ? 1 : 1 + sizeof(std::uint64_t);
        const std::size_t need = head + Key.size();
        // A key starts within kMaxBlock bytes of its block's start (a kept
        // block made for one large key is longer).
        if (FBlock >= FBlocks.size() || FUsed + need > FBlocks[FBlock].Size || FUsed >= kMaxBlock) {
            if (FBlock < FBlocks.size() && FUsed > 0) ++FBlock;
            FUsed = 0;
            // A new block doubles the last one (up to kMaxBlock); a kept one
            // serves again when the key fits.
            std::size_t size = FBlock == 0 ? kFirstBlock : std::min(FBlocks[FBlock - 1].Size * 2, kMaxBlock);
            if (size < need) size = need;
            if (FBlock + 1 >= kMaxBlocks) throw std::length_error("row key set too large");
            if (FBlock == FBlocks.size()) FBlocks.emplace_back();
            TBlock& b = FBlocks[FBlock];
            if (b.Size < need) {
                b.Bytes.reset(new char[size]);
                b.Size = size;
            }
        }
        char* at = FBlocks[FBlock].Bytes.get() + FUsed;
        if (head == 1) {
            *at = static_cast<char>(Key.size());
        } else {
            *at = static_cast<char>(kLongKey);
            const std::uint64_t size = Key.size();
            std::memcpy(at + 1, &size, sizeof size);
        }
        if (!Key.empty()) std::memcpy(at + head, Key.data(), Key.size());
        const std::uint64_t place = (static_cast<std::uint64_t>(FBlock) << kOffsetBits) | FUsed;
        FUsed += need;
        return place;
    }

    // The key kept at a slot's place.
    std::string_view KeyAt(const TSlot& Slot) const {
        const std::uint64_t place = Slot.Place - 1;
        const char* at = FBlocks[static_cast<std::size_t>(place >> kOffsetBits)].Bytes.get() +
                         (place & (kMaxBlock - 1));
        if (static_cast<unsigned char>(*at) != kLongKey) return {at + 1, static_cast<unsigned char>(*at)};
        std::uint64_t size;
        std::memcpy(&size, at + 1, sizeof size);
        return {at + 1 + sizeof size, static_cast<std::size_t>(size)};
    }

    // The slot holding Key, else the empty slot where it would go.
    std::size_t SlotOf(std::string_view Key, std::uint64_t KeyHash) const {
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t at = static_cast<std::size_t>(KeyHash) & mask;; at = (at + 1) & mask) {
            const TSlot& s = FSlots[at];
            if (s.Place == 0) return at;
            if (s.Hash != KeyHash) continue;
            const std::string_view kept = KeyAt(s);
            if (kept.size() == Key.size() && (Key.empty() || std::memcmp(kept.data(), Key.data(), Key.size()) == 0))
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
            // The last part: the 8 bytes that end the key where it has
            // them (a call to copy a few bytes costs more than the hash).
            std::uint64_t w = 0;
            if (Key.size() >= 8)
                std::memcpy(&w, Key.data() + Key.size() - 8, 8);
            else
                for (std::size_t k = i; k < Key.size(); ++k)
                    w = (w << 8) | static_cast<unsigned char>(Key[k]);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        }
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }

    // Twice the slots (64 at first), filled by the kept hashes. The two
    // tables take turns, so a set that is cleared and filled again keeps
    // both and allocates neither.
    void Grow() {
        const std::size_t size = FSlots.empty() ? 64 : FSlots.size() * 2;
        FSpareSlots.assign(size, TSlot());
        const std::size_t mask = size - 1;
        for (const TSlot& s : FSlots) {
            if (s.Place == 0) continue;
            std::size_t at = static_cast<std::size_t>(s.Hash) & mask;
            while (FSpareSlots[at].Place != 0) at = (at + 1) & mask;
            FSpareSlots[at] = s;
        }
        FSlots.swap(FSpareSlots);
    }

    std::vector<TSlot> FSlots;
    std::vector<TSlot> FSpareSlots;
    std::vector<TBlock> FBlocks;
    std::size_t FBlock = 0;  // the block being filled
    std::size_t FUsed = 0;   // its bytes taken
    std::size_t FCount = 0;
};

}  // namespace dbengine
