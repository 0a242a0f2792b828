#pragma once
// A stream that fails on purpose, to show what a failure at any point leaves
// behind. TFaultStream passes every call through to an inner stream (its own
// memory stream, or one the caller keeps alive) until the fault it was set up
// with:
//   FailReadAtByte(k)   byte k (from 0, counted over all reads) cannot be read:
//                       the read that reaches it transfers the bytes before it;
//   FailWriteAtByte(k)  byte k cannot be written, as on a full disk: the write
//                       that reaches it stores the bytes before it;
//   FailWriteNumber(k)  the k-th call of Write (from 1) stores half its bytes.
// With fmShort the failing call returns the short count, as the platform's
// streams do; with fmRaise it raises rtl::EReadError / rtl::EWriteError, as a
// device error would. Once a fault has fired, every later read or write of
// that kind transfers nothing (or raises): the device is gone. Seek, Size and
// SetSize always pass through.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace vktest {

enum class TFaultMode { fmShort, fmRaise };

class TFaultStream : public rtl::TStream {
public:
    // Over an empty memory stream of its own.
    TFaultStream() : FOwned(std::make_unique<rtl::TMemoryStream>()), FInner(FOwned.get()) {}
    // Over its own memory stream holding content, positioned at 0.
    explicit TFaultStream(const std::vector<rtl::Byte>& content) : TFaultStream() {
        FOwned->Assign(content.data(), content.size());
        FOwned->SetPosition(0);
    }
    // Over inner, which the caller keeps alive.
    explicit TFaultStream(rtl::TStream& inner) : FInner(&inner) {}
    TFaultStream(const TFaultStream&) = delete;
    TFaultStream& operator=(const TFaultStream&) = delete;

    TFaultStream& FailReadAtByte(std::int64_t k, TFaultMode mode = TFaultMode::fmShort) {
        FReadLimit = k;
        FReadMode = mode;
        return *this;
    }
    TFaultStream& FailWriteAtByte(std::int64_t k, TFaultMode mode = TFaultMode::fmShort) {
        FWriteLimit = k;
        FWriteMode = mode;
        return *this;
    }
    TFaultStream& FailWriteNumber(int k, TFaultMode mode = TFaultMode::fmShort) {
        FFailingWrite = k;
        FWriteMode = mode;
        return *this;
    }

    // True once a fault has fired.
    bool Fired() const { return FReadFired || FWriteFired; }
    int Writes() const { return FWrites; }
    std::int64_t BytesRead() const { return FBytesRead; }
    std::int64_t BytesWritten() const { return FBytesWritten; }
    rtl::TStream& Inner() { return *FInner; }
    // The content of the stream's own memory stream (empty over a borrowed one).
    std::vector<rtl::Byte> Bytes() const { return FOwned ? FOwned->Bytes() : std::vector<rtl::Byte>{}; }

    std::int64_t Read(void* buffer, std::int64_t count) override {
        std::int64_t allowed = count;
        if (FReadFired) allowed = 0;
        else if (FReadLimit >= 0 && FBytesRead + count > FReadLimit) allowed = std::max<std::int64_t>(0, FReadLimit - FBytesRead);
        if (allowed < count) {
            FReadFired = true;
            if (FReadMode == TFaultMode::fmRaise)
                throw rtl::EReadError("injected read fault at byte " + std::to_string(FBytesRead + allowed));
        }
        const std::int64_t n = allowed > 0 ? FInner->Read(buffer, allowed) : 0;
        FBytesRead += n;
        return n;
    }

    std::int64_t Write(const void* buffer, std::int64_t count) override {
        ++FWrites;
        std::int64_t allowed = count;
        if (FWriteFired) allowed = 0;
        else if (FWrites == FFailingWrite) allowed = count / 2;
        else if (FWriteLimit >= 0 && FBytesWritten + count > FWriteLimit) allowed = std::max<std::int64_t>(0, FWriteLimit - FBytesWritten);
        const bool fails = FWriteFired || allowed < count || FWrites == FFailingWrite;
        const std::int64_t n = allowed > 0 ? FInner->Write(buffer, allowed) : 0;
        FBytesWritten += n;
        if (fails) {
            FWriteFired = true;
            if (FWriteMode == TFaultMode::fmRaise)
                throw rtl::EWriteError("injected write fault at write " + std::to_string(FWrites) + ", byte " +
                                       std::to_string(FBytesWritten));
        }
        return n;
    }

    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override { return FInner->Seek(offset, origin); }
    void SetSize(std::int64_t newSize) override { FInner->SetSize(newSize); }
    std::int64_t Size() override { return FInner->Size(); }

private:
    std::unique_ptr<rtl::TMemoryStream> FOwned;
    rtl::TStream* FInner;
    std::int64_t FReadLimit = -1;
    std::int64_t FWriteLimit = -1;
    int FFailingWrite = 0;
    TFaultMode FReadMode = TFaultMode::fmShort;
    TFaultMode FWriteMode = TFaultMode::fmShort;
    bool FReadFired = false;
    bool FWriteFired = false;
    int FWrites = 0;
    std::int64_t FBytesRead = 0;
    std::int64_t FBytesWritten = 0;
};

}  // namespace vktest
