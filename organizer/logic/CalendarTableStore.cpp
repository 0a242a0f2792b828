#include "organizer/logic/CalendarTableStore.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <tuple>
#include <utility>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/pages/CVXPage.h"
#include "organizer/logic/AnsiText.h"

namespace organizer {

namespace {

using dbengine::TCVXDatabase;
using dbengine::TCVXTable;

long long DayNumber(rtl::TDateTime value) { return static_cast<long long>(std::floor(value)); }

rtl::String Name(const char* ascii) { return rtl::String(ascii, ascii + std::char_traits<char>::length(ascii)); }

data::TFieldType FieldType(TCalendarFieldType type) {
    switch (type) {
    case TCalendarFieldType::Date: return data::ftDate;
    case TCalendarFieldType::String: return data::ftString;
    case TCalendarFieldType::Integer: return data::ftInteger;
    case TCalendarFieldType::Boolean: return data::ftBoolean;
    }
    return data::ftUnknown;
}

// The ten fields of the open table, looked up once per call.
struct TRowFields {
    explicit TRowFields(const std::array<data::TField*, std::size(kCalendarFields)>& f)
        : Day(*f[0]), Note(*f[1]), Color(*f[2]), Alarm(*f[3]), Bold(*f[4]), Italic(*f[5]), Hour(*f[6]), Min(*f[7]),
          LHour(*f[8]), LMin(*f[9]) {}

    TCalendarRow Read() const { return Read(Day.AsDateTime()); }
    // The row whose Day the caller has read already (walks of a day read it first).
    TCalendarRow Read(rtl::TDateTime day) const {
        TCalendarRow r;
        r.Day = day;
        r.Note = QString::fromStdU16String(Note.AsString());
        r.Color = Color.AsInteger();
        r.Alarm = Alarm.AsInteger();
        r.Bold = Bold.AsBoolean();
        r.Italic = Italic.AsBoolean();
        r.Hour = Hour.AsInteger();
        r.Min = Min.AsInteger();
        r.LHour = LHour.AsInteger();
        r.LMin = LMin.AsInteger();
        return r;
    }
    // Into the row being edited or inserted.
    void Write(const TCalendarRow& r) const {
        Day.SetAsDateTime(rtl::DateOf(r.Day));
        Note.SetAsString(r.Note.left(kCalendarNoteSize).toStdU16String());
        Color.SetAsInteger(r.Color);
        Alarm.SetAsInteger(r.Alarm);
        Bold.SetAsBoolean(r.Bold);
        Italic.SetAsBoolean(r.Italic);
        Hour.SetAsInteger(r.Hour);
        Min.SetAsInteger(r.Min);
        LHour.SetAsInteger(r.LHour);
        LMin.SetAsInteger(r.LMin);
    }
    long long DayKey() const { return DayNumber(Day.AsDateTime()); }

    data::TField &Day, &Note, &Color, &Alarm, &Bold, &Italic, &Hour, &Min, &LHour, &LMin;
};

// Runs an engine step; its failure reaches the caller as ECalendarStoreError
// with the engine's message, after the table left any edit or key state.
template <class F>
auto Guarded(TCVXTable* table, F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const rtl::Exception& e) {
        if (table && table->Active() && table->State() != data::dsBrowse) {
            try {
                table->Cancel();
            } catch (const rtl::Exception&) {
            }
        }
        if (dynamic_cast<const ECalendarStoreError*>(&e)) throw;
        throw ECalendarStoreError(e.Message());
    }
}

// Positions on the first row of day by key search; false when there is none.
bool GotoDay(TCVXTable& t, data::TField& dayField, rtl::TDateTime day) {
    if (t.IsEmpty()) return false;
    t.SetKey();
    dayField.SetAsDateTime(rtl::DateOf(day));
    return t.GotoKey();
}

// The page manager of a single-user disk file, whose change count moves at
// every commit or rollback of any session; nullptr for any other store.
const dbengine::TCVXPageManager* SingleUserPages(const TCVXDatabase& db) {
    dbengine::TCVXLocalSession* session = db.Handle();
    if (!session || !session->DiskDatabase()) return nullptr;
    const auto* pages = dynamic_cast<const dbengine::TCVXPageManager*>(session->DiskDatabase()->Data().PageManager());
    return pages && !pages->MultiUser() ? pages : nullptr;
}

// One maintenance family's events for the length of a call: its percentages
// go to the caller's progress (the step is never cancelled from here), Before
// and After do nothing (the caller frames the step itself).
class TEventScope {
public:
    TEventScope(dbengine::TCVXNotifyEvent& before, dbengine::TCVXProgressEvent& progressEvent,
                dbengine::TCVXNotifyEvent& after, const TCalendarProgress& progress)
        : FBefore(before), FProgress(progressEvent), FAfter(after) {
        FBefore = [](void*) {};
        FAfter = [](void*) {};
        FProgress = [progress](void*, int percent, bool& /*Continue*/) {
            if (progress) progress(percent);
        };
    }
    ~TEventScope() {
        FBefore = nullptr;
        FProgress = nullptr;
        FAfter = nullptr;
    }
    TEventScope(const TEventScope&) = delete;
    TEventScope& operator=(const TEventScope&) = delete;

private:
    dbengine::TCVXNotifyEvent& FBefore;
    dbengine::TCVXProgressEvent& FProgress;
    dbengine::TCVXNotifyEvent& FAfter;
};

}  // namespace

// The fields of kCalendarFields as they lie in the record: Day alone (a walk
// reads it first to see where the day ends), then the eight numbers after the
// note in the order of kCalendarFields, and the note's bytes.
struct TCalendarTableStore::TStoredRow {
    dbengine::TCVXDataSet::TStoredNumber Day;
    std::array<dbengine::TCVXDataSet::TStoredNumber, std::size(kCalendarFields) - 2> Numbers{};
    dbengine::TCVXDataSet::TStoredText Note;
};

TCalendarTableStore::TCalendarTableStore(TCalendarMaintenance maintenance) : FMaintenance(std::move(maintenance)) {}

TCalendarTableStore::~TCalendarTableStore() {
    try {
        Close();
    } catch (const rtl::Exception&) {
    }
}

TCVXTable& TCalendarTableStore::Table() const {
    if (!FTable || !FTable->Active())
        throw ECalendarStoreError("Cannot perform this operation on a closed dataset");
    return *FTable;
}

const TCalendarTableStore::TFieldRefs& TCalendarTableStore::FieldRefs() const {
    const TCVXTable& t = Table();
    data::TFields& fields = const_cast<TCVXTable&>(t).Fields();
    bool same = static_cast<int>(FFieldsSeen.size()) == fields.Count();
    for (int i = 0; same && i < fields.Count(); ++i) same = FFieldsSeen[static_cast<std::size_t>(i)] == &fields[i];
    if (same && FFieldRefs[0]) return FFieldRefs;
    FFieldsSeen.clear();
    FStoredRow.reset();
    for (int i = 0; i < fields.Count(); ++i) FFieldsSeen.push_back(&fields[i]);
    for (std::size_t f = 0; f < FFieldRefs.size(); ++f)
        FFieldRefs[f] = &t.FieldByName(Name(kCalendarFields[f].Name));
    auto stored = std::make_unique<TStoredRow>();
    bool planned = t.PlanStoredNumber(*FFieldRefs[0], stored->Day) && t.PlanStoredText(*FFieldRefs[1], stored->Note);
    for (std::size_t f = 2; planned && f < FFieldRefs.size(); ++f)
        planned = t.PlanStoredNumber(*FFieldRefs[f], stored->Numbers[f - 2]);
    if (planned) FStoredRow = std::move(stored);
    return FFieldRefs;
}

const TCalendarTableStore::TStoredRow* TCalendarTableStore::StoredRow() const {
    FieldRefs();
    return FStoredRow.get();
}

rtl::TDateTime TCalendarTableStore::CurrentDay(const TStoredRow* stored) const {
    std::int64_t day = 0;
    bool null = false;
    if (stored && FTable->StoredNumber(stored->Day, day, null))
        return null ? 0 : dbengine::TCVXDataSet::EngineDateToDateTime(static_cast<std::int32_t>(day));
    return FFieldRefs[0]->AsDateTime();
}

TCalendarRow TCalendarTableStore::CurrentRow(const TStoredRow* stored, rtl::TDateTime day) const {
    const TCVXTable& t = *FTable;
    std::array<std::int64_t, std::tuple_size_v<decltype(TStoredRow::Numbers)>> n{};
    bool null = false;
    std::string_view note;
    // The plan stands for the cursor it was made on: a table opened again
    // behind the store's back is read through its fields.
    if (!stored || !t.StoredNumbers(stored->Numbers.data(), n.size(), n.data()) ||
        !t.StoredText(stored->Note, note, null))
        return TRowFields(FFieldRefs).Read(day);
    ++FRowsReadInPlace;
    TCalendarRow r;
    r.Day = day;
    if (!note.empty()) r.Note = TextOfAnsi(note);
    r.Color = static_cast<int>(n[0]);
    r.Alarm = static_cast<int>(n[1]);
    r.Bold = n[2] != 0;
    r.Italic = n[3] != 0;
    r.Hour = static_cast<int>(n[4]);
    r.Min = static_cast<int>(n[5]);
    r.LHour = static_cast<int>(n[6]);
    r.LMin = static_cast<int>(n[7]);
    return r;
}

void TCalendarTableStore::Open(const TCalendarDatabaseSettings& settings) {
    Close();
    Guarded(nullptr, [&] {
        auto db = std::make_unique<TCVXDatabase>();
        // Only a user password encrypts: without one the file carries no cipher.
        if (!settings.Password.isEmpty()) {
            db->SetPassword(settings.Password.toStdU16String());
            db->CryptoAlgorithm = settings.CryptoAlgorithm;
        }
        db->SetDatabaseName(Name(kCalendarDatabaseName));
        db->SetDatabaseFileName(settings.FileName.toStdU16String());
        auto table = std::make_unique<TCVXTable>();
        table->SetDatabaseName(Name(kCalendarDatabaseName));
        table->SetTableName(Name(kCalendarTableName));
        data::TFieldDefs& fields = table->FieldDefs();
        fields.Clear();
        for (const TCalendarField& f : kCalendarFields) fields.Add(Name(f.Name), FieldType(f.Type), f.Size);
        table->IndexDefs().Clear();
        table->IndexDefs().Add(Name(kCalendarIndexName), Name(kCalendarIndexFields), 0);
        // A failure on the way frees both components (the table first): the
        // store stays closed and keeps no name in the session.
        if (!db->Exists()) db->CreateDatabase();
        // Exists raises when it cannot look (a wrong password): a table is
        // created only where there is none, never over one unread.
        if (!table->Exists()) table->CreateTable();
        db->Open();
        table->Open();
        table->SetIndexName(Name(kCalendarIndexName));
        FDatabase = std::move(db);
        FTable = std::move(table);
    });
}

void TCalendarTableStore::Close() {
    FDayFound.reset();
    FFieldsSeen.clear();
    FStoredRow.reset();
    if (!FDatabase && !FTable) return;
    std::unique_ptr<TCVXTable> table = std::move(FTable);
    std::unique_ptr<TCVXDatabase> db = std::move(FDatabase);
    Guarded(nullptr, [&] {
        if (table) table->Close();
        if (db) db->Close();
    });
}

bool TCalendarTableStore::Active() const { return FTable && FTable->Active(); }

bool TCalendarTableStore::IsEmpty() const { return Table().IsEmpty(); }

std::vector<TCalendarRow> TCalendarTableStore::DayRows(rtl::TDateTime day) const {
    TCVXTable& t = Table();
    return Guarded(&t, [&] {
        std::vector<TCalendarRow> rows;
        if (!StillOnDayFound(day) && !GotoDay(t, *FieldRefs()[0], day)) return rows;
        const long long key = DayNumber(day);
        const TStoredRow* stored = StoredRow();
        for (; !t.Eof(); t.Next()) {
            const rtl::TDateTime rowDay = CurrentDay(stored);
            if (DayNumber(rowDay) != key) break;
            rows.push_back(CurrentRow(stored, rowDay));
        }
        return rows;
    });
}

bool TCalendarTableStore::HasDay(rtl::TDateTime day) const {
    TCVXTable& t = Table();
    return Guarded(&t, [&] {
        FDayFound.reset();
        if (!GotoDay(t, *FieldRefs()[0], day)) return false;
        // A month page asks HasDay, then DayRows, of the same day: the place
        // found here saves DayRows a second key search while nothing changed.
        const dbengine::TCVXPageManager* pages = SingleUserPages(*FDatabase);
        if (pages && !FDatabase->InTransaction() && !t.Filtered())
            FDayFound = TDayFound{DayNumber(day), t.GetBookmark(), pages->ChangeGeneration(), t.IndexName()};
        return true;
    });
}

bool TCalendarTableStore::StillOnDayFound(rtl::TDateTime day) const {
    const std::optional<TDayFound> found = std::exchange(FDayFound, std::nullopt);
    if (!found || found->Day != DayNumber(day)) return false;
    TCVXTable& t = Table();
    // Any commit or rollback (of this table, another component or a SQL
    // statement) may have put a row of the day before the one found, and an
    // open transaction changes rows without counting: then search again.
    const dbengine::TCVXPageManager* pages = SingleUserPages(*FDatabase);
    if (!pages || pages->ChangeGeneration() != found->Generation || FDatabase->InTransaction()) return false;
    if (t.State() != data::dsBrowse || t.Filtered() || t.IndexName() != found->IndexName || t.Eof()) return false;
    t.GetBookmark(FPlaceNow);
    return !FPlaceNow.empty() && FPlaceNow == found->Place && DayNumber(CurrentDay(StoredRow())) == found->Day;
}

void TCalendarTableStore::ScanRange(rtl::TDateTime from, rtl::TDateTime to,
                                    const std::function<bool(const TCalendarRow&)>& visit) const {
    TCVXTable& t = Table();
    // The rows are read first: a visitor may use the store, which moves the table.
    const std::vector<TCalendarRow> rows = Guarded(&t, [&] {
        std::vector<TCalendarRow> found;
        if (t.IsEmpty()) return found;
        t.FindNearest({data::TVariant::FromDateTime(from)});
        // FindNearest stays on the last row when no key reaches from.
        const TStoredRow* stored = StoredRow();
        for (; !t.Eof(); t.Next()) {
            const rtl::TDateTime day = CurrentDay(stored);
            if (day >= to) break;
            if (day >= from) found.push_back(CurrentRow(stored, day));
        }
        return found;
    });
    for (const TCalendarRow& row : rows)
        if (!visit(row)) return;
}

bool TCalendarTableStore::GotoSlot(rtl::TDateTime day, int hour, int minute) const {
    TCVXTable& t = Table();
    if (!GotoDay(t, *FieldRefs()[0], day)) return false;
    const TRowFields f(FieldRefs());
    const long long key = DayNumber(day);
    for (; !t.Eof() && f.DayKey() == key; t.Next())
        if (f.Hour.AsInteger() == hour && f.Min.AsInteger() == minute) return true;
    return false;
}

template <class F>
auto TCalendarTableStore::Atomically(F&& step) -> decltype(step()) {
    TCVXTable& t = Table();
    TCVXDatabase& db = *FDatabase;
    return Guarded(&t, [&] {
        // Inside a caller's transaction the caller commits or rolls back.
        const bool own = !db.InTransaction();
        if (own) db.StartTransaction();
        try {
            auto result = step();
            if (own) db.Commit();
            return result;
        } catch (...) {
            if (t.State() != data::dsBrowse) t.Cancel();
            if (own) {
                try {
                    db.Rollback();
                    t.Refresh();
                } catch (const rtl::Exception&) {
                }
            }
            throw;
        }
    });
}

bool TCalendarTableStore::InsertInOrder(const TCalendarRow& row) {
    TCVXTable& t = *FTable;
    t.Insert();
    const TRowFields f(FieldRefs());
    f.Write(row);
    t.Post();
    // Rows of a day are kept by the file in the order of their places in it,
    // and a new row may take a place a deleted one left: then the rows of the
    // day after it were there first. Only those rows move: from the new row's
    // place on, each place takes the values of the row after it, and the last
    // one the new row's. The key (Day) is the same for all of them, so no row
    // moves in the index. A new row that is already the day's last (the usual
    // case) costs one look at the row after it.
    const long long key = DayNumber(row.Day);
    const data::TBookmark place = t.GetBookmark();
    const TCalendarRow inserted = f.Read();
    std::vector<TCalendarRow> later;
    for (t.Next(); !t.Eof() && f.DayKey() == key; t.Next()) later.push_back(f.Read());
    if (later.empty()) return true;
    later.push_back(inserted);
    t.GotoBookmark(place);
    for (const TCalendarRow& r : later) {
        if (t.Eof() || f.DayKey() != key) throw ECalendarStoreError("The calendar table changed while a row was inserted");
        t.Edit();
        f.Write(r);
        t.Post();
        t.Next();
    }
    return true;
}

void TCalendarTableStore::Insert(const TCalendarRow& row) {
    Atomically([&] { return InsertInOrder(row); });
}

bool TCalendarTableStore::EditSlot(rtl::TDateTime day, int hour, int minute, const TCalendarRow& row) {
    return Atomically([&] {
        TCVXTable& t = *FTable;
        if (!GotoSlot(day, hour, minute)) return false;
        if (DayNumber(row.Day) != DayNumber(day)) {
            // A new day: the row goes to the end of that day, as a new one would.
            t.Delete();
            return InsertInOrder(row);
        }
        t.Edit();
        TRowFields(FieldRefs()).Write(row);
        t.Post();
        return true;
    });
}

bool TCalendarTableStore::DeleteSlot(rtl::TDateTime day, int hour, int minute) {
    TCVXTable& t = Table();
    return Guarded(&t, [&] {
        if (!GotoSlot(day, hour, minute)) return false;
        t.Delete();
        return true;
    });
}

int TCalendarTableStore::DeleteBefore(rtl::TDateTime day) {
    // One transaction: a failure half-way leaves every row in place.
    return Atomically([&] {
        TCVXTable& t = *FTable;
        const long long key = DayNumber(day);
        int deleted = 0;
        t.First();
        const TRowFields f(FieldRefs());
        // Index order is by Day: the rows before day are the first ones.
        while (!t.Eof() && f.DayKey() < key) {
            t.Delete();
            ++deleted;
        }
        return deleted;
    });
}

void TCalendarTableStore::EmptyTable() {
    TCVXTable& t = Table();
    Guarded(&t, [&] {
        t.Close();
        // The table opens again with fields and a cursor of its own.
        FFieldsSeen.clear();
        FStoredRow.reset();
        try {
            t.EmptyTable();
        } catch (...) {
            t.Open();
            throw;
        }
        t.Open();
    });
}

void TCalendarTableStore::WithDatabaseClosed(const std::function<void()>& step) {
    TCVXTable& t = Table();
    TCVXDatabase& db = *FDatabase;
    Guarded(&t, [&] {
        t.Close();
        db.Close();
        FFieldsSeen.clear();
        FStoredRow.reset();
        try {
            step();
        } catch (...) {
            // The old file is still in place: back to it, then report the failure.
            try {
                db.Open();
                t.Open();
            } catch (const rtl::Exception&) {
            }
            throw;
        }
        db.Open();
        t.Open();
    });
}

void TCalendarTableStore::Compact(const TCalendarProgress& progress) {
    Table();
    TCVXDatabase& db = *FDatabase;
    WithDatabaseClosed([&] {
        // The calendar shows its own progress panel: with the events assigned
        // the engine shows no wait form of its own.
        TEventScope events(db.BeforeCompact, db.OnCompactProgress, db.AfterCompact, progress);
        const bool done = FMaintenance.Compact ? FMaintenance.Compact(db) : db.CompactDatabase();
        if (!done) throw ECalendarStoreError("Operation CompactDatabase failed");
    });
}

void TCalendarTableStore::ChangePassword(const QString& password, dbengine::TCVXCryptoAlgorithm algorithm,
                                         const TCalendarProgress& progress) {
    Table();
    TCVXDatabase& db = *FDatabase;
    const rtl::String newPassword = password.toStdU16String();
    WithDatabaseClosed([&] {
        TEventScope events(db.BeforeChangePassword, db.OnChangePasswordProgress, db.AfterChangePassword, progress);
        const rtl::String log = FMaintenance.ChangePassword ? FMaintenance.ChangePassword(db, newPassword, algorithm)
                                                            : db.ChangePassword(newPassword, algorithm);
        // A copy that failed keeps the old file, password and cipher: its log
        // says why, and a copy that was stopped says nothing.
        if (!log.empty()) throw ECalendarStoreError(log);
        if (db.Password() != newPassword || db.CryptoAlgorithm != algorithm)
            throw ECalendarStoreError("Operation ChangePassword failed: the copy was stopped");
    });
}

dbengine::TCVXCryptoAlgorithm TCalendarTableStore::CryptoAlgorithm() const {
    Table();
    return FDatabase->CryptoAlgorithm;
}

bool TCalendarTableStore::Encrypted() const {
    Table();
    dbengine::TCVXLocalSession* session = FDatabase->Handle();
    return session && session->DiskDatabase() && session->DiskDatabase()->Encrypted();
}

}  // namespace organizer
