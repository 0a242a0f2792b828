#pragma once
// The one seam through which the disk engine reaches a file: open, read at,
// write at, sync, size, set size, lock and unlock one byte. Production runs on
// the runtime library's file handle; tests put an in-memory file or a
// fault-injecting wrapper underneath, so every layer above is tested against
// both.
//
// Byte locks follow the rules the engine's locking protocol was written for:
// locks of different handles exclude each other even inside one process; the
// same handle cannot lock a byte it already holds (the second lock is Busy);
// unlocking a byte the handle does not hold fails. A lock that could not be
// decided (an I/O error) is Failed, never Granted.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace dbengine {

enum class TCVXLockResult { Granted, Busy, Failed };

// One piece of a gathered write: Count bytes at Bytes.
struct TCVXWritePiece {
    const void* Bytes;
    std::int64_t Count;
};

// One piece of a scattered read: up to Count bytes at Position into Buffer;
// Done is what the read gave (ICVXFile::ReadAt's answer for it).
struct TCVXReadPiece {
    void* Buffer;
    std::int64_t Count;
    std::int64_t Position;
    std::int64_t Done = -1;
};

class ICVXFile {
public:
    virtual ~ICVXFile() = default;
    // Reads up to Count bytes at Position; the number read (fewer at the end
    // of the file), or -1 on an error (LastError tells which).
    virtual std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) = 0;
    // Writes all Count bytes at Position, growing the file when needed.
    virtual bool WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Position) = 0;
    // Writes the Count pieces one after another from Position on, as one
    // WriteAt of their bytes laid end to end. The default lays them out in a
    // buffer and makes that one WriteAt; a file that can hand the pieces to
    // the system in one call, without the copy, does so.
    virtual bool WritePiecesAt(const TCVXWritePiece* Pieces, std::size_t Count, std::int64_t Position) {
        std::int64_t total = 0;
        for (std::size_t i = 0; i < Count; ++i) total += Pieces[i].Count;
        std::vector<std::uint8_t> joined(static_cast<std::size_t>(total));
        std::int64_t at = 0;
        for (std::size_t i = 0; i < Count; ++i) {
            if (Pieces[i].Count > 0)
                std::memcpy(joined.data() + at, Pieces[i].Bytes, static_cast<std::size_t>(Pieces[i].Count));
            at += Pieces[i].Count;
        }
        return WriteAt(joined.data(), total, Position);
    }
    // Reads each of the Count pieces as ReadAt would, each answered in its
    // Done (a piece may come short, or fail alone, -1). The default reads
    // them one by one; a file that can hand them all to the system in one
    // call does so.
    virtual void ReadPiecesAt(TCVXReadPiece* Pieces, std::size_t Count) {
        for (std::size_t i = 0; i < Count; ++i)
            Pieces[i].Done = ReadAt(Pieces[i].Buffer, Pieces[i].Count, Pieces[i].Position);
    }
    // Makes every completed write durable.
    virtual bool Sync() = 0;
    // The size in bytes, or -1 on an error.
    virtual std::int64_t GetSize() = 0;
    // Cuts or extends (with zero bytes) the file to NewSize.
    virtual bool SetSize(std::int64_t NewSize) = 0;
    // Non-blocking lock and unlock of the one byte at Offset. LockByte takes an
    // exclusive lock (a shared one on a handle open for reading only);
    // LockByteShared a shared lock, which other handles' shared locks do not
    // exclude. UnlockByte releases either kind.
    virtual TCVXLockResult LockByte(std::int64_t Offset) = 0;
    virtual TCVXLockResult LockByteShared(std::int64_t Offset) = 0;
    virtual bool UnlockByte(std::int64_t Offset) = 0;
    // Locks Count (> 0) bytes from Offset together, as LockByte would each:
    // Granted only when every one was free, and nothing is held otherwise.
    // They are released together, by UnlockBytes with the same Offset and
    // Count. A file without range locks takes them byte by byte.
    virtual TCVXLockResult LockBytes(std::int64_t Offset, std::int64_t Count) {
        for (std::int64_t i = 0; i < Count; ++i) {
            const TCVXLockResult r = LockByte(Offset + i);
            if (r == TCVXLockResult::Granted) continue;
            for (std::int64_t j = 0; j < i; ++j) UnlockByte(Offset + j);
            return r;
        }
        return TCVXLockResult::Granted;
    }
    virtual bool UnlockBytes(std::int64_t Offset, std::int64_t Count) {
        bool ok = Count > 0;
        for (std::int64_t i = 0; i < Count; ++i) ok = UnlockByte(Offset + i) && ok;
        return ok;
    }
    // The system error code (errno) of the last failed call; 0 when none.
    virtual int LastError() const = 0;
};

// A folder held for flushing its entries (see ICVXFileSystem::OpenFolder).
class ICVXFolder {
public:
    virtual ~ICVXFolder() = default;
    // As ICVXFileSystem::SyncFolder.
    virtual bool Sync(int& Error) = 0;
};

enum class TCVXOpenMode {
    ReadOnly,     // an existing file, for reading
    ReadWrite,    // an existing file, for reading and writing
    CreateAlways  // a new empty file for reading and writing, replacing any old one
};

class ICVXFileSystem {
public:
    virtual ~ICVXFileSystem() = default;
    // nullptr on failure, with the system error code in Error.
    virtual std::unique_ptr<ICVXFile> Open(const std::filesystem::path& FileName, TCVXOpenMode Mode,
                                           int& Error) = 0;
    virtual bool Exists(const std::filesystem::path& FileName) = 0;
    // True when the file exists but may not be written (its permission bits).
    virtual bool IsReadOnly(const std::filesystem::path& FileName) = 0;
    virtual bool Remove(const std::filesystem::path& FileName, int& Error) = 0;
    virtual bool Rename(const std::filesystem::path& OldName, const std::filesystem::path& NewName,
                        int& Error) = 0;
    // Makes the entries of the folder holding FileName durable: a file created
    // or removed there before the call stays created or removed after a power
    // loss. False on failure, with the system error code in Error.
    virtual bool SyncFolder(const std::filesystem::path& FileName, int& Error) = 0;
    // The folder holding FileName, for a caller that flushes it again and
    // again (every commit flushes it twice): its Sync is SyncFolder of that
    // name. A file system that can keep the folder open does so, and each
    // Sync is then one system call rather than an open, a flush and a close;
    // the folder kept is the one that held FileName when it was opened. The
    // file system outlives the folder. nullptr on failure, with the system
    // error code in Error.
    virtual std::unique_ptr<ICVXFolder> OpenFolder(const std::filesystem::path& FileName, int& Error);
};

// Sleeps between the attempts of a lock wait or a reopen. Tests count the
// calls instead of sleeping.
class ICVXSleeper {
public:
    virtual ~ICVXSleeper() = default;
    virtual void Sleep(std::int32_t Milliseconds) = 0;
};

// The real sleeper (std::this_thread::sleep_for).
ICVXSleeper& SystemSleeper();

}  // namespace dbengine
