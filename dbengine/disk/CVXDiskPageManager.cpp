#include "dbengine/disk/CVXDiskPageManager.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

namespace {

constexpr std::int32_t LockAttempts = 4500;
constexpr std::int32_t LockDelayMS = 20;
constexpr std::int32_t ReadOnlyJournalError = 30447;
constexpr std::int32_t EncryptPageError = 30449;
constexpr std::int32_t LostPagesError = 30450;
constexpr const char* NotOpened = "Error - database file is not opened.";

// Holds the header lock for a scope.
class THeaderLock {
public:
    THeaderLock(TCVXDiskPageManager& Manager, std::int32_t Code, std::int32_t Attempts = LockAttempts)
        : FManager(Manager) {
        FManager.WaitDBHeaderLock(Code, Attempts);
    }
    ~THeaderLock() { FManager.UnlockDBHeader(); }
    THeaderLock(const THeaderLock&) = delete;
    THeaderLock& operator=(const THeaderLock&) = delete;

private:
    TCVXDiskPageManager& FManager;
};

}  // namespace

// --- TCVXDiskTablePagesCacheManager ----------------------------------------------

TCVXDiskTablePagesCacheManager::TTableInfo& TCVXDiskTablePagesCacheManager::Info(std::int32_t SessionID,
                                                                                 std::int32_t TableID) {
    return FSessionInfo[SessionID].TableInfo[TableID];
}

void TCVXDiskTablePagesCacheManager::Lock(std::int32_t SessionID, std::int32_t TableID, bool RW) {
    TTableInfo& t = Info(SessionID, TableID);
    if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
    ++(RW ? t.TableRWLockCount : t.TableSLockCount);
}

void TCVXDiskTablePagesCacheManager::Unlock(std::int32_t SessionID, std::int32_t TableID, bool RW) {
    TTableInfo& t = Info(SessionID, TableID);
    std::int32_t& count = RW ? t.TableRWLockCount : t.TableSLockCount;
    if (count > 0) --count;
    if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
}

void TCVXDiskTablePagesCacheManager::TableIsSLocked(std::int32_t S, std::int32_t T) { Lock(S, T, false); }
void TCVXDiskTablePagesCacheManager::TableIsSUnlocked(std::int32_t S, std::int32_t T) { Unlock(S, T, false); }
void TCVXDiskTablePagesCacheManager::TableIsRWLocked(std::int32_t S, std::int32_t T) { Lock(S, T, true); }
void TCVXDiskTablePagesCacheManager::TableIsRWUnlocked(std::int32_t S, std::int32_t T) { Unlock(S, T, true); }

bool TCVXDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(std::int32_t S, std::int32_t T) {
    return Info(S, T).IsMostUpdatedLoaded;
}

void TCVXDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(std::int32_t S, std::int32_t T, std::int32_t TableState) {
    TTableInfo& t = Info(S, T);
    if (t.IsMostUpdatedLoaded) return;
    t.TableState = TableState;
    t.IsMostUpdatedLoaded = true;
}

void TCVXDiskTablePagesCacheManager::BeginWorkWithTable(std::int32_t S, std::int32_t T) {
    FSessionInfo[S].WorkTableIDs.push_back(T);
}

void TCVXDiskTablePagesCacheManager::EndWorkWithTable(std::int32_t S, std::int32_t T) {
    auto& ids = FSessionInfo[S].WorkTableIDs;
    auto it = std::find(ids.rbegin(), ids.rend(), T);
    if (it != ids.rend()) ids.erase(std::next(it).base());
}

bool TCVXDiskTablePagesCacheManager::GetWorkTableState(std::int32_t S, std::int32_t& WorkTableState) {
    auto& ids = FSessionInfo[S].WorkTableIDs;
    if (ids.empty()) return false;
    const TTableInfo& t = Info(S, ids.back());
    WorkTableState = t.TableState;
    return t.TableSLockCount + t.TableRWLockCount > 0 && t.IsMostUpdatedLoaded;
}

// --- TCVXDiskPageManager -----------------------------------------------------------

TCVXDiskPageManager::TCVXDiskPageManager(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper,
                                         std::int32_t CacheCapacity)
    : TCVXPageManager(CacheCapacity > 0 ? CacheCapacity : DefaultCacheCapacity()),
      FFileSystem(FileSystem),
      FSleeper(Sleeper),
      FDatabaseFile(FileSystem, Sleeper),
      FJournal(FileSystem, Sleeper) {
    std::memcpy(FDBHeader.Signature.data(), CVXDatabaseMagic.data(), 16);
}

std::int32_t TCVXDiskPageManager::DefaultCacheCapacity() {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(MemoryManager().GetFreeMemorySize() / 64 / 4096, 1000, 65536));
}

TCVXDiskPageManager::~TCVXDiskPageManager() {
    try {
        if (IsOpened()) CloseDatabase();
    } catch (...) {
    }
}

void TCVXDiskPageManager::NeedOpened(std::int32_t Code) const {
    if (!FDatabaseFile.IsOpened()) throw ECVXException(Code, NotOpened);
}

void TCVXDiskPageManager::RaiseNotOpened() { throw ECVXException(10459, NotOpened); }

bool TCVXDiskPageManager::WaitFor(const std::function<bool()>& TryLock, std::int32_t Attempts,
                                  std::int32_t DelayMS) {
    for (std::int32_t i = 0; i < Attempts; ++i) {
        if (TryLock()) return true;
        FSleeper.Sleep(DelayMS);
    }
    return false;
}

// --- head -----------------------------------------------------------------------------

void TCVXDiskPageManager::ReadHeadPart(std::uint8_t* Raw, std::int64_t Count, std::int64_t Offset,
                                       std::int32_t ClosedCode, std::int32_t ReadCode) {
    NeedOpened(ClosedCode);
    if (FOpening && FOpeningFoundJournal) {
        TCVXJournal::ReadRolledBack(FFileSystem, FSleeper, FDatabaseFile.FileName(), FDatabaseFile, Raw, Count, Offset,
                                    ReadCode);
        return;
    }
    if (FHeadImage && Offset >= FHeadImageAt && Offset + Count <= FHeadImageAt + FHeadImageSize) {
        std::memcpy(Raw, FHeadImage + (Offset - FHeadImageAt), static_cast<std::size_t>(Count));
        return;
    }
    std::memset(Raw, 0, static_cast<std::size_t>(Count));
    FDatabaseFile.ReadBuffer(Raw, ReadCode, Count, Offset);
}

void TCVXDiskPageManager::WriteHeadPart(const std::uint8_t* Raw, std::int64_t Count, std::int64_t Offset,
                                        std::int32_t ClosedCode, std::int32_t WriteCode) {
    NeedOpened(ClosedCode);
    WriteFileRange(Raw, Count, Offset, WriteCode);
}

void TCVXDiskPageManager::ReadDBHeader() {
    if (FHeaderHeldBack) return;
    std::uint8_t raw[DBHeaderSize];
    ReadHeadPart(raw, DBHeaderSize, FOffsetToDBHeader, 10459, 10464);
    FDBHeader = DecodeDBHeader(raw);
}

bool TCVXDiskPageManager::ReadCommitState(std::int32_t& State) {
    std::uint8_t raw[DBHeaderSize];
    ReadHeadPart(raw, DBHeaderSize, FOffsetToDBHeader, 10459, 10464);
    const TCVXDBHeader header = DecodeDBHeader(raw);
    State = header.State;
    return header.WriteChangesState == WriteChangesDone;
}

void TCVXDiskPageManager::WriteDBHeader() {
    std::uint8_t raw[DBHeaderSize];
    EncodeDBHeader(FDBHeader, raw);
    WriteHeadPart(raw, DBHeaderSize, FOffsetToDBHeader, 10460, 10462);
    FHeaderHeldBack = false;
}

void TCVXDiskPageManager::WriteDBHeaderCounts() {
    if (FPending) {
        FHeaderHeldBack = true;
        return;
    }
    WriteDBHeader();
}

void TCVXDiskPageManager::ProtectHeldBack() {
    if (FHeaderHeldBack) ProtectRange(FOffsetToDBHeader, DBHeaderSize);
    if (FDatabaseFreeSpaceManager)
        for (std::int32_t no : FDatabaseFreeSpaceManager->DeferredPageNumbers()) ProtectPage(no);
}

void TCVXDiskPageManager::FlushHeldBack() {
    // Every unit first, so the writes below share one flush of the journal
    // instead of one each.
    ProtectHeldBack();
    if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->FlushDeferred();
    if (FHeaderHeldBack) WriteDBHeader();
}

void TCVXDiskPageManager::DiscardHeldBack() {
    FHeaderHeldBack = false;
    if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->DiscardDeferred();
}

void TCVXDiskPageManager::ReadCryptoHeader() {
    std::uint8_t raw[CryptoHeaderSize];
    ReadHeadPart(raw, CryptoHeaderSize, FOffsetToCryptoHeader, 30436, 30439);
    FCryptoHeader = DecodeCryptoHeader(raw);
}

void TCVXDiskPageManager::WriteCryptoHeader() {
    std::uint8_t raw[CryptoHeaderSize];
    EncodeCryptoHeader(FCryptoHeader, raw);
    WriteHeadPart(raw, CryptoHeaderSize, FOffsetToCryptoHeader, 30437, 30438);
}

void TCVXDiskPageManager::ReadLockedBytes() {
    std::uint8_t raw[2];
    ReadHeadPart(raw, 2, FOffsetToLockedBytes, 30441, 30442);
    FLockedBytes.LockedByteSize = static_cast<std::int16_t>(raw[0] | (raw[1] << 8));
}

void TCVXDiskPageManager::WriteLockedBytes() {
    std::uint8_t raw[LockedBytesSize];
    EncodeLockedBytes(FLockedBytes, raw);
    WriteHeadPart(raw, LockedBytesSize, FOffsetToLockedBytes, 30443, 30444);
}

std::int32_t TCVXDiskPageManager::GetPageCount() {
    THeaderLock lock(*this, 20236, 1);
    ReadDBHeader();
    return FDBHeader.TotalPageCount;
}

// --- create, open, close ----------------------------------------------------------------

void TCVXDiskPageManager::CreateAndOpenDatabase(const std::filesystem::path& FileName, const TCVXPassword& Password,
                                                std::uint16_t PageSize, std::uint16_t PageCountInExtent) {
    if (IsOpened()) throw ECVXException(10461, "Error - database file %s is in use.", {FileName.string()});
    if (PageSize < 128 || PageCountInExtent < 1) throw ECVXException(20237, "Invalid database format");
    SetPageGeometry(PageSize, DiskPageHeaderSize);
    SetPassword(Password);
    // A journal left by an earlier file of this name must never be applied
    // to the new one.
    int error = 0;
    const auto journal = TCVXJournal::JournalName(FileName);
    if (FFileSystem.Exists(journal)) {
        if (!FFileSystem.Remove(journal, error))
            throw ECVXException(30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s",
                                {journal.string(), error, SystemErrorText(error)});
        if (!FFileSystem.SyncFolder(journal, error))
            throw ECVXException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                                {journal.parent_path().string(), error, SystemErrorText(error)});
    }
    FDatabaseFile.CreateAndOpenFile(FileName);
    FVouched.clear();
    FOffsetToDBHeader = 0;
    FOffsetToCryptoHeader = DBHeaderSize;
    FOffsetToLockedBytes = DBHeaderSize + CryptoHeaderSize;
    FOffsetToLastObjectID = FOffsetToLockedBytes + LockedBytesSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + 4;
    FLockDBHeaderCount = 0;
    FDBHeader = TCVXDBHeader::Fresh(PageSize, PageCountInExtent);
    FDBHeader.Encrypted = Password.Password.empty() ? 0 : 0xFF;
    FCryptoHeader = TCVXCryptoHeader{};
    FLockedBytes = TCVXLockedBytes{};
    try {
        if (Encrypted()) {
            FCryptoHeader.CryptoAlgorithm = Password.CryptoAlgorithm;
            for (auto& b : FCryptoHeader.ControlBlock) b = static_cast<std::uint8_t>(Random(255));
            FCryptoHeader.ControlBlockCRC = CalcCRC32(0, FCryptoHeader.ControlBlock.data(), ControlBlockSize);
            TCVXPageCipher* cipher = PageCipher(Password.CryptoAlgorithm);
            if (!cipher || !cipher->Encrypt(FCryptoHeader.ControlBlock.data(), ControlBlockSize))
                throw ECVXException(EncryptPageError, "Cannot encrypt the password check block");
        }
        WriteDBHeader();
        WriteCryptoHeader();
        WriteLockedBytes();
        InitObjectID();
        FDatabaseFile.FlushFileBuffers();
        FDatabaseFreeSpaceManager = std::make_unique<TCVXDatabaseFreeSpaceManager>(*this);
    } catch (...) {
        FDatabaseFile.CloseFile();
        throw;
    }
}

void TCVXDiskPageManager::OpenDatabase(const std::filesystem::path& FileName, const TCVXPassword& Password,
                                       bool& ReadOnly, bool& RepairNeeded, bool Exclusive, bool& MultiUser) {
    if (IsOpened()) throw ECVXException(10462, "Error - database file %s is in use.", {FileName.string()});
    SetPassword(Password);
    // A file that does not open for writing is opened read-only; the handle
    // that tried is the one the database goes on with. A missing file is
    // left to the open below, which reports it: whether the file is there is
    // asked only when the open for writing failed (a file with its write
    // permission off is there, so a usual open costs one status call).
    std::unique_ptr<ICVXFile> writable;
    if (!ReadOnly) {
        if (FFileSystem.IsReadOnly(FileName)) {
            ReadOnly = true;
            MultiUser = false;
        } else {
            int error = 0;
            writable = FFileSystem.Open(FileName, TCVXOpenMode::ReadWrite, error);
            if (!writable && FFileSystem.Exists(FileName)) ReadOnly = true;
        }
    }
    if (!ReadOnly && Exclusive) MultiUser = false;
    FExclusive = Exclusive;
    FRollbackOwed = false;
    FDatabaseFile.OpenFile(std::move(writable), FileName, ReadOnly ? amReadOnly : amReadWrite,
                           ReadOnly || !Exclusive ? smShareDenyNone : smExclusive);
    FOffsetToDBHeader = 0;
    FOffsetToCryptoHeader = DBHeaderSize;
    FOffsetToLockedBytes = DBHeaderSize + CryptoHeaderSize;
    FOffsetToLastObjectID = FOffsetToLockedBytes + LockedBytesSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + 4;
    FLockDBHeaderCount = 0;
    InvalidateSharedCache();
    FVouched.clear();
    try {
        // The head is checked, the password included, as the rollback of a
        // journal a dead writer left would make it, before that rollback
        // writes anything: an opener that is refused leaves file and journal
        // as they were. The header lock is held throughout, so no other
        // process rolls back or commits in between.
        FOpening = true;
        struct TOpened {
            bool& Flag;
            ~TOpened() { Flag = false; }
        } opened{FOpening};
        const auto journal = TCVXJournal::JournalName(FileName);
        // Where the head lies, and so where its lock byte is, is known only
        // once the head has been read: the lock taken at the usual place is
        // kept when the head puts its lock byte there, else it is taken
        // again at the head's own byte and the head read once more.
        std::optional<THeaderLock> lock(std::in_place, *this, 20230);
        // A file starts with its head as a rule: the one read that finds the
        // signature there also gives the head, unless a journal asks for the
        // head as the rollback would leave it.
        std::uint8_t start[HeadImageBytes] = {};
        const bool atStart = TCVXDatabaseFile::StartsWithSignature(
            start, FDatabaseFile.TryReadBuffer(start, static_cast<std::int64_t>(sizeof start), 0));
        std::int64_t offset = 0;
        if (!atStart && !FDatabaseFile.FindSignature(offset)) offset = 0;
        FOffsetToDBHeader = offset;
        FOpeningFoundJournal = FFileSystem.Exists(journal);
        ReadHead(atStart && !FOpeningFoundJournal ? start : nullptr);
        if (FOffsetToLockedBytes + DBHeaderByteOffset != FDBHeaderLockAt) {
            lock.reset();
            lock.emplace(*this, 20230);
            FOpeningFoundJournal = FFileSystem.Exists(journal);
            ReadHead();
        }
        FOpening = false;
        // Without a journal the head just read is the committed one.
        if (FOpeningFoundJournal) {
            RecoverIfJournal();
            ReadHead();
        }
        RepairNeeded = FDBHeader.WriteChangesState != WriteChangesDone || !(FDBHeader.Version >= 2.99);
        FMultiUser = MultiUser;
        // Alone on the file, its bytes change only through this manager's own
        // writes, which drop what was read ahead; with other users they may
        // change at any time, so each page is read when it is asked for.
        FDatabaseFile.SetReadAhead(FMultiUser ? 0 : FOffsetToFirstPage, FMultiUser ? 0 : FPageSize);
        // The maps and the system tables lie in the first pages, and an open
        // reads several of them (and parts of others) next: they come in one
        // read at the first of them rather than in a read each.
        if (!FMultiUser) FDatabaseFile.ReadWindowWholeAt(FOffsetToFirstPage);
        FDatabaseFreeSpaceManager = std::make_unique<TCVXDatabaseFreeSpaceManager>(*this);
    } catch (...) {
        FDatabaseFile.CloseFile();
        FLockDBHeaderCount = 0;
        throw;
    }
}

void TCVXDiskPageManager::ReadHead(const std::uint8_t* Read) {
    // One read for the head's parts as a writer lays them out (each part read
    // alone would be a system call of its own); bytes past the end of the
    // file read as zero, as a part's own read gives them. A failed read, a
    // head laid out otherwise and the rolled-back view of a journal read each
    // part by itself.
    std::uint8_t image[DBHeaderSize + CryptoHeaderSize + LockedBytesSize] = {};
    struct TImage {
        const std::uint8_t*& Image;
        ~TImage() { Image = nullptr; }
    } release{FHeadImage};
    if (Read) std::memcpy(image, Read, sizeof image);
    if (Read || (!(FOpening && FOpeningFoundJournal) && FDatabaseFile.IsOpened() &&
                 FDatabaseFile.TryReadBuffer(image, sizeof image, FOffsetToDBHeader) >= 0)) {
        FHeadImage = image;
        FHeadImageAt = FOffsetToDBHeader;
        FHeadImageSize = static_cast<std::int64_t>(sizeof image);
    }
    ReadDBHeader();
    if (!FDBHeader.HasMagic()) {
        std::uint8_t raw[DBHeaderSize + 1] = {};
        EncodeDBHeader(FDBHeader, raw);
        const std::string found(reinterpret_cast<const char*>(raw));
        throw ECVXException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                            {rtl::AnsiToUnicode(found), std::string(CVXDatabaseMagic)});
    }
    // Values no writer produces would otherwise divide by zero or address
    // outside the file: the file is refused instead.
    if (FDBHeader.HeaderSize < DBHeaderSize || FDBHeader.PageSize < 128 || FDBHeader.PageCountInExtent < 1 ||
        FDBHeader.TotalPageCount < 0 || FDBHeader.LastUsedPageNo < -1 ||
        FDBHeader.LastUsedPageNo >= std::max(FDBHeader.TotalPageCount, 1))
        throw ECVXException(20237, "Invalid database format");
    SetPageGeometry(FDBHeader.PageSize, DiskPageHeaderSize);
    FOffsetToCryptoHeader = FOffsetToDBHeader + FDBHeader.HeaderSize;
    FOffsetToLockedBytes = FOffsetToCryptoHeader + CryptoHeaderSize;
    ReadCryptoHeader();
    if (Encrypted()) {
        if (FCryptoHeader.CryptoAlgorithm >= CryptoAlgorithmCount)
            throw ECVXException(20237, "Invalid database format");
        FPassword.CryptoAlgorithm = static_cast<TCVXCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
        auto block = FCryptoHeader.ControlBlock;
        TCVXPageCipher* cipher = PageCipher(FPassword.CryptoAlgorithm);
        if (!cipher || !cipher->Decrypt(block.data(), ControlBlockSize) ||
            CalcCRC32(0, block.data(), ControlBlockSize) != FCryptoHeader.ControlBlockCRC)
            throw ECVXException(30445, "Cannot open database - incorrect password");
    }
    if (FOffsetToCryptoHeader + FCryptoHeader.CryptoHeaderSize != FOffsetToLockedBytes)
        throw ECVXException(20237, "Invalid database format");
    ReadLockedBytes();
    if (FLockedBytes.LockedByteSize < DBHeaderByteOffset + 1) throw ECVXException(20237, "Invalid database format");
    FOffsetToLastObjectID = FOffsetToLockedBytes + FLockedBytes.LockedByteSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + 4;
}

void TCVXDiskPageManager::CloseDatabase() {
    // Allocations no commit took are given back.
    if (FPending) {
        try {
            EndPendingChange(false);
        } catch (...) {
        }
    }
    FPending = false;
    FPendingAdded.clear();
    FLostPages.clear();
    // A rollback that failed above is tried once more under the header lock
    // (taking it rolls back a journal left beside the file). A journal of
    // another writer is the next opener's to roll back, under that lock.
    if (FRollbackOwed && FDatabaseFile.IsOpened() && !ReadOnly() && FLockDBHeaderCount == 0) {
        try {
            if (LockDBHeader()) UnlockDBHeader();
        } catch (...) {
        }
    }
    FDatabaseFreeSpaceManager.reset();
    DropAllOldBytes();
    FSpareOldBytes.clear();
    FKeepJournal = false;
    FJournal.Release();
    FJournal.Abandon();
    FChangeDepth = 0;
    FLockDBHeaderCount = 0;
    if (FDatabaseFile.IsOpened()) FDatabaseFile.CloseFile();
    for (auto& cipher : FPageCiphers) cipher.reset();
    // Another process may change the file before the next open.
    InvalidateSharedCache();
    FVouched.clear();
}

void TCVXDiskPageManager::SetPassword(const TCVXPassword& Password) {
    FPassword = Password;
    for (auto& cipher : FPageCiphers) cipher.reset();
}

TCVXPageCipher* TCVXDiskPageManager::PageCipher(TCVXCryptoAlgorithm Algorithm) {
    if (static_cast<int>(Algorithm) >= CryptoAlgorithmCount) return nullptr;
    auto& cipher = FPageCiphers[Algorithm];
    if (!cipher) {
        try {
            cipher = std::make_unique<TCVXPageCipher>(CryptoAlgorithmCipher(Algorithm), CryptoAlgorithmHash(Algorithm),
                                                      FPassword.Password);
        } catch (...) {
            return nullptr;
        }
    }
    return cipher.get();
}

std::int64_t TCVXDiskPageManager::ExpectedFileSize() const {
    return FOffsetToFirstPage + static_cast<std::int64_t>(FDBHeader.TotalPageCount) * FPageSize;
}

void TCVXDiskPageManager::ExtendFile(std::int32_t PageCount) {
    if (PageCount < 1) return;
    FDBHeader.TotalPageCount += PageCount;
    SetFileSize(ExpectedFileSize());
}

void TCVXDiskPageManager::TruncateFile(std::int32_t PageCount) {
    if (PageCount < 1 || PageCount > FDBHeader.TotalPageCount) return;
    FDBHeader.TotalPageCount -= PageCount;
    SetFileSize(ExpectedFileSize());
    WriteDBHeader();
}

void TCVXDiskPageManager::TruncateDatabase() {
    THeaderLock lock(*this, 20230);
    TChangeScope change(*this);
    ReadDBHeader();
    const std::int32_t n = FDBHeader.TotalPageCount - 1 - FDBHeader.LastUsedPageNo;
    if (n > 0) TruncateFile(n);
    change.Commit();
}

// --- the write path and the journal -------------------------------------------------------

void TCVXDiskPageManager::ProtectPage(std::int32_t PageNo) {
    if (FChangeDepth == 0 || PageNo < 0) return;
    if (SaveKeptOldBytes(PageNo)) return;
    FJournal.Save(FDatabaseFile, GetPageOffset(PageNo), FPageSize);
}

void TCVXDiskPageManager::ProtectPages(const std::vector<std::int32_t>& PageNos) {
    if (FChangeDepth == 0) return;
    std::size_t i = 0;
    while (i < PageNos.size()) {
        if (SaveKeptOldBytes(PageNos[i])) {
            ++i;
            continue;
        }
        // A run of pages read from the file ends at a page kept in memory.
        std::size_t j = i + 1;
        while (j < PageNos.size() && PageNos[j] == PageNos[j - 1] + 1 &&
               (FOldBytes.empty() || !FOldBytes.count(PageNos[j])))
            ++j;
        if (PageNos[i] >= 0)
            FJournal.SaveUnits(FDatabaseFile, GetPageOffset(PageNos[i]), FPageSize, static_cast<std::int64_t>(j - i));
        else
            for (std::size_t k = i; k < j; ++k) ProtectPage(PageNos[k]);
        i = j;
    }
}

void TCVXDiskPageManager::ProtectRange(std::int64_t Position, std::int64_t Count) {
    if (FChangeDepth == 0 || Count <= 0) return;
    // The object-id counter is left out: it changes under its own lock, and a
    // rollback must never hand out an id again.
    if (Position < FOffsetToLastObjectID && Position + Count > FOffsetToDBHeader)
        FJournal.Save(FDatabaseFile, FOffsetToDBHeader, FOffsetToLastObjectID - FOffsetToDBHeader);
    if (Position + Count > FOffsetToFirstPage && FPageSize > 0) {
        const std::int64_t first = std::max<std::int64_t>(Position - FOffsetToFirstPage, 0) / FPageSize;
        const std::int64_t last = (Position + Count - 1 - FOffsetToFirstPage) / FPageSize;
        FJournal.SaveUnits(FDatabaseFile, FOffsetToFirstPage + first * FPageSize, FPageSize, last - first + 1);
    }
}

void TCVXDiskPageManager::WriteFileRange(const void* Buffer, std::int64_t Count, std::int64_t Position,
                                         std::int32_t ErrorCode) {
    SettleForForeignChange();
    ProtectRange(Position, Count);
    FJournal.Sync();
    // Before the write: one that fails may still have changed some bytes.
    if (!FOldBytes.empty()) DropOldBytesOfRange(Position, Count);
    UnvouchRange(Position, Count);
    FDatabaseFile.WriteBuffer(Buffer, ErrorCode, Count, Position);
}

void TCVXDiskPageManager::SetFileSize(std::int64_t NewSize) {
    SettleForForeignChange();
    const std::int64_t size = FDatabaseFile.GetSize();
    if (NewSize < size) ProtectRange(NewSize, size - NewSize);
    FJournal.Sync();
    if (!FOldBytes.empty() && NewSize < size) DropOldBytesOfRange(NewSize, size - NewSize);
    UnvouchRange(std::min(NewSize, size), std::max(NewSize, size) - std::min(NewSize, size));
    FDatabaseFile.SetSize(NewSize);
}

// --- old bytes kept in memory ---------------------------------------------------------------

TCVXDiskPageManager::TOldBytesScope::TOldBytesScope(TCVXDiskPageManager& Owner, std::int32_t SessionID)
    : FOwner(Owner) {
    if (FOwner.FOldBytesDepth++ == 0) FOwner.FOldBytesSession = SessionID;
}

TCVXDiskPageManager::TOldBytesScope::~TOldBytesScope() { --FOwner.FOldBytesDepth; }

std::size_t TCVXDiskPageManager::MaxOldBytesPages() const {
    // 4 MiB: the pages a transaction of some hundred rows changes; a larger
    // one reads the rest back as before.
    return static_cast<std::size_t>(std::max<std::int32_t>(64, (std::int32_t{4} << 20) / std::max(FPageSize, 1)));
}

void TCVXDiskPageManager::KeepOldBytes(const TCVXPage& Page) noexcept {
    const std::int32_t no = Page.PageNo();
    const std::uint8_t* buffer = Page.PageBuffer();
    // Other processes may write a shared file at any time, and an encrypted
    // page's file bytes are not the cached ones. The types written a region
    // at a time straight to the file (locks, sessions, the maps) may differ
    // from their cached copy.
    if (FMultiUser || !buffer || no < 0 || !FDatabaseFile.IsOpened() || ReadOnly() ||
        !IsStoredPlain(no, buffer) || IsPlainPageType(PageHeaderType(buffer)) ||
        (FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->Geometry().IsSystemPage(no)) ||
        FOldBytes.size() >= MaxOldBytesPages() || FOldBytes.count(no))
        return;
    try {
        std::unique_ptr<std::uint8_t[]> bytes;
        if (!FSpareOldBytes.empty()) {
            bytes = std::move(FSpareOldBytes.back());
            FSpareOldBytes.pop_back();
        } else {
            bytes.reset(new std::uint8_t[static_cast<std::size_t>(FPageSize)]);
        }
        std::memcpy(bytes.get(), buffer, static_cast<std::size_t>(FPageSize));
        FOldBytes.emplace(no, TOldBytes{std::move(bytes), FOldBytesSession});
    } catch (...) {
        // Without a copy the journal reads the page from the file.
    }
}

bool TCVXDiskPageManager::SaveKeptOldBytes(std::int32_t PageNo) {
    if (FOldBytes.empty()) return false;
    const auto it = FOldBytes.find(PageNo);
    if (it == FOldBytes.end()) return false;
    if (FJournal.SaveCopy(it->second.Bytes.get(), GetPageOffset(PageNo), FPageSize)) ++PagesJournaledFromMemory;
    // The page is overwritten next: the copy has served.
    DropOldBytes(PageNo);
    return true;
}

void TCVXDiskPageManager::DropOldBytes(std::int32_t PageNo) noexcept {
    const auto it = FOldBytes.find(PageNo);
    if (it == FOldBytes.end()) return;
    // As many spares as copies may be kept at once (4 MiB): the next change
    // copies into them instead of allocating each copy anew. With a quarter
    // of that, a ranged UPDATE over some hundred scattered pages allocated
    // and freed most of its copies again at every statement.
    try {
        if (FSpareOldBytes.size() < MaxOldBytesPages()) FSpareOldBytes.push_back(std::move(it->second.Bytes));
    } catch (...) {
    }
    FOldBytes.erase(it);
}

void TCVXDiskPageManager::DropOldBytesOfRange(std::int64_t Position, std::int64_t Count) noexcept {
    if (FOldBytes.empty() || Count <= 0 || FPageSize <= 0 || Position + Count <= FOffsetToFirstPage) return;
    const std::int64_t first = std::max<std::int64_t>(Position - FOffsetToFirstPage, 0) / FPageSize;
    const std::int64_t last = (Position + Count - 1 - FOffsetToFirstPage) / FPageSize;
    if (last - first + 1 <= static_cast<std::int64_t>(FOldBytes.size())) {
        for (std::int64_t no = first; no <= last; ++no) DropOldBytes(static_cast<std::int32_t>(no));
        return;
    }
    std::vector<std::int32_t> hit;
    for (const auto& [no, kept] : FOldBytes)
        if (no >= first && no <= last) hit.push_back(no);
    for (std::int32_t no : hit) DropOldBytes(no);
}

void TCVXDiskPageManager::DropOldBytesOfSession(std::int32_t SessionID) noexcept {
    if (FOldBytes.empty()) return;
    std::vector<std::int32_t> hit;
    for (const auto& [no, kept] : FOldBytes)
        if (kept.SessionID == SessionID) hit.push_back(no);
    for (std::int32_t no : hit) DropOldBytes(no);
}

void TCVXDiskPageManager::DropAllOldBytes() noexcept { FOldBytes.clear(); }

TCVXDiskPageManager::TChangeScope::TChangeScope(TCVXDiskPageManager& Owner) : FOwner(Owner) {
    FOwner.SettleForForeignChange();
    if (FOwner.FChangeDepth == 0) {
        FOwner.FChangeFailed = false;
        FOwner.FRollbackOwed = true;
        FOwner.FJournal.Begin(FOwner.FDatabaseFile.FileName(), FOwner.FDatabaseFile.GetSize());
    }
    ++FOwner.FChangeDepth;
}

TCVXDiskPageManager::TChangeScope::~TChangeScope() {
    if (FDone) return;
    try {
        FOwner.EndChange(false);
    } catch (...) {
    }
}

void TCVXDiskPageManager::TChangeScope::Release() { FDone = true; }

void TCVXDiskPageManager::TChangeScope::Commit() {
    FDone = true;
    FOwner.EndChange(true);
}

void TCVXDiskPageManager::EndChange(bool Success) {
    if (!Success) {
        FChangeFailed = true;
        ++FLockEpoch;
    }
    if (--FChangeDepth > 0) return;
    if (!FChangeFailed) {
        try {
            FDatabaseFile.FlushFileBuffers();
            FJournal.Finish(FKeepJournal && !FMultiUser && FDatabaseFile.AccessMode() == amReadWrite);
            FRollbackOwed = false;
            return;
        } catch (...) {
            FChangeFailed = true;
            ++FLockEpoch;
            RecoverIfJournal();
            throw;
        }
    }
    FJournal.Abandon();
    try {
        RecoverIfJournal();
    } catch (...) {
        RecoverIfJournal();  // a failed write of the rollback itself: once more
    }
}

void TCVXDiskPageManager::SetKeepJournal(bool Keep) {
    FKeepJournal = Keep;
    if (!Keep) FJournal.Release();
}

bool TCVXDiskPageManager::CanHoldAllocations() const {
    return !FMultiUser && !ReadOnly() && FDatabaseFreeSpaceManager != nullptr;
}

void TCVXDiskPageManager::OpenPendingChange() {
    if (FPending) return;
    WaitDBHeaderLock(20231);
    try {
        TChangeScope scope(*this);  // settles nothing: no change is pending
        FPendingAdded.clear();
        FPending = true;
        scope.Release();  // its depth is taken over by the pending change
    } catch (...) {
        FPending = false;
        UnlockDBHeader();
        throw;
    }
}

void TCVXDiskPageManager::EndPendingChange(bool Keep) {
    if (!FPending) return;
    FPending = false;
    const std::set<std::int32_t> added = std::move(FPendingAdded);
    FPendingAdded.clear();
    struct TUnlock {
        TCVXDiskPageManager& M;
        ~TUnlock() { M.UnlockDBHeader(); }
    } unlock{*this};
    // Pages taken in a change that is rolled back are free again, though a
    // session may still hold them.
    if (!Keep) {
        FLostPages.insert(added.begin(), added.end());
        DiscardHeldBack();
    }
    try {
        if (Keep) {
            try {
                FlushHeldBack();
            } catch (...) {
                DiscardHeldBack();
                EndChange(false);
                throw;
            }
        }
        EndChange(Keep);
    } catch (...) {
        DiscardHeldBack();
        FLostPages.insert(added.begin(), added.end());
        throw;
    }
}

void TCVXDiskPageManager::SettleForForeignChange() {
    if (!FPending || FJoinPending || FChangeDepth != 1) return;
    EndPendingChange(true);
}

void TCVXDiskPageManager::RecoverIfJournal() {
    if (!FDatabaseFile.IsOpened()) return;
    if (!FFileSystem.Exists(TCVXJournal::JournalName(FDatabaseFile.FileName()))) {
        FRollbackOwed = false;
        return;
    }
    // A journal with nothing to undo (a kept one a crash left, empty) is no
    // reason to refuse a reader; a writer removes it below.
    if (ReadOnly() && !TCVXJournal::HasChanges(FFileSystem, FSleeper, FDatabaseFile.FileName())) {
        FRollbackOwed = false;
        return;
    }
    if (ReadOnly())
        throw ECVXException(ReadOnlyJournalError,
                            "Cannot open database - an interrupted change must be rolled back first, "
                            "but the file is opened read-only");
    ++FLockEpoch;
    InvalidateSharedCache();
    DropAllOldBytes();
    FVouched.clear();
    FRollbackOwed = true;
    TCVXJournal::Rollback(FFileSystem, FSleeper, FDatabaseFile.FileName(), FDatabaseFile);
    FRollbackOwed = false;
    if (FPageSize > 0) ReadDBHeader();
}

// --- pages ---------------------------------------------------------------------------------

std::int64_t TCVXDiskPageManager::GetPageOffset(std::int32_t PageNo) const {
    if (PageNo < 0) throw ECVXException(10471, "Invalid PageNo = %d", {PageNo});
    return FOffsetToFirstPage + static_cast<std::int64_t>(PageNo) * FPageSize;
}

void TCVXDiskPageManager::ReadPageRegion(void* Buffer, std::int32_t PageNo, std::int32_t Offset, std::int32_t Count) {
    if (Offset < 0 || Count < 0 || static_cast<std::int64_t>(Offset) + Count > FPageSize)
        throw ECVXException(10476, "Error - invalid page offset = %d, page size = %d",
                            {static_cast<std::int64_t>(Offset) + Count, FPageSize});
    const std::int64_t at = GetPageOffset(PageNo) + Offset;
    // A part of a page read ahead (an internal file's head) costs no read.
    if (FDatabaseFile.ReadHeldPart(Buffer, Count, at)) return;
    FDatabaseFile.ReadBuffer(Buffer, 10474, Count, at);
}

void TCVXDiskPageManager::WritePageRegion(const void* Buffer, std::int32_t PageNo, std::int32_t Offset,
                                          std::int32_t Count) {
    if (Offset < 0 || Count < 0 || static_cast<std::int64_t>(Offset) + Count > FPageSize)
        throw ECVXException(10477, "Error - invalid page offset = %d, page size = %d",
                            {static_cast<std::int64_t>(Offset) + Count, FPageSize});
    WriteFileRange(Buffer, Count, GetPageOffset(PageNo) + Offset, 10475);
}

std::int32_t TCVXDiskPageManager::InternalReadPageState(std::int32_t PageNo) {
    try {
        std::uint8_t raw[4];
        if (PageNo < 0 || FDatabaseFile.TryReadBuffer(raw, 4, GetPageOffset(PageNo) + 4) != 4) return ReleasedPageState;
        return static_cast<std::int32_t>(raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<std::uint32_t>(raw[3]) << 24));
    } catch (...) {
        return ReleasedPageState;
    }
}

void TCVXDiskPageManager::InternalWritePageState(std::int32_t PageNo, std::int32_t State) {
    std::uint8_t raw[4];
    for (int i = 0; i < 4; ++i) raw[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(State) >> (8 * i));
    WriteFileRange(raw, 4, GetPageOffset(PageNo) + 4, 20198);
}

void TCVXDiskPageManager::WriteEmptyPage(std::int32_t PageNo) {
    TCVXPage page(*this);
    page.SetPageNo(PageNo);
    page.AllocPageBuffer();
    TCVXDiskPageHeader h;
    h.Signature = {'C', 'V', 'X', '1'};
    h.PageType = ptEmpty;
    EncodePageHeader(h, page.PageBuffer());
    InternalWritePage(page);
}

bool TCVXDiskPageManager::IsStoredPlain(std::int32_t PageNo, const std::uint8_t* Page) const {
    return !Encrypted() || FDatabaseFreeSpaceManager == nullptr ||
           FDatabaseFreeSpaceManager->Geometry().IsSystemPage(PageNo) || IsPlainPageType(PageHeaderType(Page));
}

bool TCVXDiskPageManager::InternalReadPage(TCVXPage& Page) {
    // The read fills a new buffer whole: it is not zeroed first.
    const bool fresh = !Page.PageBuffer();
    if (fresh) Page.AllocPageBufferForRead();
    std::uint8_t* buffer = Page.PageBuffer();
    // A page read ahead that fails its check is read from the file again at
    // its next fetch (a read that went wrong once may go right then), so its
    // window goes.
    const std::uint8_t* stored = nullptr;
    struct TForgetWindow {
        TCVXDatabaseFile& File;
        const std::uint8_t*& Stored;
        std::int64_t Position;
        bool Checked = false;
        ~TForgetWindow() {
            if (Stored && !Checked) File.ForgetWindowAt(Position);
        }
    } forget{FDatabaseFile, stored, Page.PageNo() < 0 ? -1 : GetPageOffset(Page.PageNo())};
    auto fail = [&] {
        if (fresh) {
            Page.ClearPageBuffer();
            Page.InitHeader();
        }
        SetPageHeaderState(buffer, ReleasedPageState);
        return false;
    };
    // A page held in a read-ahead window is decrypted from there straight
    // into the buffer (one pass over it rather than a copy and a pass).
    if (Page.PageNo() < 0 ||
        FDatabaseFile.TryReadUnitInPlace(buffer, FPageSize, GetPageOffset(Page.PageNo()), stored) != FPageSize)
        return fail();
    const std::size_t dataAt = static_cast<std::size_t>(Page.PageData() - buffer);
    if (stored) std::memcpy(buffer, stored, dataAt);
    if (IsStoredPlain(Page.PageNo(), buffer)) {
        if (stored) std::memcpy(buffer + dataAt, stored + dataAt, static_cast<std::size_t>(FPageSize) - dataAt);
    } else {
        const TCVXDiskPageHeader h = DecodePageHeader(buffer);
        TCVXPageCipher* cipher = PageCipher(static_cast<TCVXCryptoAlgorithm>(h.Cipherype));
        const bool decrypted = cipher && (stored ? cipher->DecryptFrom(stored + dataAt, Page.PageData(), FPageDataSize)
                                                 : cipher->Decrypt(Page.PageData(), FPageDataSize));
        if (!decrypted) return fail();
        ++PagesDecrypted;
        if (!FIgnoreCRCErrors && CalcCRC32(0, Page.PageData(), FPageDataSize) != h.CRC32)
            throw ECVXException(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {Page.PageNo()});
    }
    forget.Checked = true;
    Page.SetReloaded(true);
    return true;
}

TCVXReadAhead TCVXDiskPageManager::PageAhead(std::int32_t PageNo) {
    if (FMultiUser || !FDatabaseFile.ReadsUnitsAhead() || PageNo < 0) return TCVXReadAhead::InMemory;
    return FDatabaseFile.HoldsUnitAhead(GetPageOffset(PageNo)) ? TCVXReadAhead::Underway : TCVXReadAhead::Wanted;
}

void TCVXDiskPageManager::ReadPagesAhead(std::int32_t SessionID, const std::int32_t* PageNos, std::size_t Count) {
    if (FMultiUser || !FDatabaseFile.ReadsUnitsAhead()) return;
    std::int64_t positions[MaxPagesAhead];
    std::size_t n = 0;
    const std::int32_t total = FDBHeader.TotalPageCount;
    for (std::size_t i = 0; i < Count && n < MaxPagesAhead; ++i) {
        const std::int32_t no = PageNos[i];
        if (no < 0 || no >= total || PeekPageBuffer(SessionID, no)) continue;
        positions[n++] = GetPageOffset(no);
    }
    // A single page is read as its fetch would read it.
    if (n > 1) FDatabaseFile.ReadUnitsAhead(positions, n);
}

bool TCVXDiskPageManager::DecryptStoredPage(TCVXPage& Page, const std::uint8_t* Stored) {
    std::uint8_t* buffer = Page.PageBuffer();
    const std::size_t dataAt = static_cast<std::size_t>(Page.PageData() - buffer);
    std::memcpy(buffer, Stored, dataAt);
    const TCVXDiskPageHeader h = DecodePageHeader(buffer);
    TCVXPageCipher* cipher = PageCipher(static_cast<TCVXCryptoAlgorithm>(h.Cipherype));
    if (!cipher || !cipher->DecryptFrom(Stored + dataAt, Page.PageData(), FPageDataSize)) return false;
    ++PagesDecrypted;
    if (!FIgnoreCRCErrors && CalcCRC32(0, Page.PageData(), FPageDataSize) != h.CRC32) return false;
    Page.SetReloaded(true);
    return true;
}

void TCVXDiskPageManager::AfterPageRead(std::int32_t SessionID, std::int32_t PageNo) {
    if (!FMultiUser) Vouch(PageNo);
    if (FDatabaseFile.ReadAheadMissesNow() == 0) AdoptWindowPages(SessionID, PageNo);
}

void TCVXDiskPageManager::AdoptWindowPages(std::int32_t SessionID, std::int32_t PageNo) {
    const std::uint8_t* bytes = nullptr;
    std::int64_t position = 0, size = 0;
    if (!FDatabaseFile.TakeWindowJustRead(bytes, position, size)) return;
    if (!Encrypted() || FMultiUser || !FDatabaseFreeSpaceManager || position < FOffsetToFirstPage ||
        (position - FOffsetToFirstPage) % FPageSize != 0)
        return;
    const auto first = static_cast<std::int32_t>((position - FOffsetToFirstPage) / FPageSize);
    const std::int32_t count = static_cast<std::int32_t>(size / FPageSize);
    const TCVXMapGeometry& geometry = FDatabaseFreeSpaceManager->Geometry();
    // The window goes only when no page of it is left to be read from it.
    bool allTaken = true;
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t no = first + k;
        if (no == PageNo) continue;
        const std::uint8_t* stored = bytes + static_cast<std::int64_t>(k) * FPageSize;
        // Pages never written or left empty are not worth a decryption, nor
        // keeping the window for: a walk does not come to them.
        const std::uint16_t type = PageHeaderType(stored);
        if (type == ptUnknown || type == ptEmpty) continue;
        if (geometry.IsSystemPage(no) || IsPlainPageType(type) || !MayAdoptPage(SessionID, no)) {
            allTaken = allTaken && PeekPageBuffer(SessionID, no) != nullptr;
            continue;
        }
        auto page = std::make_unique<TCVXPage>(*this);
        page->SetPageNo(no);
        page->AllocPageBufferForRead();
        if (DecryptStoredPage(*page, stored)) AdoptPage(SessionID, std::move(page));
        else allTaken = false;
    }
    if (allTaken) FDatabaseFile.ForgetWindowAt(position);
}

bool TCVXDiskPageManager::PrepareWrite(TCVXPage& Page) {
    std::uint8_t* buffer = Page.PageBuffer();
    SetPageHeaderState(buffer, NextPageState(PageHeaderState(buffer)));
    if (IsStoredPlain(Page.PageNo(), buffer) || !Page.EncryptionEnabled()) return false;
    TCVXDiskPageHeader h = DecodePageHeader(buffer);
    h.Cipherype = FPassword.CryptoAlgorithm;
    h.CRC32 = CalcCRC32(0, Page.PageData(), FPageDataSize);
    EncodePageHeader(h, buffer);
    return true;
}

void TCVXDiskPageManager::InternalWritePages(const std::vector<TCVXPage*>& Pages) {
    // The pages to write, with the gap pages that join runs (see FVouched)
    // between them.
    std::vector<TCVXPage*>& list = FWriteList;
    std::vector<std::uint8_t>& gap = FWriteGap;
    list.clear();
    gap.clear();
    for (std::size_t k = 0; k < Pages.size(); ++k) {
        if (FFillGaps && k > 0) {
            const std::int32_t from = Pages[k - 1]->PageNo() + 1, to = Pages[k]->PageNo();
            if (to > from && to - from <= MaxGapPages) {
                const std::size_t mark = list.size();
                for (std::int32_t no = from; no < to; ++no) {
                    TCVXPage* p = GapPage(no);
                    if (!p) {
                        list.resize(mark);
                        gap.resize(mark);
                        break;
                    }
                    list.push_back(p);
                    gap.push_back(1);
                }
            }
        }
        list.push_back(Pages[k]);
        gap.push_back(0);
    }
    // 64 pages at a time, or up to 256 to finish a run of consecutive
    // numbers: the encrypted ones of them are encrypted side by side (eight
    // chains for the cipher to run together, whether or not the pages lie
    // next to each other in the file: the changed pages of a commit are
    // often scattered), each run of consecutive page numbers reaches the
    // file in one write, and the buffer stays small.
    constexpr std::size_t ChunkPages = 64, LongestChunk = 256;
    std::size_t i = 0;
    while (i < list.size()) {
        std::size_t j = std::min(i + ChunkPages, list.size());
        while (j < list.size() && j - i < LongestChunk && list[j]->PageNo() == list[j - 1]->PageNo() + 1) ++j;
        WriteChunk(list.data() + i, gap.data() + i, j - i);
        i = j;
    }
}

TCVXPage* TCVXDiskPageManager::GapPage(std::int32_t PageNo) const {
    if (PageNo < 0 || PageNo >= FDBHeader.TotalPageCount || !Vouched(PageNo) ||
        std::binary_search(FCommitPages.begin(), FCommitPages.end(), PageNo) ||
        (FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->Geometry().IsSystemPage(PageNo)))
        return nullptr;
    const TCVXPage* page = IdleSharedPage(PageNo);
    if (!page) return nullptr;
    const std::uint16_t type = PageHeaderType(page->PageBuffer());
    if (type != ptTableRecord && type != ptTableIndex) return nullptr;
    return const_cast<TCVXPage*>(page);
}

bool TCVXDiskPageManager::Vouched(std::int32_t PageNo) const {
    const auto word = static_cast<std::size_t>(PageNo) / 64;
    return word < FVouched.size() && (FVouched[word] >> (PageNo % 64) & 1) != 0;
}

void TCVXDiskPageManager::Vouch(std::int32_t PageNo) {
    if (PageNo < 0) return;
    const auto word = static_cast<std::size_t>(PageNo) / 64;
    if (word >= FVouched.size()) FVouched.resize(std::max(word + 1, 2 * FVouched.size()), 0);
    FVouched[word] |= std::uint64_t{1} << (PageNo % 64);
}

void TCVXDiskPageManager::UnvouchRange(std::int64_t Position, std::int64_t Count) noexcept {
    if (FVouched.empty() || Count <= 0 || FPageSize <= 0 || Position + Count <= FOffsetToFirstPage) return;
    const std::int64_t first = std::max<std::int64_t>(Position - FOffsetToFirstPage, 0) / FPageSize;
    const std::int64_t last = std::min<std::int64_t>((Position + Count - 1 - FOffsetToFirstPage) / FPageSize,
                                                     static_cast<std::int64_t>(FVouched.size()) * 64 - 1);
    for (std::int64_t no = first; no <= last; ++no) {
        if (no % 64 == 0 && last - no >= 63) {
            FVouched[static_cast<std::size_t>(no / 64)] = 0;
            no += 63;
            continue;
        }
        FVouched[static_cast<std::size_t>(no / 64)] &= ~(std::uint64_t{1} << (no % 64));
    }
}

void TCVXDiskPageManager::WriteChunk(TCVXPage* const* Pages, const std::uint8_t* Gap, std::size_t Count) {
    const auto size = static_cast<std::size_t>(FPageSize);
    FChunkEncrypted.assign(Count, 0);
    std::vector<std::uint8_t*> encrypted;
    std::int32_t firstEncrypted = -1;
    // An encrypted page is written from its copy in the buffer, a plain
    // page from its own buffer; a gap page as it is, untouched.
    for (std::size_t k = 0; k < Count; ++k) {
        if (Gap[k]) continue;
        TCVXPage& page = *Pages[k];
        if (!PrepareWrite(page)) continue;
        FChunkEncrypted[k] = 1;
        // Only ever grown: a commit's last chunk is shorter than the others,
        // and growing back at the next commit would clear the difference again.
        if (FRunBuffer.size() < Count * size) FRunBuffer.resize(Count * size);
        std::uint8_t* stored = FRunBuffer.data() + k * size;
        std::memcpy(stored, page.PageBuffer(), size);
        if (encrypted.empty()) firstEncrypted = page.PageNo();
        encrypted.push_back(stored + DiskPageHeaderSize);
    }
    // The cached pages stay plain; a chunk with a page that failed to
    // encrypt never reaches the file.
    if (!encrypted.empty()) {
        TCVXPageCipher* cipher = PageCipher(FPassword.CryptoAlgorithm);
        if (!cipher || !cipher->EncryptMany(encrypted.data(), static_cast<int>(encrypted.size()), FPageDataSize))
            throw ECVXException(EncryptPageError, "Cannot encrypt page. PageNo: %d", {firstEncrypted});
        PagesEncrypted += encrypted.size();
        ++EncryptionPasses;
    }
    const auto stored = [&](std::size_t k) -> const std::uint8_t* {
        return FChunkEncrypted[k] ? FRunBuffer.data() + k * size : Pages[k]->PageBuffer();
    };
    std::size_t i = 0;
    while (i < Count) {
        std::size_t j = i + 1;
        while (j < Count && Pages[j]->PageNo() == Pages[j - 1]->PageNo() + 1) ++j;
        const std::int64_t offset = GetPageOffset(Pages[i]->PageNo());
        if (j - i == 1) {
            if (Gap[i]) {  // cut off from its run by the chunk's end: nothing to write
                ++i;
                continue;
            }
            WriteFileRange(stored(i), FPageSize, offset, 10469);
        } else {
            FPieces.clear();
            for (std::size_t k = i; k < j; ++k) FPieces.push_back({stored(k), FPageSize});
            WritePageRun(Gap + i, j - i, offset);
        }
        std::size_t gaps = 0;
        for (std::size_t k = i; k < j; ++k) gaps += Gap[k];
        PagesWritten += j - i - gaps;
        GapPagesWritten += gaps;
        ++PageWrites;
        if (FFillGaps)
            for (std::size_t k = i; k < j; ++k)
                if (!Gap[k]) FCommitWritten.push_back(Pages[k]->PageNo());
        i = j;
    }
}

void TCVXDiskPageManager::WritePageRun(const std::uint8_t* Gap, std::size_t Count, std::int64_t Position) {
    // As WriteFileRange, except that a gap page is neither journaled nor
    // taken for changed: the bytes written there are the ones the file
    // holds, so whatever part of them a crash lets through changes nothing,
    // and the cached copy still equals the file afterwards.
    SettleForForeignChange();
    // Each stretch of changed pages is journaled at once (read in one read
    // when its old bytes are not in memory).
    const auto forChanged = [&](auto&& Stretch) {
        std::size_t k = 0;
        while (k < Count) {
            if (Gap[k]) {
                ++k;
                continue;
            }
            std::size_t e = k + 1;
            while (e < Count && !Gap[e]) ++e;
            Stretch(Position + static_cast<std::int64_t>(k) * FPageSize, static_cast<std::int64_t>(e - k) * FPageSize);
            k = e;
        }
    };
    forChanged([&](std::int64_t At, std::int64_t Bytes) { ProtectRange(At, Bytes); });
    FJournal.Sync();
    const std::int64_t count = static_cast<std::int64_t>(Count) * FPageSize;
    if (!FOldBytes.empty()) DropOldBytesOfRange(Position, count);
    forChanged([&](std::int64_t At, std::int64_t Bytes) { UnvouchRange(At, Bytes); });
    FDatabaseFile.WritePieces(FPieces.data(), FPieces.size(), 10469, Position);
}

void TCVXDiskPageManager::InternalWritePage(TCVXPage& Page) {
    std::uint8_t* buffer = Page.PageBuffer();
    const std::int64_t offset = GetPageOffset(Page.PageNo());
    if (!PrepareWrite(Page)) {
        WriteFileRange(buffer, FPageSize, offset, 10469);
        ++PagesWritten;
        return;
    }
    // The cached page stays plain: only a copy is encrypted, and a copy that
    // failed to encrypt never reaches the file.
    std::vector<std::uint8_t>& stored = FCipherBuffer;
    stored.assign(buffer, buffer + FPageSize);
    TCVXPageCipher* cipher = PageCipher(FPassword.CryptoAlgorithm);
    if (!cipher || !cipher->Encrypt(stored.data() + DiskPageHeaderSize, FPageDataSize))
        throw ECVXException(EncryptPageError, "Cannot encrypt page. PageNo: %d", {Page.PageNo()});
    ++PagesEncrypted;
    ++EncryptionPasses;
    WriteFileRange(stored.data(), FPageSize, offset, 10469);
    ++PagesWritten;
}

bool TCVXDiskPageManager::SynchronizePage(TCVXPage& Page) {
    if (!FMultiUser) return true;
    const std::int32_t stored = InternalReadPageState(Page.PageNo());
    if (stored == ReleasedPageState || stored == PageHeaderState(Page.PageBuffer())) {
        SetPageHeaderState(Page.PageBuffer(), stored);
        return true;
    }
    try {
        return InternalReadPage(Page);
    } catch (const ECVXException&) {
        return false;
    }
}

bool TCVXDiskPageManager::CanSpillPage(const TCVXPage& Page) const {
    return FPending && !FCancelling && FPendingAdded.count(Page.PageNo()) != 0 && FLostPages.count(Page.PageNo()) == 0;
}

bool TCVXDiskPageManager::SpillsLate(const TCVXPage& Page) const {
    return PageHeaderType(Page.PageBuffer()) == ptTableIndex;
}

void TCVXDiskPageManager::InternalSpillPages(const std::vector<TCVXPage*>& Pages) {
    if (!FPending) throw ECVXException(20231, "No pending change to spill pages into");
    // The writes belong to the pending change: they must not settle it.
    FJoinPending = true;
    try {
        InternalWritePages(Pages);
    } catch (...) {
        FJoinPending = false;
        throw;
    }
    FJoinPending = false;
}

void TCVXDiskPageManager::InternalAddPage(TCVXPage& Page) {
    if (!CanHoldAllocations()) {
        Page.SetPageNo(FreeSpaceManager().GetPage());
        Page.AllocPageBuffer();
        return;
    }
    OpenPendingChange();
    std::int32_t no = -1;
    FJoinPending = true;
    try {
        no = FreeSpaceManager().GetPage();
        FJoinPending = false;
    } catch (...) {
        FJoinPending = false;
        // A failed step leaves the change unusable: give all of it back.
        try {
            EndPendingChange(false);
        } catch (...) {
        }
        throw;
    }
    FPendingAdded.insert(no);
    FLostPages.erase(no);
    Page.SetPageNo(no);
    Page.AllocPageBuffer();
}

void TCVXDiskPageManager::CancelChanges(std::int32_t SessionID) {
    DropOldBytesOfSession(SessionID);
    FCancelled.clear();
    FCancelling = true;
    try {
        TCVXPageManager::CancelChanges(SessionID);
    } catch (...) {
        FCancelling = false;
        throw;
    }
    FCancelling = false;
    std::vector<std::int32_t> released = std::move(FCancelled);
    FCancelled.clear();
    std::vector<std::int32_t> rest;
    std::size_t pendingHits = 0;
    for (std::int32_t no : released) {
        if (FLostPages.erase(no)) continue;  // its allocation is already undone
        if (FPending && FPendingAdded.count(no)) ++pendingHits;
        rest.push_back(no);
    }
    if (FPending && pendingHits == FPendingAdded.size() && pendingHits == rest.size()) {
        // Exactly the pending allocations: undo them as one.
        if (!rest.empty()) EndPendingChange(false);
        for (std::int32_t no : rest) FLostPages.erase(no);
        return;
    }
    for (std::int32_t no : rest) InternalRemovePage(no);
}

void TCVXDiskPageManager::InternalRemovePage(std::int32_t PageNo) {
    if (FCancelling) {
        FCancelled.push_back(PageNo);
        return;
    }
    THeaderLock lock(*this, 20232);
    TChangeScope change(*this);
    ReadDBHeader();
    if (PageNo < 0 || PageNo >= FDBHeader.TotalPageCount)
        throw ECVXException(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                            {PageNo, FDBHeader.TotalPageCount});
    InternalWritePageState(PageNo, ReleasedPageState);
    FreeSpaceManager().FreePage(PageNo);
    change.Commit();
}

TCVXPage* TCVXDiskPageManager::GetPage(std::int32_t SessionID, std::int32_t PageNo, std::uint16_t PageType,
                                       bool SynchronizeAllowed) {
    // Every fetch asks: the pages below the first span other than 0 and 1
    // (all of them in most files) are settled here without a call.
    const TCVXDatabaseFreeSpaceManager& freeSpace = FreeSpaceManager();
    if (PageNo < 2 || PageNo >= freeSpace.Geometry().FirstSpan) freeSpace.CheckPageNoForSystemPages(PageNo);
    TCVXPage* page = TCVXPageManager::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
    // Held by nobody else and unchanged, the page holds the file's bytes.
    if (FOldBytesDepth > 0 && SessionID == FOldBytesSession && page->UseCount() == 1 && !page->IsDirty())
        KeepOldBytes(*page);
    return page;
}

void TCVXDiskPageManager::RemovePage(std::int32_t SessionID, std::int32_t PageNo) {
    FreeSpaceManager().CheckPageNoForSystemPages(PageNo);
    TCVXPageManager::RemovePage(SessionID, PageNo);
}

void TCVXDiskPageManager::ApplyChanges(std::int32_t SessionID) {
    // Whatever the outcome, the session's copies have served.
    struct TDropOldBytes {
        TCVXDiskPageManager& M;
        std::int32_t SessionID;
        ~TDropOldBytes() { M.DropOldBytesOfSession(SessionID); }
    } dropOldBytes{*this, SessionID};
    if (!SessionHasChanges(SessionID)) return;
    if (!FLostPages.empty()) {
        std::vector<std::int32_t> changedNos, removedNos;
        SessionPageNumbers(SessionID, changedNos, removedNos);
        for (std::int32_t no : changedNos)
            if (FLostPages.count(no))
                throw ECVXException(LostPagesError,
                                    "Cannot commit - a failed write gave back new page %d; roll the changes back",
                                    {no});
    }
    // Pending allocations join the commit's change and become durable with it.
    const bool joined = FPending;
    FJoinPending = joined;
    try {
        THeaderLock lock(*this, 20213);
        // The head is read once: the counts come from it, and as read it is
        // what the journal keeps of it (up to the object-id counter, which
        // ProtectRange leaves out too). Nothing writes the file in between.
        std::vector<std::uint8_t> head(static_cast<std::size_t>(FOffsetToLastObjectID - FOffsetToDBHeader));
        ReadHeadPart(head.data(), static_cast<std::int64_t>(head.size()), FOffsetToDBHeader, 10459, 10464);
        if (!FHeaderHeldBack) FDBHeader = DecodeDBHeader(head.data());
        TChangeScope change(*this);
        // Every unit the commit will overwrite goes to the journal in one flush.
        std::vector<std::int32_t> changed, removed;
        SessionPageNumbers(SessionID, changed, removed);
        FJournal.SaveCopy(head.data(), FOffsetToDBHeader, static_cast<std::int64_t>(head.size()));
        const TCVXMapGeometry& g = FreeSpaceManager().Geometry();
        for (std::int32_t no : removed) {
            if (no < 0 || no >= FDBHeader.TotalPageCount) continue;
            ProtectPage(no);
            ProtectPage(static_cast<std::int32_t>(g.PFSPageNo(no / g.PFSPagesAddressed)));
            ProtectPage(static_cast<std::int32_t>(g.EAMPageNo(no / g.EAMPagesAddressed)));
        }
        ProtectPages(changed);
        // The map pages the pending allocations changed are written once
        // this commit's pages are: their old bytes share the same flush.
        if (joined) ProtectHeldBack();
        FJournal.Sync();

        FDBHeader.WriteChangesState = WriteChangesInProgress;
        WriteDBHeader();
        // Alone on a plain file, the pages between changed ones that the
        // cache holds as the file does may join their writes.
        FCommitPages.clear();
        FCommitWritten.clear();
        if (!FMultiUser && !Encrypted()) {
            FCommitPages.reserve(changed.size() + removed.size());
            FCommitPages.insert(FCommitPages.end(), changed.begin(), changed.end());
            FCommitPages.insert(FCommitPages.end(), removed.begin(), removed.end());
            std::sort(FCommitPages.begin(), FCommitPages.end());
            FFillGaps = true;
        }
        struct TFillGaps {
            bool& Flag;
            ~TFillGaps() { Flag = false; }
        } fillGaps{FFillGaps};
        WriteSessionChanges(SessionID);
        FFillGaps = false;
        FDBHeader.State = FDBHeader.State == 0x7FFFFFFF ? 0 : FDBHeader.State + 1;
        FDBHeader.WriteChangesState = WriteChangesDone;
        WriteDBHeader();
        change.Commit();
        FJoinPending = false;
        if (joined) EndPendingChange(true);
    } catch (...) {
        FJoinPending = false;
        // The whole change, allocations included, is rolled back.
        if (FPending) {
            try {
                EndPendingChange(false);
            } catch (...) {
            }
        }
        throw;
    }
    FinishSessionChanges(SessionID);
    // The pages just written are the cache's copies now, byte for byte.
    for (std::int32_t no : FCommitWritten) Vouch(no);
    FCommitWritten.clear();
}

bool TCVXDiskPageManager::IsPageCacheValid(std::int32_t SessionID, TCVXPage& Page) {
    if (!FMultiUser) return true;
    std::int32_t work = 0, recorded = 0;
    return FTablePagesCacheManager.GetWorkTableState(SessionID, work) && Page.GetTableState(SessionID, recorded) &&
           recorded == work;
}

void TCVXDiskPageManager::SetPageTableState(std::int32_t SessionID, TCVXPage& Page) {
    if (!FMultiUser) return;
    std::int32_t work = 0;
    if (FTablePagesCacheManager.GetWorkTableState(SessionID, work)) Page.SetTableState(SessionID, work);
}

// --- byte locks and object ids -------------------------------------------------------------

bool TCVXDiskPageManager::LockFreeSpaceManager() { return FDatabaseFile.LockByte(1, FOffsetToLockedBytes + FSMByteOffset); }
bool TCVXDiskPageManager::UnlockFreeSpaceManager() {
    return FDatabaseFile.UnlockByte(1, FOffsetToLockedBytes + FSMByteOffset);
}
bool TCVXDiskPageManager::LockTables() { return FDatabaseFile.LockByte(1, FOffsetToLockedBytes + TablesByteOffset); }
bool TCVXDiskPageManager::UnlockTables() { return FDatabaseFile.UnlockByte(1, FOffsetToLockedBytes + TablesByteOffset); }

bool TCVXDiskPageManager::LockDBHeader() {
    if (FLockDBHeaderCount == 0) {
        // The byte locked is the one unlocked, even when reading the head
        // moved the head's offsets meanwhile.
        const std::int64_t at = FOffsetToLockedBytes + DBHeaderByteOffset;
        if (!FDatabaseFile.LockByte(1, at)) return false;
        FDBHeaderLockAt = at;
        ++FLockEpoch;
        FLockDBHeaderCount = 1;
        try {
            // An opener rolls back only once it has checked the head. Alone
            // on the file, only this manager makes journals, and it knows
            // when it may have left one (FRollbackOwed): otherwise there is
            // none to look for.
            if (!FOpening && (FMultiUser || FRollbackOwed)) RecoverIfJournal();
        } catch (...) {
            FLockDBHeaderCount = 0;
            FDatabaseFile.UnlockByte(1, at);
            throw;
        }
        return true;
    }
    ++FLockDBHeaderCount;
    return true;
}

bool TCVXDiskPageManager::UnlockDBHeader() {
    if (FLockDBHeaderCount <= 0) return false;
    if (--FLockDBHeaderCount > 0) return true;
    ++FLockEpoch;
    return FDatabaseFile.UnlockByte(1, FDBHeaderLockAt);
}

void TCVXDiskPageManager::WaitDBHeaderLock(std::int32_t ErrorCode, std::int32_t Attempts) {
    NeedOpened(10459);
    if (!WaitFor([this] { return LockDBHeader(); }, Attempts, LockDelayMS))
        throw ECVXException(ErrorCode, "Database is locked");
}

bool TCVXDiskPageManager::LockLastObjectID() { return FDatabaseFile.LockByte(1, FOffsetToLastObjectID); }
bool TCVXDiskPageManager::UnlockLastObjectID() { return FDatabaseFile.UnlockByte(1, FOffsetToLastObjectID); }

bool TCVXDiskPageManager::LockPageByte(std::int32_t PageNo, std::int32_t Offset) {
    return FDatabaseFile.LockByte(1, GetPageOffset(PageNo) + Offset);
}
bool TCVXDiskPageManager::UnlockPageByte(std::int32_t PageNo, std::int32_t Offset) {
    return FDatabaseFile.UnlockByte(1, GetPageOffset(PageNo) + Offset);
}
bool TCVXDiskPageManager::IsPageByteLocked(std::int32_t PageNo, std::int32_t Offset) {
    return FDatabaseFile.IsByteLocked(GetPageOffset(PageNo) + Offset);
}
bool TCVXDiskPageManager::IsPageRegionLocked(std::int32_t PageNo, std::int32_t Offset, std::int32_t Count) {
    return FDatabaseFile.IsRegionLocked(Count, GetPageOffset(PageNo) + Offset);
}
bool TCVXDiskPageManager::LockPageRegion(std::int32_t PageNo, std::int32_t Offset, std::int32_t Count) {
    return FDatabaseFile.LockByte(Count, GetPageOffset(PageNo) + Offset);
}
bool TCVXDiskPageManager::UnlockPageRegion(std::int32_t PageNo, std::int32_t Offset, std::int32_t Count) {
    return FDatabaseFile.UnlockByte(Count, GetPageOffset(PageNo) + Offset);
}

std::int32_t TCVXDiskPageManager::GetNextObjectID() {
    NeedOpened(30399);
    if (!WaitFor([this] { return LockLastObjectID(); }, LockAttempts, LockDelayMS))
        throw ECVXException(30401, "Cannot get NextObjectID. File area is Locked.");
    struct TUnlock {
        TCVXDiskPageManager& M;
        ~TUnlock() { M.UnlockLastObjectID(); }
    } unlock{*this};
    std::uint8_t raw[4] = {};
    FDatabaseFile.ReadBuffer(raw, 30400, 4, FOffsetToLastObjectID);
    std::int64_t id = static_cast<std::int32_t>(raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<std::uint32_t>(raw[3]) << 24));
    ++id;
    if (ReadOnly()) return static_cast<std::int32_t>(id + Random(10000));
    for (int i = 0; i < 4; ++i) raw[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(id) >> (8 * i));
    FDatabaseFile.WriteBuffer(raw, 30404, 4, FOffsetToLastObjectID);
    return static_cast<std::int32_t>(id);
}

void TCVXDiskPageManager::InitObjectID() {
    NeedOpened(30399);
    if (!WaitFor([this] { return LockLastObjectID(); }, LockAttempts, LockDelayMS)) return;
    struct TUnlock {
        TCVXDiskPageManager& M;
        ~TUnlock() { M.UnlockLastObjectID(); }
    } unlock{*this};
    if (ReadOnly()) return;
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    FDatabaseFile.WriteBuffer(zero, 30406, 4, FOffsetToLastObjectID);
}

}  // namespace dbengine
