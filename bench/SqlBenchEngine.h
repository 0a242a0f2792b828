#pragma once
// Our SQL engine as the SQL benchmarks drive it: a database file of its own,
// statements prepared once and kept by their text (as a program keeps its
// queries), parameters ":p1", ":p2", ... bound from integers, and rows read
// as text for the comparison with the peer (SqlBenchPeer.h).
//
// The components must be set up while an engine exists (a TCVXComponentsScope
// held by the caller, around every engine of the run).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/SqlBenchPeer.h"
#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"
#include "platform/rtl/SysUtils.h"

namespace sqlbench {

class TOurEngine {
public:
    // Creates File anew (an old one is removed first) as the database Name.
    TOurEngine(const std::string& Name, std::filesystem::path File)
        : FName(rtl::Utf8ToUtf16(Name)), FFile(std::move(File)) {
        Install();
        std::filesystem::remove(FFile);
        FDb = std::make_unique<dbengine::TCVXDatabase>();
        FDb->SetDatabaseName(FName);
        FDb->SetDatabaseFileName(FFile.u16string());
        FDb->CreateDatabase();
        FDb->Open();
    }
    ~TOurEngine() {
        FQueries.clear();
        FDb->Close();
        FDb.reset();
        std::error_code ignored;
        std::filesystem::remove(FFile, ignored);
    }
    TOurEngine(const TOurEngine&) = delete;
    TOurEngine& operator=(const TOurEngine&) = delete;

    dbengine::TCVXDatabase& Database() { return *FDb; }
    std::uintmax_t FileSize() const { return std::filesystem::file_size(FFile); }

    // A statement run once, not kept (schema, set-up).
    void Exec(const std::string& Sql) {
        dbengine::TCVXQuery q;
        q.SetDatabaseName(FName);
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.ExecSQL();
    }
    // The statement of that text, prepared at its first use and kept.
    dbengine::TCVXQuery& Query(const std::string& Sql) {
        auto found = FQueries.find(Sql);
        if (found != FQueries.end()) return *found->second;
        auto q = std::make_unique<dbengine::TCVXQuery>();
        q->SetDatabaseName(FName);
        q->SetSQL(rtl::Utf8ToUtf16(Sql));
        q->Prepare();
        return *FQueries.emplace(Sql, std::move(q)).first->second;
    }
    // Drops the kept statement of that text (and the tables it kept open).
    void Forget(const std::string& Sql) { FQueries.erase(Sql); }
    static void Bind(dbengine::TCVXQuery& Query, const std::vector<int>& Params) {
        for (std::size_t i = 0; i < Params.size(); ++i)
            Query.ParamByName(u"p" + rtl::IntToStr(static_cast<int>(i + 1))).SetValue(data::TVariant(Params[i]));
    }
    // Runs the kept SELECT with Params; Visit sees each row.
    template <typename F>
    void Run(const std::string& Sql, const std::vector<int>& Params, F&& Visit) {
        dbengine::TCVXQuery& q = Query(Sql);
        q.Close();
        Bind(q, Params);
        q.Open();
        for (; !q.Eof(); q.Next()) Visit(q);
        q.Close();
    }
    // Runs a SELECT prepared for this run only (a literal text, new each
    // time, as a program that writes its values into the text runs it);
    // Visit sees each row.
    template <typename F>
    void RunOnce(const std::string& Sql, F&& Visit) {
        dbengine::TCVXQuery q;
        q.SetDatabaseName(FName);
        q.SetSQL(rtl::Utf8ToUtf16(Sql));
        q.Open();
        for (; !q.Eof(); q.Next()) Visit(q);
        q.Close();
    }
    // The rows of the kept SELECT as text (NULL as "NULL").
    TRows Rows(const std::string& Sql, const std::vector<int>& Params) {
        TRows rows;
        Run(Sql, Params, [&](dbengine::TCVXQuery& q) {
            TRow row;
            for (int i = 0; i < q.FieldCount(); ++i) {
                const data::TField& f = q.Fields()[i];
                row.push_back(f.IsNull() ? std::string("NULL") : rtl::U8(f.AsString()));
            }
            rows.push_back(std::move(row));
        });
        return rows;
    }
    // Runs the kept INSERT, UPDATE or DELETE with Params; the rows it changed.
    std::int64_t Change(const std::string& Sql, const std::vector<int>& Params) {
        dbengine::TCVXQuery& q = Query(Sql);
        Bind(q, Params);
        q.ExecSQL();
        return q.RowsAffected();
    }
    void Begin() { FDb->StartTransaction(); }
    void Commit() { FDb->Commit(true); }

    // Appends Count rows to Table through a table component; Set(i, fields)
    // fills row i.
    template <typename F>
    void Fill(const std::string& Table, std::size_t Count, F&& Set) {
        dbengine::TCVXTable t;
        t.SetDatabaseName(FName);
        t.SetTableName(rtl::Utf8ToUtf16(Table));
        t.Open();
        for (std::size_t i = 0; i < Count; ++i) {
            t.Append();
            Set(i, t.Fields());
            t.Post();
        }
        t.Close();
    }

private:
    static void Install() {
        static const bool installed = [] {
            dbengine::InstallBTreeIndexFactory();
            dbengine::InstallSQLEngine();
            dbengine::InstallSQLStatementEngine();
            dbengine::InstallSelectStatements();
            return true;
        }();
        (void)installed;
    }

    rtl::String FName;
    std::filesystem::path FFile;
    std::unique_ptr<dbengine::TCVXDatabase> FDb;
    std::map<std::string, std::unique_ptr<dbengine::TCVXQuery>> FQueries;
};

}  // namespace sqlbench
