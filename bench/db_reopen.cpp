// A database opened and closed again and again, as the organizer opens its
// calendar and contacts: the database and table components over a small file
// (a table of 20 rows with an index), read in index order, closed. /0 without
// a password, /1 encrypted with Rijndael-256. The peer, SQLite, opens a file
// of the same table, reads it through the index and closes it, in the same run.
//
// Besides vs_peer (our time over SQLite's) it reports what the process keeps:
// rss_kb_per_1000 and mapped_kb_per_1000, the growth of the resident size and
// of the engine's memory held from the system per thousand cycles, measured
// from the end of the first iteration to the end of the last (a closed
// database must leave the process as large as it found it).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/storage/CVXMemory.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCyclesPerIteration = 100;
constexpr int kRows = 20;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

struct TFiles {
    std::filesystem::path Folder;
    std::filesystem::path Ours[2];
    std::filesystem::path Peer;
};

std::unique_ptr<dbengine::TCVXDatabase> Database(const std::filesystem::path& File, bool Encrypted) {
    auto db = std::make_unique<dbengine::TCVXDatabase>();
    db->SetDatabaseName(u"reopen");
    db->SetDatabaseFileName(File.u16string());
    if (Encrypted) {
        db->SetPassword(u"bench reopen password");
        db->CryptoAlgorithm = dbengine::craRijndael_256;
    }
    return db;
}

std::unique_ptr<dbengine::TCVXTable> Table() {
    auto t = std::make_unique<dbengine::TCVXTable>();
    t->SetDatabaseName(u"reopen");
    t->SetTableName(u"days");
    t->FieldDefs().Add(u"Day", data::ftInteger);
    t->FieldDefs().Add(u"Note", data::ftString, 60);
    t->IndexDefs().Add(u"main", u"Day", 0);
    return t;
}

TFiles& Files() {
    static TFiles* files = [] {
        dbengine::InstallBTreeIndexFactory();
        dbengine::InitializeComponents();
        auto* f = new TFiles;
        char tmpl[] = "/tmp/vk-bench-reopen-XXXXXX";
        f->Folder = ::mkdtemp(tmpl);
        for (int e = 0; e < 2; ++e) {
            f->Ours[e] = f->Folder / ("days" + std::to_string(e) + ".cvx");
            auto db = Database(f->Ours[e], e == 1);
            db->CreateDatabase();
            auto t = Table();
            t->CreateTable();
            db->Open();
            t->Open();
            for (int i = 0; i < kRows; ++i) {
                t->Insert();
                t->FieldByName(u"Day").SetAsInteger((i * 7) % kRows);
                t->FieldByName(u"Note").SetAsString(u"a note of the day");
                t->Post();
            }
            t->Close();
            db->Close();
        }
        f->Peer = f->Folder / "days.sqlite";
        sqlite3* db = nullptr;
        sqlite3_open(f->Peer.c_str(), &db);
        std::string sql = "CREATE TABLE days(Day INTEGER, Note VARCHAR(60)); CREATE INDEX main ON days(Day);";
        for (int i = 0; i < kRows; ++i)
            sql += "INSERT INTO days VALUES(" + std::to_string((i * 7) % kRows) + ", 'a note of the day');";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return f;
    }();
    return *files;
}

int OurCycle(const std::filesystem::path& File, bool Encrypted) {
    auto db = Database(File, Encrypted);
    auto t = Table();
    db->Open();
    t->Open();
    t->SetIndexName(u"main");
    int rows = 0;
    for (t->First(); !t->Eof(); t->Next()) {
        benchmark::DoNotOptimize(t->FieldByName(u"Note").AsString());
        ++rows;
    }
    t->Close();
    db->Close();
    return rows;
}

int PeerCycle(const std::filesystem::path& File) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(File.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT Day, Note FROM days ORDER BY Day", -1, &sel, nullptr);
    int rows = 0;
    while (sqlite3_step(sel) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(sel, 1));
        ++rows;
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    return rows;
}

void BM_DatabaseReopen(benchmark::State& State) {
    TFiles& files = Files();
    const bool encrypted = State.range(0) == 1;
    double ours = 0, peer = 0;
    std::int64_t cycles = 0, firstRss = 0, firstMapped = 0;
    for (auto _ : State) {
        auto t0 = Clock::now();
        for (int i = 0; i < kCyclesPerIteration; ++i)
            if (OurCycle(files.Ours[encrypted], encrypted) != kRows) throw std::runtime_error("rows missing");
        const double o = Seconds(t0);
        t0 = Clock::now();
        for (int i = 0; i < kCyclesPerIteration; ++i)
            if (PeerCycle(files.Peer) != kRows) throw std::runtime_error("peer rows missing");
        peer += Seconds(t0);
        ours += o;
        State.SetIterationTime(o);
        if (cycles == 0) {
            firstRss = ResidentBytes();
            firstMapped = dbengine::MemoryManager().MappedMemorySize();
        }
        cycles += kCyclesPerIteration;
    }
    const double later = static_cast<double>(cycles - kCyclesPerIteration) / 1000;
    State.counters["vs_peer"] = ours / peer;
    State.counters["cycle_us"] = ours / static_cast<double>(cycles) * 1e6;
    State.counters["rss_mb"] = static_cast<double>(ResidentBytes()) / (1 << 20);
    if (later > 0) {
        State.counters["rss_kb_per_1000"] = static_cast<double>(ResidentBytes() - firstRss) / 1024 / later;
        State.counters["mapped_kb_per_1000"] =
            static_cast<double>(dbengine::MemoryManager().MappedMemorySize() - firstMapped) / 1024 / later;
    }
}
BENCHMARK(BM_DatabaseReopen)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
