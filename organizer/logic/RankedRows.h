#pragma once
// TRankedRows: rows kept in an order the caller gives (each new row goes
// before a row already there, or at the end), each shown or hidden. Putting a
// row in, taking it out, showing or hiding it, the position of a row among the
// shown ones and the shown row at a position each cost O(log n): the rows are
// the nodes of a randomised balanced tree whose in-order walk is the order,
// and every node counts the rows and the shown rows below it.
//
// A row stays at its address while it is in the list, so a pointer to it is a
// handle the caller may keep (and must drop when the row is erased). The list
// owns its rows; copying is not allowed. Rows live in blocks of room the list
// keeps (a row erased leaves its room to the next row put in): a list read
// row by row makes no allocation per row. Clear keeps the blocks too, so a
// list filled again after a Clear (a store reopened and read afresh) writes
// into memory it has touched before rather than into fresh memory the
// system must hand out page by page; they go with the list.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace organizer {

template <class T>
class TRankedRows {
public:
    struct TRow {
        T Value;
        bool Shown = true;

    private:
        friend class TRankedRows;
        TRow(T value, bool shown, std::uint32_t priority) : Value(std::move(value)), Shown(shown), FPriority(priority) {}
        TRow* FParent = nullptr;
        TRow* FLeft = nullptr;
        TRow* FRight = nullptr;
        std::uint32_t FPriority;
        int FCount = 1;       // rows in this subtree
        int FShownCount = 0;  // shown rows in this subtree
    };

    TRankedRows() = default;
    ~TRankedRows() { Clear(); }
    TRankedRows(const TRankedRows&) = delete;
    TRankedRows& operator=(const TRankedRows&) = delete;

    int Count() const { return CountOf(FRoot); }
    int ShownCount() const { return ShownOf(FRoot); }

    // Puts a row before `before` (nullptr: at the end) and returns it.
    TRow* Insert(TRow* before, T value, bool shown) {
        void* room = TakeRoom();
        TRow* row;
        try {
            row = new (room) TRow(std::move(value), shown, NextPriority());
        } catch (...) {
            GiveBack(room);
            throw;
        }
        row->FShownCount = shown ? 1 : 0;
        if (!FRoot) {
            FRoot = row;
            return row;
        }
        // The new row becomes the last of the rows before `before`: the
        // right-most node of its left subtree, or its left child.
        TRow* parent;
        bool left;
        if (!before) {
            parent = Rightmost(FRoot);
            left = false;
        } else if (!before->FLeft) {
            parent = before;
            left = true;
        } else {
            parent = Rightmost(before->FLeft);
            left = false;
        }
        (left ? parent->FLeft : parent->FRight) = row;
        row->FParent = parent;
        for (TRow* p = parent; p; p = p->FParent) {
            ++p->FCount;
            if (shown) ++p->FShownCount;
        }
        while (row->FParent && row->FParent->FPriority < row->FPriority) RotateUp(row);
        return row;
    }

    // Takes the row out and frees it.
    void Erase(TRow* row) {
        while (row->FLeft || row->FRight) {
            TRow* child = !row->FLeft                                  ? row->FRight
                          : !row->FRight                               ? row->FLeft
                          : row->FLeft->FPriority > row->FRight->FPriority ? row->FLeft
                                                                       : row->FRight;
            RotateUp(child);
        }
        TRow* parent = row->FParent;
        if (!parent)
            FRoot = nullptr;
        else
            (parent->FLeft == row ? parent->FLeft : parent->FRight) = nullptr;
        for (TRow* p = parent; p; p = p->FParent) {
            --p->FCount;
            if (row->Shown) --p->FShownCount;
        }
        Free(row);
    }

    void SetShown(TRow* row, bool shown) {
        if (row->Shown == shown) return;
        row->Shown = shown;
        const int delta = shown ? 1 : -1;
        for (TRow* p = row; p; p = p->FParent) p->FShownCount += delta;
    }

    // The row's 0-based position among the shown rows; -1 when it is hidden.
    int ShownRank(const TRow* row) const {
        if (!row->Shown) return -1;
        int rank = ShownOf(row->FLeft);
        for (const TRow* r = row; r->FParent; r = r->FParent)
            if (r->FParent->FRight == r) rank += ShownOf(r->FParent->FLeft) + (r->FParent->Shown ? 1 : 0);
        return rank;
    }

    // The row's 0-based position among all the rows.
    int Rank(const TRow* row) const {
        int rank = CountOf(row->FLeft);
        for (const TRow* r = row; r->FParent; r = r->FParent)
            if (r->FParent->FRight == r) rank += CountOf(r->FParent->FLeft) + 1;
        return rank;
    }

    // The shown row at a 0-based position; nullptr outside 0 .. ShownCount() - 1.
    TRow* ShownAt(int position) const {
        if (position < 0 || position >= ShownCount()) return nullptr;
        TRow* r = FRoot;
        while (r) {
            const int left = ShownOf(r->FLeft);
            if (position < left) {
                r = r->FLeft;
                continue;
            }
            position -= left;
            if (r->Shown) {
                if (position == 0) return r;
                --position;
            }
            r = r->FRight;
        }
        return nullptr;
    }

    // The first shown row after row in the order; nullptr when there is none.
    // A caller that walks the shown rows in turn pays O(1) a step on the
    // average, where ShownAt descends the whole tree for each.
    TRow* NextShown(const TRow* row) const {
        const TRow* r = row;
        for (;;) {
            if (ShownOf(r->FRight) > 0) return FirstShown(r->FRight);
            // Up past every subtree this one ends: the first parent on the
            // left of the way up comes next, then its right subtree.
            while (r->FParent && r->FParent->FRight == r) r = r->FParent;
            TRow* parent = r->FParent;
            if (!parent) return nullptr;
            if (parent->Shown) return parent;
            r = parent;
        }
    }

    // The last row in the order; nullptr when the list is empty.
    TRow* Last() const { return FRoot ? Rightmost(FRoot) : nullptr; }

    // Every row in order; visit may change the row's Value but not the list.
    template <class F>
    void ForEach(F&& visit) {
        for (TRow* r = FRoot ? Leftmost(FRoot) : nullptr; r; r = Following(r)) visit(*r);
    }

    // Sets every row's mark from shown(value) and recounts in one walk.
    template <class F>
    void ShowWhere(F&& shown) {
        MarkAndRecount(FRoot, shown);
    }

    void Clear() {
        // Post-order without recursion: a node is freed once both subtrees are.
        TRow* r = FRoot;
        while (r) {
            if (r->FLeft) {
                r = r->FLeft;
            } else if (r->FRight) {
                r = r->FRight;
            } else {
                TRow* parent = r->FParent;
                if (parent) (parent->FLeft == r ? parent->FLeft : parent->FRight) = nullptr;
                r->~TRow();
                r = parent;
            }
        }
        FRoot = nullptr;
        // Every row is gone: their room is taken again from the first block on.
        FFreeRoom = nullptr;
        FBlocksUsed = 0;
        FBlockUsed = kBlockRows;
    }

    // Blocks of room the list holds (rows there or not): a measure for tests.
    std::size_t RoomBlocks() const { return FBlocks.size(); }

private:
    static int CountOf(const TRow* r) { return r ? r->FCount : 0; }
    static int ShownOf(const TRow* r) { return r ? r->FShownCount : 0; }
    static TRow* Leftmost(TRow* r) {
        while (r->FLeft) r = r->FLeft;
        return r;
    }
    static TRow* Rightmost(TRow* r) {
        while (r->FRight) r = r->FRight;
        return r;
    }
    // The first shown row of a subtree that has one.
    static TRow* FirstShown(TRow* r) {
        for (;;) {
            if (ShownOf(r->FLeft) > 0) r = r->FLeft;
            else if (r->Shown) return r;
            else r = r->FRight;
        }
    }
    static TRow* Following(TRow* r) {
        if (r->FRight) return Leftmost(r->FRight);
        while (r->FParent && r->FParent->FRight == r) r = r->FParent;
        return r->FParent;
    }
    static void Pull(TRow* r) {
        r->FCount = 1 + CountOf(r->FLeft) + CountOf(r->FRight);
        r->FShownCount = (r->Shown ? 1 : 0) + ShownOf(r->FLeft) + ShownOf(r->FRight);
    }
    // Marks the rows of a subtree and counts it afresh, children before
    // parents: every row is visited once (the tree's depth is logarithmic in
    // the expected case, so recursion is safe).
    template <class F>
    static void MarkAndRecount(TRow* r, F& shown) {
        if (!r) return;
        MarkAndRecount(r->FLeft, shown);
        r->Shown = shown(static_cast<const T&>(r->Value));
        MarkAndRecount(r->FRight, shown);
        Pull(r);
    }

    // Turns the edge between row and its parent: row takes the parent's place.
    void RotateUp(TRow* row) {
        TRow* parent = row->FParent;
        TRow* grand = parent->FParent;
        if (parent->FLeft == row) {
            parent->FLeft = row->FRight;
            if (row->FRight) row->FRight->FParent = parent;
            row->FRight = parent;
        } else {
            parent->FRight = row->FLeft;
            if (row->FLeft) row->FLeft->FParent = parent;
            row->FLeft = parent;
        }
        parent->FParent = row;
        row->FParent = grand;
        if (!grand)
            FRoot = row;
        else
            (grand->FLeft == parent ? grand->FLeft : grand->FRight) = row;
        Pull(parent);
        Pull(row);
    }

    std::uint32_t NextPriority() {
        // xorshift32: priorities only balance the tree, nothing depends on their values.
        FSeed ^= FSeed << 13;
        FSeed ^= FSeed >> 17;
        FSeed ^= FSeed << 5;
        return FSeed;
    }

    // Room for one row, and the blocks of it the rows are made in.
    struct alignas(TRow) TRoom {
        unsigned char Bytes[sizeof(TRow)];
    };
    static constexpr std::size_t kBlockRows = 256;
    void* TakeRoom() {
        if (FFreeRoom) {
            TRoom* room = FFreeRoom;
            std::memcpy(&FFreeRoom, room->Bytes, sizeof FFreeRoom);
            return room;
        }
        if (FBlockUsed == kBlockRows) {
            if (FBlocksUsed == FBlocks.size()) {
                std::unique_ptr<TRoom[]> block(new TRoom[kBlockRows]);
                FBlocks.push_back(std::move(block));
            }
            ++FBlocksUsed;
            FBlockUsed = 0;
        }
        return &FBlocks[FBlocksUsed - 1][FBlockUsed++];
    }
    // Room taken and left unused (or freed), for the next row.
    void GiveBack(void* room) {
        auto* r = static_cast<TRoom*>(room);
        std::memcpy(r->Bytes, &FFreeRoom, sizeof FFreeRoom);
        FFreeRoom = r;
    }
    void Free(TRow* row) {
        row->~TRow();
        GiveBack(row);
    }

    TRow* FRoot = nullptr;
    std::uint32_t FSeed = 2463534242u;
    std::vector<std::unique_ptr<TRoom[]>> FBlocks;
    TRoom* FFreeRoom = nullptr;
    std::size_t FBlocksUsed = 0;          // blocks rows were made in since the last Clear
    std::size_t FBlockUsed = kBlockRows;  // rows made in the last of them
};

}  // namespace organizer
