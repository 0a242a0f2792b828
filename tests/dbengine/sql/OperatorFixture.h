#pragma once
// A small fixture for operator trees: tables in the MEMORY database filled
// from rows of optional integers and texts, table nodes over them, select-list
// items, expressions parsed against a node, and the rows a materialised node
// holds as "a|b|c" texts (NULL for a NULL value).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXLexer.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/SysUtils.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace optest {

using namespace dbengine;

using TCell = std::variant<std::monostate, int, std::string>;  // monostate: NULL
using TRow = std::vector<TCell>;

// A NULL cell, for the tables of rows.
inline const TCell N{};

struct TColumn {
    const char* Name;
    TCVXAdvancedFieldType Type;
    int Size = 0;
};

inline std::string CellText(const TCell& c) {
    if (std::holds_alternative<std::monostate>(c)) return "NULL";
    if (const int* i = std::get_if<int>(&c)) return std::to_string(*i);
    return std::get<std::string>(c);
}

inline std::string RowText(const TRow& r) {
    std::string s;
    for (std::size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + CellText(r[i]);
    return s;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

using storagetest::CodeOf;

template <class F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const ECVXException& e) {
        return e.Message();
    }
    return {};
}

// The simplest node with an input: it passes its input's rows on in the
// order it reads them (what the top-rows and table-expression nodes do).
class TPassThrough : public TCVXAO {
public:
    explicit TPassThrough(std::unique_ptr<TCVXAO> Input) : TCVXAO(std::move(Input), nullptr, {}, {}) {
        for (std::int32_t i = 0; i < FLeftAO->FieldCount(); ++i) AddLeftFieldLink(i, false);
        FIsMaterialized = false;
    }

protected:
    void InternalFirst() override { FLeftAO->First(); }
    void InternalNext() override { FLeftAO->Next(); }
    bool InternalGetEof() override { return FLeftAO->Eof(); }
};

class OperatorTest : public ::testing::Test {
public:
    void SetUp() override {
        InstallBTreeIndexFactory();
        InstallSQLEngine();
        Db = std::make_unique<TCVXDatabase>();
        Db->SetDatabaseName(u"MEMORY");
        Db->Temporary = true;
        Db->Open();
    }
    void TearDown() override { Db.reset(); }

    void CreateTable(const std::string& Name, const std::vector<TColumn>& Columns, const std::vector<TRow>& Rows) {
        TCVXTable t;
        t.SetDatabaseName(Db->DatabaseName());
        t.SetTableName(rtl::W(Name));
        for (const TColumn& c : Columns) t.AdvFieldDefs().Add(rtl::W(c.Name), c.Type, c.Size);
        t.CreateTable();
        t.Open();
        for (const TRow& r : Rows) {
            t.Insert();
            for (std::size_t i = 0; i < r.size(); ++i) {
                TCVXVariant v;
                if (const int* n = std::get_if<int>(&r[i])) v.SetAsInteger(*n);
                if (const std::string* s = std::get_if<std::string>(&r[i])) v.SetAsWideString(rtl::W(*s));
                t.SetFieldValue(v, static_cast<std::int32_t>(i), true);
            }
            t.Post();
        }
        t.Close();
    }

    std::unique_ptr<TCVXAOTable> Table(const std::string& Name, const std::string& Alias = {}) {
        auto t = std::make_unique<TCVXResultTable>();
        t->SetDatabaseName(Db->DatabaseName());
        t->SetTableName(rtl::W(Name));
        return std::make_unique<TCVXAOTable>(rtl::W(Name), rtl::W(Alias), Db.get(), std::move(t));
    }

    static TCVXSelectListItem Col(const std::string& Table, const std::string& Field, const std::string& Alias = {}) {
        TCVXSelectListItem i;
        i.TableName = rtl::W(Table);
        i.FieldName = rtl::W(Field);
        i.Pseudonym = rtl::W(Alias);
        return i;
    }
    static TCVXSelectListItem Star(const std::string& Table = {}) {
        TCVXSelectListItem i;
        i.TableName = rtl::W(Table);
        i.AllFields = true;
        return i;
    }
    // A computed item: the expression is parsed unbound and bound by the operator.
    static TCVXSelectListItem Computed(const std::string& Text, const std::string& Alias = {}) {
        TCVXSelectListItem i;
        i.IsExpression = true;
        i.Pseudonym = rtl::W(Alias);
        auto expr = std::make_unique<TCVXExpression>();
        const rtl::String text = rtl::W(Text);
        TCVXLexer lexer(text, nullptr, false);
        lexer.GetNextCommand();
        expr->ParseForValueExpression(lexer);
        i.ValueExpr = expr.release();
        return i;
    }
    static TCVXFields Fields(std::vector<TCVXSelectListItem> Items) {
        TCVXFields f;
        for (auto& i : Items) f.Append(i);
        return f;
    }
    // A condition over the columns of Node.
    static std::unique_ptr<TCVXExpression> Condition(TCVXAO& Node, const std::string& Text) {
        auto e = std::make_unique<TCVXExpression>();
        e->ParseForFilter(&Node.ExprRecord(), rtl::W(Text), false, false);
        return e;
    }

    // Opens, locks and executes Root as the statement layer does.
    static void Run(TCVXAO& Root) {
        ASSERT_TRUE(Root.OpenTables());
        ASSERT_TRUE(Root.LockTables());
        Root.Execute(true, nullptr, nullptr);
        ASSERT_TRUE(Root.UnlockTables());
    }

    // The visible columns of each row of a node, in reading order.
    static std::vector<std::string> Rows(TCVXAO& Node) {
        std::vector<std::int32_t> columns;
        if (Node.ResultFieldsOrder().ItemCount() > 0) {
            for (std::int32_t i = 0; i < Node.ResultFieldsOrder().ItemCount(); ++i)
                columns.push_back(Node.ResultFieldsOrder()[i]);
        } else {
            for (std::int32_t i = 0; i < Node.FieldCount(); ++i)
                if (!Node.FieldLink(i).IsHidden) columns.push_back(i);
        }
        std::vector<std::string> out;
        TCVXVariant v;
        for (Node.First(); !Node.Eof(); Node.Next()) {
            std::string row;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                Node.GetFieldValue(v, columns[c], false, false);
                row += (c ? "|" : "") + (v.IsNull() ? std::string("NULL") : rtl::U8(v.AsWideString()));
            }
            out.push_back(row);
        }
        return out;
    }

    TCVXComponentsScope Scope;
    std::unique_ptr<TCVXDatabase> Db;
};

}  // namespace optest
