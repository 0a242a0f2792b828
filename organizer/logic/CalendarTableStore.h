#pragma once
// TCalendarTableStore: the calendar's rows in the engine's database "agenda",
// table "days", through one TCVXDatabase and one TCVXTable (the mapping is in
// CalendarStore.h). The store owns both components from Open to Close, so a
// closed store holds no connection and no database name in the session.
//
// The file is encrypted (with the settings' cipher) only when the settings
// carry a password; without one neither password nor cipher is set and the
// file opens without a prompt. A wrong password is the engine's: its password
// prompt may appear, and a cancelled prompt leaves the store closed and the
// file as it was.
//
// Rows of one day come back in the order they were inserted, also where the
// file gave a new row the place of a deleted one (see InsertInOrder).
//
// Every engine failure raises ECalendarStoreError with the engine's message.
// A failed call leaves the stored rows as they were: inserts, edits and
// DeleteBefore run in a transaction, and compacting or a password change
// replaces the file only when the copy succeeded (the engine's rule); either
// way the store is connected again afterwards when it can be.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "organizer/logic/CalendarStore.h"
#include "platform/data/DBVariant.h"

namespace data {
class TField;
}  // namespace data

namespace dbengine {
class TCVXDatabase;
class TCVXTable;
}  // namespace dbengine

namespace organizer {

// The rewrites of a closed database (compacting, a new password or cipher).
// Left empty, the store calls the engine's TCVXDatabase::CompactDatabase() and
// ChangePassword(password, algorithm); a test puts its own step around them
// (to make one fail). Compact answers whether the copy was put in place;
// ChangePassword returns the copy's log (empty on success).
struct TCalendarMaintenance {
    std::function<bool(dbengine::TCVXDatabase&)> Compact;
    std::function<rtl::String(dbengine::TCVXDatabase&, const rtl::String& password,
                              dbengine::TCVXCryptoAlgorithm algorithm)>
        ChangePassword;
};

class TCalendarTableStore : public ICalendarStore {
public:
    explicit TCalendarTableStore(TCalendarMaintenance maintenance = {});
    ~TCalendarTableStore() override;
    TCalendarTableStore(const TCalendarTableStore&) = delete;
    TCalendarTableStore& operator=(const TCalendarTableStore&) = delete;

    void Open(const TCalendarDatabaseSettings& settings) override;
    void Close() override;
    bool Active() const override;
    bool IsEmpty() const override;
    std::vector<TCalendarRow> DayRows(rtl::TDateTime day) const override;
    bool HasDay(rtl::TDateTime day) const override;
    void ScanRange(rtl::TDateTime from, rtl::TDateTime to,
                   const std::function<bool(const TCalendarRow&)>& visit) const override;
    void Insert(const TCalendarRow& row) override;
    bool EditSlot(rtl::TDateTime day, int hour, int minute, const TCalendarRow& row) override;
    bool DeleteSlot(rtl::TDateTime day, int hour, int minute) override;
    int DeleteBefore(rtl::TDateTime day) override;
    void EmptyTable() override;
    void Compact(const TCalendarProgress& progress) override;
    void ChangePassword(const QString& password, dbengine::TCVXCryptoAlgorithm algorithm,
                        const TCalendarProgress& progress) override;
    dbengine::TCVXCryptoAlgorithm CryptoAlgorithm() const override;
    bool Encrypted() const override;

    // The components while the store is open (nullptr when closed), for
    // bulk loading in one transaction and for tests.
    dbengine::TCVXDatabase* Database() const { return FDatabase.get(); }
    dbengine::TCVXTable* TableComponent() const { return FTable.get(); }
    // Rows read straight from their records rather than through the fields'
    // values since the store was made (tests see which way a walk took).
    std::uint64_t RowsReadInPlace() const { return FRowsReadInPlace; }

private:
    dbengine::TCVXTable& Table() const;
    using TFieldRefs = std::array<data::TField*, std::size(kCalendarFields)>;
    // The open table's fields in the order of kCalendarFields: looked up by
    // name once for the fields the table has now (a table opened again has
    // new ones), not at every read of a day.
    const TFieldRefs& FieldRefs() const;
    // The open table's columns as they lie in its records, planned with
    // FFieldRefs (nullptr when some column is not kept so: then rows are read
    // through the fields' values). Reading them there skips a value object
    // and a conversion per field of every row a day's walk reads.
    struct TStoredRow;
    const TStoredRow* StoredRow() const;
    // The current row's Day; and the whole row whose Day the caller read.
    // Through stored, StoredRow() of this walk (nullptr: through the fields
    // FieldRefs found for it).
    rtl::TDateTime CurrentDay(const TStoredRow* stored) const;
    TCalendarRow CurrentRow(const TStoredRow* stored, rtl::TDateTime day) const;
    // Whether the table still stands where HasDay left it on day's first row,
    // with nothing in the file changed since (then DayRows walks on from there
    // instead of searching the key again). Forgets that place either way.
    bool StillOnDayFound(rtl::TDateTime day) const;
    // Puts the table on the first row of the day and slot; false when there is none.
    bool GotoSlot(rtl::TDateTime day, int hour, int minute) const;
    // Runs step in a transaction of its own (unless one is running): a failure
    // rolls back every change of the step.
    template <class F>
    auto Atomically(F&& step) -> decltype(step());
    // Inserts row as the last of its day (within a transaction).
    bool InsertInOrder(const TCalendarRow& row);
    // Runs a maintenance step on the closed database, then connects again.
    void WithDatabaseClosed(const std::function<void()>& step);

    TCalendarMaintenance FMaintenance;
    std::unique_ptr<dbengine::TCVXDatabase> FDatabase;
    std::unique_ptr<dbengine::TCVXTable> FTable;
    mutable std::vector<const data::TField*> FFieldsSeen;  // the table's fields when FFieldRefs was found
    mutable TFieldRefs FFieldRefs{};
    mutable std::unique_ptr<TStoredRow> FStoredRow;  // planned with FFieldRefs
    mutable std::uint64_t FRowsReadInPlace = 0;
    // Where HasDay found a day's first row, and the file's change count then.
    struct TDayFound {
        long long Day = 0;
        data::TBytes Place;  // a bookmark
        std::uint64_t Generation = 0;
        rtl::String IndexName;
    };
    mutable std::optional<TDayFound> FDayFound;
    mutable data::TBytes FPlaceNow;   // reused by StillOnDayFound
};

}  // namespace organizer
