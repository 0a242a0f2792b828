#pragma once
// Helpers of the disk engine's tests: a fault-injecting file system over the
// in-memory one, a sleeper that only counts, and a builder that lays out a
// database file byte by byte (an oracle independent of the engine's writers).

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/disk/CVXDiskFormat.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXJournal.h"
#include "dbengine/disk/CVXMemoryFile.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/disk/OverFile.h"
#include "tests/dbengine/pages/SeededRandom.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace disktest {

using namespace dbengine;
using storagetest::CodeOf;

// A page manager whose random bytes (check block, new pages' States) come
// from a seeded source of its own: the same changes give the same file bytes
// in every run, as tests that compare whole files need.
class TSeededPageManager : private pagestest::TSeededRandom, public TCVXDiskPageManager {
public:
    template <class... A>
    explicit TSeededPageManager(A&&... Args) : TSeededRandom(7), TCVXDiskPageManager(std::forward<A>(Args)...) {
        SetRandomSource(*this);
    }
};

class TCountingSleeper : public ICVXSleeper {
public:
    void Sleep(std::int32_t Milliseconds) override {
        ++Calls;
        Total += Milliseconds;
    }
    int Calls = 0;
    std::int64_t Total = 0;
};

// Wraps a file system and, by its settings, fails write number FailAt (1-based;
// that one write only), stops every operation after write number CrashAfter
// (as when the process dies there; with TornBytes >= 0 that write itself is
// cut short: only its first TornBytes bytes reach the file), flips one byte
// of what is read from a file, or makes locks fail. Writes are WriteAt and
// SetSize calls, of every file (database and journal alike).
class TFaultFileSystem : public ICVXFileSystem {
public:
    explicit TFaultFileSystem(ICVXFileSystem& Inner) : FInner(Inner) {}

    std::int64_t FailAt = 0;
    std::int64_t CrashAfter = 0;
    std::int64_t TornBytes = -1;
    std::string FlipFile;
    std::int64_t FlipOffset = -1;
    bool FailLocks = false;
    bool FailGetSize = false;
    bool FailOpen = false;
    std::int64_t Writes = 0;
    std::int64_t Reads = 0;
    std::int64_t SizeCalls = 0;  // GetSize of any file
    std::int64_t MaxReadEnd = 0;  // furthest byte read, over all files
    // Calls that reach the file system beside the reads and writes: Exists by
    // file name, and lock and unlock calls of every file.
    std::map<std::string, std::int64_t> ExistsCalls;
    std::int64_t LockCalls = 0;
    // When Record is set, every create, write, size change, file flush,
    // removal and folder flush is logged as "<what> <file name>" (a folder
    // flush names the folder), in order.
    bool Record = false;
    std::vector<std::string> Events;
    // When Record is set, every read too: the file's name, where, how many bytes.
    struct TRead {
        std::string File;
        std::int64_t Position, Count;
    };
    std::vector<TRead> ReadLog;

    bool Crashed() const { return CrashAfter > 0 && Writes >= CrashAfter; }

    std::unique_ptr<ICVXFile> Open(const std::filesystem::path& FileName, TCVXOpenMode Mode, int& Error) override {
        if (Crashed() || FailOpen) return Error = EIO, nullptr;
        if (Mode == TCVXOpenMode::CreateAlways && !CountWrite()) return Error = EIO, nullptr;
        if (Mode == TCVXOpenMode::CreateAlways) Log("create", FileName);
        auto inner = FInner.Open(FileName, Mode, Error);
        if (!inner) return nullptr;
        return std::make_unique<TFile>(*this, std::move(inner), FileName.string());
    }
    bool Exists(const std::filesystem::path& FileName) override {
        ++ExistsCalls[FileName.string()];
        return FInner.Exists(FileName);
    }
    bool IsReadOnly(const std::filesystem::path& FileName) override { return FInner.IsReadOnly(FileName); }
    bool Remove(const std::filesystem::path& FileName, int& Error) override {
        if (Crashed() || !CountWrite()) return Error = EIO, false;
        Log("remove", FileName);
        return FInner.Remove(FileName, Error);
    }
    bool Rename(const std::filesystem::path& OldName, const std::filesystem::path& NewName, int& Error) override {
        if (Crashed()) return Error = EIO, false;
        return FInner.Rename(OldName, NewName, Error);
    }
    bool SyncFolder(const std::filesystem::path& FileName, int& Error) override {
        if (Crashed()) return Error = EIO, false;
        Log("syncfolder", FileName.parent_path());
        return FInner.SyncFolder(FileName, Error);
    }

private:
    void Log(const char* What, const std::filesystem::path& Name) {
        if (Record) Events.push_back(std::string(What) + " " + Name.string());
    }
    // False when this write must fail.
    bool CountWrite() {
        if (Crashed()) return false;
        ++Writes;
        return Writes != FailAt;
    }

    class TFile : public ICVXFile {
    public:
        TFile(TFaultFileSystem& Owner, std::unique_ptr<ICVXFile> Inner, std::string Name)
            : FOwner(Owner), FInner(std::move(Inner)), FName(std::move(Name)) {}
        std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) override {
            if (FOwner.Crashed()) return Fail();
            const std::int64_t n = FInner->ReadAt(Buffer, Count, Position);
            ++FOwner.Reads;
            if (FOwner.Record) FOwner.ReadLog.push_back({FName, Position, Count});
            if (n > 0) FOwner.MaxReadEnd = std::max(FOwner.MaxReadEnd, Position + n);
            if (n > 0 && FName == FOwner.FlipFile && FOwner.FlipOffset >= Position && FOwner.FlipOffset < Position + n)
                static_cast<std::uint8_t*>(Buffer)[FOwner.FlipOffset - Position] ^= 0x5A;
            return n;
        }
        bool WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Position) override {
            if (!FOwner.CountWrite()) return Fail() >= 0;
            FOwner.Log("write", FName);
            if (FOwner.Crashed() && FOwner.TornBytes >= 0) {
                FInner->WriteAt(Buffer, std::min(Count, FOwner.TornBytes), Position);
                return Fail() >= 0;
            }
            return FInner->WriteAt(Buffer, Count, Position);
        }
        bool Sync() override {
            if (FOwner.Crashed()) return Fail() >= 0;
            FOwner.Log("sync", FName);
            return FInner->Sync();
        }
        std::int64_t GetSize() override {
            ++FOwner.SizeCalls;
            if (FOwner.Crashed() || FOwner.FailGetSize) return Fail();
            return FInner->GetSize();
        }
        bool SetSize(std::int64_t NewSize) override {
            if (!FOwner.CountWrite()) return Fail() >= 0;
            FOwner.Log("size", FName);
            return FInner->SetSize(NewSize);
        }
        TCVXLockResult LockByte(std::int64_t Offset) override {
            ++FOwner.LockCalls;
            if (FOwner.Crashed() || FOwner.FailLocks) return Fail(), TCVXLockResult::Failed;
            return FInner->LockByte(Offset);
        }
        TCVXLockResult LockByteShared(std::int64_t Offset) override {
            ++FOwner.LockCalls;
            if (FOwner.Crashed() || FOwner.FailLocks) return Fail(), TCVXLockResult::Failed;
            return FInner->LockByteShared(Offset);
        }
        bool UnlockByte(std::int64_t Offset) override {
            ++FOwner.LockCalls;
            if (FOwner.Crashed() || FOwner.FailLocks) return Fail() >= 0;
            return FInner->UnlockByte(Offset);
        }
        int LastError() const override { return FError ? FError : FInner->LastError(); }

    private:
        std::int64_t Fail() {
            FError = EIO;
            return -1;
        }
        TFaultFileSystem& FOwner;
        std::unique_ptr<ICVXFile> FInner;
        std::string FName;
        int FError = 0;
    };

    ICVXFileSystem& FInner;
};

// Checks every journal written in the in-memory file system it wraps: when
// a journal is removed or emptied (its change kept or rolled back), each of
// its records must hold exactly the bytes the database file held at that
// place when the journal was created or, kept empty between commits, first
// written again, as no unit is written before its old bytes are saved.
// Records counts the records checked; Mismatches names each one that differs.
class TJournalWitness : public ICVXFileSystem {
public:
    TJournalWitness(TCVXMemoryFileSystem& Inner, std::filesystem::path DatabaseName)
        : FInner(Inner), FDatabaseName(std::move(DatabaseName)) {}

    std::int64_t Records = 0;
    std::vector<std::string> Mismatches;

    std::unique_ptr<ICVXFile> Open(const std::filesystem::path& FileName, TCVXOpenMode Mode, int& Error) override {
        const bool journal = FileName == TCVXJournal::JournalName(FDatabaseName);
        if (Mode == TCVXOpenMode::CreateAlways && journal) FBefore = FInner.Contents(FDatabaseName);
        auto inner = FInner.Open(FileName, Mode, Error);
        if (!inner || !journal || Mode == TCVXOpenMode::ReadOnly) return inner;
        return std::make_unique<TJournalFile>(*this, std::move(inner));
    }
    bool Exists(const std::filesystem::path& FileName) override { return FInner.Exists(FileName); }
    bool IsReadOnly(const std::filesystem::path& FileName) override { return FInner.IsReadOnly(FileName); }
    bool Remove(const std::filesystem::path& FileName, int& Error) override {
        if (FileName == TCVXJournal::JournalName(FDatabaseName)) Check(FInner.Contents(FileName));
        return FInner.Remove(FileName, Error);
    }
    bool Rename(const std::filesystem::path& OldName, const std::filesystem::path& NewName, int& Error) override {
        return FInner.Rename(OldName, NewName, Error);
    }
    bool SyncFolder(const std::filesystem::path& FileName, int& Error) override {
        return FInner.SyncFolder(FileName, Error);
    }

private:
    // A journal file: a kept one begins again with its first write into the
    // empty file, and its records end when it is cut to nothing.
    class TJournalFile : public TOverFile {
    public:
        TJournalFile(TJournalWitness& Owner, std::unique_ptr<ICVXFile> Inner)
            : TOverFile(std::move(Inner)), FOwner(Owner) {}
        bool WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Position) override {
            if (Position == 0 && FFile->GetSize() == 0) FOwner.FBefore = FOwner.FInner.Contents(FOwner.FDatabaseName);
            return FFile->WriteAt(Buffer, Count, Position);
        }
        bool SetSize(std::int64_t NewSize) override {
            if (NewSize == 0) FOwner.Check(FOwner.FInner.Contents(TCVXJournal::JournalName(FOwner.FDatabaseName)));
            return FFile->SetSize(NewSize);
        }

    private:
        TJournalWitness& FOwner;
    };

    // Records: int64 position, int32 count, uint32 CRC, then the bytes, after
    // a header of 28 bytes.
    void Check(const std::vector<std::uint8_t>& Journal) {
        std::size_t at = 28;
        while (at + 16 <= Journal.size()) {
            std::int64_t position = 0;
            std::int32_t count = 0;
            std::memcpy(&position, Journal.data() + at, 8);
            std::memcpy(&count, Journal.data() + at + 8, 4);
            const std::uint8_t* data = Journal.data() + at + 16;
            if (count < 0 || at + 16 + static_cast<std::size_t>(count) > Journal.size()) break;
            ++Records;
            const bool inside = position >= 0 && static_cast<std::size_t>(position + count) <= FBefore.size();
            if (!inside || std::memcmp(data, FBefore.data() + position, static_cast<std::size_t>(count)) != 0)
                Mismatches.push_back("record at " + std::to_string(position) + " of " + std::to_string(count) +
                                     " bytes");
            at += 16 + static_cast<std::size_t>(count);
        }
    }

    TCVXMemoryFileSystem& FInner;
    std::filesystem::path FDatabaseName;
    std::vector<std::uint8_t> FBefore;
};

// Lays out a database file without a password in FileSystem: a fresh head
// with the given counts, every map page in place with its bits, and (when
// WriteDataPages) a fresh header of type DataType on every page of Used that
// is not a map page. Extent states follow the maps: 3 when every page of the
// extent is in use, else 1. Only written pages cost memory.
inline void BuildDatabase(ICVXFileSystem& FileSystem, const std::filesystem::path& FileName, std::uint16_t PageSize,
                          std::uint16_t Extent, std::int32_t Total, const std::set<std::int64_t>& Used,
                          std::uint16_t DataType = 10, bool WriteDataPages = true) {
    const TCVXMapGeometry g(PageSize, Extent);
    std::set<std::int64_t> used = Used;
    for (std::int64_t k = 0; k <= g.LastPFSIndex(Total); ++k) used.insert(g.PFSPageNo(k));
    for (std::int64_t k = 0; k <= g.LastEAMIndex(Total); ++k) used.insert(g.EAMPageNo(k));
    std::int32_t last = -1;
    for (std::int64_t p : used)
        if (!g.IsSystemPage(p) && p < Total) last = static_cast<std::int32_t>(p);
    int error = 0;
    auto file = FileSystem.Open(FileName, TCVXOpenMode::CreateAlways, error);
    std::uint8_t head[DiskHeadSize] = {};
    TCVXDBHeader h = TCVXDBHeader::Fresh(PageSize, Extent);
    h.TotalPageCount = Total;
    h.LastUsedPageNo = last;
    EncodeDBHeader(h, head);
    EncodeCryptoHeader(TCVXCryptoHeader{}, head + DBHeaderSize);
    EncodeLockedBytes(TCVXLockedBytes{}, head + DBHeaderSize + CryptoHeaderSize);
    file->WriteAt(head, DiskHeadSize, 0);
    file->SetSize(DiskHeadSize + static_cast<std::int64_t>(Total) * PageSize);
    std::vector<std::uint8_t> pg(PageSize);
    auto put = [&](std::int64_t p) { file->WriteAt(pg.data(), PageSize, DiskHeadSize + p * PageSize); };
    for (std::int64_t k = 0; k <= g.LastPFSIndex(Total); ++k) {
        std::fill(pg.begin(), pg.end(), 0);
        InitPageHeader(pg.data());
        SetPageHeaderType(pg.data(), ptPFS);
        for (auto it = used.lower_bound(g.PFSPageNo(k)); it != used.end() && *it < g.PFSPageNo(k + 1); ++it) {
            const std::int64_t bit = *it - g.PFSPageNo(k);
            pg[static_cast<std::size_t>(DiskPageHeaderSize + bit / 8)] |= static_cast<std::uint8_t>(1 << (bit % 8));
        }
        put(g.PFSPageNo(k));
    }
    for (std::int64_t k = 0; k <= g.LastEAMIndex(Total); ++k) {
        std::fill(pg.begin(), pg.end(), 0);
        InitPageHeader(pg.data());
        SetPageHeaderType(pg.data(), ptEAM);
        for (std::int64_t e = 0; e < g.EAMExtentsAddressed; ++e) {
            const std::int64_t first = (k * g.EAMExtentsAddressed + e) * Extent;
            if (first >= Total) break;
            bool all = true;
            for (std::int64_t p = first; p < first + Extent && all; ++p) all = p < Total && used.count(p);
            pg[static_cast<std::size_t>(DiskPageHeaderSize + e / 4)] |=
                static_cast<std::uint8_t>((all ? 3 : 1) << (2 * (e % 4)));
        }
        put(g.EAMPageNo(k));
    }
    if (!WriteDataPages) return;
    for (std::int64_t p : used)
        if (!g.IsSystemPage(p) && p < Total) {
            std::fill(pg.begin(), pg.end(), 0);
            InitPageHeader(pg.data());
            SetPageHeaderType(pg.data(), DataType);
            put(p);
        }
}

}  // namespace disktest
