#pragma once
// One open file: the program's only wrapper of a POSIX file descriptor. Every
// file stream (the run-time library's, the engine's) and every file the
// program creates goes through it.
//
// The handle owns the descriptor and closes it when destroyed (not copyable,
// movable). Transfers retry on EINTR and loop over short transfers, so a count
// below the one asked for means the end of the file (reads) or a failure.
// Failures raise the EStreamError family with the path and the system's
// message; OsError() keeps errno.
//
// Byte-range locks behave as the database engine expects of the platform it
// was written for: a lock is exclusive to the handle that took it, so a
// second lock of a held byte fails even through the same handle, another
// handle fails even in the same process, and unlocking fails unless exactly
// that range is held. They are open-file-description locks (F_OFD_SETLK), so
// they belong to this handle and not to the process, and go when it closes.
// The held ranges are bookkept per handle; a handle is used by one thread at
// a time (ReadAt/WriteAt excepted, which leave the file position alone).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace rtl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

enum class TFileOpenMode {
    fomRead,             // an existing file, for reading
    fomWrite,            // an existing file, for writing
    fomReadWrite,        // an existing file, for both
    fomCreate,           // read-write; created when missing, emptied when present
    fomCreateExclusive,  // read-write; a new file: fails when the name exists, even as a dangling link
};

// Whether a symbolic link at the name itself is followed (fomCreateExclusive
// never follows one).
enum class TFileLinks { flFollow, flRefuse };

enum class TFileLockKind {
    lkExclusive,  // excludes every other lock of the bytes; needs a handle open for writing
    lkShared,     // coexists with other handles' shared locks; needs a handle open for reading
};

class TFileHandle {
public:
    TFileHandle() noexcept = default;  // closed
    // Raises EFOpenError (existing-file modes) or EFCreateError (creating
    // modes). Permissions apply to a file this call creates (less the umask,
    // except for fomCreateExclusive, which sets them exactly). A folder is
    // never opened as a file.
    TFileHandle(const std::filesystem::path& Path, TFileOpenMode Mode, mode_t Permissions = 0666,
                TFileLinks Links = TFileLinks::flFollow);
    ~TFileHandle();
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    TFileHandle(TFileHandle&& Other) noexcept;
    TFileHandle& operator=(TFileHandle&& Other) noexcept;

    bool IsOpen() const noexcept { return FDescriptor >= 0; }
    int Descriptor() const noexcept { return FDescriptor; }
    const std::filesystem::path& Path() const noexcept { return FPath; }

    // Sequential transfers at the file position. Read returns fewer bytes than
    // Count only at the end of the file; Write writes all or raises.
    std::int64_t Read(void* Buffer, std::int64_t Count);
    void Write(const void* Buffer, std::int64_t Count);
    // The loops behind Read and Write for streams whose contract is a count:
    // they stop at the end of the file or at the first failure and return the
    // bytes moved; Error (when given) receives errno, or 0 when none failed.
    std::int64_t ReadSome(void* Buffer, std::int64_t Count, int* Error = nullptr) noexcept;
    // One read of the system (retried only when a signal broke it): up to
    // Count bytes, 0 at the end of the file. Fewer than Count need not mean
    // the end; a caller that knows the file's size need not ask once more.
    std::int64_t ReadUpTo(void* Buffer, std::int64_t Count);
    std::int64_t WriteSome(const void* Buffer, std::int64_t Count, int* Error = nullptr) noexcept;
    // Exactly Count bytes or EShortReadError (EReadError on a failure).
    void ReadBuffer(void* Buffer, std::int64_t Count);

    // Transfers at Offset; the file position does not move.
    std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Offset);
    void WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Offset);

    // Returns the new position; a position before the start raises.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin);
    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    std::int64_t Size() const;
    // The size of a regular file opened for reading only, as the open found
    // it (the open looks at the file anyway); -1 for anything else.
    std::int64_t SizeAtOpen() const noexcept { return FSizeAtOpen; }
    // Cuts or extends (with zeros) the file; the position does not move.
    void SetSize(std::int64_t NewSize);
    // Pushes the file's data and metadata to the disk (fsync).
    void Sync();
    // Closes now and reports a failure (the destructor cannot); closing a
    // closed handle does nothing. The locks go with the descriptor.
    void Close();

    // Locks Length (> 0) bytes from Offset without waiting: false when any of
    // them is already locked, by this handle or by another. Raises on misuse
    // (a length of 0, a range past 2^63, an exclusive lock on a read-only
    // handle) and on a system failure.
    bool LockBytes(std::int64_t Offset, std::int64_t Length, TFileLockKind Kind = TFileLockKind::lkExclusive);
    // Releases a range this handle locked, given exactly as it was locked;
    // false (and nothing changes) for anything else.
    bool UnlockBytes(std::int64_t Offset, std::int64_t Length);

private:
    struct TRange {
        std::int64_t Offset;
        std::int64_t Length;
    };
    template <class E>
    [[noreturn]] void Fail(const char* What, int Error) const;
    void CheckOpen() const;

    int FDescriptor = -1;
    bool FWritable = false;
    bool FReadable = false;
    std::int64_t FSizeAtOpen = -1;
    std::filesystem::path FPath;
    std::vector<TRange> FLocks;
};

}  // namespace rtl
