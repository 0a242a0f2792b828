// 200 BLOB values of 1 MiB each written in one transaction, through the
// database and table components (an uncompressed BLOB column, a file without
// a password), next to SQLite doing the same (INSERT of a bound BLOB, rollback
// journal, synchronous=FULL, its default cache) in the same run.
//
// Each side runs in a child process of its own, forked afresh for every
// iteration and alternating which goes first, so that the peak resident size
// of one cannot hide the other's: the children report their time (process
// CPU time and wall time of the transaction, commit included) and the kernel's
// high-water mark of their resident size (VmHWM, from fork to exit). The
// parent holds little more than the value when it forks.
//
// /0 is the engine as it runs; /1 keeps every changed page in memory until
// the commit (no spilling), which is what the engine did before it spilled.
//
// Counters: vs_peer = our CPU time ÷ SQLite's (medians), wall_vs_peer the
// same for wall time, peak_mb and peer_peak_mb the medians of the peak
// resident sizes, mem_vs_peer = ours ÷ SQLite's, fork_mb what a child
// holds resident before it starts (the same for both). The target is mem_vs_peer
// <= 2 (a transaction's memory bounded by the page cache, not by its size).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXAdvDefs.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "dbengine/local/CVXLocalSession.h"

namespace {

constexpr int kValues = 200;
constexpr std::size_t kValueSize = std::size_t{1} << 20;

struct TResult {
    double Cpu = 0;
    double Wall = 0;
    double PeakMB = 0;
    double BaseMB = 0;
    int Ok = 0;
};

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// VmHWM (the peak) or VmRSS (now) of this process, in MiB.
double ResidentMB(const char* Field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(Field);
    while (std::getline(status, line))
        if (line.compare(0, n, Field) == 0) return std::stod(line.substr(n)) / 1024;
    return 0;
}

const std::filesystem::path& Folder() {
    static const std::filesystem::path dir = [] {
        char tmpl[] = "/var/tmp/vk-bench-blobtx-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

// Values that do not compress, one per row (they differ in their first bytes).
const std::vector<std::uint8_t>& Value() {
    static const std::vector<std::uint8_t> v = [] {
        std::vector<std::uint8_t> b(kValueSize);
        std::mt19937 r(17);
        for (auto& c : b) c = static_cast<std::uint8_t>(r());
        return b;
    }();
    return v;
}

void RemoveWithJournal(const std::filesystem::path& File) {
    std::filesystem::remove(File);
    std::filesystem::path j = File;
    j += "-journal";
    std::filesystem::remove(j);
}

template <class F>
void Timed(TResult& R, F&& Work) {
    const double c0 = CpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    Work();
    R.Cpu = CpuSeconds() - c0;
    R.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
}

bool gNoSpilling = false;

TResult Ours() {
    using namespace dbengine;
    TResult r;
    const std::filesystem::path file = Folder() / "blobs.cvx";
    RemoveWithJournal(file);
    auto db = std::make_unique<TCVXDatabase>();
    db->SetDatabaseName(u"blobtx");
    db->SetDatabaseFileName(file.u16string());
    db->CreateDatabase();
    auto t = std::make_unique<TCVXTable>();
    t->SetDatabaseName(u"blobtx");
    t->SetTableName(u"blobs");
    t->AdvFieldDefs().Add(u"Id", aftInteger);
    t->AdvFieldDefs().Add(u"Data", aftBlob, 0, false, caNone, 0);
    t->CreateTable();
    db->Open();
    t->Open();
    if (gNoSpilling) {
        auto* data = dynamic_cast<TCVXDiskDatabaseData*>(db->Handle()->DatabaseData());
        if (!data) return r;
        data->DiskPageManager().SetSpillThreshold(std::numeric_limits<std::int32_t>::max());
    }
    std::vector<std::uint8_t> value = Value();
    Timed(r, [&] {
        db->StartTransaction();
        for (int i = 0; i < kValues; ++i) {
            value[0] = static_cast<std::uint8_t>(i);
            t->Insert();
            t->FieldByName(u"Id").SetAsInteger(i);
            {
                std::unique_ptr<rtl::TStream> w = t->CreateBlobStream(t->FieldByName(u"Data"), data::bmWrite);
                w->WriteBuffer(value.data(), static_cast<std::int64_t>(value.size()));
            }
            t->Post();
        }
        db->Commit();
    });
    r.Ok = t->RecordCount() == kValues;
    t->Close();
    db->Close();
    return r;
}

TResult Peer() {
    TResult r;
    const std::filesystem::path file = Folder() / "blobs.sqlite";
    RemoveWithJournal(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return r;
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; CREATE TABLE blobs(Id INTEGER, Data BLOB);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO blobs VALUES(?, ?)", -1, &ins, nullptr);
    std::vector<std::uint8_t> value = Value();
    bool ok = true;
    Timed(r, [&] {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kValues; ++i) {
            value[0] = static_cast<std::uint8_t>(i);
            sqlite3_reset(ins);
            sqlite3_bind_int(ins, 1, i);
            sqlite3_bind_blob(ins, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
            ok = ok && sqlite3_step(ins) == SQLITE_DONE;
        }
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    });
    sqlite3_finalize(ins);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM blobs", -1, &count, nullptr);
    ok = ok && sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == kValues;
    sqlite3_finalize(count);
    sqlite3_close(db);
    r.Ok = ok;
    return r;
}

// Runs Work in a child process and hands back what it measured.
TResult InChild(TResult (*Work)()) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(fds[0]);
        TResult r;
        const double base = ResidentMB("VmRSS:");
        try {
            r = Work();
        } catch (...) {
            r.Ok = 0;
        }
        r.PeakMB = ResidentMB("VmHWM:");
        r.BaseMB = base;
        const ssize_t n = ::write(fds[1], &r, sizeof r);
        ::_exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    ::close(fds[1]);
    TResult r;
    const ssize_t n = ::read(fds[0], &r, sizeof r);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (n != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) r.Ok = 0;
    return r;
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    const std::size_t n = V.size();
    return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

void BM_BlobsInOneTransaction(benchmark::State& State) {
    dbengine::InstallBTreeIndexFactory();
    dbengine::InitializeComponents();
    (void)Value();
    // Named and made here, before any child is forked: a child that named it
    // would make one of its own each run and leave it behind with its files.
    std::filesystem::create_directories(Folder());
    gNoSpilling = State.range(0) == 1;
    std::vector<double> cpu, peerCpu, wall, peerWall, peak, peerPeak, base;
    bool peerFirst = false;
    for (auto _ : State) {
        TResult peer, ours;
        if (peerFirst) peer = InChild(&Peer);
        ours = InChild(&Ours);
        if (!peerFirst) peer = InChild(&Peer);
        peerFirst = !peerFirst;
        if (!ours.Ok || !peer.Ok) {
            State.SkipWithError(!ours.Ok ? "our transaction failed" : "the peer's transaction failed");
            break;
        }
        State.SetIterationTime(ours.Wall);
        cpu.push_back(ours.Cpu);
        peerCpu.push_back(peer.Cpu);
        wall.push_back(ours.Wall);
        peerWall.push_back(peer.Wall);
        peak.push_back(ours.PeakMB);
        peerPeak.push_back(peer.PeakMB);
        base.push_back(ours.BaseMB);
    }
    RemoveWithJournal(Folder() / "blobs.cvx");
    RemoveWithJournal(Folder() / "blobs.sqlite");
    std::error_code ignored;
    std::filesystem::remove(Folder(), ignored);
    if (cpu.empty()) return;
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * kValues *
                            static_cast<std::int64_t>(kValueSize));
    State.counters["vs_peer"] = Median(cpu) / Median(peerCpu);
    State.counters["wall_vs_peer"] = Median(wall) / Median(peerWall);
    State.counters["peer_ms"] = Median(peerCpu) * 1e3;
    State.counters["peak_mb"] = Median(peak);
    State.counters["peer_peak_mb"] = Median(peerPeak);
    State.counters["mem_vs_peer"] = Median(peak) / Median(peerPeak);
    State.counters["fork_mb"] = Median(base);
}
BENCHMARK(BM_BlobsInOneTransaction)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
