// The local cursor on a database file, next to SQLite in the same run, plain
// and encrypted with the organizer's cipher (craRijndael_256): a table of
// 100,000 rows (K INTEGER with the index "main", NOTE VARCHAR(40), VAL
// INTEGER) is filled in one transaction, then point lookups by key, range
// scans of 1,000 rows in key order, updates and deletes by key (each batch in
// one transaction). Every transaction ends in a synced commit on both sides
// (our commit flushes the file; SQLite runs with synchronous=FULL).
//
// Each phase reports ours_ms and sqlite_ms, vs_peer = ours / SQLite's, and for
// the encrypted run enc_overhead = encrypted / plain time of our engine.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchTempFolder.h"
#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/local/CVXStartup.h"
#include "dbengine/storage/CVXVariant.h"

namespace {

using namespace dbengine;
using Clock = std::chrono::steady_clock;

// PhaseNames spells these sizes out in its labels, and the range query in SQLiteRun has its own
// LIMIT 1000, so a change here must be carried to both.
constexpr int kRows = 100000;
constexpr int kLookups = 10000;
constexpr int kRanges = 20;
constexpr int kRangeRows = 1000;
constexpr int kChanges = 10000;

// The values index both PhaseNames and TTimes::Seconds, and phCount is their size, so a new phase
// goes before phCount with its name in the same place.
enum TPhase { phInsert, phLookup, phRange, phUpdate, phDelete, phCount };
const char* const PhaseNames[phCount] = {"bulk_insert_100k", "point_lookup_10k", "range_scan_20x1000",
                                         "update_10k", "delete_10k"};

// Seconds for a whole phase, not for one row, indexed by TPhase.
struct TTimes {
    double Seconds[phCount] = {};
};

double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// The keys and their order are drawn once, from a fixed seed, so both engines do identical work in
// every run.
struct TWorkload {
    std::vector<std::int32_t> InsertOrder;  // every key once, shuffled
    std::vector<std::int32_t> Lookups;
    std::vector<std::int32_t> RangeStarts;
    std::vector<std::int32_t> Changes;  // distinct keys to update, then delete
    TWorkload() {
        std::mt19937 rng(2024);
        InsertOrder.resize(kRows);
        std::iota(InsertOrder.begin(), InsertOrder.end(), 0);
        // Keys become the even numbers 0 to 199998, so the halves stored in VAL are the exact
        // numbers 0 to 99999.
        for (auto& k : InsertOrder) k *= 2;
        std::shuffle(InsertOrder.begin(), InsertOrder.end(), rng);
        // Drawn from the stored keys, repeats allowed, so every lookup must hit and both runs can
        // demand exactly kLookups matches.
        for (int i = 0; i < kLookups; ++i) Lookups.push_back(InsertOrder[rng() % kRows]);
        // The place drawn is at most 98999, so the highest start is key 197998. Its 1,000 rows end
        // at key 199996, still inside the table, and no scan runs short.
        for (int i = 0; i < kRanges; ++i) RangeStarts.push_back(static_cast<std::int32_t>(rng() % (kRows - kRangeRows)) * 2);
        // A second shuffle of a copy makes the order of changes independent of the insert order.
        // The first 10,000 entries of a permutation are distinct, which the delete phase needs: a
        // key met twice would be missing the second time.
        std::vector<std::int32_t> keys = InsertOrder;
        std::shuffle(keys.begin(), keys.end(), rng);
        Changes.assign(keys.begin(), keys.begin() + kChanges);
    }
};

// Built at the first call. Both runs call it before they start their clock, so making the keys is
// not timed.
const TWorkload& Work() {
    static TWorkload w;
    return w;
}

// One fresh folder per run, removed with what is left in it when the
// program ends (each run left its 18 MB of files behind before).
std::filesystem::path BenchFolder() {
    static const TBenchTempFolder folder("vk_bench_cursor");
    return folder.Path;
}

// Pages the file grows by at a time (the session's setting for a new file);
// VK_BENCH_EXTENT overrides it.
std::int32_t ExtentPages() {
    const char* e = std::getenv("VK_BENCH_EXTENT");
    return e ? std::atoi(e) : 8;
}

// The longest note, for key 199998, has 18 characters and fits the 40 of the NOTE column.
std::string NoteOf(std::int32_t Key) { return "note number " + std::to_string(Key); }

// --- Our engine ---------------------------------------------------------------------------

class TOurTable {
public:
    // Builds an empty table and leaves the cursor ready for the timed phases. OurRun starts its
    // clock after this, so creating the database is not measured.
    explicit TOurTable(bool Encrypted) {
        InitializeEngine();
        InstallBTreeIndexFactory();
        const auto file = BenchFolder() / (Encrypted ? "ours_enc.db" : "ours.db");
        // Each run uses the same file name again, so the file of the run before has to go first.
        std::filesystem::remove(file);
        FSession.DatabaseName = u"bench";
        FSession.DatabaseFileName = file.u16string();
        FSession.MultiUser = false;
        FSession.PageCountInExtent = ExtentPages();
        // Set before CreateDatabase, as the file is created under this session's settings.
        if (Encrypted) FSession.GetPassword() = TCVXPassword("a bench password", craRijndael_256);
        FSession.CreateDatabase();
        FSession.SetConnected(true);
        TCVXFieldDefs fields;
        AddField(fields, "K", aftInteger, 0);
        AddField(fields, "NOTE", aftString, 40);
        AddField(fields, "VAL", aftInteger, 0);
        TCVXIndexDefs indexes;
        TCVXIndexDef& def = indexes.AddCreated();
        def.SetName("main");
        rtl::TStringList names, dirs, cases;
        // The three lists run in parallel, one entry for each indexed field: name, direction, case
        // rule.
        names.Add(u"K");
        dirs.Add(u"ASC");
        cases.Add(u"CASE");
        def.AssignByNames(names, dirs, cases);
        C.Session = &FSession;
        C.TableName = u"t";
        C.CreateTable(fields, indexes, TCVXConstraintDefs());
        C.OpenTableByFieldDefs({}, {}, {});
        C.InternalInitFieldDefs();
        // The cursor works on three buffers allocated here: the row being read or built, the row
        // as it was before an edit, and the search key. The destructor frees them.
        C.CurrentRecordBuffer = C.AllocateRecordBuffer();
        C.EditRecordBuffer = C.AllocateRecordBuffer();
        C.KeyBuffer = C.AllocateKeyRecordBuffer();
        // Searches and grmNext follow this index, which gives Scan its key order. K is its only
        // field, hence a key of one field.
        C.SetIndexName(u"main");
        C.KeyFieldCount = 1;
    }
    // Undoes the constructor in reverse: the buffers go while the table is still open, then the
    // table, the session and the engine.
    ~TOurTable() {
        C.FreeRecordBuffer(C.CurrentRecordBuffer);
        C.FreeRecordBuffer(C.EditRecordBuffer);
        C.FreeRecordBuffer(C.KeyBuffer);
        C.CloseTable();
        FSession.SetConnected(false);
        FinalizeEngine();
    }

    // Field numbers follow the AddField calls: 0 is K, 1 is NOTE, 2 is VAL. Key 10 is stored with
    // VAL 5.
    void Insert(std::int32_t Key) {
        C.InternalInitRecord(C.CurrentRecordBuffer, true);
        SetInt(0, Key, C.CurrentRecordBuffer);
        SetText(1, NoteOf(Key));
        SetInt(2, Key / 2, C.CurrentRecordBuffer);
        C.InternalPost(true);
        Check("insert");
    }
    // Searches with a key buffer holding only K, then loads the row found into
    // CurrentRecordBuffer. Int, Update, Delete and Scan rely on that loaded row, so they may go on
    // only after true.
    bool Find(std::int32_t Key, TCVXSearchCondition Condition) {
        C.InternalInitKeyBuffer(C.KeyBuffer);
        SetInt(0, Key, C.KeyBuffer);
        if (!C.FindKey(Condition)) return false;
        return C.GetRecordBuffer(grmCurrent) == grrOK;
    }
    // Reads the four bytes straight from the current row, copied with memcpy because the offset
    // need not be aligned. It does not look for nulls; Insert fills both integer fields in every
    // row.
    std::int32_t Int(std::int32_t FieldNo) const {
        std::int32_t v;
        std::memcpy(&v, C.CurrentRecordBuffer + C.FieldDefs.GetDef(FieldNo).MemoryOffset, 4);
        return v;
    }
    void Update(std::int32_t Key) {
        if (!Find(Key, scEqual)) throw std::runtime_error("update: key missing");
        // Keeps the row as it was before SetInt changes the current buffer.
        std::memcpy(C.EditRecordBuffer, C.CurrentRecordBuffer, static_cast<std::size_t>(C.RecordBufferSize));
        C.InternalEdit();
        Check("edit");
        // VAL was half the key and becomes its negative: for key 10, 5 turns into -10. The indexed
        // field K stays untouched.
        SetInt(2, -Key, C.CurrentRecordBuffer);
        C.InternalPost(false);
        Check("post");
    }
    void Delete(std::int32_t Key) {
        // InternalDelete takes no key, so the cursor has to stand on the right row first.
        if (!Find(Key, scEqual)) throw std::runtime_error("delete: key missing");
        C.InternalDelete();
        Check("delete");
    }
    std::int64_t Scan(std::int32_t From, int Rows) {
        std::int64_t sum = 0;
        // Find already loads the first row, so the loop starts at 1 and asks for Rows - 1 more.
        if (!Find(From, scGreaterEqual)) throw std::runtime_error("range: start missing");
        sum += Int(2);
        for (int i = 1; i < Rows; ++i) {
            if (C.GetRecordBuffer(grmNext) != grrOK) throw std::runtime_error("range: short");
            sum += Int(2);
        }
        return sum;
    }
    void Begin() { FSession.StartTransaction(); }
    void Commit() { FSession.Commit(true); }

    // Public because OurRun asks it for the record count. It holds the address of FSession, so a
    // TOurTable must not be copied or moved.
    TCVXLocalCursor C;

private:
    static void AddField(TCVXFieldDefs& Defs, const std::string& Name, TCVXAdvancedFieldType Type, int Size) {
        TCVXFieldDef& d = Defs.AddCreated();
        d.SetName(Name);
        d.SetFieldDefDataType(Type, Size);
    }
    // The buffer is a parameter because Find writes to the key buffer, while Insert and Update
    // write to the current row.
    void SetInt(std::int32_t FieldNo, std::int32_t V, std::uint8_t* Buffer) {
        TCVXVariant v;
        v.SetAsInteger(V);
        C.SetFieldValue(v, FieldNo, false, Buffer);
    }
    void SetText(std::int32_t FieldNo, const std::string& S) {
        TCVXVariant v;
        v.SetAsAnsiString(S);
        C.SetFieldValue(v, FieldNo, false);
    }
    // Turns the cursor's ErrorCode into an exception, so a failed change ends the run instead of
    // giving a time for work not done.
    void Check(const char* What) {
        if (C.ErrorCode != 0) throw std::runtime_error(std::string(What) + " failed: " + std::to_string(C.ErrorCode));
    }
    TCVXLocalSession FSession;
};

// The phases build on one another: lookups and scans need the full table, and the deletes come
// last because they remove the rows just updated.
TTimes OurRun(bool Encrypted) {
    const TWorkload& w = Work();
    TTimes t;
    TOurTable table(Encrypted);
    auto start = Clock::now();
    table.Begin();
    for (std::int32_t k : w.InsertOrder) table.Insert(k);
    table.Commit();
    t.Seconds[phInsert] = Since(start);

    start = Clock::now();
    std::int64_t found = 0;
    // Each term is 0 or 1, and the key read back must match too, so a hit on a wrong row is not
    // counted.
    for (std::int32_t k : w.Lookups) found += table.Find(k, scEqual) && table.Int(0) == k;
    t.Seconds[phLookup] = Since(start);
    if (found != kLookups) throw std::runtime_error("lookups missed");

    start = Clock::now();
    std::int64_t sum = 0;
    for (std::int32_t k : w.RangeStarts) sum += table.Scan(k, kRangeRows);
    t.Seconds[phRange] = Since(start);
    benchmark::DoNotOptimize(sum);

    start = Clock::now();
    table.Begin();
    for (std::int32_t k : w.Changes) table.Update(k);
    table.Commit();
    t.Seconds[phUpdate] = Since(start);

    start = Clock::now();
    table.Begin();
    for (std::int32_t k : w.Changes) table.Delete(k);
    table.Commit();
    t.Seconds[phDelete] = Since(start);
    // Checked after the clock is read: 100,000 rows less 10,000 leaves 90,000.
    if (table.C.GetRecordCount() != kRows - kChanges) throw std::runtime_error("wrong count after deletes");
    return t;
}

// --- SQLite -----------------------------------------------------------------------------------

void Exec(sqlite3* Db, const char* Sql) {
    char* error = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message belongs to SQLite, so it is copied before it is freed.
        std::string m = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(m);
    }
}

// The caller owns the statement and must finalize it before closing the database.
sqlite3_stmt* Prepare(sqlite3* Db, const char* Sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
    return s;
}

TTimes SQLiteRun() {
    const TWorkload& w = Work();
    TTimes t;
    const auto file = BenchFolder() / "peer.sqlite";
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    Exec(db, "PRAGMA synchronous=FULL; CREATE TABLE t(k INTEGER, note VARCHAR(40), val INTEGER);"
             "CREATE INDEX main ON t(k)");
    // Statements are prepared once, before the clock starts, so parsing SQL is not part of any
    // phase.
    sqlite3_stmt* ins = Prepare(db, "INSERT INTO t VALUES(?, ?, ?)");
    sqlite3_stmt* get = Prepare(db, "SELECT k, note, val FROM t WHERE k = ?");
    sqlite3_stmt* range = Prepare(db, "SELECT k, note, val FROM t WHERE k >= ? ORDER BY k LIMIT 1000");
    sqlite3_stmt* upd = Prepare(db, "UPDATE t SET val = ? WHERE k = ?");
    sqlite3_stmt* del = Prepare(db, "DELETE FROM t WHERE k = ?");

    auto start = Clock::now();
    Exec(db, "BEGIN");
    for (std::int32_t k : w.InsertOrder) {
        const std::string note = NoteOf(k);
        sqlite3_bind_int(ins, 1, k);
        sqlite3_bind_text(ins, 2, note.c_str(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, k / 2);
        sqlite3_step(ins);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(ins);
    }
    Exec(db, "COMMIT");
    t.Seconds[phInsert] = Since(start);

    start = Clock::now();
    std::int64_t found = 0;
    for (std::int32_t k : w.Lookups) {
        sqlite3_bind_int(get, 1, k);
        if (sqlite3_step(get) == SQLITE_ROW) {
            found += sqlite3_column_int(get, 0) == k;
            // Fetches the text column as well, so the lookup reads more of the row than its key.
            benchmark::DoNotOptimize(sqlite3_column_text(get, 1));
        }
        sqlite3_reset(get);
    }
    t.Seconds[phLookup] = Since(start);
    if (found != kLookups) throw std::runtime_error("sqlite lookups missed");

    start = Clock::now();
    std::int64_t sum = 0;
    for (std::int32_t k : w.RangeStarts) {
        sqlite3_bind_int(range, 1, k);
        while (sqlite3_step(range) == SQLITE_ROW) {
            sum += sqlite3_column_int(range, 2);
            benchmark::DoNotOptimize(sqlite3_column_text(range, 1));
        }
        sqlite3_reset(range);
    }
    t.Seconds[phRange] = Since(start);
    benchmark::DoNotOptimize(sum);

    start = Clock::now();
    Exec(db, "BEGIN");
    for (std::int32_t k : w.Changes) {
        // The parameters count in the order of the SQL text: the new value first, the key second.
        sqlite3_bind_int(upd, 1, -k);
        sqlite3_bind_int(upd, 2, k);
        sqlite3_step(upd);
        sqlite3_reset(upd);
    }
    Exec(db, "COMMIT");
    t.Seconds[phUpdate] = Since(start);

    start = Clock::now();
    Exec(db, "BEGIN");
    for (std::int32_t k : w.Changes) {
        sqlite3_bind_int(del, 1, k);
        sqlite3_step(del);
        sqlite3_reset(del);
    }
    Exec(db, "COMMIT");
    t.Seconds[phDelete] = Since(start);

    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (sqlite3_stmt* s : {ins, get, range, upd, del}) sqlite3_finalize(s);
    sqlite3_close(db);
    return t;
}

// Each side runs once per repetition (--benchmark_repetitions=N gives N runs
// of each); the benchmarks report the phases of the run that belongs to their
// repetition. The three runs of a repetition are made together, their order
// rotating from one repetition to the next, after one untimed run of each
// engine, so no side always comes first into a cold process.
struct TRun {
    TTimes Plain, Encrypted, Peer;
};

// Makes the three runs at the first request for an Index and keeps them. Later requests, from the
// other phases, only read the stored times. References into a std::map stay valid as it grows, so
// returning one is sound.
const TRun& Run(int Index) {
    static std::map<int, TRun> runs;
    auto it = runs.find(Index);
    if (it != runs.end()) return it->second;
    // True only at the very first call; the times of these two runs are thrown away.
    if (runs.empty()) {
        OurRun(false);
        SQLiteRun();
    }
    TRun r;
    // Index 0 runs plain, encrypted, SQLite; index 1 encrypted, SQLite, plain; index 2 SQLite,
    // plain, encrypted. The break leaves the switch, not the loop.
    for (int i = 0; i < 3; ++i) switch ((Index + i) % 3) {
            case 0: r.Plain = OurRun(false); break;
            case 1: r.Encrypted = OurRun(true); break;
            default: r.Peer = SQLiteRun(); break;
        }
    return runs.emplace(Index, r).first->second;
}

const TTimes& Ours(bool Encrypted, int Index) { return Encrypted ? Run(Index).Encrypted : Run(Index).Plain; }
const TTimes& Peer(int Index) { return Run(Index).Peer; }

void BM_Cursor(benchmark::State& State) {
    const auto phase = static_cast<TPhase>(State.range(0));
    const bool encrypted = State.range(1) != 0;
    // Counts the calls for each pair of phase and encryption. The nth call of every pair therefore
    // reads the same run, and its ratios compare times taken together.
    static std::map<std::pair<int, bool>, int> repetition;
    const int run = repetition[{static_cast<int>(phase), encrypted}]++;
    const double ours = Ours(encrypted, run).Seconds[phase];
    const double peer = Peer(run).Seconds[phase];
    // Does no work of its own: it hands over the time Run measured, which UseManualTime makes the
    // reported one.
    for (auto _ : State) State.SetIterationTime(ours);
    State.SetLabel(std::string(PhaseNames[phase]) + (encrypted ? " rijndael_256" : " plain"));
    State.counters["ours_ms"] = ours * 1000;
    State.counters["sqlite_ms"] = peer * 1000;
    // Above 1 means our engine is slower: 300 ms against 200 ms gives 1.5.
    State.counters["vs_peer"] = ours / peer;
    if (encrypted) State.counters["enc_overhead"] = ours / Ours(false, run).Seconds[phase];
}

// The argument order, phase then encryption, is what BM_Cursor reads as range(0) and range(1).
void Phases(benchmark::internal::Benchmark* B) {
    for (int enc = 0; enc < 2; ++enc)
        for (int p = 0; p < phCount; ++p) B->Args({p, enc});
}

// One iteration, as another would only report the same stored time again.
BENCHMARK(BM_Cursor)->Apply(Phases)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
