#pragma once
// A scratch record buffer from the engine's memory manager, zero-filled and
// returned when the object goes, also when an operation on it raises.

#include <cstdint>
#include <utility>

#include "dbengine/storage/CVXMemory.h"

namespace dbengine {

class TCVXRecordBuffer {
public:
    TCVXRecordBuffer() = default;
    explicit TCVXRecordBuffer(std::int32_t Size)
        : FData(Size > 0 ? static_cast<std::uint8_t*>(MemoryManager().AllocMem(Size)) : nullptr), FSize(Size) {}
    ~TCVXRecordBuffer() { Free(); }
    TCVXRecordBuffer(TCVXRecordBuffer&& Other) noexcept
        : FData(std::exchange(Other.FData, nullptr)), FSize(std::exchange(Other.FSize, 0)) {}
    TCVXRecordBuffer& operator=(TCVXRecordBuffer&& Other) noexcept {
        if (this != &Other) {
            Free();
            FData = std::exchange(Other.FData, nullptr);
            FSize = std::exchange(Other.FSize, 0);
        }
        return *this;
    }
    TCVXRecordBuffer(const TCVXRecordBuffer&) = delete;
    TCVXRecordBuffer& operator=(const TCVXRecordBuffer&) = delete;

    std::uint8_t* Data() const { return FData; }
    std::int32_t Size() const { return FSize; }

private:
    void Free() noexcept {
        if (!FData) return;
        try {
            MemoryManager().FreeMem(FData);
        } catch (...) {
            // A destructor must not raise: a damaged guard word goes unreported here.
        }
        FData = nullptr;
    }
    std::uint8_t* FData = nullptr;
    std::int32_t FSize = 0;
};

}  // namespace dbengine
