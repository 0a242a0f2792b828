#pragma once
// The rollback journal that makes a commit, a page allocation and a page
// release atomic. It lies beside the database file (its name + "-journal") and
// exists only while such a change is being written (or, for page allocations
// made before a commit, until that commit begins).
//
// Protocol: Begin creates the journal and prepares its header (the database
// file's size); before the first overwrite of any unit (the 380-byte head or
// one page) the unit's old bytes are appended and the journal written and
// flushed (header, records and all, in one write), and the first such flush
// also flushes the folder, so the journal's name survives a power loss
// before the database is touched; the change is then
// written to the database, the database flushed, the journal removed and the
// folder flushed again. Four flushes a commit: journal, folder, database,
// folder (pending allocations that grew the file before the commit flushed
// the journal and the folder then, and the commit flushes the journal once
// more). Each is needed: the last makes the commit durable (without it a
// power loss could bring the journal back and undo a commit already
// reported). Removing the journal is the commit point. Whoever finds a journal
// (under the header lock, so its writer is gone) rolls it back: every complete
// record is written back and the file cut or grown to its old size. A record
// cut short by a crash was never followed by a database write, so it is
// ignored. The database file's own format does not change.
//
// A database file with one connection (its owner says so through Finish's
// Keep) keeps its journal between commits: Finish cuts it to nothing and
// flushes it instead of removing it, and the next Begin writes into the same
// file. A journal without a whole header has nothing to undo, so the flush of
// the empty journal is the commit point, as the folder's flush after the
// removal is otherwise; and the journal's name, made durable by the first
// commit's folder flush, needs no flush again. Three flushes a commit
// (journal, database, journal) and no file created or removed. Closing the
// database removes the kept journal; one a crash leaves behind is empty, and
// an opener removes it (a read-only one reads past it). So may another
// process that opens the file meanwhile (under the header lock, so never
// during a change): Begin looks for the name and makes a new journal when it
// is gone.
//
// A kept journal of a large change (see Finish) is not cut to nothing: its
// header alone is overwritten with zeros and flushed, which is as much the
// commit point (a journal without a whole header has nothing to undo), and
// its records stay in the file. The next change writes over them instead of
// into a file the system must find room for again (a change of some hundred
// pages spent about a sixth of its time cutting, growing and flushing the
// size of its journal). Records left from an earlier change must never be read as
// this change's, so such a change writes its header last: its records first,
// followed by 16 bytes of 0xFF where earlier records go on past them (no
// reader takes them for a record: its position would be negative), a
// flush, then the header, another flush; only then the database. A power
// loss before the header is on the disk finds no whole header; after it,
// the records before it are on the disk and the reader stops at their end.
// The file is not cut there: cutting it, and growing it again at the next
// change, changed the file's size on the disk at every commit. Records the
// same change appends once its header is written go past a cut made
// durable first, as into a new file. A change whose own records are small
// leaves the file cut to nothing, as one below the bound always did.
//
// Journal layout (little-endian): "CVX-JOURNAL-0001", int64 database size,
// uint32 CRC-32 of the preceding 24 bytes; then records: int64 position,
// int32 count, uint32 CRC-32 of position, count and data, the data.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "dbengine/disk/CVXDatabaseFile.h"

namespace dbengine {

class TCVXJournal {
public:
    TCVXJournal(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper);
    ~TCVXJournal();
    TCVXJournal(const TCVXJournal&) = delete;
    TCVXJournal& operator=(const TCVXJournal&) = delete;

    static std::filesystem::path JournalName(const std::filesystem::path& DatabaseName);
    // Units (pages, the head) whose old bytes were saved, on this thread: a
    // measure for tests.
    static inline thread_local std::uint64_t UnitsSaved = 0;

    // Creates the journal for a database of OriginalSize bytes and flushes it.
    void Begin(const std::filesystem::path& DatabaseName, std::int64_t OriginalSize);
    bool Active() const { return FFile != nullptr; }
    // Appends the current bytes of the unit [Position, Position + Count) of Db
    // unless the unit was saved before or lies past the original end. The
    // record may wait in memory until the next Sync: Db must not be written
    // before that Sync.
    void Save(TCVXDatabaseFile& Db, std::int64_t Position, std::int64_t Count);
    // Save for each of the Units units of Unit bytes from Position on (each
    // its own record, as Save writes it); a run of consecutive units is read
    // from Db in one read.
    void SaveUnits(TCVXDatabaseFile& Db, std::int64_t Position, std::int64_t Unit, std::int64_t Units);
    // Save of a unit whose current bytes in the database file the caller
    // holds in memory (Data, Count bytes): nothing is read. The caller
    // vouches that they are byte for byte what the file holds there now.
    // Whether a record was appended.
    bool SaveCopy(const std::uint8_t* Data, std::int64_t Position, std::int64_t Count);
    // Writes and flushes what Save appended since the last flush.
    void Sync();
    // The change is on disk: the journal goes away, durably (the folder is
    // flushed after the removal). Keep (the file's one connection is the
    // caller's): the journal is cut to nothing and flushed instead, and its
    // file stays open for the next Begin (unless its name was never flushed
    // into the folder: then it goes as without Keep). On failure the journal
    // is left for the rollback and nothing is kept.
    void Finish(bool Keep = false);
    // Removes a journal Finish kept (the database closes); never raises: an
    // empty journal left behind has nothing to undo.
    void Release() noexcept;
    // Whether a journal Finish kept is open (a measure for tests).
    bool Kept() const { return FKeptFile != nullptr; }
    // Forgets the open journal without touching the file (after a failure the
    // file stays for the rollback).
    void Abandon();

    // Whether the journal beside DatabaseName would change anything when
    // rolled back: it exists and its header is whole (a journal cut short
    // of its header, as a kept one left by a crash is, undoes nothing).
    static bool HasChanges(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper,
                           const std::filesystem::path& DatabaseName);
    // Rolls back a journal left beside DatabaseName into Db (open for writing)
    // and removes it. False when there is none. Raises on an I/O failure,
    // leaving the journal in place.
    static bool Rollback(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper, const std::filesystem::path& DatabaseName,
                         TCVXDatabaseFile& Db);
    // Reads Count bytes at Position of Db as the rollback of the journal
    // beside DatabaseName would leave them, writing nothing (an opener checks
    // the password against the committed head before it rolls anything back).
    // Without a journal these are Db's own bytes; bytes past the end read as
    // 0. A failed read of Db raises ReadCode.
    static void ReadRolledBack(ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper,
                               const std::filesystem::path& DatabaseName, TCVXDatabaseFile& Db, std::uint8_t* Buffer,
                               std::int64_t Count, std::int64_t Position, std::int32_t ReadCode);

private:
    ICVXFileSystem& FFileSystem;
    ICVXSleeper& FSleeper;
    std::unique_ptr<TCVXDatabaseFile> FFile;
    // The file object of the last journal, closed, for the next one.
    std::unique_ptr<TCVXDatabaseFile> FSpareFile;
    // The journal Finish kept: open, empty on the disk, its name durable.
    std::unique_ptr<TCVXDatabaseFile> FKeptFile;
    // Puts the journal's file object aside, closing it when it is open.
    void SpareFile();
    std::int64_t FOriginalSize = 0;
    std::int64_t FEnd = 0;
    // The size of the kept journal's file whose header Finish zeroed (0: the
    // file is empty): its bytes past the header are an earlier change's.
    std::int64_t FStaleSize = 0;
    // The change writes into such a file: its header waits in FHeader until
    // its records are on the disk.
    bool FHeaderLast = false;
    std::uint8_t FHeader[28] = {};
    // The bytes of the file, as far as this object wrote or cut it.
    std::int64_t FFileSize = 0;
    bool FNeedSync = false;
    bool FNeedFolderSync = false;
    // The positions of the units saved by this change. A commit of some
    // thousand pages looks each up and adds it once: a node-based set
    // allocated a node for each and freed them all again at the end of
    // every change. Open addressing over one array kept between changes,
    // emptied through the list of what went in.
    class TPositionSet {
    public:
        bool Contains(std::int64_t Position) const;
        void Insert(std::int64_t Position);
        void Clear() noexcept;

    private:
        static constexpr std::int64_t Empty = -1;
        std::vector<std::int64_t> FSlots;  // a power of two long, or empty
        std::vector<std::int64_t> FItems;  // in the order they went in
        std::size_t SlotOf(std::int64_t Position) const;
    };
    TPositionSet FSaved;
    // The database the journal was last begun for (its name as given), its
    // journal's name, and the folder holding both, kept open from its first
    // flush on: a commit flushes it twice, and neither flush opens it again.
    std::filesystem::path::string_type FDatabaseName;
    std::filesystem::path FJournalName;
    std::unique_ptr<ICVXFolder> FFolder;
    // Makes the journal's creation or removal durable (30379 naming the
    // folder on failure, as TCVXDatabaseFile::FlushFolder).
    void FlushFolder();
    // The header and records not yet in the file, in order: they go in one
    // write (a commit of a hundred pages makes one system call, not a hundred).
    // The first FUnwrittenSize bytes of FUnwritten are used; the buffer only
    // grows, so its bytes are not cleared again for every record.
    std::vector<std::uint8_t> FUnwritten;
    std::size_t FUnwrittenSize = 0;
    // The bytes of a run of units, read at once.
    std::vector<std::uint8_t> FRun;
    // Writes the unwritten records at the end of this change's; EndMark:
    // followed by a mark that ends the journal for any reader (earlier
    // records lie past them).
    void WriteUnwritten(bool EndMark = false);
    // Room for Count more bytes at the end of the unwritten ones.
    std::uint8_t* Reserve(std::size_t Count);
    // Whether the unit at Position is to be saved, and how many of its Count
    // bytes (those before the original end).
    std::int64_t SavedPart(std::int64_t Position, std::int64_t Count) const;
    // Appends the record of the unit at Position whose N old bytes Fill
    // puts at the pointer it gets.
    template <class F>
    void AppendRecord(std::int64_t Position, std::int64_t N, F&& Fill);
};

}  // namespace dbengine
