/*
 * Moves raw bytes for the typed reads and writes, which all end in ReadBytes(Out, Count) or
 * WriteBytes. Each call first picks its backing: a stream keeps its own position, while a span or
 * fixed buffer is tracked by FOffset, which never passes the end. Reader failures meet in
 * ShortRead, which gathers the figures for the exception.
 */
#include "platform/rtl/BinaryIO.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Classes.h"

namespace rtl {

// --- TBinaryReader ---------------------------------------------------------------

void TBinaryReader::ShortRead(std::uint64_t Count, std::uint64_t Done, std::uint64_t At) const {
    const std::int64_t size = FStream ? FStream->Size() : static_cast<std::int64_t>(FData.size());
    throw EShortReadError("Stream read error", {static_cast<std::int64_t>(At), size, static_cast<std::int64_t>(Count),
                                                static_cast<std::int64_t>(Done)});
}

std::uint64_t TBinaryReader::Remaining() const {
    if (!FStream) return FData.size() - FOffset;
    const std::int64_t left = FStream->Size() - FStream->Position();
    // A stream can stand beyond its end; that counts as nothing left, not as a huge unsigned
    // number.
    return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

std::uint64_t TBinaryReader::Position() const {
    return FStream ? static_cast<std::uint64_t>(FStream->Position()) : FOffset;
}

void TBinaryReader::Require(std::uint64_t Count) const {
    const std::uint64_t left = Remaining();
    if (left < Count) ShortRead(Count, left, Position());
}

void TBinaryReader::ReadBytes(void* Out, std::size_t Count) {
    if (Count == 0) return;
    if (FStream) {
        // Taken before the read moves the stream, because the error reports where the read began.
        const std::int64_t at = FStream->Position();
        const std::int64_t done = FStream->Read(Out, static_cast<std::int64_t>(Count));
        if (done != static_cast<std::int64_t>(Count))
            ShortRead(Count, static_cast<std::uint64_t>(std::max<std::int64_t>(done, 0)), static_cast<std::uint64_t>(at));
        return;
    }
    const std::size_t left = FData.size() - FOffset;
    if (left < Count) {
        // With 3 bytes left and 8 asked for, the 3 are copied, the offset goes to the end, and the
        // error carries the old offset with 3 as the count done.
        if (left > 0) std::memcpy(Out, FData.data() + FOffset, left);
        const std::size_t at = FOffset;
        FOffset = FData.size();
        ShortRead(Count, left, at);
    }
    std::memcpy(Out, FData.data() + FOffset, Count);
    FOffset += Count;
}

std::vector<std::uint8_t> TBinaryReader::ReadBytes(std::size_t Count) {
    Require(Count);
    std::vector<std::uint8_t> out(Count);
    ReadBytes(out.data(), Count);
    return out;
}

void TBinaryReader::Skip(std::size_t Count) {
    // Checked first, since neither a seek nor adding to FOffset would itself notice going past the
    // end.
    Require(Count);
    if (FStream) FStream->Seek(static_cast<std::int64_t>(Count), TSeekOrigin::soCurrent);
    else FOffset += Count;
}

// --- TBinaryWriter ---------------------------------------------------------------

void TBinaryWriter::WriteBytes(const void* Data, std::size_t Count) {
    if (Count == 0) return;
    if (FStream) {
        FStream->WriteBuffer(Data, static_cast<std::int64_t>(Count));
        return;
    }
    const auto* p = static_cast<const std::uint8_t*>(Data);
    if (FVector) {
        FVector->insert(FVector->end(), p, p + Count);
        return;
    }
    // The room left is compared, rather than FOffset + Count, so a huge Count cannot wrap round. A
    // write that does not fit stores nothing.
    if (FBuffer.size() - FOffset < Count)
        throw EShortWriteError("Stream write error",
                               {static_cast<std::int64_t>(FOffset), static_cast<std::int64_t>(FBuffer.size()),
                                static_cast<std::int64_t>(Count), 0});
    std::memcpy(FBuffer.data() + FOffset, p, Count);
    FOffset += Count;
}

}  // namespace rtl
