#include "dbengine/components/CVXQuery.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypes.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/data/DBConsts.h"

namespace dbengine {

namespace {

ICVXSQLStatementEngine*& Engine() {
    static ICVXSQLStatementEngine* engine = nullptr;
    return engine;
}

bool IsParamNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c > 0x7F;
}

// The engine's base type of a parameter of field type Type (bftUnknown for
// ftUnknown or a type the engine has none for). A prepared statement is
// given its parameters anew at every run, so each type's answer (two
// searches of the type table, and a thrown error for a type without one) is
// worked out at its first use and kept.
TCVXBaseFieldType ParamBaseType(TFieldType Type) {
    const auto workOut = [](TFieldType t) {
        if (t == ftUnknown) return bftUnknown;
        try {
            return AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(t));
        } catch (const ECVXException&) {
            return bftUnknown;
        }
    };
    // 0: not worked out yet; else the base type + 1.
    static std::array<std::atomic<std::uint16_t>, FieldTypeCount> known{};
    if (static_cast<int>(Type) >= FieldTypeCount) return workOut(Type);
    std::atomic<std::uint16_t>& slot = known[static_cast<std::size_t>(Type)];
    std::uint16_t kept = slot.load(std::memory_order_relaxed);
    if (kept == 0) {
        kept = static_cast<std::uint16_t>(static_cast<int>(workOut(Type)) + 1);
        slot.store(kept, std::memory_order_relaxed);
    }
    return static_cast<TCVXBaseFieldType>(kept - 1);
}

// Writes Number as the value of Value when Value is of Type and already
// holds a buffer of Number's width (a parameter given a number of the same
// type at every run keeps it): no conversion is looked for. False when
// Value has no such buffer.
template <class T>
bool PutIntoKeptBuffer(TCVXVariant& Value, T Number, TCVXBaseFieldType Type) {
    if (Value.DataType() != Type || !Value.pData() || Value.IsDataLinked() ||
        Value.DataSize() != static_cast<std::int32_t>(sizeof Number))
        return false;
    Value.SetData(&Number, static_cast<std::int32_t>(sizeof Number), Type, true);
    return true;
}

// Passes a platform parameter to Statement as the engine's value: NULL of
// the engine type of the parameter's type, or its value in the engine's form.
void PassParam(const data::TParam& Param, ICVXSQLStatement& Statement) {
    const TCVXBaseFieldType base = ParamBaseType(static_cast<TFieldType>(Param.DataType));
    const data::TVariant& v = Param.Value();
    // A whole number or a float read as such (not as a date, a BLOB or a
    // memo) may go into the buffer of the parameter's last value: a prepared
    // statement is given its parameters anew at every run.
    // So may a text of the size of the last one, unless its field type
    // reads it otherwise (a date, a BLOB, a memo).
    const data::TVarType kind = v.VarType();
    bool text = !Param.IsNull() && kind == data::varString;
    bool number = !Param.IsNull() && base != bftUnknown && (kind == data::varInteger || kind == data::varFloat);
    switch (Param.DataType) {
        case data::ftTime:
        case data::ftDate:
        case data::ftDateTime:
        case data::ftTimeStamp:
        case data::ftBlob:
        case data::ftGraphic:
        case data::ftMemo:
        case data::ftFmtMemo:
        case data::ftWideMemo:
            number = false;
            text = false;
            break;
        default: break;
    }
    if (text) {
        TCVXVariant& Value = Statement.AddNumberParam(Param.Name, base == bftUnknown ? bftWideVarchar : base);
        Value.SetAsWideStringInOwnBuffer(v.AsString());
        return;
    }
    TCVXVariant& Value = number ? Statement.AddNumberParam(Param.Name, base) : Statement.AddParam(Param.Name);
    if (!number) Value.Clear(base);
    if (Param.IsNull()) return;
    switch (Param.DataType) {
        case data::ftTime: Value.SetAsTTime(v.AsDateTime()); return;
        case data::ftDate: Value.SetAsTDate(v.AsDateTime()); return;
        case data::ftDateTime:
        case data::ftTimeStamp: Value.SetAsTDateTime(v.AsDateTime()); return;
        case data::ftBlob:
        case data::ftGraphic: {
            const data::TBytes bytes = v.AsBytes();
            if (bytes.empty()) {
                Value.Clear(bftBlob);
                return;
            }
            Value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBlob, true);
            return;
        }
        case data::ftMemo:
        case data::ftFmtMemo:
            Value.Clear(bftVarchar);
            Value.SetAsAnsiString(rtl::UnicodeToAnsi(v.AsString()));
            return;
        case data::ftWideMemo:
            Value.Clear(bftWideVarchar);
            Value.SetAsWideString(v.AsString());
            return;
        default: break;
    }
    switch (kind) {
        case data::varBoolean: Value.Clear(bftLogical); Value.SetAsBoolean(v.AsBoolean()); break;
        case data::varInteger: {
            const std::int64_t i = v.AsInt64();
            if (Param.DataType == data::ftLargeint || i < INT32_MIN || i > INT32_MAX) {
                if (base == bftUnknown) Value.Clear(bftSignedInt64);
                if (!PutIntoKeptBuffer(Value, i, bftSignedInt64)) Value.SetAsInt64(i);
            } else {
                if (base == bftUnknown) Value.Clear(bftSignedInt32);
                const auto i32 = static_cast<std::int32_t>(i);
                if (!PutIntoKeptBuffer(Value, i32, bftSignedInt32)) Value.SetAsInteger(i32);
            }
            break;
        }
        case data::varFloat: if (base == bftUnknown) Value.Clear(bftDouble); Value.SetAsDouble(v.AsFloat()); break;
        case data::varDateTime: if (base == bftUnknown) Value.Clear(bftDateTime); Value.SetAsTDateTime(v.AsDateTime()); break;
        case data::varString: if (base == bftUnknown) Value.Clear(bftWideVarchar); Value.SetAsWideString(v.AsString()); break;
        case data::varBytes: {
            const data::TBytes bytes = v.AsBytes();
            if (!bytes.empty()) Value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBytes, true);
            break;
        }
        default: break;
    }
}

}  // namespace

TCVXVariant& ICVXSQLStatement::AddNumberParam(const rtl::String& Name, TCVXBaseFieldType Type) {
    TCVXVariant& value = AddParam(Name);
    value.Clear(Type);
    return value;
}

void SetSQLStatementEngine(ICVXSQLStatementEngine* Engine_) { Engine() = Engine_; }
ICVXSQLStatementEngine* SQLStatementEngine() { return Engine(); }

void ParseSQLParamNames(std::u16string_view SQL, std::vector<rtl::String>& Names) {
    Names.clear();
    std::size_t i = 0;
    auto add = [&](rtl::String name) {
        if (name.empty()) return;
        const bool seen = std::any_of(Names.begin(), Names.end(),
                                      [&](const rtl::String& n) { return rtl::SameTextAscii(n, name); });
        if (!seen) Names.push_back(std::move(name));
    };
    while (i < SQL.size()) {
        const char16_t c = SQL[i];
        if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            // Quoted text (a doubled closing character stays inside).
            const char16_t close = c == u'[' ? u']' : c;
            ++i;
            while (i < SQL.size()) {
                if (SQL[i] == close) {
                    if (i + 1 < SQL.size() && SQL[i + 1] == close && close != u']') {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            ++i;
        } else if (c == u'-' && i + 1 < SQL.size() && SQL[i + 1] == u'-') {
            while (i < SQL.size() && SQL[i] != u'\n') ++i;
        } else if (c == u'/' && i + 1 < SQL.size() && SQL[i + 1] == u'*') {
            i += 2;
            while (i + 1 < SQL.size() && !(SQL[i] == u'*' && SQL[i + 1] == u'/')) ++i;
            i += 2;
        } else if (c == u':') {
            if (i + 1 < SQL.size() && SQL[i + 1] == u':') {
                i += 2;
                continue;
            }
            ++i;
            if (i < SQL.size() && SQL[i] == u'"') {
                const std::size_t start = ++i;
                while (i < SQL.size() && SQL[i] != u'"') ++i;
                add(rtl::String(SQL.substr(start, i - start)));
                ++i;
            } else {
                const std::size_t start = i;
                while (i < SQL.size() && IsParamNameChar(SQL[i])) ++i;
                add(rtl::String(SQL.substr(start, i - start)));
            }
        } else {
            ++i;
        }
    }
}

TCVXQuery::TCVXQuery(const void* Owner) : TCVXDataSet(Owner) {}

TCVXQuery::~TCVXQuery() {
    try {
        Close();
        SetPrepare(false);
    } catch (...) {
    }
}

void TCVXQuery::SetSQL(const rtl::String& Text) {
    rtl::TStringList lines;
    lines.SetText(Text);
    SetSQL(lines);
}

void TCVXQuery::SetSQL(const rtl::TStringList& Lines) {
    if (Lines.Items() == FSQL.Items()) return;
    Close();
    SetPrepare(false);
    FSQL = Lines;
    SQLChanged();
}

void TCVXQuery::SQLChanged() {
    const rtl::String text = FSQL.Text();
    if (!ParamCheck) {
        FText = text;
        return;
    }
    std::vector<rtl::String> names;
    ParseSQLParamNames(text, names);
    data::TParams fresh;
    for (const rtl::String& n : names) fresh.CreateParam(data::ftUnknown, n, data::ptInput);
    // Values of same-named parameters carry over.
    fresh.AssignValues(FParams);
    FParams.Assign(fresh);
    FText = text;
}

void TCVXQuery::Prepare() {
    SetDBFlag(dbfPrepared, true);
    try {
        SetPrepare(true);
    } catch (...) {
        SetDBFlag(dbfPrepared, false);
        throw;
    }
}

void TCVXQuery::UnPrepare() {
    SetPrepare(false);
    SetDBFlag(dbfPrepared, false);
}

void TCVXQuery::SetRequestLive(bool Value) {
    if (Value == FRequestLive) return;
    Close();
    if (FPrepared) UnPrepare();
    FRequestLive = Value;
}

void TCVXQuery::SetPrepared(bool Value) {
    if (Value)
        Prepare();
    else
        UnPrepare();
}

void TCVXQuery::SetPrepare(bool Value) {
    if (Handle()) {
        if (Value) throw ECVXException(30141, "Cannot perform this operation on an open dataset");
    }
    if (Value == FPrepared) return;
    if (Value) {
        FRowsAffected = -1;
        FCheckRowsAffected = true;
        // The line break the string list ends its text with is no part of the statement.
        std::size_t length = FText.size();
        while (length > 0 && (FText[length - 1] == u'\n' || FText[length - 1] == u'\r')) --length;
        if (length < 2) throw ECVXException(30142, "No SQL statement available");
        ICVXSQLStatementEngine* engine = Engine();
        if (!engine) throw ECVXException(30142, "SQL engine is not installed");
        FStmtHandle = engine->CreateStatement(*this, FRequestLive, InMemory());
        FStmtHandle->Prepare(FText);
    } else {
        if (FCheckRowsAffected && FStmtHandle) FRowsAffected = FStmtHandle->RowsAffected();
        FStmtHandle.reset();
    }
    FPrepared = Value;
}

std::int64_t TCVXQuery::RowsAffected() const {
    return FPrepared && FStmtHandle ? FStmtHandle->RowsAffected() : FRowsAffected;
}

void TCVXQuery::PassParams() {
    FStmtHandle->ClearParams();
    for (int i = 0; i < FParams.Count(); ++i) PassParam(FParams[i], *FStmtHandle);
}

void TCVXQuery::SetParamsFromMaster() {
    data::TDataSet* master = FDataLink.DataSet();
    if (!master) return;
    master->FieldDefs().Update();
    for (int i = 0; i < FParams.Count(); ++i) {
        data::TParam& p = FParams[i];
        if (p.Bound) continue;
        const data::TField& f = master->FieldByName(p.Name);
        p.DataType = f.DataType();
        p.SetValue(f.Value());
        if (p.IsNull()) p.DataType = data::ftInteger;
        p.Bound = false;
    }
}

std::unique_ptr<TCVXCursor> TCVXQuery::Execute(bool Open) {
    if (FSQL.Count() == 0) throw ECVXException(20034, "No SQL statement available");
    FExecSQL = !Open;
    SetPrepare(true);
    FExecSQL = false;
    SetParamsFromMaster();
    PassParams();
    std::unique_ptr<TCVXCursor> cursor;
    if (!Open) {
        FStmtHandle->Execute();
    } else {
        TCVXDatabaseData* watched = OtherWriterData();
        if (!watched) {
            cursor = FStmtHandle->Open();
        } else {
            cursor = OpenBetweenCommits(*watched);
        }
        SetReadOnly(FStmtHandle->ReadOnly() || (Database() && Database()->ReadOnly));
    }
    FCheckRowsAffected = cursor == nullptr;
    return cursor;
}

TCVXDatabaseData* TCVXQuery::OtherWriterData() const {
    TCVXDatabase* db = Database();
    TCVXLocalSession* session = db ? db->Handle() : nullptr;
    TCVXDatabaseData* data = session ? session->DatabaseData() : nullptr;
    if (!data || !data->FollowsOtherWriter() || session->InTransaction) return nullptr;
    return data;
}

std::unique_ptr<TCVXCursor> TCVXQuery::OpenBetweenCommits(TCVXDatabaseData& Data) {
    // Outside a transaction nothing a run changes stays (a read-only
    // database refuses every change), so a run may be made again. Another
    // program commits whenever it likes and writes a commit's pages one
    // after the other: a run that read while it wrote one (the mark moved)
    // may have met pages from both sides of it, or a page half written, and
    // is made again. Each commit of the writer costs one more run at most;
    // a writer that never pauses long enough for one gets the error.
    // What such a run kept (pages stamped with the new commit's counters
    // that hold the old bytes) goes before the next run.
    constexpr int Runs = 100;
    for (int run = 1;; ++run) {
        const std::int64_t before = Data.CommittedState();
        {
            std::unique_ptr<TCVXCursor> cursor;
            bool ran = false;
            try {
                cursor = FStmtHandle->Open();
                ran = true;
            } catch (...) {
                if (run >= Runs || Data.CommittedState() == before) throw;
            }
            if (ran && Data.CommittedState() == before) return cursor;
        }
        Data.ForgetReads();
        if (run >= Runs) throw ECVXException(20213, "Database is locked");
    }
}

void TCVXQuery::ExecSQL() {
    if (Active()) data::DatabaseError(data::SDataSetOpen, Name());
    SetDBFlag(dbfExecute, true);
    try {
        (void)Execute(false);
    } catch (...) {
        ReleaseExecute();
        throw;
    }
    ReleaseExecute();
}

void TCVXQuery::ReleaseExecute() {
    SetDBFlag(dbfExecute, false);
    // The last use of the database gone: the statement goes with it (its count stays).
    if (DBFlags() == 0) SetPrepare(false);
}

std::unique_ptr<TCVXCursor> TCVXQuery::CreateHandle() {
    TCVXDatabase* db = Database();
    const bool silent = db ? db->SilentMode : false;
    if (db) db->SilentMode = true;
    try {
        std::unique_ptr<TCVXCursor> cursor = Execute(true);
        if (db) db->SilentMode = silent;
        if (!cursor) throw ECVXException(20001, "The SQL statement returned no result set");
        SetHandleAsBefore(FStmtHandle && FStmtHandle->ResultCursorAgain());
        return cursor;
    } catch (...) {
        if (db) db->SilentMode = silent;
        throw;
    }
}

void TCVXQuery::ReleaseHandle(std::unique_ptr<TCVXCursor> Handle) {
    if (Handle && FPrepared && FStmtHandle && !Filtered() && !OnFilterRecord()) {
        FStmtHandle->KeepResultCursor(std::move(Handle));
        return;
    }
    Handle.reset();
}

void TCVXQuery::SetDataSource(data::TDataSource* Source) {
    if (Source && IsLinkedTo(Source)) data::DatabaseError(data::SCircularDataLink, Name());
    FDataLink.SetDataSource(Source);
}

void TCVXQuery::GetDetailLinkFields(std::vector<data::TField*>& MasterFields,
                                    std::vector<data::TField*>& DetailFields) {
    MasterFields.clear();
    DetailFields.clear();
    data::TDataSet* master = FDataLink.DataSet();
    if (!master) return;
    for (int i = 0; i < FParams.Count(); ++i) {
        data::TField* m = master->FindField(FParams[i].Name);
        if (!m) continue;
        MasterFields.push_back(m);
        if (data::TField* d = FindField(FParams[i].Name)) DetailFields.push_back(d);
    }
}

void TCVXQuery::Refresh() {
    if (Active() && ReadOnly()) {
        Close();
        Open();
    } else {
        data::TDataSet::Refresh();
    }
}

void TCVXQuery::RefreshParams() {
    DisableControls();
    try {
        data::TDataSet* master = FDataLink.DataSet();
        if (master && master->Active() && master->State() != data::dsSetKey && Active()) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

void TCVXQueryDataLink::ActiveChanged() {
    if (Active() && FQuery.Active()) FQuery.RefreshParams();
}

void TCVXQueryDataLink::RecordChanged(data::TField* Field) {
    if (!Field && Active() && FQuery.Active()) FQuery.RefreshParams();
}

void TCVXQueryDataLink::CheckBrowseMode() {
    if (FQuery.Active()) FQuery.CheckBrowseMode();
}

void TCVXQuery::CloseDataSet() {
    Close();
    // The prepared statement's hold on the database goes too: the database
    // closes its datasets until none is left.
    UnPrepare();
}

}  // namespace dbengine
