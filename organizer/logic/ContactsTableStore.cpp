#include "organizer/logic/ContactsTableStore.h"

#include <algorithm>
#include <cstring>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXTable.h"
#include "organizer/logic/AnsiText.h"
#include "platform/data/DBConsts.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace organizer {

namespace {

rtl::String Str(const QString& s) { return s.toStdU16String(); }
// The program's fixed names are Latin-1: each byte is its own code unit (as
// QString::fromLatin1 gives), made at once rather than through a QString.
rtl::String Str(const char* s) {
    const std::size_t n = std::strlen(s);
    rtl::String out(n, u'\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(static_cast<unsigned char>(s[i]));
    return out;
}

data::TFieldType FieldTypeOf(TContactFieldType type) {
    switch (type) {
    case TContactFieldType::Date: return data::ftDate;
    case TContactFieldType::Integer: return data::ftInteger;
    case TContactFieldType::String: break;
    }
    return data::ftString;
}

}  // namespace

struct TContactsTableStore::TStoredTexts {
    // The string fields read from the record in one call, and the field each
    // stands for; the others are read through their Value.
    std::vector<dbengine::TCVXDataSet::TStoredText> Texts;
    std::vector<int> TextFields;
    // The birthday and the group, when read from the record.
    std::optional<dbengine::TCVXDataSet::TStoredNumber> Birthday, Group;
    // Every field is read from the record (the table's usual layout): a
    // record is read without the fields' Value and without noting which
    // field came from where.
    bool All = false;
    // With All, where each string field lies in the cursor's memory record
    // (Bit -1 for the birthday and the group), in field order, and the
    // cursor it was worked out for: a record's texts are then read in one
    // pass over the record, which is looked up once.
    struct TTextAt {
        std::int32_t Bit = -1;
        std::int32_t Offset = 0;
        std::int32_t Size = 0;
    };
    std::array<TTextAt, kContactFieldCount> At{};
    const dbengine::TCVXCursor* Cursor = nullptr;
    // With All, the sum of the string fields' sizes: no record's texts are longer.
    std::size_t MostTextBytes = 0;
};

TContactsTableStore::TContactsTableStore() = default;

TContactsTableStore::~TContactsTableStore() {
    try {
        Close();
    } catch (...) {
        // Nothing is pending: every change was posted when it was made.
    }
}

template <class F>
auto TContactsTableStore::Guarded(F&& Operation) -> decltype(Operation()) {
    try {
        return Operation();
    } catch (const EContactsStoreError&) {
        throw;
    } catch (const rtl::Exception& e) {
        throw EContactsStoreError(e.Message());
    }
}

bool TContactsTableStore::Active() const { return FTable && FTable->Active(); }

void TContactsTableStore::Check() const {
    if (!Active()) throw EContactsStoreError("The contacts table is not open");
}

void TContactsTableStore::DefineTable() {
    FTable->SetDatabaseName(Str(kContactsDatabaseName));
    FTable->SetTableName(Str(kContactsTableName));
    data::TFieldDefs& fields = FTable->FieldDefs();
    fields.Clear();
    // The twenty names are the module's own, each once: the list's check of
    // every new name against the ones before it would find nothing.
    for (int f = 0; f < kContactFieldCount; ++f) {
        const TContactFieldDef& def = ContactFieldDef(f);
        data::TFieldDef& field = fields.AddFieldDef();
        field.Name = Str(def.Name);
        field.DataType = FieldTypeOf(def.Type);
        field.Size = def.Size;
        field.Required = false;
    }
    FTable->IndexDefs().Clear();
    FTable->IndexDefs().Add(Str(kContactsIndexName), Str(kContactsIndexFields), data::ixCaseInsensitive);
}

void TContactsTableStore::BindFields() {
    FFields.assign(kContactFieldCount, nullptr);
    // The table's fields come in the order DefineTable gave them: each is
    // looked for at its own place first, and searched for by name only when
    // another is there (a table made by another program).
    data::TFields& fields = FTable->Fields();
    for (int f = 0; f < kContactFieldCount; ++f) {
        const rtl::String name = Str(ContactFieldDef(f).Name);
        data::TField* field = f < fields.Count() && data::SameFieldName(fields[f].FieldName(), name)
                                  ? &fields[f]
                                  : FTable->FindField(name);
        if (!field) throw EContactsStoreError(std::string("The contacts table has no field ") + ContactFieldDef(f).Name);
        FFields[static_cast<std::size_t>(f)] = field;
    }
    FStoredTexts = std::make_unique<TStoredTexts>();
    for (int f = 0; f < kContactFieldCount; ++f) {
        const data::TField& field = *FFields[static_cast<std::size_t>(f)];
        dbengine::TCVXDataSet::TStoredText text;
        dbengine::TCVXDataSet::TStoredNumber number;
        switch (ContactFieldDef(f).Type) {
        case TContactFieldType::String:
            if (FTable->PlanStoredText(field, text)) {
                FStoredTexts->Texts.push_back(text);
                FStoredTexts->TextFields.push_back(f);
            }
            break;
        case TContactFieldType::Date:
            if (FTable->PlanStoredNumber(field, number)) FStoredTexts->Birthday = number;
            break;
        case TContactFieldType::Integer:
            if (FTable->PlanStoredNumber(field, number)) FStoredTexts->Group = number;
            break;
        }
    }
    int strings = 0;
    for (int f = 0; f < kContactFieldCount; ++f) strings += ContactFieldDef(f).Type == TContactFieldType::String;
    FStoredTexts->All = FStoredTexts->Birthday && FStoredTexts->Group &&
                        static_cast<int>(FStoredTexts->Texts.size()) == strings;
    if (!FStoredTexts->All) return;
    // Every text was planned for the table's cursor of now.
    FStoredTexts->Cursor = FStoredTexts->Texts.front().Cursor;
    for (std::size_t k = 0; k < FStoredTexts->Texts.size(); ++k) {
        const dbengine::TCVXDataSet::TStoredText& text = FStoredTexts->Texts[k];
        if (text.Cursor != FStoredTexts->Cursor || text.Size < 0 || text.Size > UINT16_MAX) {
            FStoredTexts->All = false;
            return;
        }
        FStoredTexts->At[static_cast<std::size_t>(FStoredTexts->TextFields[k])] = {text.FieldNo, text.Offset,
                                                                                   text.Size};
        FStoredTexts->MostTextBytes += static_cast<std::size_t>(text.Size);
    }
    // A record's field ends are kept in 16 bits.
    if (FStoredTexts->MostTextBytes > UINT16_MAX) FStoredTexts->All = false;
}

void TContactsTableStore::Open(const QString& fileName, const QString& password) {
    Close();
    Guarded([&] {
        try {
            FDatabase = std::make_unique<dbengine::TCVXDatabase>();
            FDatabase->SetDatabaseName(Str(kContactsDatabaseName));
            FDatabase->SetDatabaseFileName(Str(fileName));
            if (!password.isEmpty()) {
                FDatabase->SetPassword(Str(password));
                FDatabase->CryptoAlgorithm = dbengine::craRijndael_256;
            }
            FTable = std::make_unique<dbengine::TCVXTable>();
            DefineTable();
            // The database is opened first and made only when it is not
            // there: an open that fails on a file that is there (a wrong
            // password, a damaged file) raises, so nothing is created over
            // it, and a usual open asks nothing of the file system but the
            // open itself.
            try {
                FDatabase->Open();
            } catch (...) {
                if (FDatabase->Exists()) throw;
            }
            if (!FDatabase->Connected()) FDatabase->CreateDatabase();
            // Exists raises on a damaged file, so a table that could not be
            // looked at is never created afresh.
            if (!FTable->Exists()) FTable->CreateTable();
            FDatabase->Open();
            // The cursor opens on the index at once: switched after opening,
            // the table would first read its first record in file order.
            FTable->SetIndexName(Str(kContactsIndexName));
            FTable->Open();
            BindFields();
        } catch (...) {
            FTable.reset();
            FDatabase.reset();
            throw;
        }
    });
    FFileName = fileName;
    // The engine's own prompt may have been answered with another password
    // than the module's: the file is under the one that opened it.
    FPassword = QString::fromStdU16String(FDatabase->Password());
    ReadAll();
}

void TContactsTableStore::Forget() {
    ++FPlaces;
    ClearGroupRows();
    FGroupsKept = false;
    FRows.Clear();
    WipeTexts();
    FIdOfKey.Clear();
    FIds.clear();
    FFirstId = FNextId;
    FTableCount = -1;
}

void TContactsTableStore::Close() {
    Forget();
    FWalking = false;
    FFields.clear();
    FStoredTexts.reset();
    std::unique_ptr<dbengine::TCVXTable> table = std::move(FTable);
    std::unique_ptr<dbengine::TCVXDatabase> database = std::move(FDatabase);
    Guarded([&] {
        if (table) table->Close();
        if (database) database->Close();
    });
}

// --- Reading -----------------------------------------------------------------

TContactsTableStore::TStoredContact TContactsTableStore::ReadCurrent() const {
    TStoredContact c;
    if (FStoredTexts && FStoredTexts->All && ReadStored(c)) return c;
    // The string fields' bytes first, then one copy of them all.
    std::array<std::string_view, kContactFieldCount> texts{};
    // The fields read from the record as it lies (all as a rule); the others
    // through their Value.
    std::array<bool, kContactFieldCount> read{};
    // Fields read through their Value (none as a rule); reserved at once, so
    // that the views of the strings stay valid.
    std::vector<rtl::AnsiString> converted;
    if (FStoredTexts) {
        const TStoredTexts& stored = *FStoredTexts;
        std::array<std::string_view, kContactFieldCount> got{};
        if (FTable->StoredTexts(stored.Texts.data(), stored.Texts.size(), got.data()))
            for (std::size_t k = 0; k < stored.Texts.size(); ++k) {
                const auto at = static_cast<std::size_t>(stored.TextFields[k]);
                texts[at] = got[k];
                read[at] = true;
            }
        std::int64_t number = 0;
        bool null = false;
        if (stored.Birthday && FTable->StoredNumber(*stored.Birthday, number, null)) {
            read[cfBirthday] = true;
            if (!null) {
                c.HasBirthday = true;
                c.Birthday = rtl::DateOf(dbengine::TCVXDataSet::EngineDateToDateTime(static_cast<std::int32_t>(number)));
            }
        }
        if (stored.Group && FTable->StoredNumber(*stored.Group, number, null)) {
            read[cfGroup] = true;
            if (number < INT32_MIN || number > INT32_MAX) throw EContactsStoreError("The contact's group is out of range");
            c.Group = static_cast<int>(number);
        }
    }
    for (int f = 0; f < kContactFieldCount; ++f) {
        const auto at = static_cast<std::size_t>(f);
        if (read[at]) continue;
        // One fetch of the value per field: NULL and the value come from it.
        const data::TVariant value = FFields[at]->Value();
        if (value.IsNull()) {
            if (ContactFieldDef(f).Type == TContactFieldType::Integer) c.Group = 0;
            continue;
        }
        switch (ContactFieldDef(f).Type) {
        case TContactFieldType::String:
            if (converted.empty()) converted.reserve(kContactFieldCount);
            texts[at] = converted.emplace_back(rtl::UnicodeToAnsi(value.AsString()));
            break;
        case TContactFieldType::Date:
            c.HasBirthday = true;
            c.Birthday = rtl::DateOf(value.AsDateTime());
            break;
        case TContactFieldType::Integer: {
            const std::int64_t group = value.AsInt64();
            if (group < INT32_MIN || group > INT32_MAX) throw EContactsStoreError("The contact's group is out of range");
            c.Group = static_cast<int>(group);
            break;
        }
        }
    }
    // One allocation and a copy per field, the ends known first.
    std::size_t total = 0;
    for (std::size_t f = 0; f < texts.size(); ++f) {
        total += texts[f].size();
        c.Ends[f] = static_cast<std::uint16_t>(total);
    }
    char* to = KeepTexts(total);
    c.Texts = to;
    for (const std::string_view& text : texts) {
        if (text.empty()) continue;
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    }
    c.Latin1 = AnsiIsLatin1(std::string_view(c.Texts, total));
    return c;
}

bool TContactsTableStore::ReadStored(TStoredContact& c) const {
    const TStoredTexts& stored = *FStoredTexts;
    // The texts as TCVXDataSet::StoredTexts gives them (the bytes up to the
    // first zero byte, none for NULL), read here field by field from the
    // record it would look up once per text.
    if (FTable->Handle() != stored.Cursor) return false;
    const std::uint8_t* record = FTable->CurrentRecordBytes();
    if (!record) return false;
    std::int64_t birthday = 0, group = 0;
    bool noBirthday = false, noGroup = false;
    if (!FTable->StoredNumber(*stored.Birthday, birthday, noBirthday) ||
        !FTable->StoredNumber(*stored.Group, group, noGroup))
        return false;
    if (!noBirthday) {
        c.HasBirthday = true;
        c.Birthday = rtl::DateOf(dbengine::TCVXDataSet::EngineDateToDateTime(static_cast<std::int32_t>(birthday)));
    }
    // A NULL group reads as 0, as through the field's Value.
    if (noGroup) group = 0;
    if (group < INT32_MIN || group > INT32_MAX) throw EContactsStoreError("The contact's group is out of range");
    c.Group = static_cast<int>(group);
    // One pass: room for the longest texts the fields can hold, each text
    // copied as its length is found, and the room not used given back.
    char* to = KeepTexts(stored.MostTextBytes);
    c.Texts = to;
    std::size_t total = 0;
    for (std::size_t f = 0; f < stored.At.size(); ++f) {
        const TStoredTexts::TTextAt& at = stored.At[f];
        if (at.Bit >= 0 && !dbengine::IsBitSet(at.Bit, record)) {
            const char* text = reinterpret_cast<const char*>(record + at.Offset);
            const std::size_t size = strnlen(text, static_cast<std::size_t>(at.Size));
            std::memcpy(to + total, text, size);
            total += size;
        }
        c.Ends[f] = static_cast<std::uint16_t>(total);
    }
    GiveBackTexts(stored.MostTextBytes - total);
    c.Latin1 = AnsiIsLatin1(std::string_view(to, total));
    return true;
}

void TContactsTableStore::WipeTexts() {
    // The blocks hold contacts' texts in the clear: a list started afresh or
    // a store closed leaves none of them behind in the blocks it keeps.
    for (std::size_t b = 0; b < FTextBlocksUsed; ++b) {
        TTextBlock& block = FTextBlocks[b];
        const std::size_t used =
            b + 1 == FTextBlocksUsed ? static_cast<std::size_t>(FTextBlockAt - block.Bytes.get()) : block.Size;
        std::memset(block.Bytes.get(), 0, used);
    }
    FTextBlocksUsed = 0;
    FTextBlockAt = nullptr;
    FTextBlockFree = 0;
}

void TContactsTableStore::ClearGroupRows() const {
    for (auto& group : FGroupRows) group.second->Clear();
}

void TContactsTableStore::GiveBackTexts(std::size_t Size) const {
    FTextBlockAt -= Size;
    FTextBlockFree += Size;
}

char* TContactsTableStore::KeepTexts(std::size_t Size) const {
    if (Size > FTextBlockFree) {
        // The next block kept from an earlier list, unless there is none or
        // it is too small (a record longer than a block): a new one then.
        if (FTextBlocksUsed == FTextBlocks.size() || FTextBlocks[FTextBlocksUsed].Size < Size) {
            const std::size_t size = std::max(Size, kTextBlock);
            FTextBlocks.insert(FTextBlocks.begin() + static_cast<std::ptrdiff_t>(FTextBlocksUsed),
                               TTextBlock{std::unique_ptr<char[]>(new char[size]), size});
            ++TextBlocksMade;
        }
        TTextBlock& block = FTextBlocks[FTextBlocksUsed++];
        FTextBlockAt = block.Bytes.get();
        FTextBlockFree = block.Size;
    }
    char* at = FTextBlockAt;
    FTextBlockAt += Size;
    FTextBlockFree -= Size;
    return at;
}

std::string_view TContactsTableStore::TStoredContact::Text(int field) const {
    const std::size_t end = Ends[static_cast<std::size_t>(field)];
    const std::size_t begin = field > 0 ? Ends[static_cast<std::size_t>(field - 1)] : 0;
    return std::string_view(Texts + begin, end - begin);
}

QString TContactsTableStore::TStoredContact::AsString(int field) const {
    if (ContactFieldDef(field).Type != TContactFieldType::String)
        return ContactValueText(field, HasBirthday, Birthday, Group);
    const std::string_view text = Text(field);
    if (text.empty()) return QString();
    return Latin1 ? QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())) : TextOfAnsi(text);
}

TContact TContactsTableStore::TEntry::Unpacked() const {
    TContact c;
    c.Id = Id;
    for (int f = 0; f < kContactFieldCount; ++f) {
        const std::string_view text = Contact.Text(f);
        if (!text.empty()) c.Text[static_cast<std::size_t>(f)] = TextOfAnsi(text);
    }
    c.HasBirthday = Contact.HasBirthday;
    c.Birthday = Contact.Birthday;
    c.Group = Contact.Group;
    return c;
}

void TContactsTableStore::WriteCurrent(const TContact& given) {
    // Text the table cannot hold as it is (longer than the field, or with
    // characters outside Windows-1252) is cut and mapped first, as it would
    // come back anyway, rather than refused.
    const TContact contact = TMemoryContactsStore::Stored(given);
    for (int f = 0; f < kContactFieldCount; ++f) {
        data::TField& field = *FFields[static_cast<std::size_t>(f)];
        const TContactFieldDef& def = ContactFieldDef(f);
        switch (def.Type) {
        case TContactFieldType::String: {
            const QString& text = contact.Text[static_cast<std::size_t>(f)];
            if (text.isEmpty()) field.Clear();
            else field.SetAsString(Str(text));
            break;
        }
        case TContactFieldType::Date:
            if (contact.HasBirthday) field.SetAsDateTime(rtl::DateOf(contact.Birthday));
            else field.Clear();
            break;
        case TContactFieldType::Integer: field.SetAsInteger(contact.Group); break;
        }
    }
}

TContactsTableStore::TKey TContactsTableStore::CurrentKey() const {
    FTable->GetBookmark(FBookmark);
    return KeyOf(FBookmark);
}

TContactsTableStore::TKey TContactsTableStore::KeyOf(const data::TBookmark& bookmark) {
    TKey key = 0;
    // The record id: int32 page and uint16 item; the flag byte after them is not part of it.
    const std::size_t n = std::min<std::size_t>(bookmark.size(), 6);
    for (std::size_t i = 0; i < n; ++i) key |= static_cast<TKey>(bookmark[i]) << (8 * i);
    return key;
}

TContactId TContactsTableStore::IdOf(TKey key) const {
    // One search whether the key is known or new (a record read the first time).
    const auto [id, added] = FIdOfKey.FindOrAdd(key, FNextId);
    if (added) {
        ++FNextId;
        FIds.push_back(TIdEntry{key, true});
    }
    return id;
}

TContactsTableStore::TIdEntry* TContactsTableStore::EntryOf(TContactId id) const {
    if (id < FFirstId || id - FFirstId >= static_cast<TContactId>(FIds.size())) return nullptr;
    TIdEntry& entry = FIds[static_cast<std::size_t>(id - FFirstId)];
    return entry.Known ? &entry : nullptr;
}

void TContactsTableStore::ReadAll() {
    // Identities start afresh: the list is read from the first record again.
    Forget();
    FComplete = false;
    // An empty list is filed by group already.
    FGroupsKept = FGroup.has_value();
}

void TContactsTableStore::WalkWhenScrolled() const {
    const bool walk = !FComplete && !FFilter && !FGroup && FRows.Count() >= kWalkFrom;
    if (walk == FWalking || !FDatabase) return;
    // About to read the whole table: the identities' room for its records
    // made once (the table's count is known by now, the grid asked for it).
    if (walk && FTableCount > 0) {
        FIdOfKey.Reserve(static_cast<std::size_t>(FTableCount));
        FIds.reserve(static_cast<std::size_t>(FTableCount));
    }
    FDatabase->SetWalkingReads(walk);
    FWalking = walk;
}

void TContactsTableStore::ReadOn(const std::function<bool()>& enough) const {
    if (FComplete || !Active()) return;
    WalkWhenScrolled();
    Guarded([&] {
        // On from the last record listed, through the table in index order:
        // each step is a step in the index, and every record is read once.
        FTable->DisableControls();
        try {
            if (const TRows::TRow* last = FRows.Last()) {
                // The table still stands on the last record listed unless a
                // change moved it since: going to a bookmark costs a search.
                const TIdEntry* lastEntry = EntryOf(last->Value.Id);
                if (!lastEntry) throw EContactsStoreError("Record not found");
                const TKey lastKey = lastEntry->Key;
                if (FTable->Eof() || FTable->Bof() || CurrentKey() != lastKey) GotoKey(lastKey);
                FTable->Next();
            } else {
                FTable->First();
            }
            bool stopped = false;
            for (; !FTable->Eof(); FTable->Next()) {
                TEntry entry{IdOf(CurrentKey()), ReadCurrent()};
                const TContactId id = entry.Id;
                const bool shown = Accepts(entry);
                // A record met twice: the later place holds.
                Unlist(id);
                TRows::TRow* row = FRows.Insert(nullptr, std::move(entry), shown);
                EntryOf(id)->Row = row;
                GroupRow(row, true);
                if (enough()) {
                    stopped = true;
                    break;
                }
            }
            if (!stopped) {
                FComplete = true;
                WalkWhenScrolled();
            }
        } catch (...) {
            FTable->EnableControls();
            throw;
        }
        FTable->EnableControls();
    });
}

void TContactsTableStore::ReadOnToShown(int shown) const {
    if (ViewCount() < shown) ReadOn([&] { return ViewCount() >= shown; });
}

TContactsTableStore::TGroupRows* TContactsTableStore::ChosenGroup() const {
    if (!FGroup) return nullptr;
    auto it = FGroupRows.find(*FGroup);
    return it == FGroupRows.end() ? nullptr : it->second.get();
}

int TContactsTableStore::ViewCount() const {
    if (!FGroup) return FRows.ShownCount();
    const TGroupRows* group = ChosenGroup();
    return group ? group->Count() : 0;
}

const TContactsTableStore::TRows::TRow* TContactsTableStore::ViewAt(int recNo) const {
    // A grid asks for each cell of a row in turn.
    if (FLastView.Row && FLastView.RecNo == recNo && FLastView.Places == FPlaces) return FLastView.Row;
    const TRows::TRow* found = nullptr;
    // A grid shows its rows in turn: the row after the one found last is
    // the next shown row after it, while no row changed places since.
    const bool next = FLastView.Row && FLastView.RecNo + 1 == recNo && FLastView.Places == FPlaces;
    const TGroupRows* group = ChosenGroup();
    const TIdEntry* last = next && group ? EntryOf(FLastView.Row->Value.Id) : nullptr;
    if (!FGroup && next) {
        found = FRows.NextShown(FLastView.Row);
    } else if (last && last->GroupRow) {
        const TGroupRows::TRow* row = group->NextShown(last->GroupRow);
        found = row ? row->Value : nullptr;
    } else {
        ++ViewRowsSearched;
        if (!FGroup) {
            found = FRows.ShownAt(recNo);
        } else {
            const TGroupRows::TRow* row = group ? group->ShownAt(recNo) : nullptr;
            found = row ? row->Value : nullptr;
        }
    }
    FLastView = {recNo, FPlaces, found};
    return found;
}

int TContactsTableStore::ViewRank(const TRows::TRow* row) const {
    if (!FGroup) return FRows.ShownRank(row);
    if (row->Value.Contact.Group != *FGroup) return -1;
    return ChosenGroup()->ShownRank(EntryOf(row->Value.Id)->GroupRow);
}

void TContactsTableStore::GroupRow(TRows::TRow* row, bool last) const {
    if (!FGroupsKept) return;
    std::unique_ptr<TGroupRows>& group = FGroupRows[row->Value.Contact.Group];
    if (!group) group = std::make_unique<TGroupRows>();
    TGroupRows::TRow* before = nullptr;
    if (!last) {
        // The group's first row that comes after this one in the list: a
        // search by place in the list, as the group keeps the list's order.
        const int rank = FRows.Rank(row);
        int low = 0, high = group->Count();
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (FRows.Rank(group->ShownAt(mid)->Value) < rank) low = mid + 1;
            else high = mid;
        }
        before = low < group->Count() ? group->ShownAt(low) : nullptr;
    }
    EntryOf(row->Value.Id)->GroupRow = group->Insert(before, row, true);
}

void TContactsTableStore::UngroupRow(TContactId id) const {
    TIdEntry* entry = EntryOf(id);
    if (!entry || !entry->GroupRow) return;
    FGroupRows.at(entry->GroupRow->Value->Value.Contact.Group)->Erase(entry->GroupRow);
    entry->GroupRow = nullptr;
}

void TContactsTableStore::KeepGroups() {
    ++FPlaces;
    ClearGroupRows();
    for (TIdEntry& entry : FIds) entry.GroupRow = nullptr;
    FGroupsKept = true;
    FRows.ForEach([this](TRows::TRow& row) { GroupRow(&row, true); });
}

void TContactsTableStore::ApplyFilter(bool mayReread) {
    ++FPlaces;
    if (!Active()) return;
    // A whole list as long as the table is the table (posts and deletes go
    // through the store); another length means it changed behind the store.
    if (mayReread && FComplete) {
        const int total = Guarded([&] { return FTable->RecordCount(); });
        if (total != FRows.Count()) ReadAll();
    }
    FRows.ShowWhere([&](const TEntry& e) { return Accepts(e); });
}

void TContactsTableStore::SetFilter(TContactFilter accept) {
    FGroup.reset();
    FFilter = std::move(accept);
    ApplyFilter(true);
}

void TContactsTableStore::SetGroupFilter(int group) {
    ++FPlaces;
    FFilter = {};
    FGroup = group;
    if (!Active()) return;
    // As for any filter: a whole list of another length than the table's is
    // read again (the table changed behind the store).
    if (FComplete) {
        const int total = Guarded([&] { return FTable->RecordCount(); });
        if (total != FRows.Count()) ReadAll();
    }
    // The group's view does not use the marks; they stay as without a filter.
    if (FRows.ShownCount() != FRows.Count()) FRows.ShowWhere([](const TEntry&) { return true; });
    if (!FGroupsKept) KeepGroups();
}

int TContactsTableStore::RecordCount() const {
    if (!Active()) return 0;
    if (FComplete) return ViewCount();
    // Not read to the end yet and unfiltered: the table's own count.
    if (!FFilter && !FGroup) {
        if (FTableCount < 0) FTableCount = Guarded([&] { return FTable->RecordCount(); });
        return FTableCount;
    }
    ReadOn([] { return false; });
    return ViewCount();
}

int TContactsTableStore::KnownRecordCount() const {
    if (!Active()) return 0;
    // A grid asks with every cell it shows: the unfiltered list's count as
    // known is answered first.
    if (!FFilter && !FGroup) {
        if (FComplete) return FRows.ShownCount();
        if (FTableCount >= 0) return FTableCount;
    }
    if (FComplete || (!FFilter && !FGroup)) return RecordCount();
    ReadOnToShown(kReadAhead);
    return ViewCount();
}

bool TContactsTableStore::CanFetchMore() const { return Active() && (FFilter || FGroup) && !FComplete; }

void TContactsTableStore::FetchMore() {
    if (CanFetchMore()) ReadOnToShown(ViewCount() + kReadAhead);
}

const TContactsTableStore::TEntry& TContactsTableStore::ViewEntry(int recNo) const {
    Check();
    // Read on to the record and some records beyond it.
    if (recNo >= ViewCount()) {
        int read = 0;
        ReadOn([&] { return ++read >= kReadStep && ViewCount() > recNo; });
    }
    const TRows::TRow* row = ViewAt(recNo);
    if (!row) throw EContactsStoreError("Record number out of range");
    return row->Value;
}

TContact TContactsTableStore::Record(int recNo) const { return ViewEntry(recNo).Unpacked(); }

QString TContactsTableStore::FieldText(int recNo, int field) const {
    if (field < 0 || field >= kContactFieldCount) throw EContactsStoreError("Field number out of range");
    return ViewEntry(recNo).Contact.AsString(field);
}

int TContactsTableStore::RecNoOf(TContactId id) const {
    if (!Active()) return -1;
    // A record the store knows but has not listed yet lies beyond what was read.
    const TIdEntry* entry = EntryOf(id);
    if (entry && !entry->Row) ReadOn([&] { return EntryOf(id)->Row != nullptr; });
    entry = EntryOf(id);
    return entry && entry->Row ? ViewRank(entry->Row) : -1;
}

// --- Changes -------------------------------------------------------------------

void TContactsTableStore::GotoKey(TKey key) const {
    data::TBookmark bookmark(static_cast<std::size_t>(FTable->BookmarkSize()), 0);
    for (std::size_t i = 0; i < 6 && i < bookmark.size(); ++i) bookmark[i] = static_cast<std::uint8_t>(key >> (8 * i));
    if (!FTable->BookmarkValid(bookmark)) throw EContactsStoreError("Record not found");
    FTable->GotoBookmark(bookmark);
}

void TContactsTableStore::GotoId(TContactId id) {
    const TIdEntry* entry = EntryOf(id);
    if (!entry) throw EContactsStoreError("Record not found");
    GotoKey(entry->Key);
}

template <class F>
void TContactsTableStore::Unfiltered(F&& Operation) {
    // Changes are made with the record filter off, so that a record that
    // leaves the view (or never enters it) is still the current one after
    // its post; the filter is back on afterwards, whatever happened.
    // The table's count is asked again after any change, made or failed.
    FTableCount = -1;
    struct TForget {
        int& Count;
        ~TForget() { Count = -1; }
    } forget{FTableCount};
    Guarded([&] {
        const bool filtered = FTable->Filtered();
        if (filtered) FTable->SetFiltered(false);
        try {
            Operation();
        } catch (...) {
            if (FTable->State() == data::dsEdit || FTable->State() == data::dsInsert) FTable->Cancel();
            if (filtered) FTable->SetFiltered(true);
            throw;
        }
        if (filtered) FTable->SetFiltered(true);
    });
}

void TContactsTableStore::Unlist(TContactId id) const {
    TIdEntry* entry = EntryOf(id);
    if (!entry || !entry->Row) return;
    ++FPlaces;
    UngroupRow(id);
    FRows.Erase(entry->Row);
    entry->Row = nullptr;
}

bool TContactsTableStore::Place(TContactId id) {
    // The current record is the one just posted; the table has put it in its
    // place in the order. The record after it tells where it goes in the list.
    TEntry entry{id, ReadCurrent()};
    const TKey key = CurrentKey();
    TIdEntry* old = EntryOf(id);
    if (old && old->Key != key) {
        FIdOfKey.Erase(old->Key);
        old->Key = key;
        FIdOfKey.Set(key, id);
    }
    Unlist(id);
    TRows::TRow* before = nullptr;
    FTable->Next();
    if (!FTable->Eof()) {
        const TIdEntry* after = EntryOf(FIdOfKey.Find(CurrentKey()));
        if (!after || !after->Row) {
            // After the part read so far: reading on will come to it.
            return !FComplete;
        }
        before = after->Row;
    } else if (!FComplete) {
        return true;  // the last record: reading on will come to it
    }
    const bool shown = Accepts(entry);
    ++FPlaces;
    TRows::TRow* row = FRows.Insert(before, std::move(entry), shown);
    EntryOf(id)->Row = row;
    GroupRow(row, false);
    return true;
}

TContactId TContactsTableStore::Insert(const TContact& contact) {
    Check();
    TContactId id = -1;
    bool placed = true;
    Unfiltered([&] {
        FTable->Insert();
        WriteCurrent(contact);
        FTable->Post();
        id = IdOf(CurrentKey());
        placed = Place(id);
    });
    // The record after it is not in the list: the table changed behind the store.
    if (!placed) ReadAll();
    return id;
}

void TContactsTableStore::Update(const TContact& contact) {
    Check();
    bool placed = true;
    Unfiltered([&] {
        GotoId(contact.Id);
        FTable->Edit();
        WriteCurrent(contact);
        FTable->Post();
        placed = Place(contact.Id);
    });
    if (!placed) ReadAll();
}

void TContactsTableStore::Delete(TContactId id) {
    Check();
    Unfiltered([&] {
        GotoId(id);
        FTable->Delete();
        Unlist(id);
        TIdEntry* entry = EntryOf(id);
        FIdOfKey.Erase(entry->Key);
        entry->Known = false;
    });
}

// --- Password -------------------------------------------------------------------

void TContactsTableStore::ChangePassword(const QString& password, const TContactsProgress& progress) {
    if (Active()) throw EContactsStoreError("The database must be closed to change its password");
    if (FFileName.isEmpty()) throw EContactsStoreError("Database file does not exist");
    Guarded([&] {
        dbengine::TCVXDatabase database;
        database.SetDatabaseName(Str(kContactsDatabaseName));
        database.SetDatabaseFileName(Str(FFileName));
        if (!FPassword.isEmpty()) {
            database.SetPassword(Str(FPassword));
            database.CryptoAlgorithm = dbengine::craRijndael_256;
        }
        // The window shows its own progress panel: with the events assigned
        // the engine shows no wait form of its own.
        database.BeforeChangePassword = [](void*) {};
        database.AfterChangePassword = [](void*) {};
        database.OnChangePasswordProgress = [&progress](void*, int percent, bool& Continue) {
            Continue = true;
            if (progress) progress(percent);
        };
        // The new file is made beside the old one and takes its place only
        // when it is complete; the component takes the new password then.
        const rtl::String log = database.ChangePassword(Str(password), dbengine::craRijndael_256);
        if (!log.empty() || database.Password() != Str(password) || database.Connected()) {
            database.Close();
            std::string why = QString::fromStdU16String(log).trimmed().toStdString();
            throw EContactsStoreError("The database password could not be changed" +
                                      (why.empty() ? std::string(".") : ": " + why));
        }
    });
    FPassword = password;
}

}  // namespace organizer
