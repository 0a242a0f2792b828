#pragma once
// What the SQL benchmarks share: a private folder for their database files,
// SQLite as the peer (a file database whose statements are prepared once and
// kept until it closes), and the comparison of result rows, as text, that each
// case makes before it is timed.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchTempFolder.h"

namespace sqlbench {

// A result row as text: numbers as the engine prints them, NULL as "NULL".
using TRow = std::vector<std::string>;
using TRows = std::vector<TRow>;

// One fresh folder per run for both engines' files, removed with what is
// left in it when the program ends (after the engines that were made after
// it first was asked for).
inline const std::filesystem::path& BenchFolder() {
    static const TBenchTempFolder folder("vk_bench_sql");
    return folder.Path;
}

// The peer's connection. Errors throw: a benchmark that cannot build its peer
// must not report a ratio.
class TSQLitePeer {
public:
    // Opens File anew (an old one is removed first).
    explicit TSQLitePeer(const std::filesystem::path& File) {
        std::filesystem::remove(File);
        if (sqlite3_open(File.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite open");
    }
    ~TSQLitePeer() {
        for (auto& [text, s] : FStatements) sqlite3_finalize(s);
        sqlite3_close(FDb);
    }
    TSQLitePeer(const TSQLitePeer&) = delete;
    TSQLitePeer& operator=(const TSQLitePeer&) = delete;

    sqlite3_stmt* Statement(const std::string& Sql) {
        for (auto& [text, s] : FStatements)
            if (text == Sql) return s;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(FDb));
        FStatements.emplace_back(Sql, s);
        return s;
    }
    // Runs Sql with integer parameters, calling Visit for each row.
    template <typename F>
    void Run(const std::string& Sql, const std::vector<int>& Params, F&& Visit) {
        sqlite3_stmt* s = Statement(Sql);
        sqlite3_reset(s);
        for (std::size_t i = 0; i < Params.size(); ++i) sqlite3_bind_int(s, static_cast<int>(i + 1), Params[i]);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) Visit(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(FDb));
    }
    // Runs Sql prepared for this run only, calling Visit for each row.
    template <typename F>
    void RunOnce(const std::string& Sql, F&& Visit) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(FDb));
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) Visit(s);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(FDb));
    }
    TRows Rows(const std::string& Sql, const std::vector<int>& Params) {
        TRows rows;
        Run(Sql, Params, [&](sqlite3_stmt* s) {
            TRow row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const unsigned char* t = sqlite3_column_text(s, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            rows.push_back(std::move(row));
        });
        return rows;
    }

protected:
    void Exec(const char* Sql) {
        char* err = nullptr;
        if (sqlite3_exec(FDb, Sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string m = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("sqlite: " + m);
        }
    }
    // One row through a kept INSERT statement; Bind binds its parameters.
    template <typename F>
    void Insert(const std::string& Sql, F&& Bind) {
        sqlite3_stmt* s = Statement(Sql);
        sqlite3_reset(s);
        Bind(s);
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(std::string("sqlite insert: ") + sqlite3_errmsg(FDb));
    }

    sqlite3* FDb = nullptr;

private:
    std::vector<std::pair<std::string, sqlite3_stmt*>> FStatements;
};

// Equal as text, or as numbers within the last digits the two engines print.
inline bool SameValue(const std::string& A, const std::string& B) {
    if (A == B) return true;
    char* ea = nullptr;
    char* eb = nullptr;
    const double a = std::strtod(A.c_str(), &ea);
    const double b = std::strtod(B.c_str(), &eb);
    if (ea == A.c_str() || eb == B.c_str() || *ea || *eb) return false;
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// The same rows in any order; Why says the first difference.
inline bool SameRows(TRows A, TRows B, std::string& Why) {
    std::sort(A.begin(), A.end());
    std::sort(B.begin(), B.end());
    if (A.size() != B.size()) {
        Why = "row count " + std::to_string(A.size()) + " vs " + std::to_string(B.size());
        return false;
    }
    for (std::size_t i = 0; i < A.size(); ++i) {
        bool same = A[i].size() == B[i].size();
        for (std::size_t j = 0; same && j < A[i].size(); ++j) same = SameValue(A[i][j], B[i][j]);
        if (!same) {
            Why = "row " + std::to_string(i) + " differs";
            for (std::size_t j = 0; j < A[i].size() || j < B[i].size(); ++j)
                Why += " | " + (j < A[i].size() ? A[i][j] : "-") + " vs " + (j < B[i].size() ? B[i][j] : "-");
            return false;
        }
    }
    return true;
}

}  // namespace sqlbench
