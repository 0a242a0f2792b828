#pragma once
// TCVXDatabaseFile: the file of one open database. It creates, opens, closes,
// deletes and renames the file, reads and writes byte ranges at 64-bit
// positions, sets and gets its size, flushes it, takes one-byte locks and finds
// the database head inside the file.
//
// Every byte goes through an ICVXFileSystem (the real one in production, a fake
// in tests). The owner serialises calls; the object has no lock of its own.
//
// Share modes hold between every two handles of the file, in one process or
// in several: each open handle keeps a lock on one byte far past the data, an
// exclusive lock for smExclusive (and for a created file), a shared lock for
// the other modes (a handle open for reading only always takes a shared one).
// An open whose lock is refused fails as the open (30364, or 30361 for a
// create, with the code EBUSY), so an exclusive opener keeps every other
// opener out and is kept out while anybody else has the file open. The lock
// goes with the handle, also when its process dies. smShareDenyWrite is taken
// as shared: it does not keep other writers out.
//
// Failure rules: each raising primitive raises its engine code with the system
// error text; a lock or unlock that fails for any reason reports False (never
// granted); a primitive that failed because the handle went bad is retried once
// after reopening the file, but only while this object holds no byte lock,
// because reopening drops them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbengine/disk/CVXFileIO.h"

namespace dbengine {

enum TCVXAccessMode : std::uint8_t { amReadOnly = 0, amReadWrite };
enum TCVXShareMode : std::uint8_t { smExclusive = 0, smShareDenyNone, smShareDenyWrite };

class TCVXDatabaseFile {
public:
    explicit TCVXDatabaseFile(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper = SystemSleeper());
    ~TCVXDatabaseFile();
    TCVXDatabaseFile(const TCVXDatabaseFile&) = delete;
    TCVXDatabaseFile& operator=(const TCVXDatabaseFile&) = delete;

    // Replaces any file of that name (30374 for an empty name, 30361 on failure,
    // also when another handle has that file open).
    void CreateAndOpenFile(const std::filesystem::path& FileName);
    // 30364 on failure; 30366/30367 for a mode outside the enumerations.
    void OpenFile(const std::filesystem::path& FileName, TCVXAccessMode AccessMode, TCVXShareMode ShareMode);
    // OpenFile with Handle, already opened on FileName for AccessMode by this
    // object's file system (a caller that tried whether the file opens keeps
    // the handle it got rather than opening the file again); only the share
    // mode is taken here.
    void OpenFile(std::unique_ptr<ICVXFile> Handle, const std::filesystem::path& FileName, TCVXAccessMode AccessMode,
                  TCVXShareMode ShareMode);
    // Closing releases every byte lock of the handle.
    void CloseFile();
    void DeleteFile();  // the file of the last create or open; needs a closed file
    void RenameFile(const std::filesystem::path& OldFileName, const std::filesystem::path& NewFileName);

    std::int64_t GetSize();
    void SetSize(std::int64_t NewSize);
    // Reads Count bytes at Position, raising ErrorCode on failure. A read past
    // the end is short, not a failure: the rest of the buffer keeps its bytes.
    // Returns the number of bytes read.
    std::int64_t ReadBuffer(void* Buffer, std::int32_t ErrorCode, std::int64_t Count, std::int64_t Position);
    // The same without raising: the number read, or -1.
    std::int64_t TryReadBuffer(void* Buffer, std::int64_t Count, std::int64_t Position);
    void WriteBuffer(const void* Buffer, std::int32_t ErrorCode, std::int64_t Count, std::int64_t Position);
    // WriteBuffer of the Count pieces laid end to end from Position on, in one
    // call of the file (see ICVXFile::WritePiecesAt).
    void WritePieces(const TCVXWritePiece* Pieces, std::size_t Count, std::int32_t ErrorCode, std::int64_t Position);
    void FlushFileBuffers();

    // Read-ahead for a reader of whole units (pages) of Unit bytes at
    // Base + k * Unit: the file is seen as aligned windows of ReadAheadUnits
    // units; once ReadAheadMisses units of one window were read one by one
    // since the file last changed, the next unit of it not in memory comes
    // with the whole window, in one read, and later units of that window come
    // from memory. A reader that fetches a few scattered units pays nothing
    // more; one that walks a whole table, in whatever order, makes a few
    // reads per window instead of one per unit.
    // The windows hold the bytes as stored (an encrypted page stays
    // encrypted). Any write, resize, open or close through this object drops
    // them; the owner turns read-ahead on only while no other handle may
    // write the file. Unit 0 turns it off. Closing turns it off. While it is
    // on, the file's size, once asked for, is also kept up to date with this
    // object's own writes, so GetSize asks the file system no more.
    void SetReadAhead(std::int64_t Base, std::int32_t Unit);
    // Reads like TryReadBuffer (the number read, or -1); a whole unit
    // (Count == Unit, at a unit's place) may come from a window.
    std::int64_t TryReadUnit(void* Buffer, std::int64_t Count, std::int64_t Position);
    // The same, except that a unit held in a window is not copied: Stored
    // points at its bytes there (until the next call on this object) and
    // Buffer keeps its bytes; otherwise Stored is nullptr and the unit was
    // read into Buffer.
    std::int64_t TryReadUnitInPlace(void* Buffer, std::int64_t Count, std::int64_t Position,
                                    const std::uint8_t*& Stored);
    static constexpr std::int32_t ReadAheadMisses = 3;
    // How many units of a window are read one by one before the window is
    // read whole: ReadAheadMisses unless a reader that is about to walk every
    // page of a table, in no order of their places, asks for fewer (0: each
    // window comes whole at its first miss, so no unit is read twice). Back
    // to ReadAheadMisses with every SetReadAhead (and so on closing).
    // Such a walker's windows are WalkingWindowUnits long: it takes every
    // page of each anyway, and each read of the file costs a system call
    // besides the copy. Changing the window length drops the windows held.
    void SetReadAheadMisses(std::int32_t Misses);
    std::int32_t ReadAheadMissesNow() const { return FReadAheadMisses; }
    // The window the last TryReadUnit/TryReadUnitInPlace call read whole from
    // the file (not one it found in memory): its bytes as stored, its
    // position and size (short at the end of the file); false when that call
    // read no window, or when it was asked for already: each window read is
    // answered once. The bytes stay valid until the next call on this object.
    bool TakeWindowJustRead(const std::uint8_t*& Bytes, std::int64_t& Position, std::int64_t& Size);
    // The window that holds Position comes whole at its next unit read that
    // misses, as if ReadAheadMisses units of it had been read one by one (an
    // opener about to read the pages it knows lie together). Until the file
    // next changes; nothing while read-ahead is off.
    void ReadWindowWholeAt(std::int64_t Position);
    // Copies the Count bytes at Position from a window held, when they all
    // lie in one (and before the file's end as the window read it): true.
    // False, with nothing copied, otherwise: the caller reads the file.
    bool ReadHeldPart(void* Buffer, std::int64_t Count, std::int64_t Position) const;
    // Drops the window that holds Position (a reader that took every unit of
    // it it wants). Its buffer serves the next window read, so a walk that
    // takes each window whole as it comes reads into memory the processor
    // has at hand rather than into fresh memory for every window.
    void ForgetWindowAt(std::int64_t Position);
    static constexpr std::int32_t ReadAheadUnits = 16;
    static constexpr std::int32_t WalkingWindowUnits = 64;
    // The units of a window now: ReadAheadUnits, or WalkingWindowUnits for a
    // walker that reads windows at their first miss.
    std::int32_t WindowUnits() const { return FWindowUnits; }
    // Reads the units at the Count Positions (each a whole unit at a unit's
    // place; others are passed over) that no window or earlier call holds,
    // all in one request of the file (ICVXFile::ReadPiecesAt), and holds
    // those that came whole until a TryReadUnit/TryReadUnitInPlace takes
    // each (once), the next ReadUnitsAhead drops them (it keeps, unread, the
    // ones it asks for again), or anything that drops the windows does. A
    // reader that knows the scattered units it wants next (the records a
    // walk of an index comes to) pays one request for them instead of one
    // each. At most MaxUnitsAhead units held; nothing while read-ahead is
    // off. The number of units now held; nothing is raised.
    std::size_t ReadUnitsAhead(const std::int64_t* Positions, std::size_t Count);
    static constexpr std::size_t MaxUnitsAhead = 64;
    // Whether the unit at Position waits in memory as stored: held by
    // ReadUnitsAhead and not taken yet, or in a window read whole.
    bool HoldsUnitAhead(std::int64_t Position) const {
        if (FAheadHeld != 0 && AheadSlotOf(Position) >= 0) return true;
        return !FWindows.empty() && FReadAheadUnit != 0 && Position >= FReadAheadBase &&
               FWindows.count((Position - FReadAheadBase) / (std::int64_t{FReadAheadUnit} * FWindowUnits)) != 0;
    }
    // Whether ReadUnitsAhead may hold units now (read-ahead on, and no
    // walking reader taking every window whole).
    bool ReadsUnitsAhead() const { return FReadAheadUnit != 0 && FReadAheadMisses > 0; }
    // Requests made of the file handle for reads on this thread, by every
    // object: a TryReadBuffer (and so every read that misses the windows) is
    // one, a ReadUnitsAhead batch is one. A measure for tests.
    static inline thread_local std::uint64_t ReadRequests = 0;
    static constexpr std::int64_t ReadAheadBytes = std::int64_t(32) << 20;
    // Makes the creation or removal of the file durable by flushing the folder
    // that holds it (30379 naming the folder on failure); open or closed.
    void FlushFolder();

    // Locks and unlocks of Count bytes from Offset, without waiting. A range
    // lock is all or nothing, taken in one step, and is let go as it was
    // taken: the same range, or byte by byte when it was taken so. Unlocking
    // part of a range held as one fails and keeps it held.
    bool LockByte(std::int64_t Count, std::int64_t Offset);
    bool UnlockByte(std::int64_t Count, std::int64_t Offset);
    // True when the byte or range cannot be locked now, by anybody; a byte this
    // object holds counts as locked and stays held.
    bool IsByteLocked(std::int64_t Offset);
    bool IsRegionLocked(std::int64_t Count, std::int64_t Offset);

    // Reopens a handle whose size can no longer be read (3 attempts, 1000 ms
    // apart). Refuses, answering False, while byte locks are held.
    bool ReopenDatabaseFile();
    // The offset of the database head: 0 when the file starts with it, else
    // the first place where the magic followed by the 16-bit value 76 lies.
    bool FindSignature(std::int64_t& Offset);
    // Whether Count bytes read from the start of the file begin with the
    // head FindSignature looks for first (so that an opener that read them
    // for the head itself need not look again).
    static bool StartsWithSignature(const std::uint8_t* Bytes, std::int64_t Count);

    bool IsOpened() const { return FHandle != nullptr; }
    const std::filesystem::path& FileName() const { return FFileName; }
    TCVXAccessMode AccessMode() const { return FAccessMode; }
    ICVXFileSystem& FileSystem() { return FFileSystem; }
    // The number of bytes this object holds locked.
    std::size_t HeldLockCount() const;

private:
    void NeedOpened(const char* Operation) const;
    void NeedClosed(const char* Operation) const;
    bool OpenHandle(int& Error);
    bool TakeShareLock(int& Error);
    template <class F>
    bool WithReopen(F&& Attempt);
    // A write of Count bytes at Position that Attempt makes (false: failed),
    // raising ErrorCode on failure.
    template <class F>
    void Write(std::int32_t ErrorCode, std::int64_t Count, std::int64_t Position, F&& Attempt);
    void DropReadAhead();

    ICVXFileSystem& FFileSystem;
    ICVXSleeper& FSleeper;
    std::filesystem::path FFileName;
    TCVXAccessMode FAccessMode = amReadWrite;
    TCVXShareMode FShareMode = smShareDenyNone;
    std::unique_ptr<ICVXFile> FHandle;
    // The ranges held, first byte to length, each as it was locked.
    std::map<std::int64_t, std::int64_t> FHeldRanges;

    struct TReadWindow {
        std::unique_ptr<std::uint8_t[]> Bytes;
        std::int64_t Size = 0;  // short at the end of the file
    };
    std::int64_t FReadAheadBase = 0;
    std::int32_t FReadAheadUnit = 0;
    std::int32_t FReadAheadMisses = ReadAheadMisses;
    std::int32_t FWindowUnits = ReadAheadUnits;
    std::int64_t FWindowBytes = 0;
    std::unordered_map<std::int64_t, TReadWindow> FWindows;  // by window number
    // The window read by the last unit read, -1 for none.
    std::int64_t FWindowJustRead = -1;
    // A forgotten window's buffer, for the next window read.
    std::unique_ptr<std::uint8_t[]> FSpareWindow;
    // The units ReadUnitsAhead holds: FAheadAt[k] is the position of the
    // unit at place k of FAheadBytes (MaxUnitsAhead units, made at the first
    // batch), -1 for a free place; FAheadHeld counts the places in use. A
    // batch is a few dozen units, looked for at every step of a walk: a scan
    // of one array costs less than a hashed look-up, and a batch allocates
    // nothing.
    std::array<std::int64_t, MaxUnitsAhead> FAheadAt = EmptyAhead();
    std::size_t FAheadHeld = 0;
    static constexpr std::array<std::int64_t, MaxUnitsAhead> EmptyAhead() {
        std::array<std::int64_t, MaxUnitsAhead> a{};
        a.fill(-1);
        return a;
    }
    // The place of the unit at Position in FAheadBytes, -1 when not held.
    std::ptrdiff_t AheadSlotOf(std::int64_t Position) const {
        if (Position < 0) return -1;
        for (std::size_t k = 0; k < MaxUnitsAhead; ++k)
            if (FAheadAt[k] == Position) return static_cast<std::ptrdiff_t>(k);
        return -1;
    }
    void ForgetUnitsAhead() {
        if (FAheadHeld == 0) return;
        FAheadAt = EmptyAhead();
        FAheadHeld = 0;
    }
    std::unique_ptr<std::uint8_t[]> FAheadBytes;
    std::vector<TCVXReadPiece> FAheadPieces;
    // Units read one by one, by window, since the windows were last dropped.
    std::unordered_map<std::int64_t, std::int32_t> FWindowMisses;
    // The file's size while read-ahead is on and it is known (-1 otherwise).
    std::int64_t FKnownSize = -1;
};

// The system's text for an error code.
std::string SystemErrorText(int Error);

}  // namespace dbengine
