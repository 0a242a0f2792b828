#pragma once
// Table and record locks between the sessions of all processes that use one
// database in multi-user mode.
//
// TCVXTableLocksFile maps a lock to a byte of a table's locks file (a direct
// internal file of 12 * M bytes, M = connection count): byte t*M + s when
// session s holds table lock type t (IS, S, SIRW, XIRW, RW), byte 5*M + s when
// it holds a record lock, the 6-byte record id of that lock at 6*M + 6*s, and
// the file's mutex (also held for as long as a session holds X).
//
// TCVXDatabaseTableLockManager keeps each session's locks with their counts,
// grants a weaker lock without touching the file when the session holds a
// covering one, retries with random waits (the clock, sleeper and random
// source are injected so tests run without waiting) and takes and clears the
// locks of a transaction around commit and rollback. One recursive critical
// section serialises the process's lock operations; it is left while sleeping.
//
// Refusals are results (False); a byte lock refused right after the protocol
// found it free raises (20203, 20204, 20205, 20206).

#include <cstdint>
#include <mutex>
#include <vector>

#include "dbengine/disk/CVXInternalFile.h"
#include "dbengine/pages/CVXRandom.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

// TCVXLockType (IS, S, SIRW, XIRW, RW, U, X) is in CVXTypes.h.
constexpr int LockTypeCount = 7;

// Whether a lock of type Requested may be held beside one of type Held.
bool IsLockCompatible(TCVXLockType Held, TCVXLockType Requested);
// Whether A is at least as strong as B: every type compatible with A is
// compatible with B.
bool LockCovers(TCVXLockType A, TCVXLockType B);

// Milliseconds from some fixed start; tests move it by hand.
class ICVXLockClock {
public:
    virtual ~ICVXLockClock() = default;
    virtual std::int64_t TickCount() = 0;
};
ICVXLockClock& SystemLockClock();

class TCVXTableLocksFile {
public:
    explicit TCVXTableLocksFile(TCVXDiskPageManager& PageManager);
    std::int32_t CreateFile(std::int32_t MaxSessionCount);  // the start page; stays closed
    void OpenFile(std::int32_t StartPageNo);
    void DeleteFile(std::int32_t StartPageNo = -1);
    void CloseFile();

    std::int32_t StartPageNo() const;  // 10483 when closed
    bool LockTable(std::int32_t SessionID, TCVXLockType LockType);
    bool UnlockTable(std::int32_t SessionID, TCVXLockType LockType);
    bool IsTableLockedByAnyOtherSession(std::int32_t SessionID, TCVXLockType LockType);
    bool IsTableLockAllowed(std::int32_t SessionID, TCVXLockType LockType, bool AllowXIRWAfterSIRW);
    bool LockRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID);
    bool UnlockRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID);
    bool IsRecordLockedByAnyOtherSession(std::int32_t SessionID, const TCVXPageItemID& RecordID);
    bool LockFile();
    bool UnlockFile();
    std::int32_t MaxSessionCount() const { return FMaxSessionCount; }
    bool IsOpened() const { return FHandle.IsOpened(); }

private:
    void NeedOpened(std::int32_t Code) const;
    void NeedSession(std::int32_t SessionID) const;

    TCVXInternalDBDirectAccessFile FHandle;
    std::int32_t FMaxSessionCount = 0;
};

struct TCVXTableLockItem {
    TCVXLockType LockType = ltIS;
    std::int32_t LocksFilePageNo = -1;
    std::int32_t Count = 0;
    bool IsPhysical = false;
    bool AllowXIRWAfterSIRW = true;
};

class TCVXTableLockList {
public:
    void AddLock(TCVXLockType LockType, std::int32_t LocksFilePageNo, bool IsPhysical, bool AllowXIRWAfterSIRW);
    // 20202 when absent.
    void RemoveLock(TCVXLockType LockType, std::int32_t LocksFilePageNo, bool& WasPhysical, bool Force);
    bool LockExists(TCVXLockType LockType, std::int32_t LocksFilePageNo) const;
    bool LockExists(TCVXLockType LockType, std::int32_t LocksFilePageNo, bool AllowXIRWAfterSIRW) const;
    bool StrongerLockExists(TCVXLockType LockType, std::int32_t LocksFilePageNo) const;
    bool IsWeakerNonPhysicalLock(std::size_t ItemNo, TCVXLockType LockType) const;
    void SetPhysicalLock(std::size_t ItemNo) { FLockList[ItemNo].IsPhysical = true; }
    std::vector<TCVXTableLockItem>& Items() { return FLockList; }
    const TCVXTableLockItem* Find(TCVXLockType LockType, std::int32_t LocksFilePageNo) const;

private:
    std::vector<TCVXTableLockItem> FLockList;
};

class TCVXDatabaseTableLockManager {
public:
    // Exclusive: the database is open for this process alone; table locks
    // are granted and released without action.
    TCVXDatabaseTableLockManager(std::int32_t MaxSessionCount, TCVXDiskPageManager& PageManager, bool Exclusive,
                                 ICVXSleeper& Sleeper, ICVXLockClock& Clock = SystemLockClock(),
                                 ICVXRandomSource& Random = SystemRandomSource());
    // A list that still holds locks is an error the destructor cannot raise:
    // CheckNoLocks raises 20201 for the owner beforehand.
    void CheckNoLocks(std::int32_t SessionID);

    bool LockTable(std::int32_t SessionID, TCVXLockType LockType, TCVXTableLocksFile& LocksFile,
                   std::int32_t TryCount, std::int32_t DelayMS, bool InCriticalSection = false,
                   bool AllowXIRWAfterSIRW = false);
    bool UnlockTable(std::int32_t SessionID, TCVXLockType LockType, TCVXTableLocksFile& LocksFile,
                     bool IgnoreIfNoLock = false, bool Force = false);
    bool LockRecord(std::int32_t SessionID, TCVXTableLocksFile& LocksFile, const TCVXPageItemID& RecordID,
                    std::int32_t TryCount, std::int32_t DelayMS);
    bool UnlockRecord(std::int32_t SessionID, TCVXTableLocksFile& LocksFile, const TCVXPageItemID& RecordID);
    bool IsRecordLocked(std::int32_t SessionID, TCVXTableLocksFile& LocksFile, const TCVXPageItemID& RecordID);
    bool AddRWLocksBeforeCommit(std::int32_t SessionID);
    bool ClearTransactionLocks(std::int32_t SessionID);

    TCVXTableLockList& SessionLocks(std::int32_t SessionID);
    std::recursive_mutex& CriticalSection() { return FCSect; }

private:
    bool TakeMutex(TCVXTableLocksFile& LocksFile, std::unique_lock<std::recursive_mutex>& Section);
    void Pause(std::unique_lock<std::recursive_mutex>& Section, std::int32_t DelayMS);

    std::vector<TCVXTableLockList> FSessionLockList;
    std::int32_t FMaxSessionCount;
    std::recursive_mutex FCSect;
    TCVXDiskPageManager& LPageManager;
    bool FExclusive;
    ICVXSleeper& FSleeper;
    ICVXLockClock& FClock;
    ICVXRandomSource& FRandom;
};

}  // namespace dbengine
