#pragma once
// TCVXDiskPageManager: the page store of one database file. It creates and
// opens database files (checking the password against the encryption header
// before any page is read), reads pages with decryption and a CRC check,
// writes them encrypted, hands out object ids, provides the protocol's byte
// locks and writes a session's changes in an order other processes rely on.
//
// Atomicity: every change of the file (a commit, a page allocation or
// release) runs under the header byte lock inside a rollback journal
// (TCVXJournal); whoever next takes the header lock and finds a journal rolls
// it back first.
//
// Pending allocations: in a database opened for one user, the pages a session
// takes before its commit do not each become a synced change of their own.
// The first allocation opens one journaled change and keeps it (and the header
// lock) open; later allocations join it, so they cost no flush. The next
// commit joins it too, and the allocations become durable with that commit,
// all or nothing. Anything else that changes the file first makes them durable
// as a change of their own. When a rollback of the sessions gives back every
// page taken in it, the journal is rolled back and the maps are exactly as
// before. A crash in between leaves the journal, and the next opener rolls the
// allocations back. A failed commit rolls its allocations back with it; pages
// a session still holds from such a change are refused at its commit (30450)
// and skipped at its rollback. A read-only opener that finds one refuses to open (30447).
// A page that fails to encrypt is never written (30449); a page whose read or
// check fails never stays in the cache.
//
// Spilling: a session whose changed pages pass the spill threshold writes
// the least recently used of the pages it took in the open pending
// allocation change into the file before its commit (TCVXPageManager's
// SetSpillThreshold), so a large transaction, such as many BLOB values,
// holds a bounded number of pages in memory. Those pages are new to the file
// or were free in it: no committed structure points at them, a reused free
// page's old bytes are in the journal first, and pages past the old end are
// cut off by the rollback. So a crash before the commit point still rolls
// the file back to its committed state, a rollback of the session undoes the
// pending change (freeing the spilled pages), and the commit's flush of the
// database before the journal's removal makes them durable with the rest.
// Only a database opened for one user spills: elsewhere other processes
// read the file, and a session's pages stay in memory until its commit.
//
// Old bytes kept in memory: the journal needs the bytes the file holds at
// every place a commit overwrites. In a database opened for one user a clean
// page in the cache holds exactly the bytes the file holds for it (the cache
// is filled only by reads and by the writes of this manager, and the page's
// buffer is what was written), so while a TOldBytesScope of a session lives,
// each clean page that session fetches keeps a copy of its bytes, and the
// commit journals a changed page from that copy instead of reading the file
// back. Only pages stored as they are cached qualify (not encrypted ones,
// whose file bytes are cipher text, and not the types written a region at a
// time past the cache). What stays true: a copy equals the file's bytes at
// its place. It goes when any write reaches that place, when the journal has
// taken it, when a rollback puts the file back, and when the session's
// changes are applied or cancelled; a page fetched but left unchanged (a
// node on the way to a leaf) keeps its copy until then, so the next change
// that passes it copies nothing. At most MaxOldBytesPages copies are kept;
// the pages past them are read back as before.
//
// Ownership: owns its TCVXDatabaseFile and free-space manager; the file system
// and sleeper outlive it. Callers serialise access (the database lock).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "dbengine/disk/CVXDatabaseFile.h"
#include "dbengine/disk/CVXDiskFormat.h"
#include "dbengine/disk/CVXFreeSpace.h"
#include "dbengine/disk/CVXJournal.h"
#include "dbengine/pages/CVXPage.h"
#include "dbengine/storage/CVXSecurity.h"

namespace dbengine {

// Per session and table: the lock counts and table state behind the cache
// validity checks of a database shared by several processes.
class TCVXDiskTablePagesCacheManager {
public:
    void TableIsSLocked(std::int32_t SessionID, std::int32_t TableID);
    void TableIsSUnlocked(std::int32_t SessionID, std::int32_t TableID);
    void TableIsRWLocked(std::int32_t SessionID, std::int32_t TableID);
    void TableIsRWUnlocked(std::int32_t SessionID, std::int32_t TableID);
    bool GetIsMostUpdatedLoaded(std::int32_t SessionID, std::int32_t TableID);
    void SetIsMostUpdatedLoaded(std::int32_t SessionID, std::int32_t TableID, std::int32_t TableState);
    void BeginWorkWithTable(std::int32_t SessionID, std::int32_t TableID);
    void EndWorkWithTable(std::int32_t SessionID, std::int32_t TableID);
    bool GetWorkTableState(std::int32_t SessionID, std::int32_t& WorkTableState);

private:
    struct TTableInfo {
        std::int32_t TableSLockCount = 0;
        std::int32_t TableRWLockCount = 0;
        bool IsMostUpdatedLoaded = false;
        std::int32_t TableState = -1;
        void Reset() {
            IsMostUpdatedLoaded = false;
            TableState = -1;
        }
    };
    struct TSessionInfo {
        std::vector<std::int32_t> WorkTableIDs;
        std::map<std::int32_t, TTableInfo> TableInfo;
    };
    TTableInfo& Info(std::int32_t SessionID, std::int32_t TableID);
    void Lock(std::int32_t SessionID, std::int32_t TableID, bool RW);
    void Unlock(std::int32_t SessionID, std::int32_t TableID, bool RW);
    std::map<std::int32_t, TSessionInfo> FSessionInfo;
};

class TCVXDiskPageManager : public TCVXPageManager {
public:
    // CacheCapacity <= 0: DefaultCacheCapacity().
    explicit TCVXDiskPageManager(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper = SystemSleeper(),
                                 std::int32_t CacheCapacity = 0);
    // Pages kept in the shared cache by default: about 1/64 of the free memory,
    // at least 1000 and at most 65536 pages.
    static std::int32_t DefaultCacheCapacity();
    ~TCVXDiskPageManager() override;

    // Creates (replacing) the file with a new head; the file stays open.
    void CreateAndOpenDatabase(const std::filesystem::path& FileName, const TCVXPassword& Password,
                               std::uint16_t PageSize = 4096, std::uint16_t PageCountInExtent = 8);
    // ReadOnly in: open for reading only; out: whether it was. RepairNeeded out:
    // an interrupted commit of an older writer or a version below 2.99.
    void OpenDatabase(const std::filesystem::path& FileName, const TCVXPassword& Password, bool& ReadOnly,
                      bool& RepairNeeded, bool Exclusive, bool& MultiUser);
    void CloseDatabase();
    // Keep: the file's one connection is this process's (the sessions file
    // refuses any other), so a commit keeps its journal, emptied, for the
    // next change instead of removing it (see TCVXJournal). Other processes
    // may still open the file; one that finds the empty journal removes it
    // under the header lock, and the next change makes a new one. False (as
    // every open begins) removes a kept journal. Single-user files only.
    void SetKeepJournal(bool Keep);
    void TruncateDatabase();
    void ExtendFile(std::int32_t PageCount);
    void TruncateFile(std::int32_t PageCount);

    // While the head's counts are held back (see WriteDBHeaderCounts) the
    // head in memory is the newer one and nothing is read.
    void ReadDBHeader();
    void WriteDBHeader();
    // The commit counter of the head as the file holds it now (the head in
    // memory is left alone); False while a commit is being written.
    bool ReadCommitState(std::int32_t& State);
    // The free-space manager's counts in the head: written now, or inside
    // pending allocations held back until the pending change is kept (the
    // file's head is then only ever read back by this manager, under the
    // header lock it holds). Any WriteDBHeader writes them too.
    void WriteDBHeaderCounts();
    // Whether map page changes are held back now (pending allocations).
    bool HoldsBackMapWrites() const { return FPending; }
    void ReadCryptoHeader();
    void WriteCryptoHeader();
    void ReadLockedBytes();
    void WriteLockedBytes();
    const TCVXDBHeader& DBHeader() const { return FDBHeader; }
    TCVXDBHeader& MutableDBHeader() { return FDBHeader; }
    const TCVXCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
    bool Encrypted() const { return FDBHeader.Encrypted != 0; }
    const TCVXPassword& Password() const { return FPassword; }
    bool IsOpened() const { return FDatabaseFile.IsOpened(); }
    bool ReadOnly() const { return FDatabaseFile.AccessMode() == amReadOnly; }
    std::int32_t GetPageCount() override;

    std::int64_t GetPageOffset(std::int32_t PageNo) const;
    std::int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
    void ReadPageRegion(void* Buffer, std::int32_t PageNo, std::int32_t Offset, std::int32_t Count);
    void WritePageRegion(const void* Buffer, std::int32_t PageNo, std::int32_t Offset, std::int32_t Count);
    std::int32_t InternalReadPageState(std::int32_t PageNo);
    void InternalWritePageState(std::int32_t PageNo, std::int32_t State);
    void WriteEmptyPage(std::int32_t PageNo);
    // Map pages go straight to and from the file (always plain).
    bool ReadMapPage(TCVXPage& Page) { return InternalReadPage(Page); }
    void WriteMapPage(TCVXPage& Page) { InternalWritePage(Page); }

    bool LockFreeSpaceManager();
    bool UnlockFreeSpaceManager();
    bool LockTables();
    bool UnlockTables();
    // Nested within the process: only the outermost lock and unlock reach the
    // file. The outermost lock rolls back a journal left by a dead writer.
    bool LockDBHeader();
    bool UnlockDBHeader();
    bool HoldsDBHeaderLock() const { return FLockDBHeaderCount > 0; }
    // Changes whenever the header lock is taken or given up and whenever a
    // change fails or is rolled back. While it stays the same and the lock is
    // held, nothing but this manager has written the file, and every byte it
    // wrote went through it: copies of map pages taken meanwhile are current.
    std::uint64_t LockEpoch() const { return FLockEpoch; }
    bool LockLastObjectID();
    bool UnlockLastObjectID();
    bool LockPageByte(std::int32_t PageNo, std::int32_t Offset);
    bool UnlockPageByte(std::int32_t PageNo, std::int32_t Offset);
    bool IsPageByteLocked(std::int32_t PageNo, std::int32_t Offset);
    bool IsPageRegionLocked(std::int32_t PageNo, std::int32_t Offset, std::int32_t Count);
    // Count bytes of one page locked as one range, all or nothing, and let go
    // of the same way.
    bool LockPageRegion(std::int32_t PageNo, std::int32_t Offset, std::int32_t Count);
    bool UnlockPageRegion(std::int32_t PageNo, std::int32_t Offset, std::int32_t Count);
    // LockDBHeader with up to 4500 attempts 20 ms apart; ErrorCode "Database
    // is locked" when it is not obtained.
    void WaitDBHeaderLock(std::int32_t ErrorCode, std::int32_t Attempts = 4500);

    std::int32_t GetNextObjectID();
    void InitObjectID();

    TCVXPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, std::uint16_t PageType,
                      bool SynchronizeAllowed = true) override;
    // Pages read ahead are held as stored by the database file
    // (TCVXDatabaseFile::ReadUnitsAhead), decrypted and checked only when
    // fetched: a page read ahead and never asked for costs its read alone.
    // Only while the file is read ahead at all (a database opened for one
    // user) and no walking reader takes whole windows.
    TCVXReadAhead PageAhead(std::int32_t PageNo) override;
    void ReadPagesAhead(std::int32_t SessionID, const std::int32_t* PageNos, std::size_t Count) override;
    void RemovePage(std::int32_t SessionID, std::int32_t PageNo) override;
    // The commit: header lock, WriteChangesState 1, released pages, changed
    // pages in ascending order, State + 1 and WriteChangesState 2, all inside
    // one journal; on any failure the file is rolled back and the session
    // keeps its changes.
    void ApplyChanges(std::int32_t SessionID) override;
    // Gives the session's new pages back; when they were all the pending
    // allocations, by rolling the pending change back.
    void CancelChanges(std::int32_t SessionID) override;
    // Whether allocations are held in an open change (tests look at it).
    bool HasPendingAllocations() const { return FPending; }
    // Pages written to the file, pages encrypted for it (and the calls of
    // the cipher that encrypted them) and pages decrypted after a read, on
    // this thread: measures for tests.
    static inline thread_local std::uint64_t PagesWritten = 0;
    // Unchanged pages written with a commit's pages to join their runs
    // (see FVouched below), and the writes of pages to the file (a run of
    // consecutive pages is one), on this thread: measures for tests.
    static inline thread_local std::uint64_t GapPagesWritten = 0;
    static inline thread_local std::uint64_t PageWrites = 0;
    static inline thread_local std::uint64_t PagesEncrypted = 0;
    static inline thread_local std::uint64_t EncryptionPasses = 0;
    static inline thread_local std::uint64_t PagesDecrypted = 0;
    bool IsPageCacheValid(std::int32_t SessionID, TCVXPage& Page) override;
    void SetPageTableState(std::int32_t SessionID, TCVXPage& Page) override;

    TCVXDatabaseFreeSpaceManager& FreeSpaceManager() {
        if (!FDatabaseFreeSpaceManager) RaiseNotOpened();
        return *FDatabaseFreeSpaceManager;
    }
    TCVXDiskTablePagesCacheManager& TablePagesCacheManager() { return FTablePagesCacheManager; }
    TCVXDatabaseFile& DatabaseFile() { return FDatabaseFile; }
    ICVXFileSystem& FileSystem() { return FFileSystem; }
    ICVXSleeper& Sleeper() { return FSleeper; }

    // A change of the file that must be all or nothing: the outermost scope
    // begins the journal; Commit of the outermost flushes the database and
    // removes the journal; leaving the outermost without Commit rolls back.
    class TChangeScope {
    public:
        explicit TChangeScope(TCVXDiskPageManager& Owner);
        ~TChangeScope();
        TChangeScope(const TChangeScope&) = delete;
        TChangeScope& operator=(const TChangeScope&) = delete;
        void Commit();
        // Leaves the change open without this scope (its depth is handed on).
        void Release();

    private:
        TCVXDiskPageManager& FOwner;
        bool FDone = false;
    };
    // While it lives, clean pages the session fetches keep a copy of their
    // stored bytes for the journal (see above). Scopes nest; inside another
    // session's scope nothing more is kept.
    class TOldBytesScope {
    public:
        TOldBytesScope(TCVXDiskPageManager& Owner, std::int32_t SessionID);
        ~TOldBytesScope();
        TOldBytesScope(const TOldBytesScope&) = delete;
        TOldBytesScope& operator=(const TOldBytesScope&) = delete;

    private:
        TCVXDiskPageManager& FOwner;
    };
    // Pages whose old bytes are kept now, and pages journaled from their
    // kept bytes on this thread (tests look at them).
    std::size_t OldBytesPages() const { return FOldBytes.size(); }
    static inline thread_local std::uint64_t PagesJournaledFromMemory = 0;
    std::size_t MaxOldBytesPages() const;
    // Saves the old bytes of every unit [Position, Position + Count) touches.
    void ProtectRange(std::int64_t Position, std::int64_t Count);
    void ProtectPage(std::int32_t PageNo);
    // ProtectPage for each; runs of consecutive numbers are read at once.
    void ProtectPages(const std::vector<std::int32_t>& PageNos);

protected:
    void InternalAddPage(TCVXPage& Page) override;
    void InternalRemovePage(std::int32_t PageNo) override;
    bool InternalReadPage(TCVXPage& Page) override;
    void AfterPageRead(std::int32_t SessionID, std::int32_t PageNo) override;
    void InternalWritePage(TCVXPage& Page) override;
    // Runs of consecutive page numbers reach the file in one write each, the
    // encrypted pages of up to 64 pages encrypted side by side, consecutive
    // or not; the bytes written are those InternalWritePage writes page by
    // page.
    void InternalWritePages(const std::vector<TCVXPage*>& Pages) override;
    bool SynchronizePage(TCVXPage& Page) override;
    bool SpillsPages() const override { return FPending; }
    bool CanSpillPage(const TCVXPage& Page) const override;
    bool SpillsLate(const TCVXPage& Page) const override;
    void InternalSpillPages(const std::vector<TCVXPage*>& Pages) override;

private:
    friend class TCVXDatabaseFreeSpaceManager;
    void NeedOpened(std::int32_t Code) const;
    void ReadHeadPart(std::uint8_t* Raw, std::int64_t Count, std::int64_t Offset, std::int32_t ClosedCode,
                      std::int32_t ReadCode);
    void WriteHeadPart(const std::uint8_t* Raw, std::int64_t Count, std::int64_t Offset, std::int32_t ClosedCode,
                       std::int32_t WriteCode);
    // The one path by which bytes reach the database file and its size changes.
    void WriteFileRange(const void* Buffer, std::int64_t Count, std::int64_t Position, std::int32_t ErrorCode);
    void SetFileSize(std::int64_t NewSize);
    std::int64_t ExpectedFileSize() const;
    void RecoverIfJournal();
    // Reads and checks the head (format, password, sizes); Read: its bytes
    // as a read at FOffsetToDBHeader of HeadImageBytes gave them (bytes past
    // the end of the file zero), taken instead of reading them again.
    static constexpr std::size_t HeadImageBytes = DBHeaderSize + CryptoHeaderSize + LockedBytesSize;
    void ReadHead(const std::uint8_t* Read = nullptr);
    // While ReadHead runs: the head's bytes as one read gave them (the
    // database header, the crypto header and the locked bytes' size lie one
    // after another), which its parts are taken from when they lie within.
    const std::uint8_t* FHeadImage = nullptr;
    std::int64_t FHeadImageAt = 0;
    std::int64_t FHeadImageSize = 0;
    // While an opener checks the head: the head is read as the rollback of a
    // journal beside the file would leave it, and taking the header lock
    // rolls nothing back yet.
    bool FOpening = false;
    // Whether a journal lay beside the file when the opener looked, once,
    // under the header lock it holds from that look to the rollback: no
    // writer can make one meanwhile, so each head part need not look again.
    bool FOpeningFoundJournal = false;
    // A rollback of this manager's own journal was started and has not
    // succeeded yet: closing tries it once more.
    bool FRollbackOwed = false;
    void EndChange(bool Success);
    // The pending allocation change (see above).
    bool CanHoldAllocations() const;
    void OpenPendingChange();
    // Keep: make it durable; else roll it back. Raises when keeping fails.
    void EndPendingChange(bool Keep);
    // Called before any change that is not an allocation.
    void SettleForForeignChange();
    bool WaitFor(const std::function<bool()>& TryLock, std::int32_t Attempts, std::int32_t DelayMS);
    bool IsStoredPlain(std::int32_t PageNo, const std::uint8_t* Page) const;
    // After a read that brought a whole read-ahead window in while a walk of
    // the file is under way (walking reads): every other encrypted page of the
    // window the cache may take is decrypted now, while the window's bytes are
    // still in the processor's cache, and put in the shared cache; then the
    // window goes, and its buffer serves the next one. A page that does not
    // decrypt or check is left out (its own read later reports it).
    void AdoptWindowPages(std::int32_t SessionID, std::int32_t PageNo);
    // Decrypts and checks the encrypted page whose stored bytes are Stored
    // into Page's buffer; false on any failure (nothing raised).
    bool DecryptStoredPage(TCVXPage& Page, const std::uint8_t* Stored);
    // Takes the password and drops the ciphers keyed from the previous one.
    void SetPassword(const TCVXPassword& Password);
    // The page cipher of an algorithm, keyed from the password on first use
    // and kept until the password changes or the database closes, so no page
    // pays for hashing the password and expanding the key; nullptr for an
    // algorithm outside the eight or a key setup that failed.
    TCVXPageCipher* PageCipher(TCVXCryptoAlgorithm Algorithm);

    ICVXFileSystem& FFileSystem;
    ICVXSleeper& FSleeper;
    TCVXDatabaseFile FDatabaseFile;
    TCVXJournal FJournal;
    std::unique_ptr<TCVXDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
    // 10459: the store is not open (no free-space maps yet).
    [[noreturn]] static void RaiseNotOpened();
    TCVXDBHeader FDBHeader;
    TCVXCryptoHeader FCryptoHeader;
    TCVXPassword FPassword;
    std::array<std::unique_ptr<TCVXPageCipher>, CryptoAlgorithmCount> FPageCiphers;
    TCVXLockedBytes FLockedBytes;
    std::int32_t FLockDBHeaderCount = 0;
    std::int64_t FDBHeaderLockAt = 0;
    std::uint64_t FLockEpoch = 0;
    bool FExclusive = false;
    bool FKeepJournal = false;
    TCVXDiskTablePagesCacheManager FTablePagesCacheManager;
    std::int64_t FOffsetToDBHeader = 0;
    std::int64_t FOffsetToCryptoHeader = DBHeaderSize;
    std::int64_t FOffsetToLockedBytes = DBHeaderSize + CryptoHeaderSize;
    std::int64_t FOffsetToLastObjectID = DBHeaderSize + CryptoHeaderSize + LockedBytesSize;
    std::int64_t FOffsetToFirstPage = DiskHeadSize;
    std::int32_t FChangeDepth = 0;
    bool FChangeFailed = false;
    bool FPending = false;
    bool FJoinPending = false;
    bool FCancelling = false;
    bool FHeaderHeldBack = false;
    // Writes what pending allocations held back (map pages, the head).
    void FlushHeldBack();
    // Saves the old bytes of what FlushHeldBack will write to the journal.
    void ProtectHeldBack();
    void DiscardHeldBack();
    std::set<std::int32_t> FPendingAdded;
    // Pages a session still holds whose allocation was rolled back by a
    // failure: its commit is refused, its rollback skips them.
    std::set<std::int32_t> FLostPages;
    std::vector<std::int32_t> FCancelled;
    // The old bytes kept (see above), by page number, with the session that
    // fetched the page; buffers given back wait in FSpareOldBytes.
    struct TOldBytes {
        std::unique_ptr<std::uint8_t[]> Bytes;
        std::int32_t SessionID = 0;
    };
    std::unordered_map<std::int32_t, TOldBytes> FOldBytes;
    std::vector<std::unique_ptr<std::uint8_t[]>> FSpareOldBytes;
    std::int32_t FOldBytesDepth = 0;
    std::int32_t FOldBytesSession = 0;
    void KeepOldBytes(const TCVXPage& Page) noexcept;
    // Hands the kept bytes of the page to the journal; false when none are kept.
    bool SaveKeptOldBytes(std::int32_t PageNo);
    void DropOldBytes(std::int32_t PageNo) noexcept;
    // Drops the copies of the pages [Position, Position + Count) touches.
    void DropOldBytesOfRange(std::int64_t Position, std::int64_t Count) noexcept;
    void DropOldBytesOfSession(std::int32_t SessionID) noexcept;
    void DropAllOldBytes() noexcept;
    // The encrypted copy of the page being written, kept between writes.
    std::vector<std::uint8_t> FCipherBuffer;
    // The stored form of the pages being written, kept between commits.
    std::vector<std::uint8_t> FRunBuffer;
    // Puts the page's next State and, when it is stored encrypted, the
    // cipher and CRC of its plain data into its (cached, plain) header;
    // whether it is stored encrypted.
    bool PrepareWrite(TCVXPage& Page);
    // Writes Count pages in ascending order (see InternalWritePages), those
    // flagged in Gap as they are.
    void WriteChunk(TCVXPage* const* Pages, const std::uint8_t* Gap, std::size_t Count);
    // Writes FPieces, the stored bytes of the Count consecutive pages from
    // Position on, in one write; only the pages not flagged in Gap are
    // journaled.
    void WritePageRun(const std::uint8_t* Gap, std::size_t Count, std::int64_t Position);
    // Which pages of the chunk being written are stored encrypted.
    std::vector<std::uint8_t> FChunkEncrypted;
    // The pages of the write under way (gap pages flagged in FWriteGap), and
    // the pieces of one run of them, kept between commits.
    std::vector<TCVXPage*> FWriteList;
    std::vector<std::uint8_t> FWriteGap;
    std::vector<TCVXWritePiece> FPieces;

    // Gap pages. Each write of a page to the file is a system call of its
    // own, and a commit of rows that lie scattered over the file changes
    // pages with a few unchanged ones between them. Alone on a plain file, a
    // commit writes such an unchanged page too, when the cache holds exactly
    // the file's bytes for it, so that the changed pages on both sides of
    // it reach the file in one write. Those bytes are the file's own: a
    // crash in the middle of the write leaves them as they were, so they
    // need no journal record, and the cached copy still equals the file
    // afterwards. At most MaxGapPages pages between two changed ones.
    //
    // What stays true: a page whose bit is set in FVouched holds in the file
    // exactly the bytes of the copy the shared cache has of it, whenever the
    // cache has one that is unused and unchanged. The bit is set when a page
    // read from the file enters the cache and when a commit that wrote the
    // page has put it in the cache; any other write that reaches the page's
    // place, and any change of the file's size over it, clears it; a
    // rollback, an open and a close clear them all. Only record and index
    // pages outside the maps serve as gap pages (the types written a region
    // at a time straight to the file never do), never one the commit
    // changes or releases.
    static constexpr std::int32_t MaxGapPages = 4;
    bool FFillGaps = false;
    // While a commit writes: the pages it changes or releases, ascending;
    // the pages it wrote (other than gap pages).
    std::vector<std::int32_t> FCommitPages;
    std::vector<std::int32_t> FCommitWritten;
    std::vector<std::uint64_t> FVouched;
    bool Vouched(std::int32_t PageNo) const;
    void Vouch(std::int32_t PageNo);
    // Clears the bits of the pages [Position, Position + Count) touches.
    void UnvouchRange(std::int64_t Position, std::int64_t Count) noexcept;
    // The shared cache's copy of the page when it may fill a gap; nullptr otherwise.
    TCVXPage* GapPage(std::int32_t PageNo) const;
};

}  // namespace dbengine
