#include "dbengine/disk/CVXJournal.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

constexpr std::string_view JournalMagic = "CVX-JOURNAL-0001";
constexpr std::int64_t JournalHeaderSize = 28;
constexpr std::int64_t RecordHeaderSize = 16;
constexpr std::int32_t JournalWriteError = 30448;
// Records are written once this many bytes of them wait (and at every Sync).
constexpr std::size_t MaxUnwritten = std::size_t{1} << 20;
// A kept journal of at least this many bytes keeps its records between
// changes (its header zeroed): below it, cutting the file costs less than
// the flush more that writing the next header last takes. Above the upper
// bound the file is cut all the same, so the disk space of one very large
// change is not held for as long as the database stays open.
constexpr std::int64_t MinStaleJournal = std::int64_t{256} << 10;
constexpr std::int64_t MaxStaleJournal = std::int64_t{32} << 20;

std::uint32_t RecordCRC(const std::uint8_t* Head12, const std::uint8_t* Data, std::int64_t Count) {
    return CalcCRC32(CalcCRC32(0, Head12, 12), Data, Count);
}

}  // namespace

std::size_t TCVXJournal::TPositionSet::SlotOf(std::int64_t Position) const {
    // Units lie a page apart: the multiplication spreads their low bits.
    const std::uint64_t h = static_cast<std::uint64_t>(Position) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (FSlots.size() - 1);
}

bool TCVXJournal::TPositionSet::Contains(std::int64_t Position) const {
    if (FItems.empty()) return false;
    for (std::size_t i = SlotOf(Position);; i = (i + 1) & (FSlots.size() - 1)) {
        if (FSlots[i] == Position) return true;
        if (FSlots[i] == Empty) return false;
    }
}

void TCVXJournal::TPositionSet::Insert(std::int64_t Position) {
    if (Contains(Position)) return;
    // At most half full, so a probe ends soon at an empty slot.
    if (2 * (FItems.size() + 1) > FSlots.size()) {
        FSlots.assign(std::max<std::size_t>(64, 2 * FSlots.size()), Empty);
        for (const std::int64_t p : FItems) {
            std::size_t i = SlotOf(p);
            while (FSlots[i] != Empty) i = (i + 1) & (FSlots.size() - 1);
            FSlots[i] = p;
        }
    }
    FItems.push_back(Position);
    std::size_t i = SlotOf(Position);
    while (FSlots[i] != Empty) i = (i + 1) & (FSlots.size() - 1);
    FSlots[i] = Position;
}

void TCVXJournal::TPositionSet::Clear() noexcept {
    if (FItems.size() > FSlots.size() / 8) {
        std::fill(FSlots.begin(), FSlots.end(), Empty);
    } else {
        // Latest first: each position's probe only passed slots of
        // positions that went in before it, which are still held.
        for (auto p = FItems.rbegin(); p != FItems.rend(); ++p) {
            std::size_t i = SlotOf(*p);
            while (FSlots[i] != *p) i = (i + 1) & (FSlots.size() - 1);
            FSlots[i] = Empty;
        }
    }
    FItems.clear();
}

TCVXJournal::TCVXJournal(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper)
    : FFileSystem(FileSystem), FSleeper(Sleeper) {}

TCVXJournal::~TCVXJournal() = default;

std::filesystem::path TCVXJournal::JournalName(const std::filesystem::path& DatabaseName) {
    std::filesystem::path p = DatabaseName;
    p += "-journal";
    return p;
}

void TCVXJournal::Begin(const std::filesystem::path& DatabaseName, std::int64_t OriginalSize) {
    if (FJournalName.empty() || DatabaseName.native() != FDatabaseName) {
        FFolder.reset();
        FJournalName = JournalName(DatabaseName);
        FDatabaseName = DatabaseName.native();
    }
    // A kept journal serves while its name still leads to a file: one
    // removed from under it (by whoever replaced the database meanwhile)
    // would keep this commit's old bytes out of any opener's sight.
    const bool kept = FKeptFile && FKeptFile->FileName().native() == FJournalName.native() &&
                      FFileSystem.Exists(FJournalName);
    if (kept) {
        FFile = std::move(FKeptFile);
    } else {
        if (FKeptFile) {
            FFile = std::move(FKeptFile);
            SpareFile();
        }
        std::unique_ptr<TCVXDatabaseFile> file = std::move(FSpareFile);
        if (!file) file = std::make_unique<TCVXDatabaseFile>(FFileSystem, FSleeper);
        try {
            file->CreateAndOpenFile(FJournalName);
        } catch (...) {
            FSpareFile = std::move(file);
            throw;
        }
        FFile = std::move(file);
    }
    FOriginalSize = OriginalSize;
    FSaved.Clear();
    FUnwrittenSize = 0;
    std::uint8_t* head = Reserve(JournalHeaderSize);
    FUnwrittenSize = JournalHeaderSize;
    std::memcpy(head, JournalMagic.data(), 16);
    StoreLE64(head + 16, static_cast<std::uint64_t>(OriginalSize));
    StoreLE32(head + 24, CalcCRC32(0, head, 24));
    FEnd = 0;
    if (!kept) {
        FStaleSize = 0;
        FFileSize = 0;
    }
    // Over an earlier change's records the header goes last (see Sync); the
    // records start after it all the same.
    FHeaderLast = kept && FStaleSize > 0;
    if (FHeaderLast) {
        std::memcpy(FHeader, head, JournalHeaderSize);
        FUnwrittenSize = 0;
        FEnd = JournalHeaderSize;
    }
    // The header, like the records, reaches the file and the disk with the
    // first Sync, before the first database write: a journal cut short of
    // its header (a crash before that Sync) is one with nothing to undo.
    // Flushed here as well, it would cost a commit two more flushes and
    // protect nothing more.
    FNeedSync = true;
    // A kept journal's name reached the disk with the folder flush of the
    // commit that created it, and nothing has removed it since.
    FNeedFolderSync = !kept;
}

std::uint8_t* TCVXJournal::Reserve(std::size_t Count) {
    const std::size_t need = FUnwrittenSize + Count;
    if (need > FUnwritten.size()) FUnwritten.resize(std::max(need, 2 * FUnwritten.size()));
    return FUnwritten.data() + FUnwrittenSize;
}

std::int64_t TCVXJournal::SavedPart(std::int64_t Position, std::int64_t Count) const {
    if (!FFile || Position >= FOriginalSize || FSaved.Contains(Position)) return 0;
    return std::min(Count, FOriginalSize - Position);
}

template <class F>
void TCVXJournal::AppendRecord(std::int64_t Position, std::int64_t N, F&& Fill) {
    // The record is built in place at the end of the unwritten records: no
    // buffer of its own, and no write of its own.
    std::uint8_t* record = Reserve(static_cast<std::size_t>(RecordHeaderSize + N));
    StoreLE64(record, static_cast<std::uint64_t>(Position));
    StoreLE32(record + 8, static_cast<std::uint32_t>(N));
    std::uint8_t* data = record + RecordHeaderSize;
    Fill(data);
    StoreLE32(record + 12, RecordCRC(record, data, N));
    FUnwrittenSize += static_cast<std::size_t>(RecordHeaderSize + N);
    FSaved.Insert(Position);
    ++UnitsSaved;
    FNeedSync = true;
    // A commit of many pages does not hold all their old bytes in memory.
    if (FUnwrittenSize >= MaxUnwritten) WriteUnwritten();
}

void TCVXJournal::Save(TCVXDatabaseFile& Db, std::int64_t Position, std::int64_t Count) {
    const std::int64_t n = SavedPart(Position, Count);
    if (n <= 0) return;
    AppendRecord(Position, n, [&](std::uint8_t* Data) {
        const std::int64_t got = Db.ReadBuffer(Data, JournalWriteError, n, Position);
        if (got < n) std::memset(Data + got, 0, static_cast<std::size_t>(n - got));
    });
}

bool TCVXJournal::SaveCopy(const std::uint8_t* Data, std::int64_t Position, std::int64_t Count) {
    const std::int64_t n = SavedPart(Position, Count);
    if (n <= 0) return false;
    AppendRecord(Position, n, [&](std::uint8_t* To) { std::memcpy(To, Data, static_cast<std::size_t>(n)); });
    return true;
}

void TCVXJournal::SaveUnits(TCVXDatabaseFile& Db, std::int64_t Position, std::int64_t Unit, std::int64_t Units) {
    // At most 256 KiB a read (64 pages of 4 KiB): the buffer stays small.
    const std::int64_t runUnits = std::max<std::int64_t>(2, (std::int64_t{256} << 10) / std::max<std::int64_t>(Unit, 1));
    std::int64_t k = 0;
    while (k < Units) {
        const std::int64_t at = Position + k * Unit;
        // A run holds whole units, each still to be saved.
        std::int64_t j = k;
        while (j < Units && j - k < runUnits && SavedPart(Position + j * Unit, Unit) == Unit) ++j;
        if (j - k <= 1) {
            Save(Db, at, Unit);
            ++k;
            continue;
        }
        const auto bytes = static_cast<std::size_t>((j - k) * Unit);
        if (FRun.size() < bytes) FRun.resize(bytes);
        const std::int64_t got = Db.ReadBuffer(FRun.data(), JournalWriteError, static_cast<std::int64_t>(bytes), at);
        if (got < static_cast<std::int64_t>(bytes))
            std::memset(FRun.data() + got, 0, bytes - static_cast<std::size_t>(got));
        for (std::int64_t u = 0; u < j - k; ++u)
            AppendRecord(at + u * Unit, Unit, [&](std::uint8_t* Data) {
                std::memcpy(Data, FRun.data() + u * Unit, static_cast<std::size_t>(Unit));
            });
        k = j;
    }
}

void TCVXJournal::WriteUnwritten(bool EndMark) {
    if (FUnwrittenSize == 0 && !EndMark) return;
    // Once this change's header may be on the disk, its records must never
    // lie in front of an earlier change's: a power loss that kept some of
    // them and lost others could leave one of the earlier records whole
    // where the reader looks next. So what lies past the end goes first,
    // durably, and the records are appended to the file as to a new one.
    if (!FHeaderLast && FFileSize > FEnd) {
        FFile->SetSize(FEnd);
        FFile->FlushFileBuffers();
        FFileSize = FEnd;
    }
    const auto records = static_cast<std::int64_t>(FUnwrittenSize);
    std::int64_t count = records;
    if (EndMark) {
        // A record header no reader takes for one (negative position, a
        // count past any end): the reader stops there.
        std::memset(Reserve(RecordHeaderSize), 0xFF, RecordHeaderSize);
        count += RecordHeaderSize;
    }
    FFile->WriteBuffer(FUnwritten.data(), JournalWriteError, count, FEnd);
    FFileSize = std::max(FFileSize, FEnd + count);
    FEnd += records;
    FUnwrittenSize = 0;
}

void TCVXJournal::Sync() {
    if (!FFile) return;
    if (FNeedSync) {
        if (FHeaderLast) {
            // The header must find only this change's records behind it,
            // each on the disk: a power loss that kept the header and lost a
            // record would leave the earlier change's record there, whole,
            // to be rolled back over pages committed since. So the records
            // reach the disk, followed by an end mark where the earlier
            // records go on past them, and only then the header (zeros until
            // now) is written. The file keeps its size: cutting it, and
            // growing it again at the next change, made every commit change
            // the file's size on the disk besides its bytes.
            WriteUnwritten(FFileSize > FEnd + static_cast<std::int64_t>(FUnwrittenSize));
            FFile->FlushFileBuffers();
            FFile->WriteBuffer(FHeader, JournalWriteError, JournalHeaderSize, 0);
            FHeaderLast = false;
            FStaleSize = 0;
        } else {
            WriteUnwritten();
        }
        FFile->FlushFileBuffers();
        FNeedSync = false;
    }
    if (FNeedFolderSync) {
        // Until its name is on the disk, a power loss could take the journal
        // with it while the database's overwritten pages survive.
        FlushFolder();
        FNeedFolderSync = false;
    }
}

void TCVXJournal::Finish(bool Keep) {
    if (!FFile) return;
    // A change that wrote nothing never flushed the journal's name: kept,
    // the next change would trust a name a power loss may still take.
    if (Keep && !FNeedFolderSync) {
        try {
            // Once the empty journal is on the disk, a crash leaves nothing
            // to undo: the commit point. The flush makes the new size durable
            // with it (the size is needed to read the file back). A large
            // journal only loses its header: as much the commit point, and
            // the file keeps its room for the next change. Whether a change
            // is large is told by its own records, not by what earlier
            // changes left past them.
            if (FEnd >= MinStaleJournal && FFileSize <= MaxStaleJournal) {
                static constexpr std::uint8_t NoHeader[JournalHeaderSize] = {};
                FFile->WriteBuffer(NoHeader, JournalWriteError, JournalHeaderSize, 0);
                FFile->FlushFileBuffers();
                FStaleSize = FFileSize;
            } else {
                FFile->SetSize(0);
                FFile->FlushFileBuffers();
                FStaleSize = 0;
                FFileSize = 0;
            }
            FHeaderLast = false;
        } catch (...) {
            // The rollback that follows reads the journal by its name and
            // removes it: this file object no longer stands for it.
            SpareFile();
            throw;
        }
        FKeptFile = std::move(FFile);
        FSaved.Clear();
        FUnwrittenSize = 0;
        return;
    }
    FFile->CloseFile();
    FFile->DeleteFile();
    // The removal is the commit point; unflushed, a power loss could bring the
    // journal back and a later open would undo the change.
    SpareFile();
    FSaved.Clear();
    FUnwrittenSize = 0;
    FlushFolder();
}

void TCVXJournal::Release() noexcept {
    if (!FKeptFile) return;
    FFile = std::move(FKeptFile);
    try {
        SpareFile();
        FSpareFile->DeleteFile();
    } catch (...) {
    }
}

void TCVXJournal::SpareFile() {
    FHeaderLast = false;
    FStaleSize = 0;
    FFileSize = 0;
    if (!FFile) return;
    if (FFile->IsOpened()) FFile->CloseFile();
    FSpareFile = std::move(FFile);
}

void TCVXJournal::FlushFolder() {
    int error = 0;
    if (!FFolder) FFolder = FFileSystem.OpenFolder(FJournalName, error);
    if (FFolder && FFolder->Sync(error)) return;
    // The next flush opens the folder afresh.
    FFolder.reset();
    const std::filesystem::path folder = FJournalName.parent_path();
    throw ECVXException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {folder.string(), error, SystemErrorText(error)});
}

void TCVXJournal::Abandon() {
    SpareFile();
    FSaved.Clear();
    FUnwrittenSize = 0;
}

namespace {

// The database size a journal restores, or -1 for a journal whose header
// never became whole: it was written before any change of the database, so
// there is nothing to undo.
std::int64_t HeaderOriginalSize(const std::uint8_t* Head, std::int64_t Read) {
    if (Read != JournalHeaderSize || std::memcmp(Head, JournalMagic.data(), 16) != 0 ||
        LoadLE32(Head + 24) != CalcCRC32(0, Head, 24))
        return -1;
    const auto originalSize = static_cast<std::int64_t>(LoadLE64(Head + 16));
    return originalSize >= 0 ? originalSize : -1;
}

std::int64_t JournalOriginalSize(TCVXDatabaseFile& Journal) {
    std::uint8_t head[JournalHeaderSize] = {};
    return HeaderOriginalSize(head, Journal.ReadBuffer(head, JournalWriteError, JournalHeaderSize, 0));
}

// Hands the journal's complete records in order to Apply (position, data,
// count); a record cut short or failing its CRC ends the journal: it was
// never followed by a database write.
void ReadRecords(TCVXDatabaseFile& Journal,
                 const std::function<void(std::int64_t, const std::uint8_t*, std::int64_t)>& Apply) {
    const std::int64_t size = Journal.GetSize();
    std::vector<std::uint8_t> data;
    for (std::int64_t at = JournalHeaderSize; at + RecordHeaderSize <= size;) {
        std::uint8_t rh[RecordHeaderSize];
        if (Journal.ReadBuffer(rh, JournalWriteError, RecordHeaderSize, at) != RecordHeaderSize) break;
        const auto position = static_cast<std::int64_t>(LoadLE64(rh));
        const std::int64_t count = LoadLE32(rh + 8);
        if (count < 0 || position < 0 || count > size - at - RecordHeaderSize) break;
        data.resize(static_cast<std::size_t>(count));
        if (Journal.ReadBuffer(data.data(), JournalWriteError, count, at + RecordHeaderSize) != count) break;
        if (RecordCRC(rh, data.data(), count) != LoadLE32(rh + 12)) break;
        Apply(position, data.data(), count);
        at += RecordHeaderSize + count;
    }
}

}  // namespace

bool TCVXJournal::HasChanges(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper,
                             const std::filesystem::path& DatabaseName) {
    const std::filesystem::path name = JournalName(DatabaseName);
    if (!FileSystem.Exists(name)) return false;
    // Read without a share lock: a journal kept between commits stays open
    // (exclusively) in its writer, and is empty while nobody commits.
    (void)Sleeper;
    int error = 0;
    const std::unique_ptr<ICVXFile> journal = FileSystem.Open(name, TCVXOpenMode::ReadOnly, error);
    if (!journal) return FileSystem.Exists(name);  // unreadable: taken for one that has changes
    std::uint8_t head[JournalHeaderSize] = {};
    std::int64_t read = 0;
    while (read < JournalHeaderSize) {
        const std::int64_t n = journal->ReadAt(head + read, JournalHeaderSize - read, read);
        if (n < 0) return true;
        if (n == 0) break;
        read += n;
    }
    return HeaderOriginalSize(head, read) >= 0;
}

bool TCVXJournal::Rollback(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper, const std::filesystem::path& DatabaseName,
                           TCVXDatabaseFile& Db) {
    const std::filesystem::path name = JournalName(DatabaseName);
    if (!FileSystem.Exists(name)) return false;
    if (!HasChanges(FileSystem, Sleeper, DatabaseName)) {
        // Nothing to undo: a journal cut short of its header, or one kept
        // empty by a writer alone on the file, perhaps still open there
        // (between its changes: the header lock is ours), which finds the
        // name gone at its next change and makes a new journal.
        int error = 0;
        if (!FileSystem.Remove(name, error) && FileSystem.Exists(name))
            throw ECVXException(30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s",
                                {name.string(), error, SystemErrorText(error)});
        if (!FileSystem.SyncFolder(name, error))
            throw ECVXException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                                {name.parent_path().string(), error, SystemErrorText(error)});
        return true;
    }
    TCVXDatabaseFile journal(FileSystem, Sleeper);
    journal.OpenFile(name, amReadOnly, smShareDenyNone);
    const std::int64_t originalSize = JournalOriginalSize(journal);
    if (originalSize >= 0) {
        Db.SetSize(originalSize);
        ReadRecords(journal, [&](std::int64_t Position, const std::uint8_t* Data, std::int64_t Count) {
            Db.WriteBuffer(Data, JournalWriteError, Count, Position);
        });
        Db.FlushFileBuffers();
    }
    journal.CloseFile();
    journal.DeleteFile();
    // A journal that came back after a power loss would roll back again, over
    // whatever was committed since.
    journal.FlushFolder();
    return true;
}

void TCVXJournal::ReadRolledBack(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper,
                                 const std::filesystem::path& DatabaseName, TCVXDatabaseFile& Db, std::uint8_t* Buffer,
                                 std::int64_t Count, std::int64_t Position, std::int32_t ReadCode) {
    std::memset(Buffer, 0, static_cast<std::size_t>(Count));
    Db.ReadBuffer(Buffer, ReadCode, Count, Position);
    const std::filesystem::path name = JournalName(DatabaseName);
    if (!HasChanges(FileSystem, Sleeper, DatabaseName)) return;
    TCVXDatabaseFile journal(FileSystem, Sleeper);
    journal.OpenFile(name, amReadOnly, smShareDenyNone);
    const std::int64_t end = Position + Count;
    const std::int64_t originalSize = JournalOriginalSize(journal);
    if (originalSize < 0) return;
    ReadRecords(journal, [&](std::int64_t At, const std::uint8_t* Data, std::int64_t N) {
        const std::int64_t from = std::max(At, Position), to = std::min(At + N, end);
        if (from < to)
            std::memcpy(Buffer + (from - Position), Data + (from - At), static_cast<std::size_t>(to - from));
    });
    // The rollback cuts the file to its old size: bytes written past it go.
    if (originalSize < end) {
        const std::int64_t from = std::max(originalSize, Position);
        std::memset(Buffer + (from - Position), 0, static_cast<std::size_t>(end - from));
    }
    journal.CloseFile();
}

}  // namespace dbengine
