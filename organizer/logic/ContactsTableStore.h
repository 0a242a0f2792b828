#pragma once
// The contacts store of the program: the database "DBcontactos" in one file
// of the contacts folder, its table "contactos" with the twenty fields and the
// index "main" on LastName;FirstName without regard to case, through the
// engine's database and table components. The database is encrypted
// (Rijndael, 256-bit key) exactly when the module has a password.
//
// The records are read in the order of the index. The store keeps every
// record it has read, in index order, with its bookmark and whether the group
// filter lets it through, so that the grid's Record(recNo) and RecNoOf(id)
// cost no table movement once read. Opening reads nothing: the list is read
// on in index order as far as the callers ask (and some records beyond). The
// filter is judged on the list, in memory, as records are read: a new filter
// reads nothing from the table, and right after opening a filtered view reads
// only as far as its first screens (KnownRecordCount, FetchMore); the full
// count (RecordCount) reads the rest. The table itself is never filtered.
// A post puts the record before its new neighbour in the index (the table
// places it; the store asks for the next record) and a delete takes it out,
// each in logarithmic time however long the list is.
//
// The group filter (SetGroupFilter) is kept ready: once a group is first
// chosen, each group's records listed so far are also kept in a list of their
// own, in index order, updated with every record read, posted or deleted, so
// that choosing another group reads and judges nothing.
//
// Identities (TContactId) are handed out by the store and mapped to the
// engine's bookmarks while the store is open; a record keeps its identity when
// a post moves it in the order or in the file.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbengine/storage/CVXTypes.h"
#include "organizer/logic/ContactsStore.h"
#include "organizer/logic/KeyIds.h"
#include "organizer/logic/RankedRows.h"
#include "platform/data/DB.h"

namespace dbengine {
class TCVXDatabase;
class TCVXTable;
}  // namespace dbengine

namespace organizer {

class TContactsTableStore : public IContactsStore {
public:
    TContactsTableStore();
    ~TContactsTableStore() override;
    TContactsTableStore(const TContactsTableStore&) = delete;
    TContactsTableStore& operator=(const TContactsTableStore&) = delete;

    void Open(const QString& fileName, const QString& password) override;
    void Close() override;
    bool Active() const override;
    void SetFilter(TContactFilter accept) override;
    void SetGroupFilter(int group) override;
    int RecordCount() const override;
    TContact Record(int recNo) const override;
    QString FieldText(int recNo, int field) const override;
    int RecNoOf(TContactId id) const override;
    int KnownRecordCount() const override;
    bool CanFetchMore() const override;
    void FetchMore() override;
    TContactId Insert(const TContact& contact) override;
    void Update(const TContact& contact) override;
    void Delete(TContactId id) override;
    void ChangePassword(const QString& password, const TContactsProgress& progress) override;

    // The file and password of the database last opened (or re-keyed).
    const QString& FileName() const { return FFileName; }
    const QString& Password() const { return FPassword; }
    // Blocks made for records' texts on this thread, in every store: a
    // measure for tests (a list read again reuses the blocks it had).
    static inline thread_local std::uint64_t TextBlocksMade = 0;
    // Rows of the view found by a search from the top of the list rather
    // than as the row after the one found last, on this thread, in every
    // store: a measure for tests (a grid that reads its rows in turn steps).
    static inline thread_local std::uint64_t ViewRowsSearched = 0;

private:
    // A record as the list keeps it: the string fields' Windows-1252 bytes
    // one after another (in the store's text blocks), made into strings only
    // when a caller asks for them (a grid shows a few of the fields, a group
    // filter none), and the birthday and group as read.
    struct TStoredContact {
        const char* Texts = nullptr;
        std::array<std::uint16_t, kContactFieldCount> Ends{};  // field f: Texts[Ends[f - 1], Ends[f])
        bool HasBirthday = false;
        // No text byte is one Windows-1252 maps above U+00FF (0x80-0x9F):
        // each field's text is its bytes as Latin-1, looked at once per record
        // rather than once per cell a grid shows.
        bool Latin1 = false;
        rtl::TDateTime Birthday = 0;
        int Group = kContactGroupUndefined;

        std::string_view Text(int field) const;
        // The field as TContact::AsString gives it.
        QString AsString(int field) const;
    };
    struct TEntry {
        TContactId Id;
        TStoredContact Contact;
        // The record as callers see it.
        TContact Unpacked() const;
    };
    using TRows = TRankedRows<TEntry>;
    using TGroupRows = TRankedRows<TRows::TRow*>;  // a group's rows of the list, in its order
    using TKey = std::uint64_t;  // the record's bookmark as a number

    void Check() const;
    // Runs Operation; an engine or dataset failure becomes EContactsStoreError.
    template <class F>
    static auto Guarded(F&& Operation) -> decltype(Operation());
    void DefineTable();
    void BindFields();
    static TKey KeyOf(const data::TBookmark& bookmark);
    TKey CurrentKey() const;
    TContactId IdOf(TKey key) const;
    // The row a caller's recNo stands for, the list read on as far as needed
    // (and some records beyond); raises outside the view.
    const TEntry& ViewEntry(int recNo) const;
    TStoredContact ReadCurrent() const;
    // ReadCurrent when every field is planned (FStoredTexts->All); false,
    // with nothing kept, when the table cannot give the record's bytes now.
    bool ReadStored(TStoredContact& c) const;
    void WriteCurrent(const TContact& contact);
    bool Accepts(const TEntry& entry) const { return !FFilter || FFilter(entry.Unpacked()); }
    // The table positioned on the record of id (of a bookmark key); raises when it is gone.
    void GotoId(TContactId id);
    void GotoKey(TKey key) const;
    template <class F>
    void Unfiltered(F&& Operation);
    // Starts the list afresh (new identities); nothing is read yet.
    void ReadAll();
    // Reads records on after the last one listed, in index order, until
    // enough() (asked after each record) or the end of the table.
    void ReadOn(const std::function<bool()>& enough) const;
    // Reads on until at least shown records pass the filter (or the table ends).
    void ReadOnToShown(int shown) const;
    // Marks the records listed so far that the filter shows (all without one).
    // With mayReread, a whole list whose length is not the table's count
    // (the table changed behind the store) is read again.
    void ApplyFilter(bool mayReread);
    // The current record (just posted) put into the list at its place; false
    // when the record after it is not in the list (nothing is put in then).
    bool Place(TContactId id);
    void Unlist(TContactId id) const;
    void Forget();
    // The view the callers see: the rows the record filter shows, or the
    // rows of the chosen group.
    int ViewCount() const;
    const TRows::TRow* ViewAt(int recNo) const;
    int ViewRank(const TRows::TRow* row) const;
    // Files a row of the list under its group (the list's last row: at the
    // end) once the groups are kept; takes it out again.
    void GroupRow(TRows::TRow* row, bool last) const;
    void UngroupRow(TContactId id) const;
    // Starts keeping the groups (from the rows listed so far).
    void KeepGroups();
    // The chosen group's rows; nullptr when it has none.
    TGroupRows* ChosenGroup() const;

    std::unique_ptr<dbengine::TCVXDatabase> FDatabase;
    std::unique_ptr<dbengine::TCVXTable> FTable;
    std::vector<data::TField*> FFields;  // by TContactField
    // The text fields' places in the table's records, worked out once the
    // table is open, so that a record is read without the fields' Value.
    struct TStoredTexts;
    std::unique_ptr<TStoredTexts> FStoredTexts;
    QString FFileName;
    QString FPassword;
    TContactFilter FFilter;

    // The rows a filtered view knows at least (a screenful: 40 rows), and how
    // many more a fetch brings. Each row of a group costs the records of the
    // other groups before it too (about ten records a row with ten groups),
    // each a page read and decryption, so rows below the screen wait for the
    // grid's next fetch (it fetches when its last row comes into sight).
    static constexpr int kReadAhead = 40;
    // Records read at once beyond the one asked for, so that a grid's next
    // rows come without reading: a fraction of a screen, as each record costs
    // a page read and decryption of its own (a record takes 1,504 bytes, so
    // two fill a 4096-byte page, and records next to each other in the index
    // seldom share one), and the first screen must not wait for rows below it:
    // a fifth of a 40-row screen, so that the first screen reads at most a
    // few records it does not show.
    static constexpr int kReadStep = 8;
    // An unfiltered list read past its first screens is being scrolled, and
    // each record read on lies on a page of its own in no order of the file:
    // from then on the database reads each read-ahead window of the file
    // whole at its first page (a scroll to the end reads every page once, in
    // a read per window, rather than the first pages of each window one by
    // one and then again with the window). A first screen, or a group's rows
    // a few records apart each, keep reading single pages.
    static constexpr int kWalkFrom = 3 * kReadAhead;
    mutable bool FWalking = false;
    // Turns the database's walking reads on or off as the list and the
    // filter now call for.
    void WalkWhenScrolled() const;
    // The list is read from the table as far as the callers have asked (the
    // const reads read on): the records of the table in index order from the
    // first one on, every one of them once FComplete; shown = let through by
    // the filter.
    mutable TRows FRows;
    mutable TKeyIds FIdOfKey;
    mutable TContactId FNextId = 1;
    // What the store knows of each identity handed out since the list was
    // last started afresh, at FIds[id - FFirstId] (identities are handed out
    // in turn): the record's bookmark key while the record is there, and its
    // rows while it is listed (and filed under its group).
    struct TIdEntry {
        TKey Key = 0;
        bool Known = false;
        TRows::TRow* Row = nullptr;
        TGroupRows::TRow* GroupRow = nullptr;
    };
    mutable std::vector<TIdEntry> FIds;
    mutable TContactId FFirstId = 1;
    // The entry of id; nullptr when id stands for no record now.
    TIdEntry* EntryOf(TContactId id) const;
    mutable bool FComplete = true;
    // The table's record count as last asked, for the unfiltered view of a
    // list not read to the end (the grid asks for it with every cell); -1:
    // ask the table. Forgotten with the list and with every change.
    mutable int FTableCount = -1;
    // The group filter's group, and each group's rows while they are kept
    // (a group met once keeps its list, empty while the groups are not kept).
    std::optional<int> FGroup;
    mutable bool FGroupsKept = false;
    mutable std::unordered_map<int, std::unique_ptr<TGroupRows>> FGroupRows;
    // Counts every change of the rows' places in the view (a row put in or
    // taken out other than at the end, a filter, a group chosen): the row
    // last found at a place stands there while the count is the same.
    mutable std::uint64_t FPlaces = 0;
    struct TLastView {
        int RecNo = -1;
        std::uint64_t Places = 0;
        const TRows::TRow* Row = nullptr;
    };
    mutable TLastView FLastView;
    mutable data::TBookmark FBookmark;  // CurrentKey's, kept for its storage
    // The kept records' text bytes, packed one record after another into
    // blocks the store owns: a record read costs no allocation of its own.
    // A record that leaves the list (deleted, or read again after a post)
    // leaves its bytes until the list is started afresh or the store closes.
    // The blocks themselves stay with the store, wiped, when the list is
    // started afresh or the store closes (as the list's rows and the
    // identities' table keep their room): a store reopened and read again
    // writes into memory it touched before, not into fresh memory that the
    // system hands out (and clears) a page at a time, which costs more than
    // reading the records.
    static constexpr std::size_t kTextBlock = 64 * 1024;
    struct TTextBlock {
        std::unique_ptr<char[]> Bytes;
        std::size_t Size = 0;
    };
    mutable std::vector<TTextBlock> FTextBlocks;
    mutable std::size_t FTextBlocksUsed = 0;  // the blocks of the list now: the first ones
    mutable char* FTextBlockAt = nullptr;     // the last of them's first free byte
    mutable std::size_t FTextBlockFree = 0;
    // Room for Size bytes that stays where it is until Forget.
    char* KeepTexts(std::size_t Size) const;
    // The last Size bytes of the room last kept, not used after all.
    void GiveBackTexts(std::size_t Size) const;
    // Zeroes the bytes the list's texts took and makes the blocks free.
    void WipeTexts();
    // Empties each group's rows, keeping the lists and their room.
    void ClearGroupRows() const;
};

}  // namespace organizer
