/*
 * Compresses and restores one memory buffer with an adaptive context model that drives a
 * carry-less range coder. For each byte the model looks the symbol up in the current context,
 * codes it or an escape to the next shorter context, and then updates its counts, so encoder and
 * decoder must run the same steps in the same order to stay in step. Contexts and symbol states
 * live in one heap handled by a small unit allocator, and the model restarts when that heap runs
 * out. A single model serves the whole process, so both entry points hold the lock while they use
 * it.
 */
#include "dbengine/storage/CVXPPM.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "platform/rtl/ByteOrder.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {
namespace {

// Levels 1..9: model order and model memory in MiB.
constexpr int kLevelOrder[9] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
// Each size must lie in 1..256, because the header stores size - 1 in eight bits.
constexpr int kLevelMemoryMiB[9] = {2, 3, 7, 16, 22, 25, 40, 100, 100};
constexpr std::uint32_t kVariant = 6;  // 'G' - 'A'

constexpr int kMaxOrder = 16;          // the header's four order bits
// One unit holds either a context record or two 6-byte states, so a context with n symbols needs
// (n + 1) / 2 units.
constexpr std::uint32_t kUnitSize = 12;
constexpr int kIntBits = 7;
constexpr int kPeriodBits = 7;
constexpr int kTotBits = kIntBits + kPeriodBits;
constexpr std::uint32_t kInterval = 1u << kIntBits;
// Binary contexts code with probabilities out of 16384, so the division by the total becomes a
// shift by 14.
constexpr std::uint32_t kBinScale = 1u << kTotBits;
// Frequencies are stored in one byte and grow by 4 per hit. Rescaling once a value passes 124
// leaves ample room below 255.
constexpr unsigned kMaxFreq = 124;
// Class sizes are 1 to 4 units in steps of 1, 6 to 12 in steps of 2, 15 to 24 in steps of 3 and 28
// to 128 in steps of 4: 4 + 4 + 4 + 26 = 38 classes.
constexpr unsigned kNumIndexes = 38;

constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBot = 1u << 15;
// Every total handed to the range coder stays at or below kBot, the smallest
// range the coder leaves after normalising, so range / total is never 0. A
// context whose total drifts above kMaxSummFreq is rescaled before it codes;
// ordinary data never gets there.
constexpr std::uint32_t kMaxSummFreq = 30000;

constexpr std::uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                           0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                           0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Indexed by a binary probability shifted right by 10, which maps the 14-bit scale to 0..15. The
// value later seeds the escape share when UpdateModel turns a one-symbol context into a larger
// one.
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Raised inside the model when a reference leaves the heap or a structure is
// not what the model itself built; the call then fails as a whole.
struct EModelFault {};

// ---------------------------------------------------------------------------
// Carry-less range coder: 32-bit low and range, a byte goes out whenever the
// top bytes of low and low + range agree or the range falls below kBot.

class TOutput {
public:
    explicit TOutput(std::size_t capacity) {
        FCapacity = std::max<std::size_t>(capacity, 16);
        FData = static_cast<std::uint8_t*>(std::calloc(FCapacity, 1));
        if (!FData) throw EModelFault{};
    }
    ~TOutput() { std::free(FData); }
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    void Put(std::uint8_t b) {
        if (FSize == FCapacity) Grow();
        FData[FSize++] = b;
    }
    std::size_t Size() const { return FSize; }
    // Hands the buffer, cut to the bytes written, to the caller.
    void* Release() {
        // The block comes from the C heap, so its new owner must give it back with free. If the
        // shrinking realloc fails, the old block is still valid and is handed out at its full
        // capacity. Clearing FData keeps the destructor from freeing it.
        void* p = std::realloc(FData, std::max<std::size_t>(FSize, 1));
        if (!p) p = FData;
        FData = nullptr;
        return p;
    }

private:
    // Incompressible input codes to a little more than its size; the first
    // guess is then too small, and the buffer grows instead of overflowing.
    void Grow() {
        // Growing by a quarter plus 256 bytes keeps the number of reallocations small. On failure
        // FData still owns the old block, and the destructor frees it.
        std::size_t cap = FCapacity + FCapacity / 4 + 256;
        auto* p = static_cast<std::uint8_t*>(std::realloc(FData, cap));
        if (!p) throw EModelFault{};
        FData = p;
        FCapacity = cap;
    }
    std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};

class TRangeEncoder {
public:
    explicit TRangeEncoder(TOutput& out) : FOut(out) {}
    // Narrows the interval to the slice [lowCount, lowCount + freq) out of total. With range
    // 0xFFFFFFFF, lowCount 1, freq 2 and total 4, the step is 0x3FFFFFFF, low grows by 0x3FFFFFFF
    // and the range becomes 0x7FFFFFFE.
    void Encode(std::uint32_t lowCount, std::uint32_t freq, std::uint32_t total) {
        FRange /= total;
        if (FRange == 0 || freq == 0) throw EModelFault{};
        FLow += lowCount * FRange;
        FRange *= freq;
        Normalize();
    }
    // The same step for a total of 1 << shift. It has no zero check, so the caller must pass a
    // nonzero freq, which the bounds of the binary probabilities provide.
    void EncodeShift(std::uint32_t lowCount, std::uint32_t freq, int shift) {
        FRange >>= shift;
        FLow += lowCount * FRange;
        FRange *= freq;
        Normalize();
    }
    void Flush() {
        // Four bytes bring out the whole of low, matching the four bytes the decoder loads before
        // its first symbol.
        for (int i = 0; i < 4; ++i) {
            FOut.Put(static_cast<std::uint8_t>(FLow >> 24));
            FLow <<= 8;
        }
    }

private:
    void Normalize() {
        for (;;) {
            if ((FLow ^ (FLow + FRange)) >= kTop) {
                if (FRange >= kBot) break;
                // The range is small but still straddles a top-byte boundary, so it is cut at the
                // next multiple of kBot and no later carry can reach bytes already written. With
                // low 0x12FFF000 and range 0x2000 it becomes 0x1000, and 0x12 goes out. The result
                // cannot be 0: a low on such a multiple with a range below kBot would not straddle
                // the boundary.
                FRange = (0u - FLow) & (kBot - 1);
            }
            FOut.Put(static_cast<std::uint8_t>(FLow >> 24));
            FRange <<= 8;
            FLow <<= 8;
        }
    }
    TOutput& FOut;
    std::uint32_t FLow = 0;
    std::uint32_t FRange = 0xFFFFFFFFu;
};

class TRangeDecoder {
public:
    TRangeDecoder(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {
        for (int i = 0; i < 4; ++i) FCode = (FCode << 8) | NextByte();
    }
    // Returns false when the coded data cannot be right (a count beyond the total).
    bool GetCount(std::uint32_t total, std::uint32_t& count) {
        // The divided range stays in FRange for the Decode that must follow. Calling GetCount
        // twice for one symbol would divide twice and lose step with the encoder.
        FRange /= total;
        if (FRange == 0) return false;
        count = (FCode - FLow) / FRange;
        return count < total;
    }
    bool GetCountShift(int shift, std::uint32_t& count) {
        FRange >>= shift;
        if (FRange == 0) return false;
        count = (FCode - FLow) / FRange;
        return count < (1u << shift);
    }
    void Decode(std::uint32_t lowCount, std::uint32_t freq) {
        // Mirrors the encoder's interval step and normalisation exactly, taking in one byte
        // wherever the encoder put one out. A change to either loop must be made in both.
        FLow += lowCount * FRange;
        FRange *= freq;
        for (;;) {
            if ((FLow ^ (FLow + FRange)) >= kTop) {
                if (FRange >= kBot) break;
                FRange = (0u - FLow) & (kBot - 1);
            }
            FCode = (FCode << 8) | NextByte();
            FRange <<= 8;
            FLow <<= 8;
        }
    }

private:
    // Past the end of the input a read gives -1: every bit of the byte set.
    std::uint32_t NextByte() { return FPos < FSize ? FData[FPos++] : 0xFFFFFFFFu; }
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
    std::uint32_t FLow = 0;
    std::uint32_t FCode = 0;
    std::uint32_t FRange = 0xFFFFFFFFu;
};

// ---------------------------------------------------------------------------
// The model. All its structures live in one heap addressed by 32-bit offsets
// (0 means none), so a context is one 12-byte unit whatever the machine's
// pointer size:
//   context: NumStats u16 | SummFreq u16 | Stats u32 | Suffix u32
//            (with one symbol, its state sits at offset 2 in place of
//             SummFreq and Stats)
//   state:   Symbol u8 | Freq u8 | Successor u32         (6 bytes)
// Every access is checked against the heap's bounds.

struct TState {
    std::uint8_t Symbol = 0;
    std::uint8_t Freq = 0;
    std::uint32_t Successor = 0;
};

// Adaptive estimate of an escape frequency. Summ holds the running value scaled by 1 << Shift, and
// a larger Shift makes it react more slowly.
struct TSee {
    std::uint16_t Summ = 0;
    std::uint8_t Shift = 0;
    std::uint8_t Count = 0;

    void Init(unsigned initVal) {
        Shift = kPeriodBits - 4;
        Summ = static_cast<std::uint16_t>(initVal << Shift);
        Count = 4;
    }
    std::uint32_t Mean() {
        unsigned r = Summ >> Shift;
        // The mean is taken out here, and the caller adds the coded total back only when the
        // escape happens. Successes thus lower the estimate and escapes raise it. A mean of 0 is
        // returned as 1 so that an escape stays codable.
        Summ = static_cast<std::uint16_t>(Summ - r);
        return r + (r == 0);
    }
    void Update() {
        // Doubling Summ while Shift grows by one keeps the mean but halves the speed of
        // adaptation. From the initial Shift 3 this happens after 4 successes, then after 24, 48
        // and 96 more, and it stops at Shift 7.
        if (Shift < kPeriodBits && --Count == 0) {
            Summ = static_cast<std::uint16_t>(Summ << 1);
            Count = static_cast<std::uint8_t>(3 << Shift++);
        }
    }
};

class TPPMModel {
public:
    TPPMModel() {
        unsigned i = 0, k = 0;
        for (; i < 4; ++i) FIndx2Units[i] = static_cast<std::uint8_t>(i + 1);
        for (; i < 8; ++i) FIndx2Units[i] = static_cast<std::uint8_t>(FIndx2Units[i - 1] + 2);
        for (; i < 12; ++i) FIndx2Units[i] = static_cast<std::uint8_t>(FIndx2Units[i - 1] + 3);
        for (; i < kNumIndexes; ++i) FIndx2Units[i] = static_cast<std::uint8_t>(FIndx2Units[i - 1] + 4);
        // For each unit count k + 1 this finds the smallest class that can hold it. Five units,
        // for example, map to index 4, whose blocks have 6 units.
        for (k = 0, i = 0; k < 128; ++k) {
            if (FIndx2Units[i] < k + 1) ++i;
            FUnits2Indx[k] = static_cast<std::uint8_t>(i);
        }
        // Groups the suffix context's symbol count into 1, 2, 3 to 11, and 12 or more. The values
        // are even because BinProb adds the previous-success bit to them.
        FNS2BSIndx[0] = 0;
        FNS2BSIndx[1] = 2;
        std::memset(FNS2BSIndx + 2, 4, 9);
        std::memset(FNS2BSIndx + 11, 6, 256 - 11);
        for (i = 0; i < 3; ++i) FNS2Indx[i] = static_cast<std::uint8_t>(i);
        // Counts from 4 up fall into runs that each grow by one: index 3 gives 3, indexes 4 and 5
        // give 4, indexes 6 to 8 give 5. The last run ends at index 255 with the value 24, which
        // is why FSee has 25 rows.
        unsigned m = i, step = 1;
        k = 1;
        for (; i < 256; ++i) {
            FNS2Indx[i] = static_cast<std::uint8_t>(m);
            if (--k == 0) {
                k = ++step;
                ++m;
            }
        }
        for (i = 0; i < 256; ++i) FHB2Flag[i] = i < 0x40 ? 0 : 8;
        // With Shift already at kPeriodBits, Update leaves this entry alone. MakeEscFreq returns a
        // fixed 1 with it, so the sums that escapes add to it are not read.
        FDummySee.Shift = kPeriodBits;
        FDummySee.Summ = 0;
        FDummySee.Count = 64;
    }
    ~TPPMModel() { ReleaseMemory(); }
    TPPMModel(const TPPMModel&) = delete;
    TPPMModel& operator=(const TPPMModel&) = delete;

    // The heap is taken zeroed; a heap of the same size is kept.
    bool ObtainMemory(std::uint32_t size) {
        if (FBase && FSize == size) return true;
        ReleaseMemory();
        FBase = static_cast<std::uint8_t*>(std::calloc(size, 1));
        if (!FBase) return false;
        FSize = size;
        return true;
    }
    void ReleaseMemory() {
        std::free(FBase);
        FBase = nullptr;
        FSize = 0;
    }

    // Needs a heap from ObtainMemory. It resets the counts and the previous symbol, so each buffer
    // is coded independently of the one before it.
    void Start(int maxOrder) {
        FMaxOrder = maxOrder;
        FPrevSymbol = 0;
        RestartModel();
    }

    // symbol -1 codes the end of the data.
    void EncodeSymbol(TRangeEncoder& rc, int symbol) {
        std::uint8_t charMask[256];
        // BinProb and MakeEscFreq both use this flag, so it is set from the preceding byte before
        // any probability is looked up. DecodeSymbol does the same at the same point.
        FHiBitsFlag = FHB2Flag[FPrevSymbol];
        CheckTotal();
        if (NumStats(FMinContext) != 1) {
            const unsigned n = NumStats(FMinContext);
            const std::uint32_t summ = SummFreq(FMinContext);
            std::uint32_t s = Stats(FMinContext);
            // The first state is handled apart because Update1_0 also records whether it dominates
            // the context, and because Update1 compares with the state before, which the first one
            // lacks.
            if (Sym(s) == symbol) {
                rc.Encode(0, Freq(s), summ);
                FFoundState = s;
                Update1_0();
                FPrevSymbol = static_cast<std::uint8_t>(symbol);
                return;
            }
            FPrevSuccess = 0;
            std::uint32_t sum = Freq(s);
            for (unsigned i = 1; i < n; ++i) {
                s += 6;
                if (Sym(s) == symbol) {
                    rc.Encode(sum, Freq(s), summ);
                    FFoundState = s;
                    Update1();
                    FPrevSymbol = static_cast<std::uint8_t>(symbol);
                    return;
                }
                sum += Freq(s);
            }
            // What the symbol frequencies leave of the total is the escape's share. If nothing is
            // left, the escape could not be coded.
            if (sum >= summ) throw EModelFault{};
            std::memset(charMask, 0xFF, sizeof charMask);
            // Symbols rejected here cannot be the one sought, so shorter contexts leave them out
            // of their totals and give the others more of the range.
            MaskAll(FMinContext, charMask);
            rc.Encode(sum, summ - sum, summ);
        } else {
            std::uint16_t& prob = BinProb();
            const std::uint32_t s = OneState(FMinContext);
            if (Sym(s) == symbol) {
                rc.EncodeShift(0, prob, kTotBits);
                // Moves the probability 1/128 of the way towards certainty, for example 8192 + 128
                // - 64 = 8256. It must happen before UpdateBin, which may restart the model and
                // refill the table that prob refers to.
                prob = static_cast<std::uint16_t>(prob + kInterval - Mean(prob));
                FFoundState = s;
                UpdateBin();
                FPrevSymbol = static_cast<std::uint8_t>(symbol);
                return;
            }
            rc.EncodeShift(prob, kBinScale - prob, kTotBits);
            // Rounding in Mean stops the decay at 95 and the growth at 16352, so neither the
            // symbol nor the escape ever gets a zero share of 16384.
            prob = static_cast<std::uint16_t>(prob - Mean(prob));
            FInitEsc = kExpEscape[prob >> 10];
            std::memset(charMask, 0xFF, sizeof charMask);
            charMask[Sym(s)] = 0;
            FPrevSuccess = 0;
        }
        for (;;) {
            // A context's symbols all occur in its suffix too, so the number masked so far equals
            // the symbol count of the context just left.
            unsigned numMasked = NumStats(FMinContext);
            if (!EscapeToSuffix(numMasked)) {
                if (symbol >= 0) throw EModelFault{};  // every byte is known at order 0
                // The end marker -1 matches no state, so it escapes from every context. Running
                // off the order-0 context is the end code, and the decoder recognises it the same
                // way.
                return;
            }
            TSee* see = nullptr;
            std::uint32_t escFreq = MakeEscFreq(numMasked, see);
            const unsigned n = NumStats(FMinContext);
            std::uint32_t s = StatsOf(FMinContext);
            std::uint32_t sum = 0, low = 0, found = 0;
            // The loop runs to the end even after a match, because the total needs the frequencies
            // of all unmasked symbols.
            for (unsigned i = 0; i < n; ++i, s += 6) {
                const unsigned cur = Sym(s);
                if (!charMask[cur]) continue;
                if (static_cast<int>(cur) == symbol) {
                    low = sum;
                    found = s;
                }
                sum += Freq(s);
                charMask[cur] = 0;
            }
            escFreq = CapEscape(sum, escFreq);
            if (found) {
                rc.Encode(low, Freq(found), sum + escFreq);
                // Only a success counts towards slowing the estimator down. An escape instead adds
                // the coded total to Summ, which raises later means.
                see->Update();
                FFoundState = found;
                Update2();
                FPrevSymbol = static_cast<std::uint8_t>(symbol);
                return;
            }
            rc.Encode(sum, escFreq, sum + escFreq);
            // Pays back more than Mean took out, so the next escape estimate for this class of
            // contexts is higher.
            see->Summ = static_cast<std::uint16_t>(see->Summ + sum + escFreq);
        }
    }

    // Returns the byte, -1 at the end of the data, -2 when the data is corrupt.
    int DecodeSymbol(TRangeDecoder& rc) {
        std::uint8_t charMask[256];
        // From here on each step mirrors EncodeSymbol. A table lookup, rescale or update done in
        // another order would give different totals, and every later symbol would decode wrongly.
        FHiBitsFlag = FHB2Flag[FPrevSymbol];
        CheckTotal();
        if (NumStats(FMinContext) != 1) {
            const unsigned n = NumStats(FMinContext);
            const std::uint32_t summ = SummFreq(FMinContext);
            std::uint32_t s = Stats(FMinContext);
            std::uint32_t count;
            if (!rc.GetCount(summ, count)) return -2;
            std::uint32_t hiCnt = Freq(s);
            if (count < hiCnt) {
                rc.Decode(0, hiCnt);
                FFoundState = s;
                const int symbol = Sym(s);
                Update1_0();
                FPrevSymbol = static_cast<std::uint8_t>(symbol);
                return symbol;
            }
            FPrevSuccess = 0;
            for (unsigned i = 1; i < n; ++i) {
                s += 6;
                if ((hiCnt += Freq(s)) > count) {
                    rc.Decode(hiCnt - Freq(s), Freq(s));
                    FFoundState = s;
                    const int symbol = Sym(s);
                    Update1();
                    FPrevSymbol = static_cast<std::uint8_t>(symbol);
                    return symbol;
                }
            }
            // The count lies beyond every symbol, so this is an escape, and it needs a nonzero
            // share just as in the encoder.
            if (hiCnt >= summ) return -2;
            rc.Decode(hiCnt, summ - hiCnt);
            std::memset(charMask, 0xFF, sizeof charMask);
            MaskAll(FMinContext, charMask);
        } else {
            std::uint16_t& prob = BinProb();
            const std::uint32_t s = OneState(FMinContext);
            std::uint32_t count;
            if (!rc.GetCountShift(kTotBits, count)) return -2;
            if (count < prob) {
                rc.Decode(0, prob);
                prob = static_cast<std::uint16_t>(prob + kInterval - Mean(prob));
                FFoundState = s;
                const int symbol = Sym(s);
                UpdateBin();
                FPrevSymbol = static_cast<std::uint8_t>(symbol);
                return symbol;
            }
            rc.Decode(prob, kBinScale - prob);
            prob = static_cast<std::uint16_t>(prob - Mean(prob));
            FInitEsc = kExpEscape[prob >> 10];
            std::memset(charMask, 0xFF, sizeof charMask);
            charMask[Sym(s)] = 0;
            FPrevSuccess = 0;
        }
        std::uint32_t ps[256];
        for (;;) {
            unsigned numMasked = NumStats(FMinContext);
            // Escaping past order 0 is how the encoder marks the end of the data.
            if (!EscapeToSuffix(numMasked)) return -1;
            TSee* see = nullptr;
            std::uint32_t escFreq = MakeEscFreq(numMasked, see);
            const unsigned n = NumStats(FMinContext);
            std::uint32_t s = StatsOf(FMinContext);
            std::uint32_t hiCnt = 0;
            unsigned num = 0;
            for (unsigned i = 0; i < n; ++i, s += 6) {
                if (!charMask[Sym(s)]) continue;
                hiCnt += Freq(s);
                // Remembers the unmasked states so that the search below and the masking after an
                // escape need not test charMask again.
                ps[num++] = s;
            }
            escFreq = CapEscape(hiCnt, escFreq);
            const std::uint32_t total = hiCnt + escFreq;
            std::uint32_t count;
            if (!rc.GetCount(total, count)) return -2;
            if (count < hiCnt) {
                // Finds the state whose slice holds count. With frequencies 3, 5 and 2 and count
                // 6, acc goes 3, 8 and stops at k = 1, so Decode gets low 3 and frequency 5. As
                // count is below hiCnt, the sum of them all, k stays below num.
                std::uint32_t acc = 0;
                unsigned k = 0;
                while ((acc += Freq(ps[k])) <= count) ++k;
                const std::uint32_t found = ps[k];
                rc.Decode(acc - Freq(found), Freq(found));
                see->Update();
                FFoundState = found;
                const int symbol = Sym(found);
                Update2();
                FPrevSymbol = static_cast<std::uint8_t>(symbol);
                return symbol;
            }
            rc.Decode(hiCnt, escFreq);
            see->Summ = static_cast<std::uint16_t>(see->Summ + total);
            // Masking waits until the escape is certain. Doing it earlier would serve no purpose,
            // since a found symbol ends the call.
            for (unsigned k = 0; k < num; ++k) charMask[Sym(ps[k])] = 0;
        }
    }

private:
    // --- checked heap access ---------------------------------------------------
    std::uint8_t* At(std::uint32_t ref, std::uint32_t len) {
        // Testing ref against FSize first keeps the subtraction from wrapping. Reference 0 means
        // none, so following an unset link ends in a fault instead of reading the heap's start.
        if (ref == 0 || ref > FSize || FSize - ref < len) throw EModelFault{};
        return FBase + ref;
    }
    std::uint8_t Rd8(std::uint32_t ref) { return *At(ref, 1); }
    void Wr8(std::uint32_t ref, std::uint8_t v) { *At(ref, 1) = v; }
    std::uint16_t Rd16(std::uint32_t ref) {
        std::uint16_t v;
        // States are packed in 6 bytes, so their fields may be unaligned. memcpy reads them
        // without an alignment or aliasing assumption.
        std::memcpy(&v, At(ref, 2), 2);
        return v;
    }
    void Wr16(std::uint32_t ref, unsigned v) {
        const auto x = static_cast<std::uint16_t>(v);
        std::memcpy(At(ref, 2), &x, 2);
    }
    std::uint32_t Rd32(std::uint32_t ref) {
        std::uint32_t v;
        std::memcpy(&v, At(ref, 4), 4);
        return v;
    }
    void Wr32(std::uint32_t ref, std::uint32_t v) { std::memcpy(At(ref, 4), &v, 4); }

    unsigned NumStats(std::uint32_t c) { return Rd16(c); }
    void SetNumStats(std::uint32_t c, unsigned v) { Wr16(c, v); }
    unsigned SummFreq(std::uint32_t c) { return Rd16(c + 2); }
    void SetSummFreq(std::uint32_t c, unsigned v) { Wr16(c + 2, v); }
    std::uint32_t Stats(std::uint32_t c) { return Rd32(c + 4); }
    void SetStats(std::uint32_t c, std::uint32_t v) { Wr32(c + 4, v); }
    std::uint32_t Suffix(std::uint32_t c) { return Rd32(c + 8); }
    void SetSuffix(std::uint32_t c, std::uint32_t v) { Wr32(c + 8, v); }
    // The single state covers offsets 2 to 7, the same bytes as SummFreq and Stats. Writing either
    // form destroys the other, so a state must be loaded before its context changes form.
    static std::uint32_t OneState(std::uint32_t c) { return c + 2; }
    std::uint32_t StatsOf(std::uint32_t c) { return NumStats(c) == 1 ? OneState(c) : Stats(c); }

    int Sym(std::uint32_t s) { return Rd8(s); }
    unsigned Freq(std::uint32_t s) { return Rd8(s + 1); }
    void SetFreq(std::uint32_t s, unsigned v) { Wr8(s + 1, static_cast<std::uint8_t>(v)); }
    std::uint32_t Successor(std::uint32_t s) { return Rd32(s + 2); }
    void SetSuccessor(std::uint32_t s, std::uint32_t v) { Wr32(s + 2, v); }
    TState Load(std::uint32_t s) {
        const std::uint8_t* p = At(s, 6);
        TState st;
        st.Symbol = p[0];
        st.Freq = p[1];
        std::memcpy(&st.Successor, p + 2, 4);
        return st;
    }
    void Store(std::uint32_t s, const TState& st) {
        std::uint8_t* p = At(s, 6);
        p[0] = st.Symbol;
        p[1] = st.Freq;
        std::memcpy(p + 2, &st.Successor, 4);
    }
    void SwapStates(std::uint32_t a, std::uint32_t b) {
        const TState t = Load(a);
        Store(a, Load(b));
        Store(b, t);
    }
    std::uint32_t FindState(std::uint32_t c, int symbol) {
        const unsigned n = NumStats(c);
        if (n == 1) return Sym(OneState(c)) == symbol ? OneState(c) : 0;
        std::uint32_t s = Stats(c);
        for (unsigned i = 0; i < n; ++i, s += 6)
            if (Sym(s) == symbol) return s;
        return 0;
    }
    void MaskAll(std::uint32_t c, std::uint8_t* charMask) {
        const unsigned n = NumStats(c);
        std::uint32_t s = StatsOf(c);
        for (unsigned i = 0; i < n; ++i, s += 6) charMask[Sym(s)] = 0;
    }

    // --- sub-allocator: units of 12 bytes in 38 size classes -------------------
    static std::uint32_t U2B(unsigned nu) { return nu * kUnitSize; }
    // Valid for 1 to 128 units only, since the table has 128 entries and nu - 1 is the index.
    unsigned U2I(unsigned nu) { return FUnits2Indx[nu - 1]; }
    unsigned I2U(unsigned indx) { return FIndx2Units[indx]; }

    // A free block keeps the link to the next one in its first four bytes. Any content still
    // needed must be copied out before the block is inserted.
    void InsertNode(std::uint32_t p, unsigned indx) {
        Wr32(p, FFreeList[indx]);
        FFreeList[indx] = p;
    }
    // The list must not be empty: an empty one holds 0, and reading the link at 0 raises a fault.
    std::uint32_t RemoveNode(unsigned indx) {
        const std::uint32_t p = FFreeList[indx];
        FFreeList[indx] = Rd32(p);
        return p;
    }
    // Keeps the front part in use as a block of the smaller class and returns the tail to the free
    // lists.
    void SplitBlock(std::uint32_t p, unsigned oldIndx, unsigned newIndx) {
        const unsigned nu = I2U(oldIndx) - I2U(newIndx);
        p += U2B(I2U(newIndx));
        InsertRun(p, nu);
    }
    // Puts a run of nu free units (at most 128) into the lists.
    void InsertRun(std::uint32_t p, unsigned nu) {
        // A run that fits no class exactly is cut in two. Five units become a block of 4 and one
        // of 1. The gaps between classes are at most 4, so the rest is 1 to 3 units, and for those
        // sizes the class index is the unit count less one.
        unsigned i = U2I(nu);
        if (I2U(i) != nu) {
            const unsigned k = I2U(--i);
            InsertNode(p + U2B(k), nu - k - 1);
        }
        InsertNode(p, i);
    }
    // Joins neighbouring free blocks so that larger requests can be served.
    void GlueFreeBlocks() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
        for (unsigned i = 0; i < kNumIndexes; ++i) {
            for (std::uint32_t p = FFreeList[i]; p != 0; p = Rd32(p)) blocks.emplace_back(p, I2U(i));
            FFreeList[i] = 0;
        }
        // Sorting by offset puts neighbours side by side, so one pass can join them. Encoder and
        // decoder get the same order and therefore make the same later allocations.
        std::sort(blocks.begin(), blocks.end());
        std::size_t i = 0;
        while (i < blocks.size()) {
            std::uint32_t p = blocks[i].first;
            std::uint32_t nu = blocks[i].second;
            std::size_t j = i + 1;
            while (j < blocks.size() && p + U2B(nu) == blocks[j].first) nu += blocks[j++].second;
            // Cuts off the largest blocks until 1 to 128 units remain. A run of 300 units becomes
            // 128, 128 and 44.
            for (; nu > 128; nu -= 128, p += U2B(128)) InsertNode(p, kNumIndexes - 1);
            InsertRun(p, nu);
            i = j;
        }
    }
    std::uint32_t AllocUnitsRare(unsigned indx) {
        // Joining is costly, so it is done on the first call after a restart and then only after
        // 255 requests for which no larger free block was found.
        if (FGlueCount == 0) {
            FGlueCount = 255;
            GlueFreeBlocks();
            if (FFreeList[indx] != 0) return RemoveNode(indx);
        }
        unsigned i = indx;
        do {
            if (++i == kNumIndexes) {
                const std::uint32_t numBytes = U2B(I2U(indx));
                --FGlueCount;
                // As a last resort takes units from the gap between the growing text and the
                // lowest unit. When even that is too small, the 0 returned makes the callers
                // restart the model.
                if (FUnitsStart - FText > numBytes) {
                    FUnitsStart -= numBytes;
                    return FUnitsStart;
                }
                return 0;
            }
        } while (FFreeList[i] == 0);
        const std::uint32_t r = RemoveNode(i);
        SplitBlock(r, i, indx);
        return r;
    }
    std::uint32_t AllocUnits(unsigned indx) {
        // Reuses a freed block of the right class first, then the untouched area from its low end,
        // and turns to the slower search last.
        if (FFreeList[indx] != 0) return RemoveNode(indx);
        const std::uint32_t numBytes = U2B(I2U(indx));
        if (FHiUnit - FLoUnit >= numBytes) {
            const std::uint32_t r = FLoUnit;
            FLoUnit += numBytes;
            return r;
        }
        return AllocUnitsRare(indx);
    }
    std::uint32_t AllocContext() {
        // Contexts are taken from the top of the untouched area while state arrays grow from its
        // bottom. Both ends move in whole units, so the two marks meet exactly and a test for
        // inequality is enough.
        if (FHiUnit != FLoUnit) return FHiUnit -= kUnitSize;
        if (FFreeList[0] != 0) return RemoveNode(0);
        return AllocUnitsRare(0);
    }
    std::uint32_t ShrinkUnits(std::uint32_t oldPtr, unsigned oldNU, unsigned newNU) {
        const unsigned i0 = U2I(oldNU), i1 = U2I(newNU);
        if (i0 == i1) return oldPtr;
        // If a block of the smaller class is free, the states move there and the old block is
        // freed whole, which avoids splitting it. The caller must store the returned reference, as
        // it may differ from oldPtr.
        if (FFreeList[i1] != 0) {
            const std::uint32_t ptr = RemoveNode(i1);
            std::memmove(At(ptr, U2B(newNU)), At(oldPtr, U2B(newNU)), U2B(newNU));
            InsertNode(oldPtr, i0);
            return ptr;
        }
        SplitBlock(oldPtr, i0, i1);
        return oldPtr;
    }

    // --- model maintenance ----------------------------------------------------
    // The order-0 context holds every byte at frequency 1; below it a chain of
    // one-symbol contexts (the byte 0) reaches the model order, the deepest one
    // following itself, as if the data were preceded by zeros.
    void RestartModel() {
        // Runs at the start and again whenever the heap is exhausted. Dropping the free lists and
        // resetting the marks discards all contexts at once. Both sides run out at the same
        // symbol, so nothing in the coded data needs to announce it.
        std::memset(FFreeList, 0, sizeof FFreeList);
        FGlueCount = 0;
        FText = kUnitSize;  // offset 0 stays "none"
        // About an eighth of the heap goes to the text and seven eighths to units. With 2 MiB,
        // usable is 2097132, the units end at 2097144 and start at 262164, and the text grows from
        // 12 towards them. Text offsets thus lie below unit offsets, which NextContext and
        // UpdateModel rely on to tell them apart.
        const std::uint32_t usable = (FSize - kUnitSize) / kUnitSize * kUnitSize;
        FHiUnit = kUnitSize + usable;
        FLoUnit = FUnitsStart = FHiUnit - usable / 8 / kUnitSize * 7 * kUnitSize;

        const std::uint32_t root = AllocContext();
        // 128 units are 1536 bytes, exactly 256 states of 6 bytes.
        const std::uint32_t stats = AllocUnits(U2I(128));
        if (!root || !stats) throw EModelFault{};
        SetNumStats(root, 256);
        // The extra 1 is the escape's share, which at order 0 codes the end of the data.
        SetSummFreq(root, 256 + 1);
        SetStats(root, stats);
        SetSuffix(root, 0);
        for (unsigned i = 0; i < 256; ++i) Store(stats + 6 * i, TState{static_cast<std::uint8_t>(i), 1, 0});
        std::uint32_t prev = root, prevState = stats;
        for (int order = 1; order <= FMaxOrder; ++order) {
            const std::uint32_t c = AllocContext();
            if (!c) throw EModelFault{};
            SetNumStats(c, 1);
            Store(OneState(c), TState{0, 1, 0});
            SetSuffix(c, prev);
            SetSuccessor(prevState, c);
            prev = c;
            prevState = OneState(c);
        }
        SetSuccessor(prevState, prev);
        FMinContext = FMaxContext = prev;
        FFoundState = prevState;
        FOrderFall = 0;
        FPrevSuccess = 0;
        FInitEsc = 0;

        // The row stands for the symbol's frequency less one. Dividing by i + 2 gives a symbol
        // seen more often a smaller escape share to begin with.
        for (unsigned i = 0; i < 128; ++i)
            for (unsigned k = 0; k < 16; ++k)
                FBinSumm[i][k] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
        // Rows for more unmasked symbols start with a higher escape estimate, from 10 in row 0 to
        // 130 in row 24.
        for (unsigned i = 0; i < 25; ++i)
            for (unsigned k = 0; k < 16; ++k) FSee[i][k].Init(5 * i + 10);
    }

    static unsigned Mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

    std::uint16_t& BinProb() {
        const std::uint32_t s = OneState(FMinContext);
        const unsigned freq = std::clamp<unsigned>(Freq(s), 1, 128);
        const std::uint32_t suffix = Suffix(FMinContext);
        const unsigned suffixStats = suffix ? std::clamp<unsigned>(NumStats(suffix), 1, 256) : 1;
        // Combines 0 or 1 for the previous success, 0 to 6 for the size of the suffix context and
        // 0 or 8 for the previous byte, which together give a column in 0..15.
        const unsigned col = FPrevSuccess + FNS2BSIndx[suffixStats - 1] + FHiBitsFlag;
        return FBinSumm[freq - 1][col & 15];
    }

    // Moves down the suffix chain past contexts whose symbols are all masked.
    // False when the escape leaves the order-0 context.
    bool EscapeToSuffix(unsigned numMasked) {
        do {
            // Counted before CheckTotal can call Rescale. A nonzero FOrderFall makes that halving
            // round up, so the suffix loses no symbol and still contains every masked one.
            ++FOrderFall;
            const std::uint32_t suffix = Suffix(FMinContext);
            if (!suffix) return false;
            FMinContext = suffix;
            CheckTotal();
        } while (NumStats(FMinContext) == numMasked);
        return true;
    }

    std::uint32_t MakeEscFreq(unsigned numMasked, TSee*& see) {
        const unsigned ns = NumStats(FMinContext);
        const std::uint32_t suffix = Suffix(FMinContext);
        // The order-0 context, and any context with nothing left to estimate, uses the fixed
        // escape frequency 1.
        if (ns == 256 || suffix == 0 || ns <= numMasked) {
            see = &FDummySee;
            return 1;
        }
        const unsigned nonMasked = ns - numMasked;
        const int diff = static_cast<int>(NumStats(suffix)) - static_cast<int>(ns);
        // The row depends on how many symbols are still unmasked. With 10 symbols of which 4 are
        // masked, 6 remain and FNS2Indx[5] picks row 4.
        const unsigned row = FNS2Indx[std::min(nonMasked, 256u) - 1];
        // Three yes-or-no properties choose the column: whether the suffix adds more new symbols
        // than remain here, whether the average frequency is below 11, and whether more symbols
        // are masked than not.
        const unsigned col = (static_cast<int>(nonMasked) < diff ? 1 : 0) +
                             2 * (SummFreq(FMinContext) < 11 * ns ? 1 : 0) +
                             4 * (numMasked > nonMasked ? 1 : 0) + FHiBitsFlag;
        see = &FSee[std::min(row, 24u)][col & 15];
        return see->Mean();
    }

    static std::uint32_t CapEscape(std::uint32_t sum, std::uint32_t escFreq) {
        // The total must not pass kBot, the smallest range the coder guarantees. Refusing sums
        // that reach it leaves room for an escape of at least 1.
        if (sum >= kBot) throw EModelFault{};
        return std::min(escFreq, kBot - sum);
    }

    // Keeps the total a context hands to the coder within the coder's range.
    void CheckTotal() {
        if (NumStats(FMinContext) != 1 && SummFreq(FMinContext) > kMaxSummFreq) {
            // Rescale moves FFoundState to the front and walks from there. At this point nothing
            // has been found yet, so the first state stands in and the order is not disturbed.
            FFoundState = Stats(FMinContext);
            Rescale();
        }
    }

    void Rescale() {
        // Halves all frequencies of the current context, with the found state moved to the front,
        // and keeps the states sorted by falling frequency. States that drop to 0 are removed, and
        // their array may shrink or vanish, so afterwards only FFoundState is a valid reference.
        const std::uint32_t ctx = FMinContext;
        const std::uint32_t stats = Stats(ctx);
        std::uint32_t s = FFoundState;
        {
            const TState tmp = Load(s);
            for (; s != stats; s -= 6) Store(s, Load(s - 6));
            Store(s, tmp);
        }
        const unsigned numStats = NumStats(ctx);
        // Ends up as the escape's share: the total less the old frequency of each state,
        // subtracted one by one in the loop.
        int escFreq = static_cast<int>(SummFreq(ctx)) - static_cast<int>(Freq(s));
        // The order-0 context never loses a symbol: every byte must stay codable.
        const unsigned adder = (FOrderFall != 0 || Suffix(ctx) == 0) ? 1 : 0;
        unsigned f = (Freq(s) + 4 + adder) >> 1;
        SetFreq(s, f);
        unsigned sumFreq = f;
        // Without the rounding adder a frequency of 1 becomes 0 and the state is dropped below.
        // The insertion step restores the order when a halved frequency exceeds the one before it.
        for (unsigned i = numStats - 1; i > 0; --i) {
            s += 6;
            escFreq -= static_cast<int>(Freq(s));
            f = (Freq(s) + adder) >> 1;
            SetFreq(s, f);
            sumFreq += f;
            if (f > Freq(s - 6)) {
                const TState tmp = Load(s);
                std::uint32_t s1 = s;
                do {
                    Store(s1, Load(s1 - 6));
                    s1 -= 6;
                } while (s1 != stats && tmp.Freq > Freq(s1 - 6));
                Store(s1, tmp);
            }
        }
        if (escFreq < 0) escFreq = 0;
        // The order puts all zeros at the end, so checking the last state suffices. The backward
        // walk stops at the first state at the latest, whose new frequency is at least 2.
        if (Freq(s) == 0) {
            unsigned zeros = 0;
            do {
                ++zeros;
                s -= 6;
            } while (Freq(s) == 0);
            escFreq += static_cast<int>(zeros);
            const unsigned newNum = numStats - zeros;
            SetNumStats(ctx, newNum);
            if (newNum == 1) {
                // One symbol is left, so the context returns to the in-place form. The state is
                // copied first because InsertNode overwrites its first bytes. Its frequency is
                // halved along with the escape share: 60 with escape 5 goes to 30 and 2, then to
                // 15 and 1.
                TState tmp = Load(stats);
                do {
                    tmp.Freq = static_cast<std::uint8_t>(tmp.Freq - (tmp.Freq >> 1));
                    escFreq >>= 1;
                } while (escFreq > 1);
                InsertNode(stats, U2I((numStats + 1) >> 1));
                Store(OneState(ctx), tmp);
                FFoundState = OneState(ctx);
                return;
            }
            const unsigned n0 = (numStats + 1) >> 1, n1 = (newNum + 1) >> 1;
            if (n0 != n1) SetStats(ctx, ShrinkUnits(stats, n0, n1));
        }
        // Adds half the escape share, rounded up, so an old share of 5 leaves 3.
        SetSummFreq(ctx, sumFreq + static_cast<unsigned>(escFreq) - (static_cast<unsigned>(escFreq) >> 1));
        FFoundState = Stats(ctx);
    }

    std::uint32_t CreateSuccessors(bool skip) {
        // Turns a successor that still points into the text into real contexts. It walks down the
        // suffix chain while the found symbol's successor is that same text position, then builds
        // one new one-symbol context for each state collected, each the suffix of the next longer
        // one. Returns the longest, or 0 when the heap is full.
        std::uint32_t c = FMinContext;
        const std::uint32_t upBranch = Successor(FFoundState);
        const int fsSymbol = Sym(FFoundState);
        std::uint32_t ps[kMaxOrder + 2];
        unsigned numPs = 0;
        // With skip set, the found state is left out of the list and the caller links it to the
        // returned context itself.
        if (!skip) ps[numPs++] = FFoundState;
        while (Suffix(c) != 0) {
            c = Suffix(c);
            const std::uint32_t s = FindState(c, fsSymbol);
            if (!s) throw EModelFault{};
            const std::uint32_t successor = Successor(s);
            // This order already leads to a real context, which becomes the suffix of the first
            // one created.
            if (successor != upBranch) {
                c = successor;
                if (numPs == 0) return c;
                break;
            }
            if (numPs >= kMaxOrder + 2) throw EModelFault{};
            ps[numPs++] = s;
        }
        if (numPs == 0) return c;

        TState up;
        // The text byte at the old position is the symbol that followed there, so it becomes the
        // new contexts' only symbol, with the next text position as its successor.
        up.Symbol = Rd8(upBranch);
        up.Successor = upBranch + 1;
        if (NumStats(c) == 1) {
            up.Freq = static_cast<std::uint8_t>(Freq(OneState(c)));
        } else {
            const std::uint32_t s = FindState(c, up.Symbol);
            unsigned freq = 1;
            if (s) {
                // Scales the symbol's weight in the shorter context to a starting frequency. For
                // frequency 7, total 20 and 4 symbols, cf is 6 and s0 is 10, so freq is 1 + (12 +
                // 30 - 1) / 20 = 3.
                const int cf = static_cast<int>(Freq(s)) - 1;
                const int s0 = std::max(1, static_cast<int>(SummFreq(c)) - static_cast<int>(NumStats(c)) - cf);
                freq = 1 + static_cast<unsigned>((2 * cf <= s0) ? (5 * cf > s0)
                                                                : ((2 * cf + 3 * s0 - 1) / (2 * s0)));
            }
            up.Freq = static_cast<std::uint8_t>(std::min(freq, 128u));
        }
        do {
            const std::uint32_t c1 = AllocContext();
            if (!c1) return 0;
            SetNumStats(c1, 1);
            Store(OneState(c1), up);
            SetSuffix(c1, c);
            // States were collected from the longest context down, so popping from the end builds
            // the shortest first, and each new context has its suffix ready.
            SetSuccessor(ps[--numPs], c1);
            c = c1;
        } while (numPs != 0);
        return c;
    }

    void UpdateModel() {
        // Learns from the symbol just coded and chooses the next context: it strengthens the
        // symbol in the suffix, records it in the text, and adds it to every context that escaped.
        // Any failed allocation restarts the model and returns at once, because the references
        // held here no longer mean anything.
        const TState fs = Load(FFoundState);
        std::uint32_t fSuccessor = fs.Successor;
        if (fs.Freq < kMaxFreq / 4 && Suffix(FMinContext) != 0) {
            const std::uint32_t c = Suffix(FMinContext);
            if (NumStats(c) == 1) {
                const std::uint32_t s = OneState(c);
                if (Freq(s) < 32) SetFreq(s, Freq(s) + 1);
            } else {
                std::uint32_t s = Stats(c);
                if (Sym(s) != fs.Symbol) {
                    s = FindState(c, fs.Symbol);
                    if (!s) throw EModelFault{};
                    // The symbol is not the first state here, so s - 6 is still inside the array.
                    // One swap keeps the order close to sorted without a full pass.
                    if (Freq(s) >= Freq(s - 6)) {
                        SwapStates(s, s - 6);
                        s -= 6;
                    }
                }
                if (Freq(s) < kMaxFreq - 9) {
                    SetFreq(s, Freq(s) + 2);
                    SetSummFreq(c, SummFreq(c) + 2);
                }
            }
        }

        // The symbol was coded without an escape, so no context lacks it and only its successor
        // needs building.
        if (FOrderFall == 0) {
            const std::uint32_t c = CreateSuccessors(true);
            if (!c) {
                RestartModel();
                return;
            }
            FMinContext = FMaxContext = c;
            SetSuccessor(FFoundState, c);
            return;
        }

        Wr8(FText, fs.Symbol);
        // The position after the new byte serves as the successor of states added below until a
        // context is built from it.
        std::uint32_t successor = ++FText;
        if (FText >= FUnitsStart) {
            RestartModel();
            return;
        }
        if (fSuccessor != 0) {
            if (fSuccessor <= successor) {  // still a position in the text: make the context
                const std::uint32_t cs = CreateSuccessors(false);
                if (!cs) {
                    RestartModel();
                    return;
                }
                fSuccessor = cs;
            }
            // The next context is back at full order, so the added states can point at it
            // directly. The text byte just written is then not needed and is taken back.
            if (--FOrderFall == 0) {
                successor = fSuccessor;
                if (FMaxContext != FMinContext) --FText;
            }
        } else {
            // The symbol has not been followed here before. Its state now points into the text,
            // and the current context serves for the next symbol.
            SetSuccessor(FFoundState, successor);
            fSuccessor = FMinContext;
        }

        const unsigned ns = NumStats(FMinContext);
        const unsigned fsFreq = Freq(FFoundState);
        const std::uint8_t fsSymbol = static_cast<std::uint8_t>(Sym(FFoundState));
        // Weight of the other symbols in the context that coded the byte, used below to judge how
        // likely the symbol is in the longer ones.
        const int s0 = std::max(0, static_cast<int>(SummFreq(FMinContext)) - static_cast<int>(ns) -
                                       static_cast<int>(fsFreq - 1));
        unsigned guard = 0;
        for (std::uint32_t c = FMaxContext; c != FMinContext; c = Suffix(c)) {
            // Only as many contexts as the model order can lie between the two, so a longer walk
            // means a broken suffix chain and would otherwise never end.
            if (++guard > kMaxOrder + 2) throw EModelFault{};
            const unsigned ns1 = NumStats(c);
            if (ns1 >= 256) throw EModelFault{};
            if (ns1 != 1) {
                // Two states share a unit, so an even count means the last unit is full. The array
                // moves only if one more unit needs the next class: 8 symbols go from 4 units to a
                // 6-unit block, while 10 symbols already sit in one.
                if ((ns1 & 1) == 0) {
                    const unsigned oldNU = ns1 >> 1;
                    const unsigned i = U2I(oldNU);
                    if (i != U2I(oldNU + 1)) {
                        const std::uint32_t ptr = AllocUnits(i + 1);
                        if (!ptr) {
                            RestartModel();
                            return;
                        }
                        const std::uint32_t oldPtr = Stats(c);
                        // The copy must come before InsertNode, whose link overwrites the start of
                        // the old array.
                        std::memcpy(At(ptr, U2B(oldNU)), At(oldPtr, U2B(oldNU)), U2B(oldNU));
                        InsertNode(oldPtr, i);
                        SetStats(c, ptr);
                    }
                }
                const unsigned sf = SummFreq(c);
                SetSummFreq(c, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
            } else {
                const std::uint32_t s = AllocUnits(0);
                if (!s) {
                    RestartModel();
                    return;
                }
                // The state shares its bytes with Stats and SummFreq, so it is read before either
                // is set. Its frequency is doubled when below 30 and otherwise set to 120, still
                // within kMaxFreq.
                TState st = Load(OneState(c));
                SetStats(c, s);
                if (st.Freq < kMaxFreq / 4 - 1)
                    st.Freq = static_cast<std::uint8_t>(st.Freq << 1);
                else
                    st.Freq = kMaxFreq - 4;
                Store(s, st);
                SetSummFreq(c, st.Freq + FInitEsc + (ns > 3));
            }
            // Sets the new symbol's frequency to 1..7 by comparing its weight where it was found
            // with the totals. With fsFreq 3, total 20 and s0 10, cf is 156 and sf is 30. As 156
            // is below 180, the frequency is 3 and the total becomes 23.
            std::uint32_t cf = 2 * fsFreq * (SummFreq(c) + 6);
            const std::uint32_t sf = static_cast<std::uint32_t>(s0) + SummFreq(c);
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                SetSummFreq(c, SummFreq(c) + 3);
            } else {
                cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
                SetSummFreq(c, SummFreq(c) + cf);
            }
            Store(Stats(c) + ns1 * 6, TState{fsSymbol, static_cast<std::uint8_t>(cf), successor});
            SetNumStats(c, ns1 + 1);
        }
        FMaxContext = FMinContext = fSuccessor;
    }

    void NextContext() {
        const std::uint32_t c = Successor(FFoundState);
        // An offset above the text is a real context. With no escape pending, nothing has to be
        // learned elsewhere, so this common case skips UpdateModel.
        if (FOrderFall == 0 && c > FText)
            FMinContext = FMaxContext = c;
        else
            UpdateModel();
    }

    void Update1_0() {
        // Must be computed before the counts change, because it records whether the first symbol
        // held more than half the total when it was coded.
        FPrevSuccess = (2 * Freq(FFoundState) > SummFreq(FMinContext)) ? 1 : 0;
        SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
        SetFreq(FFoundState, Freq(FFoundState) + 4);
        if (Freq(FFoundState) > kMaxFreq) Rescale();
        NextContext();
    }
    void Update1() {
        std::uint32_t s = FFoundState;
        SetFreq(s, Freq(s) + 4);
        SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
        // The state moves up at most one place per hit. FFoundState follows the swap, since
        // Rescale and NextContext read it.
        if (Freq(s) > Freq(s - 6)) {
            SwapStates(s, s - 6);
            FFoundState = s -= 6;
            if (Freq(s) > kMaxFreq) Rescale();
        }
        NextContext();
    }
    void Update2() {
        SetFreq(FFoundState, Freq(FFoundState) + 4);
        SetSummFreq(FMinContext, SummFreq(FMinContext) + 4);
        if (Freq(FFoundState) > kMaxFreq) Rescale();
        // Reached only after an escape, so longer contexts lack the symbol and the short way
        // through NextContext cannot apply.
        UpdateModel();
    }
    void UpdateBin() {
        const unsigned f = Freq(FFoundState);
        // Stops at 128, the number of rows in the table BinProb indexes by this frequency.
        SetFreq(FFoundState, f + (f < 128 ? 1 : 0));
        FPrevSuccess = 1;
        NextContext();
    }

    std::uint8_t* FBase = nullptr;
    std::uint32_t FSize = 0;
    std::uint32_t FFreeList[kNumIndexes] = {};
    std::uint8_t FIndx2Units[kNumIndexes] = {};
    std::uint8_t FUnits2Indx[128] = {};
    // In heap order: the text ends at FText, allocated units start at FUnitsStart, and the area
    // not yet handed out lies between FLoUnit and FHiUnit.
    std::uint32_t FLoUnit = 0, FHiUnit = 0, FText = 0, FUnitsStart = 0;
    int FGlueCount = 0;

    // FMaxContext is the longest context for the current position, and FMinContext is the one
    // reached by escapes. They are equal between symbols and differ while a symbol missing from
    // the longer ones is coded.
    std::uint32_t FMinContext = 0, FMaxContext = 0, FFoundState = 0;
    // FOrderFall counts how far below the full order the model stands. Escapes raise it, and
    // UpdateModel lowers it when a successor leads one order back up.
    int FOrderFall = 0, FMaxOrder = 0;
    unsigned FInitEsc = 0, FPrevSuccess = 0, FHiBitsFlag = 0;
    std::uint8_t FPrevSymbol = 0;
    std::uint8_t FNS2Indx[256] = {}, FNS2BSIndx[256] = {}, FHB2Flag[256] = {};
    TSee FSee[25][16];
    TSee FDummySee;
    std::uint16_t FBinSumm[128][16] = {};
};

// The process-wide model, used under PPMCriticalSection().
TPPMModel& Model() {
    // Built on first use and kept, so the constructor's tables are computed once while the large
    // heap is taken and returned by each call.
    static TPPMModel model;
    return model;
}

// Gives the model memory back however the call ends.
struct TModelMemoryGuard {
    TPPMModel& M;
    ~TModelMemoryGuard() { M.ReleaseMemory(); }
};

}  // namespace

int PPMClampLevel(int Level) { return std::clamp(Level, 1, 9); }
int PPMLevelModelOrder(int Level) { return kLevelOrder[PPMClampLevel(Level) - 1]; }
int PPMLevelModelMemoryMiB(int Level) { return kLevelMemoryMiB[PPMClampLevel(Level) - 1]; }

std::uint32_t PPMHeaderOfLevel(int Level) {
    // Bits 0 to 3 hold order - 1, bits 4 to 11 the size in MiB - 1, and bits 12 to 15 the variant.
    // Level 6, with order 8 and 25 MiB, gives 7 + (24 << 4) + (6 << 12) = 0x6187.
    return static_cast<std::uint32_t>(PPMLevelModelOrder(Level) - 1) |
           (static_cast<std::uint32_t>(PPMLevelModelMemoryMiB(Level) - 1) << 4) | (kVariant << 12);
}

std::mutex& PPMCriticalSection() {
    // Not recursive: a thread that already holds it must not call the compress or decompress
    // function, which lock it themselves.
    static std::mutex lock;
    return lock;
}

// On success the caller owns OutBuffer and must release it with free. On failure it stays null,
// CompressedSize stays 0 and rtl::Exception is raised. A zero or negative InSize counts as empty
// input and still yields the header and the end code.
void PPMCompressBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, int Level,
                       TCVXCompressedStreamBlockHeader& Header) {
    OutBuffer = nullptr;
    Header.CompressedSize = 0;
    const std::size_t n = InSize > 0 ? static_cast<std::size_t>(InSize) : 0;
    if (n > 0 && InBuffer == nullptr) throw rtl::Exception("PPM Compression error");
    std::lock_guard<std::mutex> lock(PPMCriticalSection());
    TPPMModel& model = Model();
    // Declared after the lock, so it is destroyed first and the heap is released while the lock is
    // still held.
    TModelMemoryGuard guard{model};
    void* result = nullptr;
    std::size_t produced = 0;
    try {
        // A first guess of the input plus 5% and 50 bytes, for example 1100 for 1000. The buffer
        // grows if that is too little.
        TOutput out(n + n / 20 + 50);
        std::uint8_t header[4];
        rtl::StoreLE32(header, PPMHeaderOfLevel(Level));
        for (const std::uint8_t b : header) out.Put(b);
        // If the heap cannot be had, produced stays 0 and the check after the try block raises the
        // error.
        if (model.ObtainMemory(static_cast<std::uint32_t>(PPMLevelModelMemoryMiB(Level)) << 20)) {
            model.Start(PPMLevelModelOrder(Level));
            TRangeEncoder rc(out);
            const auto* in = static_cast<const std::uint8_t*>(InBuffer);
            for (std::size_t i = 0; i < n; ++i) model.EncodeSymbol(rc, in[i]);
            model.EncodeSymbol(rc, -1);
            rc.Flush();
            produced = out.Size();
            result = out.Release();
        }
    } catch (const EModelFault&) {
        std::free(result);
        result = nullptr;
        produced = 0;
    }
    // The header keeps the size in a signed 32-bit field, so a larger result counts as a failure.
    if (produced == 0 || produced > 0x7FFFFFFF) {
        std::free(result);
        throw rtl::Exception("PPM Compression error");
    }
    OutBuffer = result;
    Header.CompressedSize = static_cast<std::int32_t>(produced);
}

// OutSize is the most bytes the block may hold on entry and the number actually decoded on return.
// The caller owns OutBuffer on success and releases it with free.
void PPMDecompressBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                         std::int32_t& OutSize) {
    OutBuffer = nullptr;
    if (OutSize <= 0) throw rtl::Exception("PPM DecpmpressBuf: OutSize must be set");
    const std::size_t expected = static_cast<std::size_t>(OutSize);
    auto* out = static_cast<std::uint8_t*>(std::calloc(expected, 1));
    if (!out) throw rtl::Exception("PPM Decompression error");
    std::size_t count = 0;
    bool ok = false;
    if (InBuffer != nullptr && InSize >= 4) {
        const auto* in = static_cast<const std::uint8_t*>(InBuffer);
        const std::uint32_t header = rtl::LoadLE32(in);
        if (((header >> 12) & 0xF) == kVariant) {
            // Order and memory come from the data and not from a level. The bit fields limit them
            // to order 1..16 and 1..256 MiB, and 256 << 20 still fits 32 bits.
            const int order = static_cast<int>(header & 0xF) + 1;
            const std::uint32_t memory = (((header >> 4) & 0xFF) + 1) << 20;
            std::lock_guard<std::mutex> lock(PPMCriticalSection());
            TPPMModel& model = Model();
            TModelMemoryGuard guard{model};
            try {
                if (model.ObtainMemory(memory)) {
                    model.Start(order);
                    TRangeDecoder rc(in + 4, static_cast<std::size_t>(InSize) - 4);
                    for (;;) {
                        const int symbol = model.DecodeSymbol(rc);
                        // Tested before the capacity check, because a block that fills the buffer
                        // exactly still has its end code to read.
                        if (symbol == -1) {
                            ok = true;
                            break;
                        }
                        // Corrupt data, or more bytes than the block can hold.
                        if (symbol < 0 || count == expected) break;
                        out[count++] = static_cast<std::uint8_t>(symbol);
                    }
                }
            } catch (const EModelFault&) {
                ok = false;
            }
        }
    }
    // Success needs both the end code and at least one byte. Otherwise the partial output is freed
    // and nothing of it reaches the caller.
    if (!ok || count == 0) {
        std::free(out);
        OutSize = 0;
        throw rtl::Exception("PPM Decompression error");
    }
    OutBuffer = out;
    OutSize = static_cast<std::int32_t>(count);
}

}  // namespace dbengine
