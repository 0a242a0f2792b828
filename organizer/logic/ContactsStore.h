#pragma once
// Where the contacts live: the database "DBcontactos" with its table
// "contactos" (twenty fields, one index "main" on LastName;FirstName without
// regard to case). The contacts logic and window reach it only through
// IContactsStore, so they do not depend on how the table is kept: a
// table-component implementation maps each call onto TCVXDatabase/TCVXTable
// (Open: Password/CryptoAlgorithm, DatabaseName, DatabaseFileName, Exists,
// CreateDatabase, CreateTable, Connected, Active, IndexName "main"; SetFilter:
// Filtered with OnFilterRecord; Record/RecordCount: the filtered records in
// index order; Insert/Update/Delete: Insert/Edit + fields + Post, Delete;
// ChangePassword: the component's ChangePassword), and TMemoryContactsStore
// keeps the same contract in memory for the tests and the benchmark.
//
// Values come back as the table holds them: string fields in Windows-1252 cut
// to their size (a character outside it becomes "?"), an empty string is
// NULL, the birthday is a whole day.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace organizer {

// The fields of "contactos", in table order.
enum TContactField {
    cfFirstName, cfLastName, cfMobile, cfEmail, cfBirthday, cfJobTitle, cfBusinessPhone, cfBusinessEmail,
    cfPhone, cfFax, cfCompany, cfAddress, cfSkype, cfFacebook, cfTwitter, cfLinkedIn, cfGroup, cfCustom1,
    cfCustom2, cfNote, kContactFieldCount
};

enum class TContactFieldType { String, Date, Integer };

struct TContactFieldDef {
    const char* Name;
    TContactFieldType Type;
    int Size;  // string fields: bytes; 0 otherwise
};

const TContactFieldDef& ContactFieldDef(int field);
// The field of a name, compared without regard to ASCII case; -1 for none.
int FindContactField(const QString& name);

inline constexpr const char* kContactsDatabaseName = "DBcontactos";
inline constexpr const char* kContactsTableName = "contactos";
inline constexpr const char* kContactsIndexName = "main";
inline constexpr const char* kContactsIndexFields = "LastName;FirstName";

// The group of a new contact ("UNDEFINED").
inline constexpr int kContactGroupUndefined = 2;

// A record's identity while the store is open (a bookmark): stays with the
// record when its values or its place in the order change.
using TContactId = std::int64_t;

struct TContact {
    TContactId Id = -1;  // -1 until the store has it
    std::array<QString, kContactFieldCount> Text;  // the string fields (empty at cfBirthday and cfGroup)
    bool HasBirthday = false;
    rtl::TDateTime Birthday = 0;
    int Group = kContactGroupUndefined;

    // The field's text as the window shows it: the birthday in the short date
    // format (empty when it has none), the group as a number.
    QString AsString(int field) const;
};

// The text of the birthday or group field as TContact::AsString gives it
// (empty for a string field).
QString ContactValueText(int field, bool hasBirthday, rtl::TDateTime birthday, int group);

class EContactsStoreError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// The percentage done of a long database operation.
using TContactsProgress = std::function<void(int percent)>;

// A record filter: true keeps the record in view.
using TContactFilter = std::function<bool(const TContact&)>;

class IContactsStore {
public:
    virtual ~IContactsStore() = default;

    // Opens the database file under password ("" for an unencrypted one;
    // otherwise Rijndael with a 256-bit key), creating the database and then
    // the table only when they do not exist. A wrong password, a damaged file
    // or a failed creation raises EContactsStoreError; an existing database or
    // table is never created afresh.
    virtual void Open(const QString& fileName, const QString& password) = 0;
    // Closing a closed store does nothing.
    virtual void Close() = 0;
    virtual bool Active() const = 0;

    // The record filter (none shows every record); applies at once.
    virtual void SetFilter(TContactFilter accept) = 0;
    // The filter that keeps the records of one group: the same view as
    // SetFilter with Group == group, which a store may keep ready per group
    // instead of judging every record again at each change of group.
    virtual void SetGroupFilter(int group) {
        SetFilter([group](const TContact& c) { return c.Group == group; });
    }
    // The records the filter keeps, in the order of the index "main".
    virtual int RecordCount() const = 0;
    // recNo: 0 .. RecordCount() - 1. Raises EContactsStoreError outside.
    virtual TContact Record(int recNo) const = 0;
    // Record(recNo).AsString(field), which a store may answer without making
    // the whole record (a grid asks for each cell it shows).
    virtual QString FieldText(int recNo, int field) const { return Record(recNo).AsString(field); }
    // The position of a record in the filtered order; -1 when filtered out or gone.
    virtual int RecNoOf(TContactId id) const = 0;
    // The records known to pass the filter so far (a screenful at least, when
    // there are so many): a store that judges the filter as it reads may not
    // know the whole count yet, and learns more by FetchMore. Counting them
    // all is RecordCount, which reads as far as it must.
    virtual int KnownRecordCount() const { return RecordCount(); }
    virtual bool CanFetchMore() const { return false; }
    virtual void FetchMore() {}

    // Posts a new record (its Id is ignored) and returns its identity.
    virtual TContactId Insert(const TContact& contact) = 0;
    // Posts the values of the record contact.Id names; raises when it is gone.
    virtual void Update(const TContact& contact) = 0;
    virtual void Delete(TContactId id) = 0;

    // Re-keys the database last opened, which must be closed now, to password
    // ("" removes the encryption; otherwise Rijndael with a 256-bit key, also
    // for a database that had no password). On failure raises and the file
    // stays as it was, under its old password. progress (when set) hears the
    // percentage done while the database is rewritten.
    virtual void ChangePassword(const QString& password, const TContactsProgress& progress) = 0;
};

// The whole store in memory, for the tests and the benchmark: the index
// order of the engine (NULL first, then the engine's own case-insensitive
// Windows-1252 comparison of rtl::CompareTextA, last name before first name;
// equal keys in the order the records were added). The "file" is this
// object: it keeps its records and password across Close and Open.
class TMemoryContactsStore : public IContactsStore {
public:
    void Open(const QString& fileName, const QString& password) override;
    void Close() override;
    bool Active() const override { return FActive; }
    void SetFilter(TContactFilter accept) override;
    int RecordCount() const override;
    TContact Record(int recNo) const override;
    QString FieldText(int recNo, int field) const override;
    int RecNoOf(TContactId id) const override;
    TContactId Insert(const TContact& contact) override;
    void Update(const TContact& contact) override;
    void Delete(TContactId id) override;
    void ChangePassword(const QString& password, const TContactsProgress& progress) override;

    // Test hooks: whether the database exists, its password, its file name,
    // and a failure for the next password change.
    bool Exists() const { return FExists; }
    const QString& Password() const { return FPassword; }
    const QString& FileName() const { return FFileName; }
    bool FailNextPasswordChange = false;
    int Opens = 0;

    // The value as the table stores it (see the header comment).
    static TContact Stored(const TContact& contact);

private:
    struct TRow {
        TContact Contact;
        rtl::AnsiString LastKey, FirstKey;
    };
    static bool KeyLess(const TRow& a, const TRow& b);
    void CheckActive() const;
    // The record at recNo of the view; raises outside it.
    const TContact& Shown(int recNo) const;
    void Refilter();
    int RowOf(TContactId id) const;

    bool FExists = false;
    bool FActive = false;
    QString FFileName;
    QString FPassword;
    TContactId FNextId = 1;
    std::vector<TRow> FRows;  // in index order
    std::vector<int> FView;   // positions in FRows the filter keeps (empty without a filter: all)
    TContactFilter FFilter;
};

}  // namespace organizer
