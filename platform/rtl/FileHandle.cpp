/*
 * Wraps one POSIX file descriptor and turns failed system calls into exceptions that name the file
 * and carry the error number. The handle owns the descriptor until it is closed, destroyed or
 * moved from, and -1 marks it closed. Sequential transfers share the descriptor's position with
 * Seek, while ReadAt and WriteAt carry their own offset and leave it alone. Except for ReadUpTo,
 * transfers loop until the count is met, the file ends or a call fails. Granted byte-range locks
 * are also recorded in the handle, to refuse its own overlaps and to match unlocks.
 */
#include "platform/rtl/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace rtl {

namespace {

// One system call moves at most this much; larger transfers loop.
constexpr std::int64_t kMaxChunk = std::int64_t{1} << 30;

std::string Quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

// One open-file-description lock request that does not wait; 0 or -1 with errno.
int SetLock(int Descriptor, short Type, std::int64_t Offset, std::int64_t Length) {
    // Zeroing matters: l_pid must be 0 for the open-file-description lock commands.
    struct flock fl {};
    fl.l_type = Type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(Offset);
    fl.l_len = static_cast<off_t>(Length);
    int r;
    do {
        // Such a lock belongs to the open file description, not the process, so two handles opened
        // separately on one file conflict even within one process.
        r = ::fcntl(Descriptor, F_OFD_SETLK, &fl);
    } while (r != 0 && errno == EINTR);
    return r;
}

}  // namespace

template <class E>
void TFileHandle::Fail(const char* What, int Error) const {
    throw E(std::string("Cannot ") + What + " file " + Quoted(FPath) + ". " + std::strerror(Error), Error);
}

TFileHandle::TFileHandle(const std::filesystem::path& Path, TFileOpenMode Mode, mode_t Permissions,
                         TFileLinks Links)
    : FPath(Path) {
    int flags = O_CLOEXEC;
    bool creating = false;
    switch (Mode) {
    case TFileOpenMode::fomRead: flags |= O_RDONLY; break;
    case TFileOpenMode::fomWrite: flags |= O_WRONLY; break;
    case TFileOpenMode::fomReadWrite: flags |= O_RDWR; break;
    case TFileOpenMode::fomCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; creating = true; break;
    // O_EXCL makes the call fail when the name exists, even as a dangling link, so a file made
    // here is new.
    case TFileOpenMode::fomCreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; creating = true; break;
    }
    // O_NOFOLLOW covers the last path component; links in the folders before it are still
    // followed.
    if (Links == TFileLinks::flRefuse) flags |= O_NOFOLLOW;
    FReadable = (flags & O_ACCMODE) != O_WRONLY;
    FWritable = (flags & O_ACCMODE) != O_RDONLY;
    do {
        FDescriptor = ::open(Path.c_str(), flags, Permissions);
    } while (FDescriptor < 0 && errno == EINTR);
    if (FDescriptor < 0) {
        if (creating) Fail<EFCreateError>("create", errno);
        Fail<EFOpenError>("open", errno);
    }
    // A folder opens only for reading: asked for writing, the system itself
    // refuses it (EISDIR), so only a reading open needs to look. An exclusive
    // creation looks for the mode the umask left.
    if (FWritable && Mode != TFileOpenMode::fomCreateExclusive) return;
    struct stat st {};
    // If fstat fails, st stays zeroed: no size is recorded, and an exclusive creation asking for a
    // mode other than 0 goes on to fchmod.
    const bool known = ::fstat(FDescriptor, &st) == 0;
    if (known && !FWritable && S_ISREG(st.st_mode)) FSizeAtOpen = static_cast<std::int64_t>(st.st_size);
    if (known && S_ISDIR(st.st_mode)) {
        ::close(FDescriptor);
        // A constructor that throws gets no destructor call, so the descriptor is closed by hand
        // before Fail.
        FDescriptor = -1;
        if (creating) Fail<EFCreateError>("create", EISDIR);
        Fail<EFOpenError>("open", EISDIR);
    }
    // The umask must not loosen or tighten what an exclusive creation asked for.
    if (Mode == TFileOpenMode::fomCreateExclusive && (st.st_mode & 07777) != (Permissions & 07777) &&
        ::fchmod(FDescriptor, Permissions & 07777) != 0) {
        // Saved before close and unlink, which may overwrite errno. The file can be removed
        // because O_EXCL proved that this call created it.
        const int err = errno;
        ::close(FDescriptor);
        FDescriptor = -1;
        ::unlink(Path.c_str());
        Fail<EFCreateError>("create", err);
    }
}

TFileHandle::~TFileHandle() {
    // A close error is dropped here; a caller that must know about it calls Close first.
    if (FDescriptor >= 0) ::close(FDescriptor);
}

// The locks go with the descriptor, and the -1 left in Other keeps its destructor from closing it.
TFileHandle::TFileHandle(TFileHandle&& Other) noexcept
    : FDescriptor(std::exchange(Other.FDescriptor, -1)),
      FWritable(Other.FWritable),
      FReadable(Other.FReadable),
      FSizeAtOpen(Other.FSizeAtOpen),
      FPath(std::move(Other.FPath)),
      FLocks(std::move(Other.FLocks)) {
    Other.FLocks.clear();
}

TFileHandle& TFileHandle::operator=(TFileHandle&& Other) noexcept {
    if (this != &Other) {
        if (FDescriptor >= 0) ::close(FDescriptor);
        FDescriptor = std::exchange(Other.FDescriptor, -1);
        FWritable = Other.FWritable;
        FReadable = Other.FReadable;
        FSizeAtOpen = Other.FSizeAtOpen;
        FPath = std::move(Other.FPath);
        FLocks = std::move(Other.FLocks);
        Other.FLocks.clear();
    }
    return *this;
}

void TFileHandle::CheckOpen() const {
    if (FDescriptor < 0) Fail<EStreamError>("use closed", EBADF);
}

// ---------------------------------------------------------------------------
// Transfers

std::int64_t TFileHandle::ReadSome(void* Buffer, std::int64_t Count, int* Error) noexcept {
    // A short count with *Error at 0 means end of file; with a number set, the bytes read before
    // the failure still count. Error may be null.
    if (Error) *Error = 0;
    std::int64_t done = 0;
    auto* p = static_cast<std::uint8_t*>(Buffer);
    while (done < Count) {
        const ssize_t n = ::read(FDescriptor, p + done, static_cast<std::size_t>(std::min(Count - done, kMaxChunk)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && Error) *Error = errno;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileHandle::WriteSome(const void* Buffer, std::int64_t Count, int* Error) noexcept {
    if (Error) *Error = 0;
    std::int64_t done = 0;
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    while (done < Count) {
        const ssize_t n = ::write(FDescriptor, p + done, static_cast<std::size_t>(std::min(Count - done, kMaxChunk)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that moves nothing without an error is a full device.
            if (Error) *Error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    return done;
}

std::int64_t TFileHandle::Read(void* Buffer, std::int64_t Count) {
    CheckOpen();
    int err = 0;
    const std::int64_t done = ReadSome(Buffer, Count, &err);
    if (err != 0) Fail<EReadError>("read", err);
    return done;
}

std::int64_t TFileHandle::ReadUpTo(void* Buffer, std::int64_t Count) {
    CheckOpen();
    ssize_t n;
    do {
        // One successful call is enough: it returns what is there, which suits a pipe, where
        // waiting for the full count could block. 0 means the end, or a Count of 0.
        n = ::read(FDescriptor, Buffer, static_cast<std::size_t>(std::min(Count, kMaxChunk)));
    } while (n < 0 && errno == EINTR);
    if (n < 0) Fail<EReadError>("read", errno);
    return n;
}

void TFileHandle::Write(const void* Buffer, std::int64_t Count) {
    CheckOpen();
    int err = 0;
    // The count can be ignored because WriteSome sets err whenever it stops short.
    WriteSome(Buffer, Count, &err);
    if (err != 0) Fail<EWriteError>("write", err);
}

void TFileHandle::ReadBuffer(void* Buffer, std::int64_t Count) {
    CheckOpen();
    // Taken before the read moves the position, so the exception can say where the request began;
    // it is -1 on a file that cannot seek.
    const std::int64_t start = ::lseek(FDescriptor, 0, SEEK_CUR);
    const std::int64_t done = Read(Buffer, Count);
    if (done != Count)
        throw EShortReadError("Cannot read file " + Quoted(FPath) + ". Unexpected end of file",
                              TShortTransfer{start, Size(), Count, done});
}

std::int64_t TFileHandle::ReadAt(void* Buffer, std::int64_t Count, std::int64_t Offset) {
    CheckOpen();
    std::int64_t done = 0;
    auto* p = static_cast<std::uint8_t*>(Buffer);
    while (done < Count) {
        const ssize_t n = ::pread(FDescriptor, p + done, static_cast<std::size_t>(std::min(Count - done, kMaxChunk)),
                                  static_cast<off_t>(Offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail<EReadError>("read", errno);
        if (n == 0) break;
        done += n;
    }
    return done;
}

void TFileHandle::WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Offset) {
    CheckOpen();
    std::int64_t done = 0;
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    while (done < Count) {
        // A write past the end extends the file and the gap reads as zeros. A later failure does
        // not undo chunks already written.
        const ssize_t n = ::pwrite(FDescriptor, p + done, static_cast<std::size_t>(std::min(Count - done, kMaxChunk)),
                                   static_cast<off_t>(Offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail<EWriteError>("write", errno);
        if (n == 0) Fail<EWriteError>("write", ENOSPC);
        done += n;
    }
}

// ---------------------------------------------------------------------------
// Position, size, durability

std::int64_t TFileHandle::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    CheckOpen();
    int whence = SEEK_SET;
    if (Origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
    else if (Origin == TSeekOrigin::soEnd) whence = SEEK_END;
    const off_t at = ::lseek(FDescriptor, static_cast<off_t>(Offset), whence);
    if (at < 0) Fail<EStreamError>("seek in", errno);
    return at;
}

std::int64_t TFileHandle::Size() const {
    CheckOpen();
    struct stat st {};
    // Asks the system for the present size rather than using FSizeAtOpen, so later growth is seen.
    if (::fstat(FDescriptor, &st) != 0) Fail<EStreamError>("get the size of", errno);
    return st.st_size;
}

void TFileHandle::SetSize(std::int64_t NewSize) {
    CheckOpen();
    if (NewSize < 0) Fail<EWriteError>("set the size of", EINVAL);
    int r;
    do {
        // The position does not move: after a cut it may lie past the end, and a later write there
        // leaves a gap of zeros.
        r = ::ftruncate(FDescriptor, static_cast<off_t>(NewSize));
    } while (r != 0 && errno == EINTR);
    if (r != 0) Fail<EWriteError>("set the size of", errno);
}

void TFileHandle::Sync() {
    CheckOpen();
    int r;
    do {
        // Covers the file's content and size, not its name in the folder; a new or renamed entry
        // needs SyncFolder.
        r = ::fsync(FDescriptor);
    } while (r != 0 && errno == EINTR);
    if (r != 0) Fail<EWriteError>("flush", errno);
}

void TFileHandle::Close() {
    if (FDescriptor < 0) return;
    // Marked closed before the call, so the handle stays closed if Fail raises, and a second Close
    // or the destructor cannot close a number the system has reused.
    const int fd = std::exchange(FDescriptor, -1);
    FLocks.clear();
    // Linux releases the descriptor even when close reports an error, so it is
    // never retried.
    if (::close(fd) != 0 && errno != EINTR) Fail<EWriteError>("close", errno);
}

// ---------------------------------------------------------------------------
// Byte-range locks

bool TFileHandle::LockBytes(std::int64_t Offset, std::int64_t Length, TFileLockKind Kind) {
    CheckOpen();
    // The last test subtracts so that it cannot overflow itself. Length 0 is refused because the
    // system would take it as a lock reaching to the end of the file, however far it grows.
    if (Offset < 0 || Length <= 0 || Offset > std::numeric_limits<std::int64_t>::max() - Length)
        Fail<EStreamError>("lock a byte range of", EINVAL);
    if (Kind == TFileLockKind::lkExclusive && !FWritable) Fail<EStreamError>("lock bytes of read-only", EBADF);
    if (Kind == TFileLockKind::lkShared && !FReadable) Fail<EStreamError>("lock bytes of write-only", EBADF);
    // The system merges a description's own overlapping locks; the platform
    // this engine came from refuses them, and so do we.
    for (const TRange& r : FLocks)
        if (Offset < r.Offset + r.Length && r.Offset < Offset + Length) return false;
    // The loop above lets touching ranges through: with bytes 0..9 held, offset 10 and length 5 do
    // not overlap.
    if (SetLock(FDescriptor, Kind == TFileLockKind::lkExclusive ? F_WRLCK : F_RDLCK, Offset, Length) != 0) {
        // Both codes mean that a conflicting lock is held elsewhere, an expected outcome; other
        // errors raise.
        if (errno == EAGAIN || errno == EACCES) return false;
        Fail<EStreamError>("lock a byte range of", errno);
    }
    FLocks.push_back({Offset, Length});
    return true;
}

bool TFileHandle::UnlockBytes(std::int64_t Offset, std::int64_t Length) {
    CheckOpen();
    // Offset and length must match one granted lock exactly: with 0..9 held, unlocking 0..4
    // returns false and changes nothing.
    const auto held = std::find_if(FLocks.begin(), FLocks.end(),
                                   [&](const TRange& r) { return r.Offset == Offset && r.Length == Length; });
    if (held == FLocks.end()) return false;
    if (SetLock(FDescriptor, F_UNLCK, Offset, Length) != 0) Fail<EStreamError>("unlock a byte range of", errno);
    // Erased last, so a failed unlock leaves the range listed as held.
    FLocks.erase(held);
    return true;
}

}  // namespace rtl
