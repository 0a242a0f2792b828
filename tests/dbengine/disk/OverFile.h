// A test file wrapper that passes every call on to the file it wraps.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "dbengine/disk/CVXFileIO.h"

namespace disktest {

using dbengine::ICVXFile;
using dbengine::TCVXLockResult;

// A file that hands every call to the file it wraps; a subclass changes the
// calls it watches. Byte ranges are left to the interface's byte-by-byte
// forms, so that they pass through the subclass's single-byte calls.
class TOverFile : public ICVXFile {
public:
    explicit TOverFile(std::unique_ptr<ICVXFile> File) : FFile(std::move(File)) {}
    std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) override {
        return FFile->ReadAt(Buffer, Count, Position);
    }
    bool WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Position) override {
        return FFile->WriteAt(Buffer, Count, Position);
    }
    bool Sync() override { return FFile->Sync(); }
    std::int64_t GetSize() override { return FFile->GetSize(); }
    bool SetSize(std::int64_t NewSize) override { return FFile->SetSize(NewSize); }
    TCVXLockResult LockByte(std::int64_t Offset) override { return FFile->LockByte(Offset); }
    TCVXLockResult LockByteShared(std::int64_t Offset) override { return FFile->LockByteShared(Offset); }
    bool UnlockByte(std::int64_t Offset) override { return FFile->UnlockByte(Offset); }
    int LastError() const override { return FFile->LastError(); }

protected:
    std::unique_ptr<ICVXFile> FFile;
};

}  // namespace disktest
