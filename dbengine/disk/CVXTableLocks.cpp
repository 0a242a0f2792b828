/*
 * Grants table and record locks to sessions of this and other processes by locking bytes in a
 * locks file kept for each table. A request first goes to the session's lock list in memory; only
 * when nothing held there covers it does the manager take the file mutex, check the other
 * sessions' bytes and lock its own. The list must match the file: an entry marked physical has its
 * byte, or the mutex for X, and a release that runs out of attempts puts the entry back. FCSect
 * guards the lists, and a call gives up its own hold while it sleeps.
 */
#include "dbengine/disk/CVXTableLocks.h"

#include <algorithm>
#include <chrono>

#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

// Rows: the lock held; columns: the lock requested (IS S SIRW XIRW RW U X).
constexpr bool Compatibility[LockTypeCount][LockTypeCount] = {
    {1, 1, 1, 1, 1, 1, 0},  // IS
    {1, 1, 1, 1, 0, 1, 0},  // S
    {1, 1, 1, 0, 1, 1, 0},  // SIRW
    {1, 1, 0, 0, 0, 1, 0},  // XIRW
    {1, 0, 1, 0, 0, 1, 0},  // RW
    {1, 1, 1, 1, 1, 1, 0},  // U
    {0, 0, 0, 0, 0, 0, 0},  // X
};

constexpr std::int32_t ReleaseAttempts = 4500;
constexpr std::int32_t ReleaseDelayMS = 20;
// LockTable sleeps at least half the delay between tries, so 900 tries at 100 ms ask for nearly 45
// seconds of sleep or more (899 pauses of at least 50 ms).
constexpr std::int32_t CommitLockAttempts = 900;
constexpr std::int32_t CommitLockDelayMS = 100;
constexpr std::int32_t RecordIDSize = 6;

class TSystemLockClock : public ICVXLockClock {
public:
    std::int64_t TickCount() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

bool IsLockCompatible(TCVXLockType Held, TCVXLockType Requested) { return Compatibility[Held][Requested]; }

// A covers B when A refuses everything B refuses. RW admits IS, SIRW and U, all of which S admits
// too, so RW covers S; S admits another S, which RW refuses, so S does not cover RW. X admits
// nothing and covers every type.
bool LockCovers(TCVXLockType A, TCVXLockType B) {
    for (int t = 0; t < LockTypeCount; ++t)
        if (Compatibility[A][t] && !Compatibility[B][t]) return false;
    return true;
}

ICVXLockClock& SystemLockClock() {
    static TSystemLockClock clock;
    return clock;
}

// --- locks file ------------------------------------------------------------------------------------

TCVXTableLocksFile::TCVXTableLocksFile(TCVXDiskPageManager& PageManager) : FHandle(PageManager, ptTableLocks) {}

std::int32_t TCVXTableLocksFile::CreateFile(std::int32_t MaxSessionCount) {
    // Twelve bytes per session: six blocks of one lock byte per session, one block per type from
    // IS to U, then a 6-byte record id per session. For 10 sessions that is 120 bytes, with the
    // ids from byte 60.
    const std::int32_t start = FHandle.CreateFile(12 * MaxSessionCount);
    FHandle.CloseFile();
    return start;
}

void TCVXTableLocksFile::OpenFile(std::int32_t StartPageNo) {
    FHandle.OpenFile(StartPageNo);
    FMaxSessionCount = FHandle.FileSize() / 12;
}

void TCVXTableLocksFile::DeleteFile(std::int32_t StartPageNo) {
    FHandle.DeleteFile(StartPageNo);
    FMaxSessionCount = 0;
}

void TCVXTableLocksFile::CloseFile() {
    FHandle.CloseFile();
    FMaxSessionCount = 0;
}

void TCVXTableLocksFile::NeedOpened(std::int32_t Code) const {
    if (!FHandle.IsOpened()) throw ECVXException(Code, "Nil pointer occured");
}

// A session number out of range would land on a byte of another block: with 10 sessions, IS for
// session 10 would be byte 10, which is S for session 0.
void TCVXTableLocksFile::NeedSession(std::int32_t SessionID) const {
    if (SessionID < 0 || SessionID >= FMaxSessionCount)
        throw ECVXException(20200,
                            "Cannot set table lock. Try to repair database or to increase number of allowed "
                            "connections");
}

std::int32_t TCVXTableLocksFile::StartPageNo() const {
    NeedOpened(10483);
    return FHandle.StartPageNo();
}

bool TCVXTableLocksFile::LockTable(std::int32_t SessionID, TCVXLockType LockType) {
    NeedOpened(10489);
    NeedSession(SessionID);
    // X has no block: its offset would be that of the record ids. It is held by keeping the file
    // mutex, which the manager's LockTable sees to.
    if (LockType == ltX) return false;
    return FHandle.LockByte(LockType * FMaxSessionCount + SessionID);
}

bool TCVXTableLocksFile::UnlockTable(std::int32_t SessionID, TCVXLockType LockType) {
    NeedOpened(10494);
    NeedSession(SessionID);
    if (LockType == ltX) return false;
    return FHandle.UnlockByte(LockType * FMaxSessionCount + SessionID);
}

bool TCVXTableLocksFile::IsTableLockedByAnyOtherSession(std::int32_t SessionID, TCVXLockType LockType) {
    NeedOpened(10490);
    if (LockType == ltX) return false;
    const std::int32_t base = LockType * FMaxSessionCount;
    // Looks on both sides of the session's own byte, so its own lock does not count. For S, 10
    // sessions and session 3 these are bytes 10 to 12 and 14 to 19.
    const std::int32_t s = std::clamp(SessionID, 0, FMaxSessionCount);
    return FHandle.IsRegionLocked(base, s) ||
           FHandle.IsRegionLocked(base + s + 1, FMaxSessionCount - s - 1);
}

// The caller must hold the file mutex, or another session could take a conflicting byte between
// this answer and the lock. Only blocks of types that conflict with the request are scanned: for S
// that leaves RW, as X has no bytes to scan.
bool TCVXTableLocksFile::IsTableLockAllowed(std::int32_t SessionID, TCVXLockType LockType, bool AllowXIRWAfterSIRW) {
    for (int u = 0; u < LockTypeCount; ++u) {
        const auto held = static_cast<TCVXLockType>(u);
        if (IsLockCompatible(held, LockType)) continue;
        if (AllowXIRWAfterSIRW && LockType == ltXIRW && held == ltSIRW) continue;
        if (IsTableLockedByAnyOtherSession(SessionID, held)) return false;
    }
    return true;
}

bool TCVXTableLocksFile::LockRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    NeedOpened(10491);
    NeedSession(SessionID);
    // The byte comes first: when it is refused nothing is written. The id follows under the
    // caller's mutex, so no session that also takes the mutex sees the byte with the id of an
    // earlier record.
    if (!FHandle.LockByte(ltU * FMaxSessionCount + SessionID)) return false;
    std::uint8_t raw[RecordIDSize];
    TLEWriter w(raw);
    w.I32(RecordID.PageNo);
    w.U16(RecordID.PageItemNo);
    FHandle.WriteBuffer(raw, RecordIDSize, 6 * FMaxSessionCount + RecordIDSize * SessionID);
    return true;
}

// The id stays in the file. The check below skips ids whose U byte is free, so dropping the byte
// is enough.
bool TCVXTableLocksFile::UnlockRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    (void)RecordID;
    NeedOpened(10492);
    NeedSession(SessionID);
    return FHandle.UnlockByte(ltU * FMaxSessionCount + SessionID);
}

bool TCVXTableLocksFile::IsRecordLockedByAnyOtherSession(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    NeedOpened(10493);
    for (std::int32_t other = 0; other < FMaxSessionCount; ++other) {
        if (other == SessionID || !FHandle.IsByteLocked(ltU * FMaxSessionCount + other)) continue;
        std::uint8_t raw[RecordIDSize];
        FHandle.ReadBuffer(raw, RecordIDSize, 6 * FMaxSessionCount + RecordIDSize * other);
        TLEReader r(raw);
        TCVXPageItemID id;
        id.PageNo = r.I32();
        id.PageItemNo = r.U16();
        if (id == RecordID) return true;
    }
    return false;
}

bool TCVXTableLocksFile::LockFile() { return FHandle.LockFile(); }
bool TCVXTableLocksFile::UnlockFile() { return FHandle.UnlockFile(); }

// --- lock list -----------------------------------------------------------------------------------------

const TCVXTableLockItem* TCVXTableLockList::Find(TCVXLockType LockType, std::int32_t LocksFilePageNo) const {
    for (const auto& item : FLockList)
        if (item.LockType == LockType && item.LocksFilePageNo == LocksFilePageNo) return &item;
    return nullptr;
}

// A repeated grant only raises the count; IsPhysical and AllowXIRWAfterSIRW stay as the first
// grant set them.
void TCVXTableLockList::AddLock(TCVXLockType LockType, std::int32_t LocksFilePageNo, bool IsPhysical,
                                bool AllowXIRWAfterSIRW) {
    for (auto& item : FLockList)
        if (item.LockType == LockType && item.LocksFilePageNo == LocksFilePageNo) {
            ++item.Count;
            return;
        }
    FLockList.push_back({LockType, LocksFilePageNo, 1, IsPhysical, IsPhysical ? AllowXIRWAfterSIRW : true});
}

void TCVXTableLockList::RemoveLock(TCVXLockType LockType, std::int32_t LocksFilePageNo, bool& WasPhysical,
                                   bool Force) {
    WasPhysical = false;
    for (auto it = FLockList.begin(); it != FLockList.end(); ++it) {
        if (it->LockType != LockType || it->LocksFilePageNo != LocksFilePageNo) continue;
        // Force drops the entry whatever its count. WasPhysical becomes true only when the entry
        // goes and was marked physical, which tells the caller to release the lock in the file.
        if (--it->Count <= 0 || Force) {
            WasPhysical = it->IsPhysical;
            FLockList.erase(it);
        }
        return;
    }
    throw ECVXException(20202, "Cannot remove table lock. Lock not found");
}

bool TCVXTableLockList::LockExists(TCVXLockType LockType, std::int32_t LocksFilePageNo) const {
    return Find(LockType, LocksFilePageNo) != nullptr;
}

bool TCVXTableLockList::LockExists(TCVXLockType LockType, std::int32_t LocksFilePageNo,
                                   bool AllowXIRWAfterSIRW) const {
    const TCVXTableLockItem* item = Find(LockType, LocksFilePageNo);
    return item && item->AllowXIRWAfterSIRW == AllowXIRWAfterSIRW;
}

bool TCVXTableLockList::StrongerLockExists(TCVXLockType LockType, std::int32_t LocksFilePageNo) const {
    for (const auto& item : FLockList)
        if (item.LocksFilePageNo == LocksFilePageNo && item.LockType != LockType && LockCovers(item.LockType, LockType))
            return true;
    return false;
}

bool TCVXTableLockList::IsWeakerNonPhysicalLock(std::size_t ItemNo, TCVXLockType LockType) const {
    const TCVXTableLockItem& item = FLockList[ItemNo];
    return !item.IsPhysical && LockCovers(LockType, item.LockType);
}

// --- lock manager ------------------------------------------------------------------------------------------

TCVXDatabaseTableLockManager::TCVXDatabaseTableLockManager(std::int32_t MaxSessionCount,
                                                           TCVXDiskPageManager& PageManager, bool Exclusive,
                                                           ICVXSleeper& Sleeper, ICVXLockClock& Clock,
                                                           ICVXRandomSource& Random)
    : FSessionLockList(static_cast<std::size_t>(std::max(MaxSessionCount, 0))),
      FMaxSessionCount(MaxSessionCount),
      LPageManager(PageManager),
      FExclusive(Exclusive),
      FSleeper(Sleeper),
      FClock(Clock),
      FRandom(Random) {}

TCVXTableLockList& TCVXDatabaseTableLockManager::SessionLocks(std::int32_t SessionID) {
    if (SessionID < 0 || SessionID >= FMaxSessionCount)
        throw ECVXException(20200,
                            "Cannot set table lock. Try to repair database or to increase number of allowed "
                            "connections");
    return FSessionLockList[static_cast<std::size_t>(SessionID)];
}

void TCVXDatabaseTableLockManager::CheckNoLocks(std::int32_t SessionID) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    if (!SessionLocks(SessionID).Items().empty()) throw ECVXException(20201, "Some table locks still exist");
}

void TCVXDatabaseTableLockManager::Pause(std::unique_lock<std::recursive_mutex>& Section, std::int32_t DelayMS) {
    const bool leave = Section.owns_lock();
    if (leave) Section.unlock();
    FSleeper.Sleep(DelayMS);
    if (leave) Section.lock();
}

bool TCVXDatabaseTableLockManager::TakeMutex(TCVXTableLocksFile& LocksFile,
                                             std::unique_lock<std::recursive_mutex>& Section) {
    for (std::int32_t i = 0; i < ReleaseAttempts; ++i) {
        if (LocksFile.LockFile()) return true;
        Pause(Section, ReleaseDelayMS);
    }
    return false;
}

bool TCVXDatabaseTableLockManager::LockTable(std::int32_t SessionID, TCVXLockType LockType,
                                             TCVXTableLocksFile& LocksFile, std::int32_t TryCount,
                                             std::int32_t DelayMS, bool InCriticalSection, bool AllowXIRWAfterSIRW) {
    if (FExclusive) return true;
    std::unique_lock<std::recursive_mutex> section(FCSect);
    TCVXTableLockList& list = SessionLocks(SessionID);
    const std::int32_t table = LocksFile.StartPageNo();
    if (list.LockExists(LockType, table)) {
        // SIRW is not counted like the other types: a second request by the same session is
        // refused.
        if (LockType == ltSIRW) return false;
        list.AddLock(LockType, table, true, AllowXIRWAfterSIRW);
        return true;
    }
    // Something this session holds already keeps out all that the new lock would, so it is
    // recorded without a byte. If the stronger lock goes first, UnlockTable gives it one.
    if (list.StrongerLockExists(LockType, table)) {
        list.AddLock(LockType, table, false, true);
        return true;
    }
    // Leaving the section while sleeping releases only this call's hold: a
    // caller that holds it (InCriticalSection) keeps it.
    (void)InCriticalSection;
    for (std::int32_t attempt = 0; attempt < TryCount; ++attempt) {
        bool granted = false;
        // Check and byte lock happen under one hold of the file mutex, so two sessions cannot both
        // find the table free and take conflicting locks.
        if (LocksFile.LockFile()) {
            if (LocksFile.IsTableLockAllowed(SessionID, LockType, AllowXIRWAfterSIRW)) {
                if (LockType != ltX && !LocksFile.LockTable(SessionID, LockType)) {
                    LocksFile.UnlockFile();
                    throw ECVXException(20203, "Cannot set table lock");
                }
                granted = true;
            }
            // A granted X keeps the mutex, and that is the lock itself: while it is held, other
            // sessions cannot get past LockFile to take a lock of their own.
            if (!(granted && LockType == ltX)) LocksFile.UnlockFile();
        }
        if (granted) {
            list.AddLock(LockType, table, true, AllowXIRWAfterSIRW);
            return true;
        }
        if (attempt + 1 < TryCount) {
            // Half the delay is fixed and the rest random, so sessions refused together tend not
            // to retry in step; 100 ms gives 50 plus Random(50).
            const std::uint32_t half = static_cast<std::uint32_t>(std::max(DelayMS, 0) / 2);
            Pause(section, static_cast<std::int32_t>(FRandom.Random(half) + half));
        }
    }
    return false;
}

bool TCVXDatabaseTableLockManager::UnlockTable(std::int32_t SessionID, TCVXLockType LockType,
                                               TCVXTableLocksFile& LocksFile, bool IgnoreIfNoLock, bool Force) {
    if (FExclusive) return true;
    std::unique_lock<std::recursive_mutex> section(FCSect);
    TCVXTableLockList& list = SessionLocks(SessionID);
    const std::int32_t table = LocksFile.StartPageNo();
    const TCVXTableLockItem* found = list.Find(LockType, table);
    if (!found && IgnoreIfNoLock) return true;
    // Copied before RemoveLock, which may erase the entry that found points to; the copy also
    // keeps the count from before the removal, for fail to restore.
    const TCVXTableLockItem removed = found ? *found : TCVXTableLockItem{};
    bool wasPhysical = false;
    list.RemoveLock(LockType, table, wasPhysical, Force);
    if (!wasPhysical) return true;

    // The file still holds the lock, so the entry returns to the list and the unlock can be tried
    // again.
    auto fail = [&] {
        list.Items().push_back(removed);
        return false;
    };
    // The weaker grants this lock covered without a byte of their own get
    // their byte now, before this one goes.
    std::vector<std::size_t> weaker;
    for (std::size_t i = 0; i < list.Items().size(); ++i)
        if (list.Items()[i].LocksFilePageNo == table && list.IsWeakerNonPhysicalLock(i, LockType)) weaker.push_back(i);
    if (!weaker.empty()) {
        // The holder of X has the file mutex already, so it is taken here, and given back after
        // the loop, only for the other types.
        if (LockType != ltX && !TakeMutex(LocksFile, section)) return fail();
        bool allLocked = true;
        // With S recorded under X, session 3 of 10 locks byte 13 here while it still holds the
        // mutex. A grant that gets its byte stays physical even if another fails and the stronger
        // lock is kept.
        for (std::size_t i : weaker)
            if (LocksFile.LockTable(SessionID, list.Items()[i].LockType))
                list.SetPhysicalLock(i);
            else
                allLocked = false;
        if (LockType != ltX) LocksFile.UnlockFile();
        if (!allLocked) return fail();
    }
    for (std::int32_t attempt = 0; attempt < ReleaseAttempts; ++attempt) {
        if (LockType == ltX) {
            if (LocksFile.UnlockFile()) return true;
        } else if (LocksFile.LockFile()) {
            const bool unlocked = LocksFile.UnlockTable(SessionID, LockType);
            LocksFile.UnlockFile();
            if (!unlocked) throw ECVXException(20204, "Cannot unlock table");
            return true;
        }
        Pause(section, ReleaseDelayMS);
    }
    return fail();
}

bool TCVXDatabaseTableLockManager::LockRecord(std::int32_t SessionID, TCVXTableLocksFile& LocksFile,
                                              const TCVXPageItemID& RecordID, std::int32_t TryCount,
                                              std::int32_t DelayMS) {
    const std::int64_t start = FClock.TickCount();
    std::unique_lock<std::recursive_mutex> section(FCSect);
    TCVXTableLockList& list = SessionLocks(SessionID);
    const std::int32_t table = LocksFile.StartPageNo();
    // The file has room for one record id per session, so a session can hold one record lock per
    // table.
    if (list.LockExists(ltU, table)) return false;
    const TCVXTableLockItem* xirw = list.Find(ltXIRW, table);
    // X shuts out all others, and an XIRW asked for without the flag was granted only when no
    // other session held SIRW, XIRW or RW. The record lock then lives in the list alone; under an
    // XIRW granted with the flag it goes to the file.
    if (list.LockExists(ltX, table) || (xirw && xirw->IsPhysical && !xirw->AllowXIRWAfterSIRW)) {
        list.AddLock(ltU, table, false, true);
        return true;
    }
    for (std::int32_t attempt = 0; attempt < TryCount; ++attempt) {
        bool granted = false;
        if (LocksFile.LockFile()) {
            if (!LocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID)) {
                if (!LocksFile.LockRecord(SessionID, RecordID)) {
                    LocksFile.UnlockFile();
                    throw ECVXException(20205, "Cannot lock record");
                }
                granted = true;
            }
            LocksFile.UnlockFile();
        }
        if (granted) {
            list.AddLock(ltU, table, true, true);
            return true;
        }
        Pause(section, DelayMS);
        // Ends by elapsed time as well as by count: 10 tries of 50 ms stop after 500 ms even if
        // fewer were made. The 64-bit product keeps large arguments from overflowing.
        if (FClock.TickCount() - start >= static_cast<std::int64_t>(DelayMS) * TryCount) break;
    }
    return false;
}

bool TCVXDatabaseTableLockManager::UnlockRecord(std::int32_t SessionID, TCVXTableLocksFile& LocksFile,
                                                const TCVXPageItemID& RecordID) {
    std::unique_lock<std::recursive_mutex> section(FCSect);
    TCVXTableLockList& list = SessionLocks(SessionID);
    const std::int32_t table = LocksFile.StartPageNo();
    if (!list.LockExists(ltU, table)) return false;
    bool wasPhysical = false;
    list.RemoveLock(ltU, table, wasPhysical, false);
    if (!wasPhysical) return true;
    for (std::int32_t attempt = 0; attempt < ReleaseAttempts; ++attempt) {
        if (LocksFile.LockFile()) {
            const bool unlocked = LocksFile.UnlockRecord(SessionID, RecordID);
            LocksFile.UnlockFile();
            if (!unlocked) throw ECVXException(20206, "Cannot unlock record");
            return true;
        }
        Pause(section, ReleaseDelayMS);
    }
    // The mutex was never had, so the byte is still locked and the list must say so again.
    list.AddLock(ltU, table, true, true);
    return false;
}

bool TCVXDatabaseTableLockManager::IsRecordLocked(std::int32_t SessionID, TCVXTableLocksFile& LocksFile,
                                                  const TCVXPageItemID& RecordID) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    return LocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID);
}

bool TCVXDatabaseTableLockManager::AddRWLocksBeforeCommit(std::int32_t SessionID) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    TCVXTableLockList& list = SessionLocks(SessionID);
    const std::vector<TCVXTableLockItem> items = list.Items();
    for (const auto& item : items) {
        if (item.LockType != ltXIRW || list.StrongerLockExists(ltXIRW, item.LocksFilePageNo)) continue;
        TCVXTableLocksFile file(LPageManager);
        file.OpenFile(item.LocksFilePageNo);
        // RW conflicts with S, so this waits for the S locks of other sessions to go. The
        // session's own XIRW is no obstacle, because only the bytes of others are checked.
        if (LockTable(SessionID, ltRW, file, CommitLockAttempts, CommitLockDelayMS, true, true)) continue;
        // Every RW lock goes again: the commit does not happen.
        const std::vector<TCVXTableLockItem> now = list.Items();
        for (const auto& rw : now) {
            if (rw.LockType != ltRW) continue;
            TCVXTableLocksFile other(LPageManager);
            other.OpenFile(rw.LocksFilePageNo);
            UnlockTable(SessionID, ltRW, other, true, true);
        }
        // UnlockTable puts an entry back when it runs out of attempts, so an RW still listed here
        // is one that could not be released.
        for (const auto& rw : list.Items())
            if (rw.LockType == ltRW) throw ECVXException(20234, "Some table locks still exist");
        return false;
    }
    return true;
}

bool TCVXDatabaseTableLockManager::ClearTransactionLocks(std::int32_t SessionID) {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    TCVXTableLockList& list = SessionLocks(SessionID);
    std::vector<TCVXTableLockItem> items = list.Items();
    for (const auto& item : items) {
        // A table with a record lock gets SIRW before XIRW and RW go. While XIRW is held, SIRW is
        // recorded without a byte, and releasing XIRW below locks that byte first, so other
        // sessions find no gap between the two.
        if (item.LockType != ltU || list.LockExists(ltSIRW, item.LocksFilePageNo)) continue;
        TCVXTableLocksFile file(LPageManager);
        file.OpenFile(item.LocksFilePageNo);
        // A refusal returns before anything has been released, so the XIRW and RW locks are all
        // still held.
        if (!LockTable(SessionID, ltSIRW, file, CommitLockAttempts, CommitLockDelayMS, true, true)) return false;
    }
    items = list.Items();
    for (const auto& item : items) {
        if (item.LockType != ltXIRW && item.LockType != ltRW) continue;
        TCVXTableLocksFile file(LPageManager);
        file.OpenFile(item.LocksFilePageNo);
        UnlockTable(SessionID, item.LockType, file, true, true);
    }
    return true;
}

}  // namespace dbengine
