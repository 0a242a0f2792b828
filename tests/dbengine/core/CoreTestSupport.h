#pragma once
// Fixtures shared by the engine core's tests: a session that is only a
// session (no database behind it), a builder of field definitions, a scoped
// expression engine, and the record-buffer helpers the tests read values with.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/storage/CVXMetadata.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace coretest {

using namespace dbengine;
using storagetest::CodeOf;

// A session with no connection of its own; the transaction operations only
// flip InTransaction.
class TFakeSession : public TCVXBaseSession {
public:
    explicit TFakeSession(std::int32_t Id = 0, bool IsMultiUser = false) {
        SessionID = Id;
        MultiUser = IsMultiUser;
    }
    bool GetConnected() const override { return true; }
    void SetConnected(bool) override {}
    bool GetSuppressDBHeaderErrors() const override { return false; }
    void SetSuppressDBHeaderErrors(bool) override {}
    void CreateDatabase() override {}
    void DeleteDatabase() override {}
    void RenameDatabase(const rtl::String&) override {}
    void GetTablesList(rtl::TStringList&) override {}
    bool TableExists(const rtl::String&) override { return false; }
    void StartTransaction() override { InTransaction = true; }
    void Commit(bool) override { InTransaction = false; }
    void Rollback() override { InTransaction = false; }
    void FlushBuffers() override {}
};

// Appends a field of the column type (and size, for texts) and returns it.
inline TCVXFieldDef& AddField(TCVXFieldDefs& Defs, const std::string& Name, TCVXAdvancedFieldType Type,
                              std::int32_t Size = 0) {
    TCVXFieldDef& d = Defs.AddCreated();
    d.SetName(Name);
    d.SetFieldDefDataType(Type, Size);
    return d;
}

// Appends an ascending, case-sensitive index of one column.
inline TCVXIndexDef& AddIndex(TCVXIndexDefs& Defs, const std::string& Name, const char16_t* Column) {
    TCVXIndexDef& def = Defs.AddCreated();
    def.SetName(Name);
    rtl::TStringList names, dirs, cases;
    names.Add(Column);
    dirs.Add(u"ASC");
    cases.Add(u"CASE");
    def.AssignByNames(names, dirs, cases);
    return def;
}

// A string list of the items.
inline rtl::TStringList List(std::initializer_list<const char16_t*> Items) {
    rtl::TStringList l;
    for (const char16_t* s : Items) l.Add(s);
    return l;
}

// A zeroed memory record buffer with every field NULL.
inline std::vector<std::uint8_t> NullRecord(const TCVXFieldDefs& Defs, std::int32_t Extra = 0) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(Defs.GetMemoryRecordBufferSize() + Extra), 0);
    for (std::int32_t i = 0; i < Defs.Count(); ++i) SetFieldNull(r.data(), i, true);
    return r;
}

// Reads and writes a 32-bit integer field of a memory record.
inline std::int32_t GetInt(const TCVXFieldDefs& Defs, const std::uint8_t* Rec, std::int32_t FieldNo) {
    std::int32_t v = 0;
    std::memcpy(&v, Rec + Defs.GetDef(FieldNo).MemoryOffset, 4);
    return v;
}
inline void SetInt(const TCVXFieldDefs& Defs, std::uint8_t* Rec, std::int32_t FieldNo, std::int32_t v) {
    std::memcpy(Rec + Defs.GetDef(FieldNo).MemoryOffset, &v, 4);
    SetFieldNull(Rec, FieldNo, false);
}
inline void SetText(const TCVXFieldDefs& Defs, std::uint8_t* Rec, std::int32_t FieldNo, const std::string& s) {
    const TCVXFieldDef& d = Defs.GetDef(FieldNo);
    std::memset(Rec + d.MemoryOffset, 0, static_cast<std::size_t>(d.MemoryDataSize));
    std::memcpy(Rec + d.MemoryOffset, s.data(), s.size());
    SetFieldNull(Rec, FieldNo, s.empty());
}
inline std::string GetText(const TCVXFieldDefs& Defs, const std::uint8_t* Rec, std::int32_t FieldNo) {
    if (IsFieldNull(Rec, FieldNo)) return "<null>";
    return reinterpret_cast<const char*>(Rec + Defs.GetDef(FieldNo).MemoryOffset);
}

// An expression whose value is fixed; it counts how often it was asked.
class TFixedExpression : public ICVXExpression {
public:
    explicit TFixedExpression(const TCVXVariant& Value, int* Calls = nullptr) : FCalls(Calls) {
        FValue.Assign(Value, true);
    }
    void CreateIndexScanConditions(TCVXScanSearchConditionArray&, TCVXIndexDefs&, std::int32_t) override {}
    bool ExtendMultiFieldIndexCondition(TCVXScanSearchCondition&, TCVXIndexDefs&) override { return false; }
    void RemoveExtractedNodes(TCVXScanSearchConditionArray&, std::int32_t, std::int32_t) override {}
    void AddNode(void*) override {}
    TCVXVariant* GetValue(bool) override {
        if (FCalls) ++*FCalls;
        return &FValue;
    }

private:
    TCVXVariant FValue;
    int* FCalls;
};

// A tiny expression engine: a default whose text starts with "=" is an
// expression whose value is the rest of the text (or NULL for "=NULL");
// with AllExpressions every default counts as one, NULL too.
class TFakeExpressionEngine : public ICVXExpressionEngine {
public:
    bool IsDefaultValueExpression(const TCVXVariant& v) override {
        return AllExpressions || (!v.IsNull() && v.IsStringDataType() && v.AsAnsiString().starts_with("="));
    }
    std::unique_ptr<ICVXExpression> ParseDefaultValueExpression(const TCVXVariant& v) override {
        TCVXVariant value(bftVarchar);
        const std::string text = v.IsNull() ? "" : v.AsAnsiString();
        if (text.size() > 1 && text != "=NULL") value.SetAsAnsiString(text.substr(1));
        return std::make_unique<TFixedExpression>(value, &Evaluations);
    }
    bool AllExpressions = false;
    int Evaluations = 0;
};

// Installs an expression engine for the life of the object.
class TScopedExpressionEngine {
public:
    explicit TScopedExpressionEngine(ICVXExpressionEngine& Engine) { SetExpressionEngine(&Engine); }
    ~TScopedExpressionEngine() { SetExpressionEngine(nullptr); }
    TScopedExpressionEngine(const TScopedExpressionEngine&) = delete;
    TScopedExpressionEngine& operator=(const TScopedExpressionEngine&) = delete;
};

}  // namespace coretest
