/*
 * Moves whole tables between datasets and structures: import, export, restructuring, batch moves
 * and a script of SQL statements. Import, export and restructuring all prepare a destination and
 * leave the records to CopyRecords; the batch move has its own loop, because it looks up each
 * record by key. The methods borrow state from the tables involved, such as position, filter,
 * index and data lock, and give it back on success and on failure. Import and export collect
 * record errors in the log, while a restructure is tried in memory first and puts the old table
 * back if the real one fails.
 */
#include "dbengine/components/CVXTableTransfer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "dbengine/components/CVXTable.h"
#include "dbengine/components/CVXTableCopy.h"
#include "dbengine/storage/CVXConst.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/DateUtils.h"

namespace dbengine {

namespace {

constexpr char16_t kCrLf[] = u"\r\n";

// Fills the "%s" of a message in turn with the given texts.
rtl::String Fmt(std::u16string_view Format, std::initializer_list<rtl::String> Args) {
    rtl::String out;
    auto arg = Args.begin();
    for (std::size_t i = 0; i < Format.size(); ++i) {
        // Only "%s" is filled here, so numbers are passed as text. Placeholders beyond the given
        // texts stay as they are.
        if (Format[i] == u'%' && i + 1 < Format.size() && Format[i + 1] == u's' && arg != Args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += Format[i];
        }
    }
    return out;
}

rtl::String ErrorText(const std::exception& e) { return rtl::W(e.what()); }

bool SameName(std::u16string_view a, std::u16string_view b) { return rtl::UpperCaseW(a) == rtl::UpperCaseW(b); }

// The names of a field list, split at ";" or ",", blanks around them dropped.
std::vector<rtl::String> SplitNames(const rtl::String& List) {
    std::vector<rtl::String> names;
    rtl::String cur;
    const auto flush = [&] {
        // Trims blanks by moving the two ends inward; a piece made of blanks alone yields no name.
        // "Last; First,,Age" gives Last, First and Age.
        std::size_t b = 0, e = cur.size();
        while (b < e && cur[b] == u' ') ++b;
        while (e > b && cur[e - 1] == u' ') --e;
        if (e > b) names.push_back(cur.substr(b, e - b));
        cur.clear();
    };
    for (char16_t c : List) {
        if (c == u';' || c == u',')
            flush();
        else
            cur += c;
    }
    // The last name has no separator behind it and would be lost without this call.
    flush();
    return names;
}

// Ignores case, so a field list may spell a column differently from its definition.
bool InList(const std::vector<rtl::String>& List, const rtl::String& Name) {
    for (const rtl::String& n : List)
        if (SameName(n, Name)) return true;
    return false;
}

// Pads with zeros on the left, so 7 at width 2 gives "07". A longer number is not cut, and at the
// widths used here the buffer holds any int.
rtl::String Digits(int Value, int Width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.*d", Width, Value);
    return rtl::W(buf);
}

// Memo columns are written as quoted text, so SQLScript asks this before its BLOB test.
bool IsMemoType(TCVXAdvancedFieldType t) { return t == aftMemo || t == aftFormattedMemo || t == aftWideMemo; }

// A default or limit text that can stand bare in the script: a number, or
// one plain word (a function such as NOW, or True/False).
bool IsBareLiteral(const rtl::String& Text) {
    // An empty text has to be quoted, or nothing at all would stand in the script.
    if (Text.empty()) return false;
    const auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    const auto isAlpha = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
    // A word passes whole or not at all: NOW stays bare, while "two words" fails at the blank and
    // gets quoted.
    if (isAlpha(Text[0])) {
        for (char16_t c : Text)
            if (!isAlpha(c) && !isDigit(c)) return false;
        return true;
    }
    std::size_t i = 0;
    if (Text[i] == u'-' || Text[i] == u'+') ++i;
    // Counts the digits on both sides of the point together, so ".5" and "5." are numbers but "-."
    // is not.
    std::size_t digits = 0;
    while (i < Text.size() && isDigit(Text[i])) ++i, ++digits;
    if (i < Text.size() && Text[i] == u'.') {
        ++i;
        while (i < Text.size() && isDigit(Text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < Text.size() && (Text[i] == u'E' || Text[i] == u'e')) {
        ++i;
        if (i < Text.size() && (Text[i] == u'-' || Text[i] == u'+')) ++i;
        // An exponent needs a digit of its own: "1E+5" passes and "1E" does not.
        std::size_t exp = 0;
        while (i < Text.size() && isDigit(Text[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    // Leftover characters mean it was no number: "2024-01-05" stops at the first dash and is
    // therefore quoted.
    return i == Text.size();
}

// A default, minimum or maximum of a column: quoted for text columns, bare
// when it is a number or a single word, else quoted too.
rtl::String ValueText(const TCVXVariant& Value, TCVXAdvancedFieldType Type) {
    // The column type comes first: the text 5 is written '5' for a text column and 5 for an
    // integer column.
    const rtl::String text = Value.AsWideString();
    if (IsStringAdvancedFieldType(Type) || IsMemoType(Type) || !IsBareLiteral(text)) return SQLQuotedString(text);
    return text;
}

// A default the SQL side stored for a quoted text ("x", inner quotes doubled)
// is the string constant x: written as 'x' it is stored the same way again.
rtl::String DefaultText(const TCVXVariant& Value, TCVXAdvancedFieldType Type) {
    if (Value.IsStringDataType()) {
        const rtl::String text = Value.AsWideString();
        if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"') {
            rtl::String inner;
            bool constant = true;
            // Trace of "it""s" with its outer quotes: i and t are taken over, the doubled quote
            // gives one quote and moves two places, then s follows, so the result is 'it"s'. A
            // single quote inside means the text is no such constant, and it goes to ValueText
            // unchanged.
            for (std::size_t i = 1; constant && i + 1 < text.size(); ++i) {
                if (text[i] != u'"')
                    inner += text[i];
                else if (i + 2 < text.size() && text[i + 1] == u'"')
                    inner += text[i++];
                else
                    constant = false;
            }
            if (constant) return SQLQuotedString(inner);
        }
    }
    return ValueText(Value, Type);
}

// A value outside the three named algorithms is written as NONE.
const char16_t* CompressionName(TCompressionAlgorithm a) {
    switch (a) {
        case caZLIB: return u"ZLIB";
        case caBZIP: return u"BZIP";
        case caPPM: return u"PPM";
        default: return u"NONE";
    }
}

// Rounds half to even, as the copy routine's percentages do.
int Percent(double Value) { return static_cast<int>(std::nearbyint(Value)); }

}  // namespace

// Doubles inner quotes, so O'Brien becomes 'O''Brien' and an empty text becomes ''.
rtl::String SQLQuotedString(const rtl::String& Text) {
    rtl::String out = u"'";
    for (char16_t c : Text) {
        if (c == u'\'') out += u'\'';
        out += c;
    }
    out += u'\'';
    return out;
}

// Leaves a name bare when it has only letters, digits and underscores, does not begin with a digit
// and is no reserved word. Names such as "2nd" or "Order Date" are put in quotes.
rtl::String SQLExportName(const rtl::String& Name) {
    bool plain = !Name.empty() && !(Name[0] >= u'0' && Name[0] <= u'9');
    for (char16_t c : Name)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'))
            plain = false;
    TReservedWord word;
    if (plain && !FindReservedWord(rtl::U8(Name), word)) return Name;
    return SQLQuotedString(Name);
}

// Turns 3 bytes into 4 characters of 6 bits each. The bytes 77, 97, 110 split into 19, 22, 5, 46
// and give "TWFu". With a count of 0 the pointer is not read.
std::string Base64Text(const std::uint8_t* Bytes, std::size_t Count) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((Count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= Count; i += 3) {
        const std::uint32_t v = (Bytes[i] << 16) | (Bytes[i + 1] << 8) | Bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left. Absent bits count as zero and "=" fills the group: 77, 97 gives
    // "TWE=" and 77 alone "TQ==".
    if (i < Count) {
        const std::uint32_t v = (Bytes[i] << 16) | (i + 1 < Count ? Bytes[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < Count ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// --- Import and export ------------------------------------------------------------------

bool TCVXTable::ImportTable(data::TDataSet& SourceTable) {
    // Without index definitions, a source that is not one of the engine's datasets brings over its
    // fields but no indexes.
    rtl::String log;
    return ImportTable(SourceTable, log, nullptr);
}

// Rebuilds this table from the source's definitions and fills it. A table that cannot be created
// and records that cannot be copied are logged and answered with False; errors in reading the
// definitions, opening or locking are thrown.
bool TCVXTable::ImportTable(data::TDataSet& SourceTable, rtl::String& Log, const data::TIndexDefs* aIndexDefs) {
    SetFiltered(false);
    // The caller's log may already hold text. Success is judged by whether this call added
    // anything to it.
    const rtl::String oldLog = Log;
    CheckInactive();
    IndexDefs().Clear();
    AdvIndexDefs().Clear();
    FieldDefs().Clear();
    AdvFieldDefs().Clear();

    // The source is closed at the end only if it was closed on entry.
    const bool sourceWasActive = SourceTable.Active();
    SourceTable.Open();
    const auto closeSource = [&] {
        if (!sourceWasActive) SourceTable.Close();
    };
    try {
        // An engine dataset offers its extended definitions, which are taken with their indexes.
        // Other datasets have just the general ones, and their indexes must come from aIndexDefs.
        if (auto* cvx = dynamic_cast<TCVXDataSet*>(&SourceTable)) {
            cvx->UpdateIndexDefs();
            AdvFieldDefs().Assign(cvx->AdvFieldDefs());
            AdvIndexDefs().Assign(cvx->AdvIndexDefs(), true);
        } else {
            FieldDefs().Assign(SourceTable.FieldDefs());
            if (aIndexDefs) {
                for (int i = 0; i < aIndexDefs->Count(); ++i) {
                    const data::TIndexDef& def = (*aIndexDefs)[i];
                    // An index without a field list cannot be rebuilt here. The import continues,
                    // but the log line makes the final answer False.
                    if (def.Fields.empty()) {
                        Log += Fmt(u"Cannot import index '%s'. Index type is not supported, index skipped",
                                   {def.Name});
                        continue;
                    }
                    data::TIndexDef& copy = IndexDefs().Add(def.Name, def.Fields, def.Options);
                    // Add takes no descending fields, so they are handed over separately.
                    copy.DescFields = def.DescFields;
                }
                for (int i = 0; i < IndexDefs().Count(); ++i)
                    if (IndexDefs()[i].Name.empty()) {
                        // The loop ends after the first nameless index, so the name is given out
                        // once.
                        IndexDefs()[i].Name = u"idxPrimaryKey";
                        break;
                    }
            }
        }
    } catch (...) {
        closeSource();
        throw;
    }

    try {
        CreateTable();
    } catch (const std::exception& e) {
        closeSource();
        Log += Fmt(u"Error importing table. Cannot create table due to error: %s\r\n", {ErrorText(e)});
        return false;
    }

    // These two flags tell the handler below which steps still have to be undone.
    bool locked = false;
    bool before = false;
    try {
        Open();
        // Follows Open because the lock is taken on the handle of the open table.
        Handle()->LockTableData();
        locked = true;
        FamilyBefore(ofImport);
        before = true;
        // Kept apart from Log so that all record errors can be wrapped in one message. A stop by
        // the user lands here too, as CopyRecords logs it, and so makes the import answer False.
        rtl::String copyLog;
        bool Continue = true;
        // Matches fields by name and tolerates errors: a bad value becomes Null and a refused
        // record is left out, while the rest is still imported.
        CopyRecords(
            this, SourceTable, *this, 100, 0,
            [this](data::TDataSet&, int PercentDone, bool& Go) { FamilyProgress(ofImport, PercentDone, Go); }, false,
            true, Continue, copyLog);
        if (!copyLog.empty())
            Log += Fmt(u"Error importing table. Cannot copy data due to error: %s\r\n", {copyLog});
        // Lowered before the call, so that a FamilyAfter that throws is not called a second time
        // by the handler. The lock flag below follows the same pattern.
        before = false;
        FamilyAfter(ofImport);
        locked = false;
        Handle()->UnlockTableData();
        Close();
    } catch (...) {
        try {
            if (before) FamilyAfter(ofImport);
            // The handle is tested because the failure may have left the table without one.
            if (locked && Handle()) Handle()->UnlockTableData();
            Close();
        } catch (...) {
        }
        closeSource();
        throw;
    }
    closeSource();
    return Log == oldLog;
}

bool TCVXTable::ExportTable(data::TDataSet& DestinationTable, const TCVXCreateTableProc& CreateTablePointer) {
    rtl::String log;
    return ExportTable(DestinationTable, CreateTablePointer, log);
}

// Gives this table's definitions to the destination, lets the caller's procedure create it, and
// copies the records. Failures to create or open the destination are logged and answered with
// False, and later exceptions pass on after the cleanup.
bool TCVXTable::ExportTable(data::TDataSet& DestinationTable, const TCVXCreateTableProc& CreateTablePointer,
                            rtl::String& Log) {
    const rtl::String oldLog = Log;
    const bool wasActive = Active();
    // Taken before the table is closed and reopened below, since the position would be lost
    // otherwise.
    data::TBookmark bookmark = wasActive ? GetBookmark() : data::TBookmark{};
    // Puts an active table back on its record and closes one that was inactive. Each exit after
    // the reopening goes through it.
    const auto leave = [&] {
        if (wasActive) {
            if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
            FreeBookmark(bookmark);
        } else {
            Close();
        }
    };
    DestinationTable.Close();
    Close();
    Open();

    try {
        // The definitions must be in place before CreateTablePointer runs, as that procedure may
        // build the table from them.
        if (auto* cvx = dynamic_cast<TCVXDataSet*>(&DestinationTable)) {
            cvx->AdvFieldDefs().Assign(AdvFieldDefs());
        } else {
            DestinationTable.FieldDefs().Assign(FieldDefs());
        }
    } catch (...) {
        leave();
        throw;
    }

    try {
        // The procedure is optional. Without one the destination has to be ready to open as it
        // stands.
        if (CreateTablePointer) CreateTablePointer();
    } catch (const std::exception& e) {
        Log += Fmt(u"Error exporting table. Cannot create table due to error: %s\r\n", {ErrorText(e)});
        leave();
        return false;
    }
    try {
        DestinationTable.Open();
        // Drops the Required mark on definitions and fields alike, so that the destination dataset
        // does not turn away records with Null values on that account.
        for (int i = 0; i < DestinationTable.FieldDefs().Count(); ++i) DestinationTable.FieldDefs()[i].Required = false;
        for (int i = 0; i < DestinationTable.FieldCount(); ++i) DestinationTable.Fields()[i].Required = false;
    } catch (const std::exception& e) {
        Log += Fmt(u"Error exporting table. Cannot open destination table due to error: %s\r\n", {ErrorText(e)});
        leave();
        return false;
    }

    bool locked = false;
    bool before = false;
    bool result = false;
    try {
        // The lock is on this table, the one being read, and not on the destination.
        Handle()->LockTableData();
        locked = true;
        FamilyBefore(ofExport);
        before = true;
        rtl::String copyLog;
        bool Continue = true;
        CopyRecords(
            this, *this, DestinationTable, 100, 0,
            [this](data::TDataSet&, int PercentDone, bool& Go) { FamilyProgress(ofExport, PercentDone, Go); }, false,
            true, Continue, copyLog);
        if (!copyLog.empty())
            Log += Fmt(u"Error exporting table. Cannot copy data due to error: %s\r\n", {copyLog});
        // Settled before the After step; from here on only an exception can change the outcome.
        result = Log == oldLog;
        before = false;
        FamilyAfter(ofExport);
        locked = false;
        Handle()->UnlockTableData();
        leave();
    } catch (...) {
        try {
            if (before) FamilyAfter(ofExport);
            if (locked && Handle()) Handle()->UnlockTableData();
            leave();
        } catch (...) {
        }
        throw;
    }
    return result;
}

// --- Restructuring ------------------------------------------------------------------------

bool TCVXTable::RestructureTable() {
    // The log is dropped, so a caller of this form learns of a tolerated failure by False alone.
    rtl::String log;
    return RestructureTable(log);
}

namespace {

// Runs the copy of a restructure into a table of the in-memory database
// first, so that a structure the records do not fit (a value that does not
// convert, a NOT NULL column without a value, a unique index over repeated
// keys, an index over a dropped column) is refused before the table's own
// file is touched: a failed restructure of a disk table then leaves every
// byte of the file as it was. The same messages as the restructure's own:
// False with the log when the new table cannot be created or the copy
// tolerated an error; an untolerated copy error passes on.
bool TrialRestructure(TCVXTable& Table, rtl::String& Log) {
    // The trial table gets a unique name, so it cannot meet another in-memory table of the
    // session.
    auto trial = std::make_unique<TCVXTable>();
    trial->SetSessionName(Table.SessionName());
    trial->SetInMemory(true);
    trial->SetTableName(rtl::W(MakeUniqueName("RESTRUCTURE_TRIAL_")));
    trial->AdvFieldDefs().Assign(Table.RestructureFieldDefs());
    trial->AdvIndexDefs().Assign(Table.RestructureIndexDefs());
    try {
        trial->CreateTable();
    } catch (const std::exception& e) {
        Log += Fmt(u"Error restructuring table. Cannot create table due to error: %s\r\n", {ErrorText(e)});
        return false;
    }
    const bool wasFiltered = Table.Filtered();
    bool result = false;
    // Ends the trial on both paths. The source table is closed again because RestructureTable goes
    // on to rename it, and errors are swallowed so that they do not hide the outcome of the trial.
    const auto cleanUp = [&] {
        try {
            if (wasFiltered && !Table.Filtered()) Table.SetFiltered(true);
            trial->Close();
            Table.Close();
            trial->DeleteTable();
        } catch (...) {
        }
    };
    try {
        trial->Open();
        // Opening the table reads its current definitions into the restructure
        // definitions; the copy needs the new ones.
        TCVXAdvFieldDefs target;
        target.Assign(Table.RestructureFieldDefs());
        Table.Open();
        Table.RestructureFieldDefs().Assign(target);
        // Records hidden by a filter must be tried as well, or one that does not fit would show up
        // only in the real restructure.
        if (wasFiltered) Table.SetFiltered(false);
        bool Continue = true;
        rtl::String copyLog;
        // Fields are matched by object id, so a renamed column keeps its values. No progress step
        // is passed, which keeps the trial from showing a wait form or calling the progress event.
        result = CopyRecords(&Table, Table, *trial, 99, 0, {}, true, false, Continue, copyLog);
        if (!result) Log += copyLog;
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    return result;
}

}  // namespace

// Works by exchange: after the trial the old table is renamed, a new one is created under the
// original name and filled, and then the old one is deleted. Until that deletion the old records
// exist in full, and a failure before it leads back to the old name.
bool TCVXTable::RestructureTable(rtl::String& Log) {
    CheckInactive();
    // RenameTable changes FTableName, so the original name has to be remembered for the new table
    // and for the way back.
    const rtl::String oldName = FTableName;
    // Inside a transaction the rename below would be refused under its own
    // name; the refusal names the whole operation instead.
    {
        TCVXDatabase& db = OpenDatabase();
        const bool inTransaction = db.InTransaction();
        // Pairs with OpenDatabase above, before a possible throw, so the refusal leaves no extra
        // use of the database behind.
        CloseDatabase(db);
        if (inTransaction)
            throw ECVXException(20180, "Cannot perform '%s' operation on a database in transaction",
                                {rtl::String(u"RestructureTable")});
    }
    // The trial is the last point at which a refusal costs nothing, as the table has not been
    // renamed yet.
    if (!TrialRestructure(*this, Log)) return false;
    RenameTable(rtl::W(MakeUniqueName("OLD_" + rtl::U8(oldName) + "_")));

    // Puts the old table back under its name: a table that took that name
    // meanwhile (the half-made new one) goes first.
    const auto undoRename = [&] {
        // Makes a second call harmless: once the name is back there is nothing to undo, and the
        // table must not be deleted by the probe below.
        if (FTableName == oldName) return;
        auto probe = std::make_unique<TCVXTable>();
        probe->SetSessionName(SessionName());
        probe->SetDatabaseName(DatabaseName());
        probe->SetInMemory(InMemory());
        if (FTemporary) probe->SetTemporary(true);
        probe->SetTableName(oldName);
        if (probe->Exists()) probe->DeleteTable();
        // The probe is released before the rename, which needs the name it was pointing at.
        probe.reset();
        RenameTable(oldName);
    };

    auto fresh = std::make_unique<TCVXTable>();
    try {
        fresh->SetSessionName(SessionName());
        fresh->SetDatabaseName(DatabaseName());
        fresh->SetInMemory(InMemory());
        if (FTemporary) fresh->SetTemporary(true);
        fresh->SetTableName(oldName);
        // Read while this table is still closed: opening it would replace the new definitions with
        // the current ones.
        fresh->AdvFieldDefs().Assign(RestructureFieldDefs());
        fresh->AdvIndexDefs().Assign(RestructureIndexDefs());
    } catch (...) {
        // The new table object goes first, because undoRename may delete the table it refers to.
        fresh.reset();
        undoRename();
        throw;
    }
    try {
        fresh->CreateTable();
    } catch (const std::exception& e) {
        Log += Fmt(u"Error restructuring table. Cannot create table due to error: %s\r\n", {ErrorText(e)});
        const auto* engineError = dynamic_cast<const ECVXException*>(&e);
        // Native error 20182 is turned into the same refusal as the check at the start, so that
        // the message names the whole operation. It is thrown after the old name is back.
        const bool inTransaction = engineError && engineError->NativeError() == 20182;
        fresh.reset();
        undoRename();
        if (inTransaction)
            throw ECVXException(20180, "Cannot perform '%s' operation on a database in transaction",
                                {rtl::String(u"RestructureTable")});
        return false;
    }

    bool result = false;
    bool before = false;
    const bool wasFiltered = Filtered();
    try {
        fresh->Open();
        TCVXAdvFieldDefs target;
        // Set aside for the length of Open, which overwrites them. CopyRecords looks up object ids
        // in these definitions and would otherwise match against the old structure.
        target.Assign(RestructureFieldDefs());
        Open();
        RestructureFieldDefs().Assign(target);
        FamilyBefore(ofRestructure);
        before = true;
        // With the filter on, hidden records would not be copied and would be lost when the old
        // table is deleted.
        if (wasFiltered) SetFiltered(false);
        bool Continue = true;
        // Tolerates no errors, so a value or record that does not fit throws and leads to
        // undoRename. False comes back when the user stops the copy or records could not be read.
        result = CopyRecords(
            this, *this, *fresh, 99, 0,
            [this](data::TDataSet&, int PercentDone, bool& Go) { FamilyProgress(ofRestructure, PercentDone, Go); },
            true, false, Continue, Log);
        if (wasFiltered) SetFiltered(true);
        before = false;
        FamilyAfter(ofRestructure);
        fresh->Close();
        Close();
    } catch (...) {
        try {
            // The filter may have been switched off before the failure; the second test avoids
            // setting it when it is still on.
            if (wasFiltered && !Filtered()) SetFiltered(true);
            if (before) FamilyAfter(ofRestructure);
            fresh->Close();
            Close();
        } catch (...) {
        }
        fresh.reset();
        undoRename();
        throw;
    }

    if (result) {
        try {
            // This component still refers to the old table under its temporary name. If the
            // deletion fails, that table stays there, the new one already holds the original name,
            // and the answer is False with a log line.
            DeleteTable();
        } catch (const std::exception& e) {
            Log += Fmt(u"Error restructuring table. Cannot delete table due to error: %s\r\n", {ErrorText(e)});
            result = false;
        }
        // Points the component at the new table, which was created under this name.
        SetTableName(oldName);
    } else {
        try {
            // An incomplete copy must not replace the table. The new one is removed first, as its
            // name is needed for the rename.
            fresh->DeleteTable();
            fresh.reset();
            RenameTable(oldName);
        } catch (...) {
            fresh.reset();
            undoRename();
            throw;
        }
    }
    return result;
}

// --- Batch move ---------------------------------------------------------------------------

void TCVXTable::BatchMove(data::TDataSet& Source, TCVXBatchMoveType MoveType, const rtl::String& IndexToUse,
                          rtl::String* SkippedLog) {
    // One pass over the source handles all move types: a key lookup tells whether the record
    // exists here, and the type decides what follows. Synchronizing adds a second pass over this
    // table to delete what the source does not have.
    DisableControls();
    Source.DisableControls();
    // Positions, index choice and master link are saved up front, because run changes them and
    // finish needs the old values even when run fails early.
    data::TBookmark sourceBookmark = Source.Active() ? Source.GetBookmark() : data::TBookmark{};
    data::TBookmark destBookmark = Active() ? GetBookmark() : data::TBookmark{};
    const rtl::String savedIndexFieldNames = IndexFieldNames();
    const rtl::String savedIndexName = IndexName();
    data::TDataSource* savedMaster = MasterSource();
    auto* sourceTable = dynamic_cast<TCVXTable*>(&Source);
    // Names of indexes made just for this move. An empty name means none was made, so finish does
    // not drop an index that existed before.
    rtl::String createdIndex, sourceCreatedIndex, sourceIndexName, sourceIndexFieldNames;
    bool sourceIndexChanged = false;
    bool before = false;

    // The Before, progress and After steps name the source as their sender.
    const auto progress = [&](int PercentDone, bool& Continue) {
        if (OnBatchMoveProgress)
            OnBatchMoveProgress(&Source, PercentDone, Continue);
        else
            FamilyProgress(ofBatchMove, PercentDone, Continue);
    };
    const auto assignFields = [&] {
        // Fields are paired by name, and source fields unknown to this table are left out.
        for (int i = 0; i < Source.FieldCount(); ++i)
            if (data::TField* dest = FindField(Source.Fields()[i].FieldName()))
                AssignFieldValue(Source.Fields()[i], *dest);
    };

    const auto run = [&] {
        // Without a master this table is no longer limited to one master's records, so the key
        // lookups see all of them.
        SetMasterSource(nullptr);
        SetIndexFieldNames(u"");
        Source.Open();

        // A copy always starts from a fresh table with the source's fields. The other types do so
        // just when the table does not exist yet.
        if (MoveType == bmtCopy || !Exists()) {
            Close();
            if (Exists()) DeleteTable();
            AdvFieldDefs().Clear();
            AdvIndexDefs().Clear();
            FieldDefs().Assign(Source.FieldDefs());
            if (auto* cvx = dynamic_cast<TCVXDataSet*>(&Source)) {
                cvx->UpdateIndexDefs();
                IndexDefs().Assign(cvx->IndexDefs());
            } else {
                IndexDefs().Clear();
            }
            CreateTable();
        }
        Open();
        Source.First();

        // The index that tells equal records.
        rtl::String indexName = IndexToUse;
        // The caller's index comes first, then the primary one. If there is neither, an index is
        // found or made over all the fields that both sides share.
        if (indexName.empty()) {
            UpdateIndexDefs();
            for (int i = 0; i < IndexDefs().Count(); ++i)
                if (IndexDefs()[i].Has(data::ixPrimary)) {
                    indexName = IndexDefs()[i].Name;
                    break;
                }
        }
        if (indexName.empty()) {
            rtl::TStringList names, ascDesc, caseSens;
            for (int i = 0; i < Source.FieldCount(); ++i)
                if (FindField(Source.Fields()[i].FieldName())) {
                    names.Add(Source.Fields()[i].FieldName());
                    ascDesc.Add(u"ASC");
                    caseSens.Add(u"CASE");
                }
            bool created = false;
            FindOrCreateIndex(names, ascDesc, indexName, created, caseSens);
            if (created) createdIndex = indexName;
        }
        // Both IndexFields and GotoKey below work on the current index, so it has to be chosen
        // before the loop.
        SetIndexName(indexName);

        int total = Source.RecordCount();
        // Synchronizing also walks through this table, so its records count as work to be done.
        if (MoveType == bmtSynchronize) total += RecordCount();
        int r = 1;
        bool Continue = true;
        if (BeforeBatchMove)
            BeforeBatchMove(Source);
        else
            FamilyBefore(ofBatchMove);
        before = true;

        while (!Source.Eof()) {
            // With 300 records in total, record 150 is reported as 50 percent. A total of 0 is
            // reported as 100 rather than used as a divisor.
            progress(total > 0 ? Percent(static_cast<double>(r) / total * 100) : 100, Continue);
            if (!Continue) break;
            bool found = false;
            // A copy skips the lookup and appends each source record, since its table has just
            // been created.
            if (MoveType != bmtCopy) {
                SetKey();
                for (int i = 0; i < IndexFieldCount(); ++i) {
                    data::TField& key = IndexFields(i);
                    // A key field the source does not have gets no value here.
                    if (data::TField* s = Source.FindField(key.FieldName())) key.SetValue(s->Value());
                }
                found = GotoKey();
            }
            if (found) {
                // A plain append does nothing with a record that is already here. When the source
                // repeats a key, the second record finds the first, and under the updating types
                // it overwrites it.
                if (MoveType == bmtAppendUpdate || MoveType == bmtUpdate || MoveType == bmtSynchronize) {
                    Edit();
                    assignFields();
                    Post();
                } else if (MoveType == bmtDelete) {
                    Delete();
                }
            } else if (MoveType == bmtAppend || MoveType == bmtAppendUpdate || MoveType == bmtCopy ||
                       MoveType == bmtSynchronize) {
                // Only a failed append is tolerated and noted in SkippedLog. Errors while updating
                // or deleting end the move.
                try {
                    Append();
                    assignFields();
                    Post();
                } catch (const std::exception& e) {
                    Cancel();
                    if (SkippedLog) *SkippedLog += Fmt(u"Record #%s skipped: %s", {rtl::IntToStr(r), ErrorText(e)}) + kCrLf;
                }
            }
            Source.Next();
            ++r;
        }

        // Does not run after a stop: records the first pass had not reached could otherwise be
        // judged on half-finished work.
        if (MoveType == bmtSynchronize && Continue) {
            // Counted anew because the first pass may have added records, while r runs on. With
            // 200 source records and 210 here, the second pass starts at 201 of 410, or 49
            // percent.
            total = Source.RecordCount() + RecordCount();
            const data::TIndexDef* def = nullptr;
            UpdateIndexDefs();
            for (int i = 0; i < IndexDefs().Count(); ++i)
                if (SameName(IndexDefs()[i].Name, indexName)) def = &IndexDefs()[i];
            if (!def) data::DatabaseError("Index '" + rtl::U8(indexName) + "' not found");
            // The names are copied out of the definition before further index work, so def is not
            // needed after this.
            const std::vector<rtl::String> keys = SplitNames(def->Fields);
            const std::vector<rtl::String> desc = SplitNames(def->DescFields);
            const std::vector<rtl::String> caseIns = SplitNames(def->CaseInsFields);
            rtl::TStringList names, ascDesc, caseSens;
            rtl::String keyList;
            for (const rtl::String& k : keys) {
                names.Add(k);
                ascDesc.Add(InList(desc, k) ? u"DESC" : u"ASC");
                caseSens.Add(InList(caseIns, k) ? u"NO_CASE" : u"CASE");
                // Joins the key fields as "Last;First", the form handed to Locate for sources that
                // are not engine tables.
                keyList += (keyList.empty() ? u"" : u";") + k;
            }
            if (sourceTable) {
                // Saved before the source's index is changed, for finish to put back.
                sourceIndexName = sourceTable->IndexName();
                sourceIndexFieldNames = sourceTable->IndexFieldNames();
                rtl::String name;
                bool created = false;
                sourceTable->FindOrCreateIndex(names, ascDesc, name, created, caseSens);
                if (created) sourceCreatedIndex = name;
                // Set before the index is switched, so finish restores the source even if the
                // switch itself fails.
                sourceIndexChanged = true;
                sourceTable->SetIndexName(name);
            }
            First();
            while (!Eof()) {
                progress(total > 0 ? Percent(static_cast<double>(r) / total * 100) : 100, Continue);
                if (!Continue) break;
                bool inSource;
                if (sourceTable) {
                    sourceTable->SetKey();
                    // The key is built by field name and not by position, as the two tables may
                    // order their fields differently.
                    for (const rtl::String& k : keys) sourceTable->FieldByName(k).SetValue(FieldByName(k).Value());
                    inSource = sourceTable->GotoKey();
                } else {
                    std::vector<data::TVariant> values;
                    for (const rtl::String& k : keys) values.push_back(FieldByName(k).Value());
                    inSource = Source.Locate(keyList, values, 0);
                }
                // Next is called only for records that stay. After Delete the loop relies on the
                // table standing on the following record, and another Next would pass over it.
                if (inSource)
                    Next();
                else
                    Delete();
                ++r;
            }
        }
    };

    const auto finish = [&] {
        std::exception_ptr failure;
        // Runs one cleanup step and keeps the first error, so a failing step does not prevent the
        // ones after it.
        const auto attempt = [&](auto&& step) {
            try {
                step();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        };
        // Comes first, since an edit or key search left open by an error would get in the way of
        // changing index or position.
        attempt([&] {
            if (State() == data::dsEdit || State() == data::dsInsert || State() == data::dsSetKey) Cancel();
        });
        if (before)
            attempt([&] {
                if (AfterBatchMove)
                    AfterBatchMove(Source);
                else
                    FamilyAfter(ofBatchMove);
            });
        attempt([&] {
            if (sourceTable && sourceIndexChanged) {
                if (sourceTable->State() == data::dsSetKey) sourceTable->Cancel();
                // Field names and index name are two ways of choosing the order, so just the one
                // that was in use is set again.
                if (!sourceIndexFieldNames.empty())
                    sourceTable->SetIndexFieldNames(sourceIndexFieldNames);
                else
                    sourceTable->SetIndexName(sourceIndexName);
                // Follows the return to the old index, so the index being deleted is no longer the
                // current one. The same order holds for createdIndex below.
                if (!sourceCreatedIndex.empty()) sourceTable->DeleteIndex(sourceCreatedIndex);
            }
        });
        attempt([&] {
            if (!savedIndexFieldNames.empty())
                SetIndexFieldNames(savedIndexFieldNames);
            else
                SetIndexName(savedIndexName);
        });
        attempt([&] { SetMasterSource(savedMaster); });
        attempt([&] {
            if (!createdIndex.empty() && Active()) DeleteIndex(createdIndex);
        });
        attempt([&] {
            // Positions are restored after the indexes, so that changing the order cannot disturb
            // them again.
            if (!sourceBookmark.empty() && Source.Active() && Source.BookmarkValid(sourceBookmark))
                Source.GotoBookmark(sourceBookmark);
        });
        attempt([&] {
            if (!destBookmark.empty() && Active() && BookmarkValid(destBookmark)) GotoBookmark(destBookmark);
        });
        FreeBookmark(sourceBookmark);
        FreeBookmark(destBookmark);
        // Balances the two DisableControls calls at the start, whatever happened in between.
        Source.EnableControls();
        EnableControls();
        return failure;
    };

    try {
        run();
    } catch (...) {
        (void)finish();
        throw;
    }
    // An error from run has already been passed on above; here a successful move can still fail by
    // its cleanup.
    if (auto failure = finish()) std::rethrow_exception(failure);
}

// --- SQL export ---------------------------------------------------------------------------

rtl::String TCVXTable::SQLScript() {
    // The table must be closed on entry and is closed again on both exits. Structure, data or both
    // are written according to FExportToSqlOptions.
    CheckInactive();
    Open();
    rtl::String sql;
    try {
        UpdateIndexDefs();
        const rtl::String table = SQLExportName(FTableName);
        const TCVXExportToSqlOptions& o = FExportToSqlOptions;
        if (o.Structure) {
            if (o.AddDropTable) sql += u"DROP TABLE " + table + u";\r\n";
            sql += u"CREATE TABLE " + table + u" (\r\n";
            for (int i = 0; i < AdvFieldDefs().Count(); ++i) {
                const TCVXAdvFieldDef& f = AdvFieldDefs().Items(i);
                // The separator goes before each column but the first, so no comma is left hanging
                // when the list ends.
                if (i > 0) sql += u",\r\n";
                sql += u"  " + SQLExportName(f.Name);
                if (f.DataType == aftString)
                    sql += u" VARCHAR";
                else
                    sql += u" " + rtl::W(AdvancedFieldTypeToSQLName(f.DataType));
                if (IsStringOrBytesAdvancedFieldType(f.DataType)) sql += u"(" + rtl::IntToStr(f.Size) + u")";
                if (o.BlobSettings && IsBLOBAdvancedFieldType(f.DataType)) {
                    sql += u" BLOBBlockSize " + rtl::IntToStr(f.BLOBBlockSize);
                    sql += rtl::String(u" BLOBCompressionAlgorithm ") + CompressionName(f.BLOBCompressionAlgorithm);
                    sql += u" BLOBCompressionMode " + rtl::IntToStr(f.BLOBCompressionMode);
                }
                // Defaults have their own routine because a stored text constant carries quotes
                // that must be rewritten. Limits go through ValueText directly.
                if (!f.DefaultValue().IsNull()) sql += u" DEFAULT " + DefaultText(f.DefaultValue(), f.DataType);
                if (f.Required) sql += u" NOT NULL";
                if (!f.MinValue().IsNull()) sql += u" MINVALUE " + ValueText(f.MinValue(), f.DataType);
                if (!f.MaxValue().IsNull()) sql += u" MAXVALUE " + ValueText(f.MaxValue(), f.DataType);
            }
            for (int i = 0; i < AdvIndexDefs().Count(); ++i) {
                const TCVXAdvIndexDef& x = AdvIndexDefs().Items(i);
                // A temporary index is left out before its comma is written.
                if (x.Temporary) continue;
                sql += u", \r\n";
                if (x.Options & data::ixPrimary)
                    sql += u"  PRIMARY KEY";
                else if (x.Options & data::ixUnique)
                    sql += u"  UNIQUE INDEX";
                else
                    sql += u"  INDEX";
                if (!x.Name.empty()) sql += u" " + SQLExportName(x.Name);
                sql += u" (";
                const std::vector<rtl::String> desc = SplitNames(x.DescFields);
                const std::vector<rtl::String> caseIns = SplitNames(x.CaseInsFields);
                const std::vector<rtl::String> fields = SplitNames(x.Fields);
                for (std::size_t k = 0; k < fields.size(); ++k) {
                    if (k > 0) sql += u", ";
                    sql += SQLExportName(fields[k]);
                    // A field is descending if it is listed, or if the index as a whole is marked
                    // descending and has no list. So a descending index over A;B without a list
                    // gives "A DESC, B DESC". The case rule below works the same way.
                    if (InList(desc, fields[k]) || ((x.Options & data::ixDescending) && desc.empty()))
                        sql += u" DESC";
                    if (InList(caseIns, fields[k]) || ((x.Options & data::ixCaseInsensitive) && caseIns.empty()))
                        sql += u" NOCASE";
                }
                sql += u")";
            }
            sql += u"\r\n);\r\n";
        }
        if (o.Data) {
            // The start of the statement is the same for all records and is therefore built once,
            // before the loop.
            rtl::String head = u"INSERT INTO " + table + u" ";
            if (o.FieldNamesInInserts) {
                head += u"(";
                for (int i = 0; i < FieldCount(); ++i)
                    head += (i > 0 ? u", " : u"") + SQLExportName(Fields()[i].FieldName());
                head += u") values (";
            } else {
                head += u"values (";
            }
            // Looks up the column types once, in field order, so that the record loop can fetch
            // them by position.
            std::vector<TCVXAdvancedFieldType> types;
            for (int i = 0; i < FieldCount(); ++i) {
                const TCVXAdvFieldDef* def = AdvFieldDefs().Find(Fields()[i].FieldName());
                types.push_back(def ? def->DataType : aftUnknown);
            }
            for (First(); !Eof(); Next()) {
                sql += head;
                for (int i = 0; i < FieldCount(); ++i) {
                    if (i > 0) sql += u", ";
                    data::TField& f = Fields()[i];
                    const TCVXAdvancedFieldType t = types[static_cast<std::size_t>(i)];
                    // Tested first, so a Null is written as the bare word and not as an empty text
                    // or a zero.
                    if (f.IsNull()) {
                        sql += u"NULL";
                    } else if (IsStringAdvancedFieldType(t) || IsMemoType(t)) {
                        sql += SQLQuotedString(f.AsString());
                    } else if (t == aftBoolean) {
                        sql += f.AsBoolean() ? u"True" : u"False";
                    } else if (t == aftDate || t == aftTime || t == aftDateTime || t == aftTimeStamp) {
                        int y, m, d, h, n, s, ms;
                        // Date parts are padded to fixed widths. The time 9:05:07 is written as
                        // ToDate('09:05:07','HH24:NN:SS'), while dates and timestamps are plain
                        // quoted texts.
                        rtl::DecodeDateTime(f.AsDateTime(), y, m, d, h, n, s, ms);
                        if (t == aftDate)
                            sql += u"'" + Digits(y, 4) + u"-" + Digits(m, 2) + u"-" + Digits(d, 2) + u"'";
                        else if (t == aftTime)
                            sql += u"ToDate('" + Digits(h, 2) + u":" + Digits(n, 2) + u":" + Digits(s, 2) +
                                   u"','HH24:NN:SS')";
                        else
                            sql += u"'" + Digits(y, 4) + u"-" + Digits(m, 2) + u"-" + Digits(d, 2) + u" " +
                                   Digits(h, 2) + u":" + Digits(n, 2) + u":" + Digits(s, 2) + u"'";
                    } else if (IsBLOBAdvancedFieldType(t) || IsBytesAdvancedFieldType(t)) {
                        // Bytes could not stand in a text script as they are, so they go out as
                        // Base64 inside a call that converts them back. Memos do not get here, as
                        // the text branch above has taken them.
                        const data::TBytes bytes = f.AsBytes();
                        sql += u"MimeToBin('" + rtl::W(Base64Text(bytes.data(), bytes.size())) + u"')";
                    } else if (t == aftLargeint && f.Value().AsInt64() == INT64_MIN) {
                        // Its digits without the sign are no 64-bit literal.
                        sql += u"(-9223372036854775807 - 1)";
                    } else {
                        sql += f.AsString();
                    }
                }
                sql += u");\r\n";
            }
        }
        // Written whatever the options are, so the script is never quite empty.
        sql += kCrLf;
    } catch (...) {
        // Closes the table on failure as well, so that a later call passes CheckInactive.
        Close();
        throw;
    }
    Close();
    return sql;
}

rtl::String TCVXTable::ExportToSQL() { return SQLScript(); }

void TCVXTable::ExportToSQL(rtl::TStream& Stream) {
    // The script is complete before the first byte is written, so an error while building it
    // leaves the stream untouched.
    const rtl::AnsiString bytes = rtl::UnicodeToAnsi(SQLScript());
    Stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TCVXTable::ExportToSQL(const rtl::String& FileName) {
    const rtl::AnsiString bytes = rtl::UnicodeToAnsi(SQLScript());
    // The file is written in one step from the finished script, so a failure while reading the
    // table does not reach an existing file.
    rtl::WriteFileAtomically(std::filesystem::path(FileName), bytes.data(), bytes.size());
}

}  // namespace dbengine
