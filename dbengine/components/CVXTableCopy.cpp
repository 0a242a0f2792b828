/*
 * Copies a table's records field by field into another dataset, and builds on that a copy of a
 * whole table into its own database, the in-memory database or another database file. CopyTable
 * prepares the destination from the table's restructure definitions and hands the records to
 * CopyRecords, which passes single values to AssignFieldValue. Progress travels back through a
 * callback into the Family methods, which call the user's event handler or else drive a wait form
 * held in FWaitForm. A progress answer of False travels the same way and ends the copy.
 * CopyTable's cleanup runs on success and failure alike and puts the source table back as it was
 * found.
 */
#include "dbengine/components/CVXTableCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "dbengine/components/CVXTable.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

constexpr char16_t kCrLf[] = u"\r\n";

// Fills the "%s" and "%d" of a message in turn with the given texts.
rtl::String Fmt(std::u16string_view Format, std::initializer_list<rtl::String> Args) {
    rtl::String out;
    auto arg = Args.begin();
    for (std::size_t i = 0; i < Format.size(); ++i) {
        // A placeholder met after the texts have run out is copied literally. Inserted texts are
        // not scanned again, so a "%s" inside a table name stays as it is.
        if (Format[i] == u'%' && i + 1 < Format.size() && (Format[i + 1] == u's' || Format[i + 1] == u'd') &&
            arg != Args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += Format[i];
        }
    }
    return out;
}

rtl::String ErrorText(const std::exception& e) { return rtl::W(e.what()); }

// Compares without regard to case, so "orders" and "ORDERS" count as the same table.
bool SameName(const rtl::String& a, const rtl::String& b) { return rtl::UpperCaseW(a) == rtl::UpperCaseW(b); }

// The destination field of Source's field SourceField by object id: the field
// at the position, within the source's restructure definitions, of the
// definition that carries the same object id as the field's own definition.
data::TField* FieldByObjectID(data::TDataSet& Source, data::TField& SourceField, data::TDataSet& Dest) {
    // Needs engine datasets on both sides, since object ids are found in their definitions. For
    // example, if the source field's definition has id 7 and the third restructure definition also
    // has id 7, the result is Dest's field 2, whatever its name. This relies on Dest's fields
    // standing in the order of those definitions.
    auto* src = dynamic_cast<TCVXDataSet*>(&Source);
    if (!src || !dynamic_cast<TCVXDataSet*>(&Dest)) return nullptr;
    const TCVXAdvFieldDef* def = src->AdvFieldDefs().Find(SourceField.FieldName());
    if (!def) return nullptr;
    const TCVXAdvFieldDefs& target = src->RestructureFieldDefs();
    for (int i = 0; i < target.Count(); ++i)
        if (target.Items(i).ObjectID == def->ObjectID) return i < Dest.FieldCount() ? &Dest.Fields()[i] : nullptr;
    // A column dropped from the new structure ends up here; CopyRecords then passes over the field
    // without an error.
    return nullptr;
}

bool IsLargeInt(const data::TField& f) { return f.DataType() == data::ftLargeint; }

// Writes the low byte of each code unit first, whatever the machine's byte order: U+20AC becomes
// AC 20.
data::TBytes Utf16Bytes(const rtl::String& Text) {
    data::TBytes bytes(Text.size() * 2);
    for (std::size_t i = 0; i < Text.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(Text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(Text[i] >> 8);
    }
    return bytes;
}

// The reverse of Utf16Bytes. An odd last byte is dropped, so 5 bytes give 2 code units.
rtl::String Utf16Text(const data::TBytes& Bytes) {
    rtl::String text(Bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(Bytes[2 * i] | (Bytes[2 * i + 1] << 8));
    return text;
}

// A stored picture may start with the platform's 8-byte graphic header
// (16-bit 1, 16-bit 256, 32-bit length of the rest); the copy leaves it out.
void SkipGraphicHeader(data::TBytes& Bytes) {
    // Fewer than 8 bytes cannot hold the header, and the reads below would run past the end.
    if (Bytes.size() < 8) return;
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(Bytes[at] | (Bytes[at + 1] << 8)); };
    std::uint32_t length;
    std::memcpy(&length, Bytes.data() + 4, 4);
    // All three parts must agree before anything is cut, so other data that merely starts with the
    // same numbers is kept. A value of 108 bytes whose length part says 100 loses 8 bytes; with
    // any other length it stays whole.
    if (u16(0) == 1 && u16(2) == 256 && length == Bytes.size() - 8) Bytes.erase(Bytes.begin(), Bytes.begin() + 8);
}

}  // namespace

// Builds one text for two uses in CopyRecords: the log line and the message of the exception.
rtl::String FieldTypeNotSupportedText(const rtl::String& TableName, const rtl::String& FieldName) {
    return Fmt(u"Field type is not supported in this version. Please use a higher version or change the data "
               u"type of the field. Table \"%s\", field \"%s\".",
               {TableName, FieldName});
}

// Cases that depend on the source type alone are settled in the switch; the chain below it weighs
// both types. The order of that chain matters, because its last branch accepts whatever the
// earlier ones did not take.
void AssignFieldValue(data::TField& Source, data::TField& Dest) {
    if (Source.IsNull()) {
        Dest.Clear();
        return;
    }
    switch (Source.DataType()) {
        case data::ftVarBytes: {
            const data::TVariant v = Source.Value();
            // A destination that already holds an equal value is not set again.
            if (!(v == Dest.Value())) Dest.SetValue(v);
            return;
        }
        case data::ftLargeint:
            if (IsLargeInt(Dest))
                Dest.SetAsLargeInt(Source.AsLargeInt());
            else
                Dest.SetValue(Source.Value());
            return;
        case data::ftWideMemo:
            // Wide text goes as text into a non-BLOB field or another wide memo, and as raw bytes
            // into a BLOB of another type.
            if (Dest.IsBlob() && Dest.DataType() != data::ftWideMemo)
                Dest.SetAsBytes(Source.AsBytes());
            else
                Dest.SetAsString(Source.AsString());
            return;
        default: break;
    }
    if (Source.IsBlob() && Dest.IsBlob()) {
        // A wide memo destination takes text, so this test comes before the byte copy and the
        // header check.
        if (Dest.DataType() == data::ftWideMemo) {
            Dest.SetAsString(Source.AsString());
            return;
        }
        data::TBytes bytes = Source.AsBytes();
        SkipGraphicHeader(bytes);
        Dest.SetAsBytes(bytes);
    } else if (Source.DataType() == data::ftWideString && Dest.IsBlob()) {
        Dest.SetAsBytes(Utf16Bytes(Source.AsString()));
    } else if (Dest.DataType() == data::ftWideString && Source.IsBlob()) {
        Dest.SetAsString(Utf16Text(Source.AsBytes()));
    } else if (IsLargeInt(Dest)) {
        // The source is not a 64-bit field here, as the switch has already handled that case, so
        // its integer value is widened.
        Dest.SetAsLargeInt(Source.AsInteger());
    } else {
        Dest.SetValue(Source.Value());
    }
}

// Each source record becomes one Insert on Dest, followed by Post, or by Cancel when Post fails.
// Log, Continue and the return value report to the caller independently: messages are written
// before an error is thrown, so Log is filled in that case too.
bool CopyRecords(data::TDataSet* NameTable, data::TDataSet& Source, data::TDataSet& Dest, int MaxProgress,
                 int MinProgress, const TCVXCopyProgressStep& Progress, bool MatchByObjectID, bool IgnoreErrors,
                 bool& Continue, rtl::String& Log) {
    const auto* table = dynamic_cast<const TCVXTable*>(NameTable);
    const rtl::String tableName = table ? table->TableName() : rtl::String(u"unknown");
    bool result = true;
    Source.CheckBrowseMode();
    // Number of the record being copied, counted from 1. It is raised before the source moves on,
    // so from there to the end of the pass it names the next record.
    std::int64_t n = 1;
    const int range = MaxProgress - MinProgress;
    const int count = Source.RecordCount();
    // Worked example: 1000 records over the range 0 to 100 give 1000 / 100 + 1 = 11, so reports
    // follow records 1, 12, 23 and so on. With 5000 records the step would be 51 and is capped at
    // 30. An empty range would divide by zero and takes step 1 instead.
    const std::int64_t step = range == 0 ? 1 : count / range + 1;
    const std::int64_t interval = std::max<std::int64_t>(1, std::min<std::int64_t>(step, 30));
    Source.Refresh();
    data::TBookmark bookmark = Source.GetBookmark();
    // Shared by the normal and the failing exit. The bookmark is checked first because its record
    // may no longer be there to return to.
    const auto restorePosition = [&] {
        if (!bookmark.empty() && Source.BookmarkValid(bookmark)) Source.GotoBookmark(bookmark);
        Source.FreeBookmark(bookmark);
    };
    try {
        Source.First();
        // With equal counts, field j belongs to definition j. With differing counts the positions
        // no longer line up, and the field has to be looked up by name.
        const bool byName = Source.FieldCount() != Source.FieldDefs().Count();
        while (!Source.Eof()) {
            Dest.Insert();
            for (int j = 0; j < Source.FieldDefs().Count(); ++j) {
                const data::TFieldDef& def = Source.FieldDefs()[j];
                data::TField* src = byName ? Source.FindField(def.Name)
                                           : (j < Source.FieldCount() ? &Source.Fields()[j] : nullptr);
                // A definition without a field object has no value to read. When tolerated, the
                // message is logged again for each record, and the other fields are still copied.
                if (!src) {
                    const rtl::String text = FieldTypeNotSupportedText(tableName, def.Name);
                    Log += text + kCrLf;
                    if (!IgnoreErrors) throw ECVXException(10499, rtl::U8(text));
                    result = false;
                    continue;
                }
                data::TField* dst =
                    MatchByObjectID ? FieldByObjectID(Source, *src, Dest) : Dest.FindField(src->FieldName());
                // A source field without a counterpart in Dest is left out silently and does not
                // turn the result to False.
                if (!dst) continue;
                try {
                    AssignFieldValue(*src, *dst);
                } catch (const std::exception& e) {
                    Log += Fmt(u"Error copying table \"%s\". Record #%d, field '%s' was copied with Null value "
                               u"due to error: %s",
                               {tableName, rtl::IntToStr(n), src->FieldName(), ErrorText(e)}) +
                           kCrLf;
                    // Clearing removes whatever the failed assignment left, so with IgnoreErrors
                    // the rest of the record can still be posted with Null here.
                    dst->Clear();
                    if (!IgnoreErrors) throw;
                    result = false;
                }
            }
            try {
                Dest.Post();
            } catch (const std::exception& e) {
                Log += Fmt(u"Error copying table \"%s\". Record #%d was not imported due to error: %s",
                           {tableName, rtl::IntToStr(n), ErrorText(e)}) +
                       kCrLf + kCrLf;
                // The refused record is dropped before the error is passed on or ignored, so that
                // Dest has left the insert when the next one begins.
                Dest.Cancel();
                if (!IgnoreErrors) throw;
                result = false;
            }
            ++n;
            bool moved = true;
            try {
                Source.Next();
            } catch (const std::exception&) {
                // Reach the next record by its number, skipping the ones that
                // cannot be read; record numbers run from 1 to the count.
                moved = false;
                // Say Next fails after record 2 of 5: n is already 3. If 3 cannot be reached it is
                // logged and 4 is tried; on success n stays 4 and the main loop copies that
                // record. If nothing up to 5 can be reached, moved stays False.
                for (; n <= count; ++n) {
                    try {
                        Source.SetRecNo(static_cast<int>(n));
                        moved = true;
                        break;
                    } catch (const std::exception&) {
                        Log += u"Record #" + rtl::IntToStr(n) + u" corrupted and skipped." + kCrLf;
                        result = false;
                    }
                }
                // Nothing left to reach: the copy ends here instead of
                // copying the record it stands on again.
                if (!moved) result = false;
            }
            // After record 1, n is 2 and the remainder is 0, so the first report comes at once.
            if ((n - 2) % interval == 0) {
                // With n = 13, a range of 100 and 1000 records this is 12 × 100 / 1000 = 1.2,
                // reported as 1 above MinProgress. The lower bound of 1 keeps a record count of 0
                // from being a divisor.
                const double exact = static_cast<double>(n - 1) * range / std::max(count, 1);
                const int percentDone = static_cast<int>(std::nearbyint(exact)) + MinProgress;
                if (Progress) Progress(Source, percentDone, Continue);
                // Continue belongs to the caller, who can tell a stopped copy from one with
                // tolerated errors by looking at it afterwards.
                if (!Continue) {
                    Log += rtl::String(u"Terminated by User.") + kCrLf;
                    result = false;
                    break;
                }
            }
            // Tested after the report, so the last copied record can still be reported before the
            // loop ends.
            if (!moved) break;
        }
    } catch (...) {
        try {
            // A failure while restoring is swallowed here, because the error that ended the copy
            // is the one to pass on.
            restorePosition();
        } catch (...) {
        }
        throw;
    }
    restorePosition();
    return result;
}

// --- The table's copy --------------------------------------------------------------------------

namespace {

// Ties one kind of operation to its three event members and the wait form's text, so that the
// Family methods need no branch per operation. The members are pointers to members, applied to the
// table at hand.
struct TFamilyInfo {
    TCVXDataSetNotifyEvent TCVXTable::*Before;
    TCVXProgressEvent TCVXTable::*Progress;
    TCVXDataSetNotifyEvent TCVXTable::*After;
    const char16_t* Text;
};

const TFamilyInfo& Family(TCVXTable::TOperationFamily F) {
    // Rows are picked by the enumerator's number, so they must stand in the order of
    // TOperationFamily; a new operation needs its row at the matching place.
    static const TFamilyInfo families[] = {
        {&TCVXTable::BeforeCopy, &TCVXTable::OnCopyProgress, &TCVXTable::AfterCopy, u"Copy Table..."},
        {&TCVXTable::BeforeImport, &TCVXTable::OnImportProgress, &TCVXTable::AfterImport, u"Import Table..."},
        {&TCVXTable::BeforeExport, &TCVXTable::OnExportProgress, &TCVXTable::AfterExport, u"Export Table..."},
        {&TCVXTable::BeforeRestructure, &TCVXTable::OnRestructureProgress, &TCVXTable::AfterRestructure,
         u"Restructure Table..."},
        {&TCVXTable::BeforeBatchMove, &TCVXTable::OnBatchMoveProgress, &TCVXTable::AfterBatchMove,
         u"Batch Moving..."},
    };
    return families[static_cast<int>(F)];
}

// Brings two spellings of a database path to one form before CopyTable compares them.
std::filesystem::path Canonical(const rtl::String& FileName) {
    return TCVXDatabaseList::CanonicalName(std::filesystem::path(rtl::U8(FileName)));
}

}  // namespace

// Suppresses the wait form for a database in silent mode and for temporary tables. Event handlers
// are called regardless.
bool TCVXTable::FamilySilent() const { return (Database() && Database()->SilentMode) || FTemporary; }

// An assigned handler replaces the wait form entirely. Otherwise the form is kept in FWaitForm,
// where FamilyProgress and FamilyAfter find it.
void TCVXTable::FamilyBefore(TOperationFamily F) {
    const TFamilyInfo& info = Family(F);
    if (this->*info.Before) {
        (this->*info.Before)(*this);
        return;
    }
    if (FamilySilent()) return;
    FWaitForm = EngineDialogs().CreateWaitForm();
    if (!FWaitForm) return;  // dialogs that have no wait form
    FWaitForm->SetPosition(0);
    FWaitForm->Show(info.Text);
    if (F == ofCopy) FWaitForm->ProcessMessages();
}

void TCVXTable::FamilyProgress(TOperationFamily F, int PercentDone, bool& Continue) {
    const TFamilyInfo& info = Family(F);
    if (this->*info.Progress) {
        (this->*info.Progress)(this, PercentDone, Continue);
        return;
    }
    // Without a form Continue keeps its value, so a silent operation runs on.
    if (FamilySilent() || !FWaitForm) return;
    FWaitForm->SetPosition(PercentDone);
    FWaitForm->ProcessMessages();
    Continue = !FWaitForm->Terminated();
}

void TCVXTable::FamilyAfter(TOperationFamily F) {
    const TFamilyInfo& info = Family(F);
    if (this->*info.After) {
        (this->*info.After)(*this);
        return;
    }
    if (!FWaitForm) return;
    // The form leaves the member before it is closed, so FWaitForm is empty for the next operation
    // even if Close throws.
    std::unique_ptr<ICVXWaitForm> form = std::move(FWaitForm);
    form->Close();
}

// Copies with indexes, refuses an existing destination, throws on the first error and drops the
// log.
bool TCVXTable::CopyTable(const rtl::String& NewTableName, const rtl::String& DestDatabaseFileName,
                          const rtl::String& DestDatabasePassword) {
    rtl::String log;
    bool Continue = true;
    return CopyTable(NewTableName, log, 100, 0, true, false, false, DestDatabasePassword, DestDatabaseFileName,
                     Continue);
}

// Runs in two halves: run does the work and may throw at any point, finish tidies up and hands
// back a failure instead of throwing it. An empty DestDatabaseFileName means the table's own
// database, and the text MEMORY the in-memory one.
bool TCVXTable::CopyTable(const rtl::String& NewTableName, rtl::String& Log, int MaxProgress, int MinProgress,
                          bool CopyIndexes, bool OverwriteExistingTable, bool IgnoreErrors,
                          const rtl::String& DestDatabasePassword, const rtl::String& DestDatabaseFileName,
                          bool& Continue) {
    const bool wasActive = Active();
    data::TBookmark bookmark = wasActive ? GetBookmark() : data::TBookmark{};
    // The position is saved before this, as closing loses it. Reopening reads the table's current
    // definitions into the restructure definitions, from which the destination is built below.
    Close();
    Open();

    const bool toMemory = DestDatabaseFileName == u"MEMORY";
    const bool toOwnDatabase = DestDatabaseFileName.empty();
    std::unique_ptr<TCVXDatabase> tempDb;
    std::unique_ptr<TCVXTable> dest;
    bool result = false;
    // The file named in messages about the destination.
    const rtl::String destFile = toOwnDatabase ? (Database() ? Database()->DatabaseFileName() : DatabaseName())
                                               : DestDatabaseFileName;

    const auto finish = [&] {
        std::exception_ptr failure;
        try {
            FamilyAfter(ofCopy);
        } catch (...) {
            failure = std::current_exception();
        }
        // The destination table goes before tempDb, the database it may be using.
        dest.reset();
        try {
            if (wasActive) {
                if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
            } else {
                Close();
            }
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        tempDb.reset();
        return failure;
    };

    const auto run = [&]() -> bool {
        // A table copied onto itself would be emptied (or, overwriting, deleted) first.
        bool sameDatabase = toOwnDatabase;
        if (toMemory)
            sameDatabase = InMemory();
        else if (!toOwnDatabase && Database() && !InMemory() && !FTemporary)
            sameDatabase = Canonical(DestDatabaseFileName) == Canonical(Database()->DatabaseFileName());
        if (sameDatabase && SameName(NewTableName, FTableName))
            throw ECVXException(30447, "Cannot copy table '%s.%s' into it self", {destFile, NewTableName});

        rtl::String destDatabaseName;
        if (toMemory) {
            destDatabaseName = u"MEMORY";
        } else if (toOwnDatabase) {
            destDatabaseName = DatabaseName();
        } else {
            tempDb = std::make_unique<TCVXDatabase>(&DBSession());
            tempDb->SetDatabaseName(rtl::W(MakeUniqueName("TempDb")));
            tempDb->SetDatabaseFileName(DestDatabaseFileName);
            tempDb->SetPassword(DestDatabasePassword);
            try {
                tempDb->Open();
            } catch (const std::exception& e) {
                tempDb.reset();
                if (!IgnoreErrors) throw;
                // Nothing can be copied without the destination.
                Log += Fmt(u"Cannot open database '%s': %s", {DestDatabaseFileName, ErrorText(e)}) + kCrLf;
                return false;
            }
            destDatabaseName = tempDb->DatabaseName();
        }

        // Checked before the destination table is touched, so this refusal, which IgnoreErrors
        // does not soften, costs no existing table.
        for (int i = 0; i < FieldDefs().Count(); ++i)
            if (!FindField(FieldDefs()[i].Name))
                throw ECVXException(20297, "Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                                    {FTableName, FieldDefs()[i].Name});

        FamilyBefore(ofCopy);
        dest = std::make_unique<TCVXTable>();
        dest->SetSessionName(tempDb ? tempDb->SessionName() : SessionName());
        dest->SetDatabaseName(destDatabaseName);
        // A copy within the own database stays the same kind of table: in memory if the source is,
        // temporary if the source is.
        if (toOwnDatabase) {
            dest->SetInMemory(InMemory());
            if (FTemporary) dest->SetTemporary(true);
        } else if (toMemory) {
            dest->SetInMemory(true);
        }
        dest->SetTableName(NewTableName);
        UpdateIndexDefs();
        dest->AdvFieldDefs().Assign(RestructureFieldDefs());
        if (CopyIndexes) dest->AdvIndexDefs().Assign(RestructureIndexDefs(), true);

        // Turns False when a tolerated problem leaves no table to copy into; result is then still
        // False.
        bool go = true;
        if (dest->Exists()) {
            if (OverwriteExistingTable) {
                // The check for copying a table onto itself must come before this, or the source
                // would be deleted here.
                dest->DeleteTable();
            } else {
                const std::int32_t code = toMemory ? 10515 : 30448;
                const rtl::String where = toMemory ? rtl::String(u"MEMORY") : destFile;
                if (!IgnoreErrors) throw ECVXException(code, "Table '%s.%s' already exists", {where, NewTableName});
                Log += Fmt(u"Table '%s.%s' already exists", {where, NewTableName}) + kCrLf;
                go = false;
            }
        }
        if (go) {
            try {
                dest->CreateTable();
            } catch (const std::exception& e) {
                const rtl::String text =
                    Fmt(u"Create table '%s.%s' error: '%s'", {destFile, NewTableName, ErrorText(e)});
                if (!IgnoreErrors) throw ECVXException(30450, rtl::U8(text));
                Log += text + kCrLf;
                go = false;
            }
        }
        if (go) {
            dest->Open();
            // Fields are matched by name, which fits because the destination was created from this
            // table's own definitions.
            result = CopyRecords(
                this, *this, *dest, MaxProgress, MinProgress,
                [this](data::TDataSet&, int PercentDone, bool& Go) { FamilyProgress(ofCopy, PercentDone, Go); },
                false, IgnoreErrors, Continue, Log);
            dest->Close();
        }
        return result;
    };
    try {
        result = run();
    } catch (...) {
        (void)finish();
        throw;
    }
    // Reached only when run succeeded. If run threw, its error outranks whatever finish met on the
    // way.
    if (auto failure = finish()) std::rethrow_exception(failure);
    return result;
}

}  // namespace dbengine
