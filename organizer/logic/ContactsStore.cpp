/*
 * Describes the contact fields, turns their values into text and keeps a complete contacts table
 * in memory. Rows stay sorted by name in one vector, and a second vector lists the positions that
 * pass the current filter, so a record number is looked up through that list whenever a filter is
 * set. Each insert, update or delete changes the sorted rows first and then rebuilds the list,
 * since the old positions no longer fit. Records and password survive Close, but reading or
 * changing records needs a successful Open first, and changing the password needs the store
 * closed.
 */
#include "organizer/logic/ContactsStore.h"

#include <algorithm>

#include "notebook/logic/SharedRoutines.h"
#include "platform/rtl/Collation.h"

namespace organizer {

namespace {

using T = TContactFieldType;

// The entries must stand in the order of TContactField, because the enum value is the index into
// this table.
const std::array<TContactFieldDef, kContactFieldCount> kFields = {{
    {"FirstName", T::String, 50},     {"LastName", T::String, 50},  {"Mobile", T::String, 30},
    {"Email", T::String, 50},         {"Birthday", T::Date, 0},     {"JobTitle", T::String, 50},
    {"BusinessPhone", T::String, 30}, {"BusinessEmail", T::String, 50}, {"Phone", T::String, 30},
    {"Fax", T::String, 30},           {"Company", T::String, 50},   {"Address", T::String, 255},
    {"Skype", T::String, 50},         {"Facebook", T::String, 50},  {"Twitter", T::String, 50},
    {"LinkedIn", T::String, 50},      {"Group", T::Integer, 0},     {"Custom1", T::String, 50},
    {"Custom2", T::String, 50},       {"Note", T::String, 500},
}};

rtl::AnsiString AnsiOf(const QString& s) { return rtl::UnicodeToAnsi(s.toStdU16String()); }

}  // namespace

// A field outside the table raises std::out_of_range; a negative one does too, as the cast turns
// it into a huge index.
const TContactFieldDef& ContactFieldDef(int field) { return kFields.at(static_cast<std::size_t>(field)); }

int FindContactField(const QString& name) {
    for (int i = 0; i < kContactFieldCount; ++i)
        if (rtl::SameTextAscii(name.toStdU16String(),
                               QString::fromLatin1(kFields[static_cast<std::size_t>(i)].Name).toStdU16String()))
            return i;
    return -1;
}

QString ContactValueText(int field, bool hasBirthday, rtl::TDateTime birthday, int group) {
    switch (ContactFieldDef(field).Type) {
    case TContactFieldType::Date: return hasBirthday ? notebook::FormatShortDate(birthday) : QString();
    case TContactFieldType::Integer: return QString::number(group);
    case TContactFieldType::String: break;
    }
    return QString();
}

QString TContact::AsString(int field) const {
    if (ContactFieldDef(field).Type != TContactFieldType::String)
        return ContactValueText(field, HasBirthday, Birthday, Group);
    return Text[static_cast<std::size_t>(field)];
}

// Insert and Update pass each record through here, so what is read back already shows the losses
// of the table. The Id is copied unchanged, which Update relies on.
TContact TMemoryContactsStore::Stored(const TContact& contact) {
    TContact c = contact;
    for (int f = 0; f < kContactFieldCount; ++f) {
        const TContactFieldDef& def = ContactFieldDef(f);
        QString& text = c.Text[static_cast<std::size_t>(f)];
        if (def.Type != TContactFieldType::String) {
            text.clear();
            continue;
        }
        rtl::AnsiString bytes = AnsiOf(text);
        // The size counts bytes, so the cut comes after the conversion: a first name of 60
        // Windows-1252 characters comes back with its first 50.
        if (bytes.size() > static_cast<std::size_t>(def.Size)) bytes.resize(static_cast<std::size_t>(def.Size));
        text = QString::fromStdU16String(rtl::AnsiToUnicode(bytes));
    }
    if (c.HasBirthday) c.Birthday = rtl::DateOf(c.Birthday);
    else c.Birthday = 0;
    return c;
}

// Orders rows by last name, then first name, then Id. The Id makes the order total, so rows with
// equal names keep the order in which they were added, even after an update. The keys are kept in
// the row so that a comparison needs no conversion.
bool TMemoryContactsStore::KeyLess(const TRow& a, const TRow& b) {
    // NULL (an empty string) sorts first, as in the engine's indexes.
    auto part = [](const rtl::AnsiString& x, const rtl::AnsiString& y) {
        // Two empty keys count as equal and leave the decision to the next part; only when both
        // have text is the collation asked.
        if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
        return rtl::CompareTextA(x, y, true);
    };
    int c = part(a.LastKey, b.LastKey);
    if (c == 0) c = part(a.FirstKey, b.FirstKey);
    if (c != 0) return c < 0;
    return a.Contact.Id < b.Contact.Id;
}

void TMemoryContactsStore::Open(const QString& fileName, const QString& password) {
    if (FActive) Close();
    // The first Open creates the database under whatever name and password it gets; later ones
    // must match both. A mismatch leaves the store closed, even if it was open before the call.
    if (FExists && (fileName != FFileName || password != FPassword))
        throw EContactsStoreError(fileName != FFileName ? "Database file does not exist" : "Invalid password");
    if (!FExists) {
        FExists = true;
        FFileName = fileName;
        FPassword = password;
    }
    FActive = true;
    ++Opens;
    Refilter();
}

void TMemoryContactsStore::Close() {
    FActive = false;
    FView.clear();
}

void TMemoryContactsStore::CheckActive() const {
    if (!FActive) throw EContactsStoreError("The contacts table is not open");
}

// A filter set while the store is closed is kept and takes effect at the next Open.
void TMemoryContactsStore::SetFilter(TContactFilter accept) {
    FFilter = std::move(accept);
    if (FActive) Refilter();
}

void TMemoryContactsStore::Refilter() {
    FView.clear();
    // Without a filter the view is the rows themselves: nothing to list.
    if (!FFilter) return;
    FView.reserve(FRows.size());
    // Going through the rows in order keeps the view in index order. If the rows have groups 2, 5
    // and 2 and the filter keeps group 2, FView becomes 0, 2, and record number 1 is row 2.
    for (std::size_t i = 0; i < FRows.size(); ++i)
        if (FFilter(FRows[i].Contact)) FView.push_back(static_cast<int>(i));
}

int TMemoryContactsStore::RecordCount() const {
    if (!FActive) return 0;
    return static_cast<int>(FFilter ? FView.size() : FRows.size());
}

// The reference points into FRows, so it holds only until the next insert, update or delete.
const TContact& TMemoryContactsStore::Shown(int recNo) const {
    CheckActive();
    if (recNo < 0 || recNo >= RecordCount()) throw EContactsStoreError("Record number out of range");
    const auto at = static_cast<std::size_t>(recNo);
    return FRows[FFilter ? static_cast<std::size_t>(FView[at]) : at].Contact;
}

TContact TMemoryContactsStore::Record(int recNo) const { return Shown(recNo); }

QString TMemoryContactsStore::FieldText(int recNo, int field) const { return Shown(recNo).AsString(field); }

int TMemoryContactsStore::RowOf(TContactId id) const {
    // The rows are sorted by name, not by Id, so a linear search is needed.
    for (std::size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].Contact.Id == id) return static_cast<int>(i);
    return -1;
}

int TMemoryContactsStore::RecNoOf(TContactId id) const {
    if (!FActive) return -1;
    if (!FFilter) return RowOf(id);
    for (std::size_t v = 0; v < FView.size(); ++v)
        if (FRows[static_cast<std::size_t>(FView[v])].Contact.Id == id) return static_cast<int>(v);
    return -1;
}

TContactId TMemoryContactsStore::Insert(const TContact& contact) {
    CheckActive();
    TRow row;
    row.Contact = Stored(contact);
    // The Id must be set before the search for the insert position, because KeyLess compares it
    // when the names are equal.
    row.Contact.Id = FNextId++;
    // The keys come from the stored text, so a name that was cut sorts by what the table holds.
    row.LastKey = AnsiOf(row.Contact.Text[cfLastName]);
    row.FirstKey = AnsiOf(row.Contact.Text[cfFirstName]);
    FRows.insert(std::upper_bound(FRows.begin(), FRows.end(), row, KeyLess), row);
    Refilter();
    return row.Contact.Id;
}

void TMemoryContactsStore::Update(const TContact& contact) {
    CheckActive();
    // An unknown Id raises before anything is touched.
    const int at = RowOf(contact.Id);
    if (at < 0) throw EContactsStoreError("Record not found");
    TRow row;
    row.Contact = Stored(contact);
    row.LastKey = AnsiOf(row.Contact.Text[cfLastName]);
    row.FirstKey = AnsiOf(row.Contact.Text[cfFirstName]);
    // A changed name can move the record, so the row is taken out and inserted again at its sorted
    // place; changing it where it stands could break the order that upper_bound depends on.
    FRows.erase(FRows.begin() + at);
    FRows.insert(std::upper_bound(FRows.begin(), FRows.end(), row, KeyLess), row);
    Refilter();
}

void TMemoryContactsStore::Delete(TContactId id) {
    CheckActive();
    const int at = RowOf(id);
    if (at < 0) throw EContactsStoreError("Record not found");
    FRows.erase(FRows.begin() + at);
    Refilter();
}

void TMemoryContactsStore::ChangePassword(const QString& password, const TContactsProgress& progress) {
    if (FActive) throw EContactsStoreError("The database must be closed to change its password");
    if (!FExists) throw EContactsStoreError("Database file does not exist");
    if (FailNextPasswordChange) {
        // The flag is cleared before raising, so only one attempt fails, and the old password
        // stays in force.
        FailNextPasswordChange = false;
        throw EContactsStoreError("Operation Change password failed: disk full");
    }
    if (progress) progress(0);
    FPassword = password;
    if (progress) progress(100);
}

}  // namespace organizer
