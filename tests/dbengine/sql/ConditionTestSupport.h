#pragma once
// Fixtures of the condition-placement tests: a filter condition over a table
// cursor (the way the cursor condition parser hands conditions to a table
// search) and a "MEMORY" table with several indexes, read through a local
// cursor so that the search's record reads can be counted.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/core/CoreTestSupport.h"

namespace sqltest {

using namespace dbengine;

// The fields of a cursor's table read from a record buffer.
class TTableRecord : public ICVXExprRecord {
public:
    explicit TTableRecord(TCVXCursor& Cursor) : FCursor(Cursor) {}
    std::int32_t FindField(std::u16string_view, std::u16string_view FieldName) const override {
        return FCursor.FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(rtl::String(FieldName)));
    }
    TCVXAdvancedFieldType FieldType(std::int32_t FieldNo) const override {
        return FCursor.FieldDefs.GetDef(FieldNo).AdvancedFieldType;
    }
    std::int32_t FieldSize(std::int32_t FieldNo) const override {
        return FCursor.FieldDefs.GetDef(FieldNo).MemoryDataSize;
    }
    void GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const override {
        const TCVXFieldDef& d = FCursor.FieldDefs.GetDef(FieldNo);
        if (!Buffer || IsFieldNull(Buffer, FieldNo)) {
            Value.SetNull(d.BaseFieldType);
            return;
        }
        Value.SetData(Buffer + d.MemoryOffset, d.MemoryDataSize, d.BaseFieldType, true);
    }
    TCVXCursor* TableCursor() const override { return &FCursor; }

    const std::uint8_t* Buffer = nullptr;

private:
    TCVXCursor& FCursor;
};

// A filter text over a cursor's table as the table search sees it. With
// Indexable False the search gets no expression to plan with (a full scan).
class TTableCondition : public ICVXRecordCondition {
public:
    TTableCondition(TCVXCursor& Cursor, const std::u16string& Text, bool CaseInsensitive = false,
                    bool PartialKey = false)
        : Record(Cursor) {
        Expr.ParseForFilter(&Record, Text, CaseInsensitive, PartialKey);
    }
    bool Matches(const TCVXFieldDefs&, const std::uint8_t* RecordBuffer) override {
        ++Evaluations;
        Record.Buffer = RecordBuffer;
        return Expr.IsEmpty() || Expr.GetResult();
    }
    ICVXExpression* ScanExpression() override { return Indexable ? &Expr : nullptr; }
    bool IsEmpty() const override { return Expr.IsEmpty(); }

    TTableRecord Record;
    TCVXExpression Expr;
    bool Indexable = true;
    int Evaluations = 0;
};

// ITEMS (ID INTEGER, VAL INTEGER, NAME VARCHAR(10), GRP INTEGER, TXT VARCHAR(10))
// with the indexes
//   iID (ID, unique), iVAL (VAL), iVALD (VAL DESC), iNAME (NAME, case-insensitive),
//   iTXT (TXT), iGV (GRP, VAL).
// The table lives in "MEMORY", or with OnDisk in a database file.
// Row i (1..Rows): ID i, VAL i % 50 (NULL when i % 50 == 7), NAME one of
// "Smith", "SMITH", "smith", "Jones", "Brown" by i % 5, GRP i % 4, TXT "t" + i.
class ItemsTable : public ::testing::Test {
protected:
    static constexpr std::int32_t Rows = 400;
    enum : std::int32_t { FId, FVal, FName, FGrp, FTxt };

    void SetUp() override {
        InitializeEngine();
        InstallBTreeIndexFactory();
        if (OnDisk) {
            Session.DatabaseName = u"items";
            Session.DatabaseFileName = (Dir / "items.db").u16string();
            Session.MultiUser = false;
            Session.CreateDatabase();
        } else {
            Session.DatabaseName = u"MEMORY";
        }
        Session.SetConnected(true);
        TCVXFieldDefs fields;
        coretest::AddField(fields, "ID", aftInteger);
        coretest::AddField(fields, "VAL", aftInteger);
        coretest::AddField(fields, "NAME", aftString, 10);
        coretest::AddField(fields, "GRP", aftInteger);
        coretest::AddField(fields, "TXT", aftString, 10);
        TCVXIndexDefs indexes;
        AddIndex(indexes, "iID", {u"ID"}, {u"ASC"}, {u"CASE"}).Unique = true;
        AddIndex(indexes, "iVAL", {u"VAL"}, {u"ASC"}, {u"CASE"});
        AddIndex(indexes, "iVALD", {u"VAL"}, {u"DESC"}, {u"CASE"});
        AddIndex(indexes, "iNAME", {u"NAME"}, {u"ASC"}, {u"NO_CASE"});
        AddIndex(indexes, "iTXT", {u"TXT"}, {u"ASC"}, {u"CASE"});
        AddIndex(indexes, "iGV", {u"GRP", u"VAL"}, {u"ASC", u"ASC"}, {u"CASE", u"CASE"});
        {
            TCVXLocalCursor c;
            c.Session = &Session;
            c.TableName = u"ITEMS";
            c.CreateTable(fields, indexes, TCVXConstraintDefs());
        }
        Cursor.Session = &Session;
        Cursor.TableName = u"ITEMS";
        Cursor.OpenTableByFieldDefs({}, {}, {});
        Cursor.InternalInitFieldDefs();
        Cursor.CurrentRecordBuffer = Cursor.AllocateRecordBuffer();
        Cursor.EditRecordBuffer = Cursor.AllocateRecordBuffer();
        Cursor.KeyBuffer = Cursor.AllocateKeyRecordBuffer();
        static const char* const names[] = {"Smith", "SMITH", "smith", "Jones", "Brown"};
        Session.StartTransaction();
        for (std::int32_t i = 1; i <= Rows; ++i) {
            Cursor.InternalInitRecord(Cursor.CurrentRecordBuffer, true);
            SetInt(FId, i);
            if (i % 50 != 7) SetInt(FVal, i % 50);
            SetText(FName, names[i % 5]);
            SetInt(FGrp, i % 4);
            SetText(FTxt, "t" + std::to_string(i));
            Cursor.InternalInsert();
            Cursor.InternalPost(true);
            ASSERT_EQ(Cursor.ErrorCode, 0) << rtl::U8(Cursor.ErrorMessage);
        }
        Session.Commit(true);
    }
    void TearDown() override {
        if (Cursor.IsOpen) {
            Cursor.SetSQLFilter(nullptr, nullptr, nullptr);
            Cursor.FreeRecordBuffer(Cursor.CurrentRecordBuffer);
            Cursor.FreeRecordBuffer(Cursor.EditRecordBuffer);
            Cursor.FreeRecordBuffer(Cursor.KeyBuffer);
            Cursor.CloseTable();
        }
        Session.SetConnected(false);
        FinalizeEngine();
    }

    static TCVXIndexDef& AddIndex(TCVXIndexDefs& Defs, const std::string& Name,
                                  std::initializer_list<const char16_t*> Columns,
                                  std::initializer_list<const char16_t*> Directions,
                                  std::initializer_list<const char16_t*> Cases) {
        TCVXIndexDef& def = Defs.AddCreated();
        def.SetName(Name);
        def.AssignByNames(coretest::List(Columns), coretest::List(Directions), coretest::List(Cases));
        return def;
    }
    void SetInt(std::int32_t FieldNo, std::int32_t V) {
        TCVXVariant v;
        v.SetAsInteger(V);
        Cursor.SetFieldValue(v, FieldNo, true);
    }
    void SetText(std::int32_t FieldNo, const std::string& S) {
        TCVXVariant v;
        v.SetAsAnsiString(S);
        Cursor.SetFieldValue(v, FieldNo, true);
    }
    std::int32_t CurrentId() {
        TCVXVariant v;
        Cursor.GetFieldValue(v, FId, true);
        return v.AsInteger();
    }

    // The ids the cursor shows under Condition (in the order of the active
    // index, or physical), and the records the table's search read meanwhile.
    struct TResult {
        std::vector<std::int32_t> Ids;
        std::int64_t Reads = 0;
    };
    TResult Run(TTableCondition& Condition, const char16_t* IndexName = u"") {
        Cursor.SetIndexName(IndexName);
        Cursor.SetSQLFilter(&Condition, nullptr, nullptr);
        Cursor.DisableRecordBitmap();  // the view changed
        TResult r;
        const std::int64_t before = Cursor.TableData->SearchRecordReads;
        Cursor.InternalFirst();
        while (Cursor.GetRecordBuffer(grmNext) == grrOK) r.Ids.push_back(CurrentId());
        r.Reads = Cursor.TableData->SearchRecordReads - before;
        Cursor.SetSQLFilter(nullptr, nullptr, nullptr);
        Cursor.DisableRecordBitmap();
        return r;
    }

    bool OnDisk = false;
    vktest::TTempDir Dir{"conditions"};
    TCVXLocalSession Session;
    TCVXLocalCursor Cursor;
};

}  // namespace sqltest
