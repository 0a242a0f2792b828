#pragma once
// ICalendarStore: everything the calendar does with its database "agenda" and
// its one table "days" (index "main" on "Day", not unique, the active index).
// The calendar logic reaches the table only through this interface, so the
// engine-backed implementation is a thin mapping onto TCVXDatabase/TCVXTable:
//
//   Open           DatabaseName, DatabaseFileName, Password + CryptoAlgorithm (only
//                  with a user password), FieldDefs/IndexDefs as kCalendarFields and
//                  kCalendarIndex, CreateDatabase / CreateTable when missing,
//                  Connected, Active, IndexName := "main"
//   DayRows        SetKey, "Day" := day, GotoKey, then Next while "Day" = day
//   ScanRange      FindNearest(from), then Next while "Day" < to (index order)
//   Insert         Insert, the ten fields, Post
//   EditSlot       the DayRows walk to the first row of the slot, Edit, fields, Post
//   DeleteSlot     the DayRows walk to the first row of the slot, Delete
//   DeleteBefore   First, then Delete every row whose "Day" < day, Next over the rest
//   EmptyTable     Active := False, EmptyTable, Active := True
//   Compact        Active/Connected := False, CompactDatabase (progress), back on
//   ChangePassword Active/Connected := False, ChangePassword(password, algorithm)
//                  (progress), back on
//
// Rows of one day come back in index order: by "Day", and for one day in the
// order they were inserted. Failures raise ECalendarStoreError with the
// engine's message; a failed call leaves the stored rows as they were.

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace organizer {

class ECalendarStoreError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// One row of "days". Day is a whole date; Note at most 255 characters, trimmed,
// and stored as the table's string field holds it: in Windows-1252 (a
// character outside it comes back as "?"), as calendars made before have it.
struct TCalendarRow {
    rtl::TDateTime Day = 0;
    QString Note;
    int Color = 0;
    int Alarm = -1;
    bool Bold = false;
    bool Italic = false;
    int Hour = 0;
    int Min = 0;
    int LHour = 0;
    int LMin = 0;
};

// The table's definition, as the file stores it: field order and sizes must
// match calendars made before.
enum class TCalendarFieldType { Date, String, Integer, Boolean };
struct TCalendarField {
    const char* Name;
    TCalendarFieldType Type;
    int Size;  // 0: the type's own size
};
inline constexpr TCalendarField kCalendarFields[] = {
    {"Day", TCalendarFieldType::Date, 0},       {"Note", TCalendarFieldType::String, 255},
    {"Color", TCalendarFieldType::Integer, 0},  {"Alarm", TCalendarFieldType::Integer, 0},
    {"Bold", TCalendarFieldType::Boolean, 0},   {"Italic", TCalendarFieldType::Boolean, 0},
    {"Hour", TCalendarFieldType::Integer, 0},   {"Min", TCalendarFieldType::Integer, 0},
    {"LHour", TCalendarFieldType::Integer, 0},  {"LMin", TCalendarFieldType::Integer, 0},
};
inline constexpr const char* kCalendarDatabaseName = "agenda";
inline constexpr const char* kCalendarTableName = "days";
inline constexpr const char* kCalendarIndexName = "main";   // on "Day", no options
inline constexpr const char* kCalendarIndexFields = "Day";
inline constexpr int kCalendarNoteSize = 255;

// How the database is opened. Password empty: no user password, the file is not
// encrypted and no cipher is set.
struct TCalendarDatabaseSettings {
    QString FileName;
    QString Password;
    dbengine::TCVXCryptoAlgorithm CryptoAlgorithm = dbengine::craRijndael_256;
};

// Percentage reports of a long operation (compacting, password change).
using TCalendarProgress = std::function<void(int percent)>;

class ICalendarStore {
public:
    virtual ~ICalendarStore() = default;

    // Creates what is missing, connects and activates with "main" as the index.
    virtual void Open(const TCalendarDatabaseSettings& settings) = 0;
    // Deactivates the table and disconnects; harmless when closed.
    virtual void Close() = 0;
    virtual bool Active() const = 0;

    virtual bool IsEmpty() const = 0;
    // The rows of one date (time of day ignored), in index order.
    virtual std::vector<TCalendarRow> DayRows(rtl::TDateTime day) const = 0;
    // True when the key search for the date finds a row.
    virtual bool HasDay(rtl::TDateTime day) const = 0;
    // Every row with from <= Day < to in index order; stops when visit returns false.
    virtual void ScanRange(rtl::TDateTime from, rtl::TDateTime to,
                           const std::function<bool(const TCalendarRow&)>& visit) const = 0;

    virtual void Insert(const TCalendarRow& row) = 0;
    // The first row of that date and start slot takes row's fields; false when there is none.
    virtual bool EditSlot(rtl::TDateTime day, int hour, int minute, const TCalendarRow& row) = 0;
    // Deletes the first row of that date and start slot; false when there is none.
    virtual bool DeleteSlot(rtl::TDateTime day, int hour, int minute) = 0;
    // Deletes every row whose Day lies before day's date; returns how many.
    virtual int DeleteBefore(rtl::TDateTime day) = 0;
    virtual void EmptyTable() = 0;

    // Rewrites the database file without its free space (closed meanwhile).
    virtual void Compact(const TCalendarProgress& progress) = 0;
    // Re-encrypts the file: an empty password leaves it unencrypted. On failure
    // the file, its password and its cipher stay as they were.
    virtual void ChangePassword(const QString& password, dbengine::TCVXCryptoAlgorithm algorithm,
                                const TCalendarProgress& progress) = 0;
    // The cipher the database holds now (what a later password change keeps
    // unless the caller names another) and whether its pages are encrypted.
    virtual dbengine::TCVXCryptoAlgorithm CryptoAlgorithm() const = 0;
    virtual bool Encrypted() const = 0;
};

// Makes the store of a calendar folder's database; the organizer is given one
// by the program (the engine's) or by a test (TMemoryCalendarStore).
using TCalendarStoreFactory = std::function<std::unique_ptr<ICalendarStore>()>;

// Rows in memory, for the tests and the benchmark. "Files" live in a shared
// TMemoryCalendarFiles so that a reopened store finds what an earlier one wrote,
// with the password it was written under.
struct TMemoryCalendarFile {
    std::vector<TCalendarRow> Rows;  // in index order
    QString Password;
    dbengine::TCVXCryptoAlgorithm CryptoAlgorithm = dbengine::craRijndael_128;
    int Compactions = 0;
};
struct TMemoryCalendarFiles {
    std::map<QString, TMemoryCalendarFile> Files;  // by file name
    // The next ChangePassword or Compact raises (once) when set.
    bool FailNextMaintenance = false;
};

class TMemoryCalendarStore : public ICalendarStore {
public:
    explicit TMemoryCalendarStore(TMemoryCalendarFiles& files) : FFiles(files) {}

    // A wrong password raises, as the engine's open does (30445).
    void Open(const TCalendarDatabaseSettings& settings) override;
    void Close() override;
    bool Active() const override { return FFile != nullptr; }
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

private:
    TMemoryCalendarFile& File() const;
    // [first, last) of the rows of a date.
    std::pair<std::size_t, std::size_t> DayRange(rtl::TDateTime day) const;
    TMemoryCalendarFiles& FFiles;
    TMemoryCalendarFile* FFile = nullptr;
};

}  // namespace organizer
