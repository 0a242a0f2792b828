/*
 * Reads, writes, resizes and locks one file on disk through a handle supplied by a file system
 * object, and turns failures into ECVXException. Most calls run through WithReopen, which tries
 * again after opening the handle anew if it has gone bad, unless byte locks are held. Share modes
 * are kept as a lock on one far-off byte. Single-unit reads may be served from whole windows or
 * from batches of units read ahead; writes and size changes drop these first, so they don't
 * outlive the bytes they copy. SetReadAhead must be called before unit reads use any of this, and
 * closing turns it off again.
 */
#include "dbengine/disk/CVXDatabaseFile.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "dbengine/disk/CVXDiskFormat.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

class TSystemSleeper : public ICVXSleeper {
public:
    void Sleep(std::int32_t Milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    }
};

constexpr std::int64_t SignatureWindow = 10000;

// The byte whose lock carries the share mode between handles and processes.
// It lies far past any page a database can have, so no lock of the database's
// own protocol ever touches it.
constexpr std::int64_t ShareModeByte = std::int64_t{1} << 62;

// A refused lock leaves no system error behind, so it is reported as EBUSY, and so is a failed one
// whose handle reports 0.
int ShareError(const ICVXFile& Handle, TCVXLockResult Result) {
    return Result == TCVXLockResult::Failed && Handle.LastError() ? Handle.LastError() : EBUSY;
}

// A folder known by name only: each Sync asks the file system anew.
class TFolderByName : public ICVXFolder {
public:
    TFolderByName(ICVXFileSystem& FileSystem, std::filesystem::path FileName)
        : FFileSystem(FileSystem), FFileName(std::move(FileName)) {}
    bool Sync(int& Error) override { return FFileSystem.SyncFolder(FFileName, Error); }

private:
    // Not owned: the file system must outlive each folder object that OpenFolder hands out.
    ICVXFileSystem& FFileSystem;
    std::filesystem::path FFileName;
};

}  // namespace

// Nothing is opened here, so Error is 0 even for a folder that does not exist; the failure shows
// at the first Sync.
std::unique_ptr<ICVXFolder> ICVXFileSystem::OpenFolder(const std::filesystem::path& FileName, int& Error) {
    Error = 0;
    return std::make_unique<TFolderByName>(*this, FileName);
}

ICVXSleeper& SystemSleeper() {
    static TSystemSleeper sleeper;
    return sleeper;
}

std::string SystemErrorText(int Error) { return std::strerror(Error); }

TCVXDatabaseFile::TCVXDatabaseFile(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper)
    : FFileSystem(FileSystem), FSleeper(Sleeper) {}

TCVXDatabaseFile::~TCVXDatabaseFile() = default;

void TCVXDatabaseFile::NeedOpened(const char* Operation) const {
    if (!FHandle) throw ECVXException(30376, "Cannot perform this operation (%s) on a closed file", {Operation});
}

void TCVXDatabaseFile::NeedClosed(const char* Operation) const {
    if (FHandle) throw ECVXException(30377, "Cannot perform this operation (%s) on a opened file", {Operation});
}

// Opens FFileName with the stored access and share modes, so these must be set before the call.
// What was read ahead and the remembered size belong to the old handle and go first. True means
// open and holding the share lock; on false FHandle is empty, whether the open or the lock failed.
bool TCVXDatabaseFile::OpenHandle(int& Error) {
    Error = 0;
    DropReadAhead();
    FKnownSize = -1;
    FHandle = FFileSystem.Open(FFileName, FAccessMode == amReadOnly ? TCVXOpenMode::ReadOnly : TCVXOpenMode::ReadWrite,
                               Error);
    return FHandle && TakeShareLock(Error);
}

// smExclusive takes the byte exclusively and the other modes take it shared, so handles opened in
// those modes can coexist while an exclusive one conflicts with them all.
bool TCVXDatabaseFile::TakeShareLock(int& Error) {
    const TCVXLockResult r = FShareMode == smExclusive ? FHandle->LockByte(ShareModeByte)
                                                       : FHandle->LockByteShared(ShareModeByte);
    if (r == TCVXLockResult::Granted) return true;
    // Read before the reset below, because the error code comes from the handle.
    Error = ShareError(*FHandle, r);
    FHandle.reset();
    return false;
}

// Creates the file empty and leaves it open for reading and writing in exclusive mode. The object
// must be closed; an existing file of that name is replaced unless another handle holds its share
// byte.
void TCVXDatabaseFile::CreateAndOpenFile(const std::filesystem::path& FileName) {
    SetReadAhead(0, 0);
    NeedClosed("CreateFile");
    if (FileName.empty()) throw ECVXException(30374, "Cannot create file with blank FileName");
    int error = 0;
    // A file object created again under the same name (each commit's
    // journal) keeps the name it has.
    if (FFileName.native() != FileName.native()) FFileName = FileName;
    FAccessMode = amReadWrite;
    FShareMode = smExclusive;
    auto fail = [&] {
        throw ECVXException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                            {FileName.string(), error, SystemErrorText(error)});
    };
    // Replacing a file that another handle has open would pull it from under
    // its owner, whose later writes would vanish.
    if (FFileSystem.Exists(FileName)) {
        // Why the probe could not be opened does not matter: the creating open below meets the
        // same file and reports its own error.
        int ignored = 0;
        auto probe = FFileSystem.Open(FileName, TCVXOpenMode::ReadWrite, ignored);
        if (!probe) probe = FFileSystem.Open(FileName, TCVXOpenMode::ReadOnly, ignored);
        if (probe) {
            // An exclusive trial lock, so a holder in a shared mode refuses it too. The probe is
            // destroyed at the end of the enclosing block, before TakeShareLock asks for the same
            // byte through the new handle.
            const TCVXLockResult r = probe->LockByte(ShareModeByte);
            if (r != TCVXLockResult::Granted) {
                error = ShareError(*probe, r);
                fail();
            }
        }
    }
    FHandle = FFileSystem.Open(FileName, TCVXOpenMode::CreateAlways, error);
    if (!FHandle || !TakeShareLock(error)) fail();
}

void TCVXDatabaseFile::OpenFile(const std::filesystem::path& FileName, TCVXAccessMode AccessMode,
                                TCVXShareMode ShareMode) {
    OpenFile(nullptr, FileName, AccessMode, ShareMode);
}

// Takes over a handle that is already open, or opens the file by name when Handle is null. Both
// ways end in TakeShareLock. The name and modes are stored first because OpenHandle uses them, now
// and at a later reopen.
void TCVXDatabaseFile::OpenFile(std::unique_ptr<ICVXFile> Handle, const std::filesystem::path& FileName,
                                TCVXAccessMode AccessMode, TCVXShareMode ShareMode) {
    NeedClosed("OpenFile");
    if (AccessMode > amReadWrite) throw ECVXException(30366, "Unknown Access mode: '%d'", {int(AccessMode)});
    if (ShareMode > smShareDenyWrite) throw ECVXException(30367, "Unknown Share mode: '%d'", {int(ShareMode)});
    FFileName = FileName;
    FAccessMode = AccessMode;
    FShareMode = ShareMode;
    int error = 0;
    bool opened = false;
    if (Handle) {
        DropReadAhead();
        FHandle = std::move(Handle);
        opened = TakeShareLock(error);
    } else {
        opened = OpenHandle(error);
    }
    // A share mode that conflicts with another handle's, in this process or
    // another, fails here as the open itself.
    if (!opened)
        throw ECVXException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                            {FileName.string(), error, SystemErrorText(error)});
}

// The held ranges are forgotten together with the handle they were locked through; left behind,
// they would make ReopenDatabaseFile refuse for the next file. FFileName stays, as DeleteFile
// needs it after closing.
void TCVXDatabaseFile::CloseFile() {
    NeedOpened("CloseFile");
    SetReadAhead(0, 0);
    FHandle.reset();
    FHeldRanges.clear();
}

// Removes the file last named by CreateAndOpenFile or OpenFile, which must be closed by now.
void TCVXDatabaseFile::DeleteFile() {
    NeedClosed("DeleteFile");
    int error = 0;
    if (!FFileSystem.Remove(FFileName, error))
        throw ECVXException(30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s",
                            {FFileName.string(), error, SystemErrorText(error)});
}

// Works on the two names given and leaves FFileName alone, so a later DeleteFile or reopen still
// uses the name stored before.
void TCVXDatabaseFile::RenameFile(const std::filesystem::path& OldFileName, const std::filesystem::path& NewFileName) {
    int error = 0;
    if (!FFileSystem.Rename(OldFileName, NewFileName, error))
        throw ECVXException(30378, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s",
                            {OldFileName.string(), NewFileName.string(), error, SystemErrorText(error)});
}

// Runs Attempt, and once more if it fails and the handle is good or could be reopened. Attempt may
// therefore run twice and must be repeatable from the start. After a failed reopen FHandle can be
// empty, which is why callers test it before asking for LastError and report EBADF instead.
template <class F>
bool TCVXDatabaseFile::WithReopen(F&& Attempt) {
    if (Attempt()) return true;
    return ReopenDatabaseFile() && Attempt();
}

// Answers whether there is a usable handle. One that can still tell its size is kept, so a plain
// read or write error leads to a second try on the same handle. Otherwise it opens up to three
// times, sleeping a second between tries, two seconds at most. When all fail, FHandle stays empty
// and later operations throw in NeedOpened.
bool TCVXDatabaseFile::ReopenDatabaseFile() {
    if (FHandle && FHandle->GetSize() >= 0) return true;
    // Reopening would drop the locks the protocol relies on; better to report
    // the failure than to run on believing they are still held.
    if (!FHeldRanges.empty()) return false;
    FHandle.reset();
    for (int attempt = 0; attempt < 3; ++attempt) {
        int error = 0;
        if (OpenHandle(error)) return true;
        if (attempt < 2) FSleeper.Sleep(1000);
    }
    return false;
}

// With read-ahead on, the size is asked once and then remembered; Write and SetSize keep it up to
// date. Growth through another handle is not seen until the remembered size is dropped. With
// read-ahead off, each call asks the file.
std::int64_t TCVXDatabaseFile::GetSize() {
    NeedOpened("GetSize");
    if (FReadAheadUnit != 0 && FKnownSize >= 0) return FKnownSize;
    std::int64_t size = -1;
    WithReopen([&] { return (size = FHandle ? FHandle->GetSize() : -1) >= 0; });
    if (size < 0) {
        const int error = FHandle ? FHandle->LastError() : EBADF;
        throw ECVXException(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                            {FFileName.string(), error, SystemErrorText(error)});
    }
    if (FReadAheadUnit != 0) FKnownSize = size;
    return size;
}

void TCVXDatabaseFile::SetSize(std::int64_t NewSize) {
    NeedOpened("SetSize");
    DropReadAhead();
    // Unknown until the change succeeds: after a failed one the next GetSize asks the file.
    FKnownSize = -1;
    if (!WithReopen([&] { return FHandle && FHandle->SetSize(NewSize); })) {
        const int error = FHandle ? FHandle->LastError() : EBADF;
        throw ECVXException(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                            {FFileName.string(), NewSize, error, SystemErrorText(error)});
    }
    if (FReadAheadUnit != 0) FKnownSize = NewSize;
}

// Repeats short reads until Count bytes are in or the file ends, so a result below Count means end
// of file: asking for 4096 bytes with 100 left returns 100. An error gives -1 even after some
// bytes arrived, and Buffer may then be partly filled. ReadRequests counts calls of this method,
// not the reads in the loop.
std::int64_t TCVXDatabaseFile::TryReadBuffer(void* Buffer, std::int64_t Count, std::int64_t Position) {
    if (!FHandle || Count < 0 || Position < 0) return -1;
    ++ReadRequests;
    std::int64_t done = 0;
    auto* out = static_cast<std::uint8_t*>(Buffer);
    while (done < Count) {
        const std::int64_t n = FHandle->ReadAt(out + done, Count - done, Position + done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Forgets all that was read ahead, so pointers into windows handed out by TryReadUnitInPlace or
// TakeWindowJustRead are dead afterwards. FSpareWindow and FAheadBytes keep their memory for
// reuse; the miss counts start again from zero.
void TCVXDatabaseFile::DropReadAhead() {
    FWindowJustRead = -1;
    // Every write comes here: clearing a map clears all its buckets, even
    // when it holds nothing, and a walk over a large file leaves thousands.
    if (!FWindows.empty()) FWindows.clear();
    if (!FWindowMisses.empty()) FWindowMisses.clear();
    FWindowBytes = 0;
    ForgetUnitsAhead();
}

// Turns read-ahead on for units of Unit bytes counted from Base, or off when Unit is not positive
// or Base is negative. Windows are keyed by base and unit, so the old ones are dropped before
// either changes.
void TCVXDatabaseFile::SetReadAhead(std::int64_t Base, std::int32_t Unit) {
    DropReadAhead();
    FKnownSize = -1;
    FReadAheadBase = Base;
    const std::int32_t unit = Unit > 0 && Base >= 0 ? Unit : 0;
    // Both buffers are sized by the unit; reused with a larger one they would be overrun.
    if (unit != FReadAheadUnit) {
        FSpareWindow.reset();
        FAheadBytes.reset();
    }
    FReadAheadUnit = unit;
    FReadAheadMisses = ReadAheadMisses;
    // The spare window's size also depends on the units per window, which SetReadAheadMisses may
    // have changed.
    if (FWindowUnits != ReadAheadUnits) FSpareWindow.reset();
    FWindowUnits = ReadAheadUnits;
}

// Sets how many single reads a window takes before it is read whole. Zero means reading it whole
// at first touch, and also switches to windows of WalkingWindowUnits.
void TCVXDatabaseFile::SetReadAheadMisses(std::int32_t Misses) {
    FReadAheadMisses = std::max<std::int32_t>(Misses, 0);
    const std::int32_t units = FReadAheadMisses == 0 ? WalkingWindowUnits : ReadAheadUnits;
    if (units == FWindowUnits) return;
    // The windows are numbered by their size: those read so far go (their
    // pages were taken, or are read again from the file as ever).
    DropReadAhead();
    FSpareWindow.reset();
    FWindowUnits = units;
}

// The copying form: when the unit was served from memory, Buffer has not been filled yet, so the
// bytes are brought over here.
std::int64_t TCVXDatabaseFile::TryReadUnit(void* Buffer, std::int64_t Count, std::int64_t Position) {
    const std::uint8_t* stored = nullptr;
    const std::int64_t n = TryReadUnitInPlace(Buffer, Count, Position, stored);
    if (stored && n > 0) std::memcpy(Buffer, stored, static_cast<std::size_t>(n));
    return n;
}

// Reads one unit, from a held window, from the units read ahead, or from the file. If Stored is
// set, the bytes lie there and Buffer was not filled; if it is null, any bytes returned are in
// Buffer. Stored points into memory owned by this object and must be used before the next call
// that drops, forgets or refills it.
std::int64_t TCVXDatabaseFile::TryReadUnitInPlace(void* Buffer, std::int64_t Count, std::int64_t Position,
                                                  const std::uint8_t*& Stored) {
    Stored = nullptr;
    FWindowJustRead = -1;
    const std::int64_t unit = FReadAheadUnit;
    // Other sizes and positions off the unit grid go straight to the file, so the cases below can
    // count on exactly one aligned unit.
    if (unit == 0 || Count != unit || Position < FReadAheadBase || (Position - FReadAheadBase) % unit != 0)
        return TryReadBuffer(Buffer, Count, Position);
    // With a base of 512, units of 4096 and 16 units to a window, position 287232 is 286720 past
    // the base: window 4, offset 24576 within it.
    const std::int64_t windowSize = unit * FWindowUnits;
    const std::int64_t window = (Position - FReadAheadBase) / windowSize;
    const std::int64_t offset = Position - FReadAheadBase - window * windowSize;
    auto serve = [&](const TReadWindow& w) {
        // The last window may be short. With Size 10000 and units of 4096, offset 8192 yields 1808
        // bytes, and offset 12288 yields 0 with Stored left null, just as a read past the end
        // would.
        const std::int64_t n = std::clamp<std::int64_t>(w.Size - offset, 0, unit);
        if (n > 0) Stored = w.Bytes.get() + offset;
        return n;
    };
    const auto found = FWindows.find(window);
    if (found != FWindows.end()) return serve(found->second);
    if (FAheadHeld != 0) {
        const std::ptrdiff_t slot = AheadSlotOf(Position);
        if (slot >= 0) {
            // Its bytes stay where they are until the next batch.
            Stored = FAheadBytes.get() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(unit);
            // A unit read ahead is handed out once; the freed place can be filled by the next
            // batch, and reading the same position again goes on to the window or the file.
            FAheadAt[static_cast<std::size_t>(slot)] = -1;
            --FAheadHeld;
            return unit;
        }
    }
    // A window is read whole only once it has shown itself to be walked: a
    // reader that looks up a few scattered units reads just what it asks for.
    std::int32_t& misses = FWindowMisses[window];
    // With a limit of 2, the first two reads that reach this point in a window fetch one unit each
    // and the third fetches the window. The reference must not be used after the DropReadAhead
    // below, which clears the map it points into.
    if (misses < FReadAheadMisses) {
        ++misses;
        return TryReadBuffer(Buffer, unit, Position);
    }
    // Past the limit everything goes at once, miss counts and units ahead included. FWindowBytes
    // counts full windows even when one was read short, so ForgetWindowAt can subtract the same
    // amount.
    if (FWindowBytes + windowSize > ReadAheadBytes) DropReadAhead();
    TReadWindow w;
    if (FSpareWindow) w.Bytes = std::move(FSpareWindow);
    else w.Bytes.reset(new std::uint8_t[static_cast<std::size_t>(windowSize)]);
    const std::int64_t n = TryReadBuffer(w.Bytes.get(), windowSize, FReadAheadBase + window * windowSize);
    // A window that can't be read does not fail the unit: the error may lie elsewhere in it, so
    // the unit is tried alone and the buffer is kept for the next window.
    if (n < 0) {
        FSpareWindow = std::move(w.Bytes);
        return TryReadBuffer(Buffer, unit, Position);
    }
    w.Size = n;
    FWindowBytes += windowSize;
    FWindowJustRead = window;
    return serve(FWindows.emplace(window, std::move(w)).first->second);
}

// Fetches the units at Positions in one request for TryReadUnitInPlace to hand out, and returns
// how many are held, including those kept from the last batch. The positions are hints: unaligned,
// repeated or already held ones are passed over, as are those beyond the room for MaxUnitsAhead.
std::size_t TCVXDatabaseFile::ReadUnitsAhead(const std::int64_t* Positions, std::size_t Count) {
    const std::int64_t unit = FReadAheadUnit;
    if (!FHandle || unit == 0) return 0;
    if (!FAheadBytes) FAheadBytes.reset(new std::uint8_t[MaxUnitsAhead * static_cast<std::size_t>(unit)]);
    // The units of the last batch not taken by now stay where they are when
    // this batch wants them again (a walk asks for its next units while the
    // one it stands on is still held, about to be taken): read again, they
    // would cost a piece of the request each. The others are passed by, and
    // their places serve this batch.
    std::bitset<MaxUnitsAhead> kept;
    if (FAheadHeld != 0) {
        // A position listed twice marks the same place, so the count of kept units stays right.
        for (std::size_t i = 0; i < Count; ++i) {
            const std::ptrdiff_t held = AheadSlotOf(Positions[i]);
            if (held >= 0) kept.set(static_cast<std::size_t>(held));
        }
        for (std::size_t k = 0; k < MaxUnitsAhead; ++k)
            if (!kept.test(k)) FAheadAt[k] = -1;
        FAheadHeld = kept.count();
    }
    const std::int64_t windowSize = unit * FWindowUnits;
    std::vector<TCVXReadPiece>& pieces = FAheadPieces;
    pieces.clear();
    std::size_t slot = 0;
    // Kept and new units together stay below MaxUnitsAhead here, so the search for a free place
    // further down finds one before running off the bitset. With places 0 and 2 kept, new units go
    // to 1, 3 and 4.
    for (std::size_t i = 0; i < Count && pieces.size() + kept.count() < MaxUnitsAhead; ++i) {
        const std::int64_t at = Positions[i];
        if (at < FReadAheadBase || (at - FReadAheadBase) % unit != 0) continue;
        // While the size is unknown such a unit is still asked for; it comes back short and is
        // left out after the read.
        if (FKnownSize >= 0 && at + unit > FKnownSize) continue;
        if (FWindows.count((at - FReadAheadBase) / windowSize) != 0) continue;
        if (kept.any() && AheadSlotOf(at) >= 0) continue;
        if (std::any_of(pieces.begin(), pieces.end(), [at](const TCVXReadPiece& p) { return p.Position == at; }))
            continue;
        while (kept.test(slot)) ++slot;
        pieces.push_back({FAheadBytes.get() + slot++ * static_cast<std::size_t>(unit), unit, at});
    }
    if (pieces.empty()) return FAheadHeld;
    ++ReadRequests;
    FHandle->ReadPiecesAt(pieces.data(), pieces.size());
    // Success is judged piece by piece. A short or failed unit is not recorded, so
    // TryReadUnitInPlace later reads it the ordinary way and meets the error or the end of file
    // there.
    for (const TCVXReadPiece& piece : pieces)
        if (piece.Done == unit) {
            // The place is worked out from the buffer address: 12288 bytes into FAheadBytes with
            // units of 4096 is place 3.
            FAheadAt[static_cast<std::size_t>((static_cast<std::uint8_t*>(piece.Buffer) - FAheadBytes.get()) / unit)] =
                piece.Position;
            ++FAheadHeld;
        }
    return FAheadHeld;
}

// Hands out the window that the last unit read brought in, once: the mark is cleared here and at
// the start of each TryReadUnitInPlace. The bytes stay owned by this object, and Size can be less
// than a full window at the end of the file.
bool TCVXDatabaseFile::TakeWindowJustRead(const std::uint8_t*& Bytes, std::int64_t& Position, std::int64_t& Size) {
    const std::int64_t window = std::exchange(FWindowJustRead, -1);
    if (window < 0) return false;
    const auto found = FWindows.find(window);
    if (found == FWindows.end()) return false;
    Bytes = found->second.Bytes.get();
    Position = FReadAheadBase + window * FReadAheadUnit * FWindowUnits;
    Size = found->second.Size;
    return true;
}

// Reads nothing itself. It raises the window's miss count to the limit, so the next unit read
// there that finds nothing held fetches the whole window.
void TCVXDatabaseFile::ReadWindowWholeAt(std::int64_t Position) {
    const std::int64_t unit = FReadAheadUnit;
    if (unit == 0 || Position < FReadAheadBase) return;
    const std::int64_t window = (Position - FReadAheadBase) / (unit * FWindowUnits);
    std::int32_t& misses = FWindowMisses[window];
    misses = std::max(misses, FReadAheadMisses);
}

// Copies a part of any length and alignment, provided it lies within one held window; units read
// ahead are not looked at. In a window of 65536 bytes, 1000 bytes at offset 65000 would end at
// 66000, so the answer is false and Buffer is untouched.
bool TCVXDatabaseFile::ReadHeldPart(void* Buffer, std::int64_t Count, std::int64_t Position) const {
    const std::int64_t unit = FReadAheadUnit;
    if (FWindows.empty() || unit == 0 || Count < 0 || Position < FReadAheadBase) return false;
    const std::int64_t windowSize = unit * FWindowUnits;
    const std::int64_t window = (Position - FReadAheadBase) / windowSize;
    const std::int64_t offset = Position - FReadAheadBase - window * windowSize;
    const auto found = FWindows.find(window);
    if (found == FWindows.end() || offset + Count > found->second.Size) return false;
    // An empty part may come with no buffer at all.
    if (Count > 0) std::memcpy(Buffer, found->second.Bytes.get() + offset, static_cast<std::size_t>(Count));
    return true;
}

// Lets go of one window whose pages are no longer wanted. Its buffer becomes the spare and is
// overwritten by the next window read, so pointers into it must not be used any more. The miss
// count stays, so a return to this window reads it whole at once.
void TCVXDatabaseFile::ForgetWindowAt(std::int64_t Position) {
    const std::int64_t unit = FReadAheadUnit;
    if (unit == 0 || Position < FReadAheadBase) return;
    const std::int64_t windowSize = unit * FWindowUnits;
    const std::int64_t window = (Position - FReadAheadBase) / windowSize;
    const auto found = FWindows.find(window);
    if (found == FWindows.end()) return;
    if (window == FWindowJustRead) FWindowJustRead = -1;
    FSpareWindow = std::move(found->second.Bytes);
    FWindows.erase(found);
    FWindowBytes -= windowSize;
}

// Reads from the file itself, past anything held ahead. Reaching the end of the file is no error:
// the result is then below Count and the caller must check it. ErrorCode is the caller's, to tell
// which read failed.
std::int64_t TCVXDatabaseFile::ReadBuffer(void* Buffer, std::int32_t ErrorCode, std::int64_t Count,
                                          std::int64_t Position) {
    NeedOpened("ReadBuffer");
    std::int64_t n = -1;
    // Two tries per attempt, so four in all when WithReopen goes round again.
    WithReopen([&] { return (n = TryReadBuffer(Buffer, Count, Position)) >= 0 || (n = TryReadBuffer(Buffer, Count, Position)) >= 0; });
    if (n < 0) {
        const int error = FHandle ? FHandle->LastError() : EBADF;
        const std::int64_t size = FHandle ? FHandle->GetSize() : -1;
        throw ECVXException(ErrorCode,
                            "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                            "FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                            {FFileName.string(), Position, Count, Position, size, error, SystemErrorText(error)});
    }
    return n;
}

void TCVXDatabaseFile::WriteBuffer(const void* Buffer, std::int32_t ErrorCode, std::int64_t Count,
                                   std::int64_t Position) {
    NeedOpened("WriteBuffer");
    Write(ErrorCode, Count, Position, [&] { return FHandle->WriteAt(Buffer, Count, Position); });
}

// The summed length serves Write for the new size and the error text; the pieces themselves go to
// the handle in one call.
void TCVXDatabaseFile::WritePieces(const TCVXWritePiece* Pieces, std::size_t Count, std::int32_t ErrorCode,
                                   std::int64_t Position) {
    NeedOpened("WritePieces");
    std::int64_t total = 0;
    for (std::size_t i = 0; i < Count; ++i) total += Pieces[i].Count;
    Write(ErrorCode, total, Position, [&] { return FHandle->WritePiecesAt(Pieces, Count, Position); });
}

template <class F>
void TCVXDatabaseFile::Write(std::int32_t ErrorCode, std::int64_t Count, std::int64_t Position, F&& Attempt) {
    // Before the write: one that fails may still have changed some bytes
    // (and the size).
    DropReadAhead();
    // Set aside and restored only after success. With 8192 known, writing 4096 bytes at 6144 makes
    // it 10240, while writing them at 0 leaves 8192.
    const std::int64_t known = std::exchange(FKnownSize, -1);
    if (!WithReopen([&] { return FHandle && Count >= 0 && Position >= 0 && Attempt(); })) {
        const int error = FHandle ? FHandle->LastError() : EBADF;
        const std::int64_t size = FHandle ? FHandle->GetSize() : -1;
        throw ECVXException(ErrorCode,
                            "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                            "FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                            {FFileName.string(), Position, Count, Position, size, error, SystemErrorText(error)});
    }
    // An empty write past the end may or may not grow the file.
    if (known >= 0 && FReadAheadUnit != 0 && Count > 0) FKnownSize = std::max(known, Position + Count);
}

void TCVXDatabaseFile::FlushFileBuffers() {
    NeedOpened("FlushFileBuffers");
    if (!WithReopen([&] { return FHandle && FHandle->Sync(); })) {
        const int error = FHandle ? FHandle->LastError() : EBADF;
        throw ECVXException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                            {FFileName.string(), error, SystemErrorText(error)});
    }
}

// Syncs the folder's entry for the file rather than its contents, so it needs no open handle; the
// error names the folder.
void TCVXDatabaseFile::FlushFolder() {
    int error = 0;
    if (!FFileSystem.SyncFolder(FFileName, error)) {
        const std::filesystem::path folder = FFileName.parent_path();
        throw ECVXException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                            {folder.string(), error, SystemErrorText(error)});
    }
}

// False covers a range held elsewhere, a failed call and bad arguments alike. A granted range is
// recorded by its offset and length, which UnlockByte needs to release it in the same shape and
// ReopenDatabaseFile needs to know that locks would be lost.
bool TCVXDatabaseFile::LockByte(std::int64_t Count, std::int64_t Offset) {
    NeedOpened("LockByte");
    if (Count <= 0 || Offset < 0) return false;
    auto attempt = [&] { return Count == 1 ? FHandle->LockByte(Offset) : FHandle->LockBytes(Offset, Count); };
    TCVXLockResult r = attempt();
    // Only a failed call is worth a new handle; a busy range would be just as busy through another
    // one.
    if (r == TCVXLockResult::Failed && FHeldRanges.empty() && ReopenDatabaseFile()) r = attempt();
    if (r != TCVXLockResult::Granted) return false;
    FHeldRanges[Offset] = Count;
    return true;
}

bool TCVXDatabaseFile::UnlockByte(std::int64_t Count, std::int64_t Offset) {
    NeedOpened("UnlockByte");
    if (Count <= 0) return false;
    auto held = FHeldRanges.find(Offset);
    // A range released exactly as it was taken goes in one call, and stays recorded if that call
    // fails. Anything else, such as two single bytes at 10 and 11 released as a pair, is handled
    // byte by byte below.
    if (held != FHeldRanges.end() && held->second == Count) {
        if (!(Count == 1 ? FHandle->UnlockByte(Offset) : FHandle->UnlockBytes(Offset, Count))) return false;
        FHeldRanges.erase(held);
        return true;
    }
    bool ok = true;
    for (std::int64_t i = 0; i < Count; ++i) {
        const std::int64_t at = Offset + i;
        // A byte inside a longer range held as one stays held: letting go of
        // the range and taking back the rest would leave it free meanwhile.
        auto range = FHeldRanges.upper_bound(at);
        // Stepping back from upper_bound gives the last range starting at or before this byte. For
        // 5 bytes held from 10, releasing byte 12 finds 10 + 5 > 12 and a length other than 1, so
        // the byte stays locked and the result is false.
        if (range != FHeldRanges.begin() && (--range)->first + range->second > at && range->second != 1) {
            ok = false;
            continue;
        }
        if (FHandle->UnlockByte(at))
            FHeldRanges.erase(at);
        else
            ok = false;
    }
    return ok;
}

// Counts bytes, not ranges: one range of 5 and a single byte make 6. The share mode byte is not
// recorded, so it is not included.
std::size_t TCVXDatabaseFile::HeldLockCount() const {
    std::size_t bytes = 0;
    for (const auto& range : FHeldRanges) bytes += static_cast<std::size_t>(range.second);
    return bytes;
}

bool TCVXDatabaseFile::IsByteLocked(std::int64_t Offset) {
    NeedOpened("IsByteLocked");
    return IsRegionLocked(1, Offset);
}

bool TCVXDatabaseFile::IsRegionLocked(std::int64_t Count, std::int64_t Offset) {
    NeedOpened("IsRegionLocked");
    if (Count <= 0) return false;
    // One trial lock of the whole range. A byte we hold makes it Busy, so it
    // reads as locked and is not touched.
    if (Count == 1) {
        // Anything but Granted reads as locked, a failed call included, so an error does not pass
        // for a free byte. The trial lock is released at once, and the answer may be out of date
        // as soon as it is returned.
        if (FHandle->LockByte(Offset) != TCVXLockResult::Granted) return true;
        FHandle->UnlockByte(Offset);
        return false;
    }
    if (FHandle->LockBytes(Offset, Count) != TCVXLockResult::Granted) return true;
    FHandle->UnlockBytes(Offset, Count);
    return false;
}

// Needs the magic and a full header's worth of bytes, then compares the header size stored
// little-endian at bytes 16 and 17: 0x00 0x02 reads as 512.
bool TCVXDatabaseFile::StartsWithSignature(const std::uint8_t* Bytes, std::int64_t Count) {
    return Count >= 16 + DBHeaderSize && std::memcmp(Bytes, CVXDatabaseMagic.data(), 16) == 0 &&
           static_cast<std::uint16_t>(Bytes[16] | (Bytes[17] << 8)) == DBHeaderSize;
}

// Finds where a database begins in the file, which may carry other data before it. The start is
// tried first, then the file is scanned for the earliest match. Offset is set only on a hit, and a
// read error ends in false rather than an exception.
bool TCVXDatabaseFile::FindSignature(std::int64_t& Offset) {
    NeedOpened("FindSignature");
    auto isHit = [](const std::uint8_t* magic, std::uint16_t headerSize) {
        return std::memcmp(magic, CVXDatabaseMagic.data(), 16) == 0 && headerSize == DBHeaderSize;
    };
    std::uint8_t first[16 + DBHeaderSize] = {};
    if (StartsWithSignature(first, TryReadBuffer(first, sizeof first, 0))) {
        Offset = 0;
        return true;
    }
    const std::int64_t size = FHandle->GetSize();
    if (size < 0) return false;
    std::vector<std::uint8_t> window(SignatureWindow);
    // Windows overlap by 16 bytes so that a magic across a border is seen whole: one starting at
    // byte 9990 is cut off in the first window and found at offset 6 of the second, which starts
    // at 9984.
    for (std::int64_t p = 0; p < size; p += SignatureWindow - 16) {
        const std::int64_t n = TryReadBuffer(window.data(), SignatureWindow, p);
        if (n < 16) break;
        for (std::int64_t o = 0; o + 16 <= n; ++o) {
            if (std::memcmp(window.data() + o, CVXDatabaseMagic.data(), 16) != 0) continue;
            std::uint8_t hs[2] = {0, 0};
            // The two size bytes can lie beyond the window: for a magic at offset 9984 they would
            // end at 10002 of 10000, so they are read from the file.
            if (o + 18 <= n) {
                hs[0] = window[static_cast<std::size_t>(o + 16)];
                hs[1] = window[static_cast<std::size_t>(o + 17)];
            } else if (TryReadBuffer(hs, 2, p + o + 16) != 2) {
                continue;  // the magic ends the file: no header follows it
            }
            if (isHit(window.data() + o, static_cast<std::uint16_t>(hs[0] | (hs[1] << 8)))) {
                Offset = p + o;
                return true;
            }
        }
        // A window that was not filled has reached the end of the file.
        if (n < SignatureWindow) break;
    }
    return false;
}

}  // namespace dbengine
