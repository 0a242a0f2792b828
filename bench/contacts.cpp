// The contacts window's data path with 10,000 contacts in ten groups: opening
// (the database, the encrypted group list, the grid model and its first
// screen of 40 rows), scrolling the grid model through every row of the five
// default columns right after opening, switching the group filter (then the
// first screen), and the first group chosen right after opening.
// Two stores: the in-memory one (/Memory), and the program's table store on an
// encrypted database file (/Table: the table "contactos" through the engine's
// components, the group filter through the table's record filter). The peer is
// SQLite on the same data in the same run: one table of the twenty fields, an
// index on (LastName, FirstName) without regard to case, the same reads as
// prepared statements; in memory for /Memory, a database file for /Table
// (4096-byte pages, as ours; SQLite's file is not encrypted, ours is: every
// page we read from the file is decrypted and its checksum checked). Where
// ours opens its database afresh, the peer's file connection is opened afresh
// too (timed with the open, untimed before a filter after opening), so both
// start from a cold page cache. vs_peer is our time over SQLite's.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "notebook/logic/Prompter.h"
#include "organizer/logic/ContactsLogic.h"
#include "organizer/logic/ContactsModel.h"
#include "organizer/logic/ContactsTableStore.h"
#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXDatabaseFile.h"

namespace {

constexpr int kContacts = 10000;
constexpr int kGroups = 10;  // user groups with icons 3 .. 12
constexpr int kScreen = 40;
const int kShownColumns[] = {0, 1, 2, 3, 5};  // the default "111101000000000000"

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Deterministic names: syllables from a small linear congruential generator.
std::vector<organizer::TContact> People() {
    static const char* syl[] = {"an", "Be", "co", "Da", "el", "fi", "Go", "ha", "Is", "jo", "ka", "Lu", "mo", "Ne", "or", "pa"};
    std::uint32_t x = 12345;
    auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    auto name = [&](int parts) {
        QString s;
        for (int i = 0; i < parts; ++i) s += QLatin1String(syl[next() % 16]);
        return s;
    };
    std::vector<organizer::TContact> out(kContacts);
    for (int i = 0; i < kContacts; ++i) {
        organizer::TContact& c = out[static_cast<std::size_t>(i)];
        c.Text[organizer::cfLastName] = name(3);
        c.Text[organizer::cfFirstName] = name(2);
        c.Text[organizer::cfMobile] = QString::number(600000000 + i);
        c.Text[organizer::cfEmail] = c.Text[organizer::cfFirstName] + QStringLiteral("@example.org");
        c.Text[organizer::cfJobTitle] = name(2);
        c.Text[organizer::cfAddress] = QStringLiteral("%1 Long Street\r\nSome Town").arg(i);
        c.Group = 3 + i % kGroups;
    }
    return out;
}

enum TKind { kMemory = 0, kTable = 1 };

struct TOurs {
    QString Folder;
    std::unique_ptr<organizer::IContactsStore> Store;
    notebook::TNullPrompter Prompter;
    std::unique_ptr<organizer::TContactsLogic> Logic;
    std::unique_ptr<organizer::TContactsModel> Model;
};

TOurs* made[2] = {};

TOurs& Ours(int kind) {
    if (made[kind]) return *made[kind];
    auto* t = new TOurs;
    t->Folder = QDir::tempPath() +
                QStringLiteral("/vk-bench-contacts-%1-%2/").arg(QCoreApplication::applicationPid()).arg(kind);
    QDir(t->Folder).removeRecursively();
    QDir().mkpath(t->Folder);
    if (kind == kTable) {
        dbengine::InstallBTreeIndexFactory();
        dbengine::InitializeComponents();
        t->Store = std::make_unique<organizer::TContactsTableStore>();
    } else {
        t->Store = std::make_unique<organizer::TMemoryContactsStore>();
    }
    t->Logic = std::make_unique<organizer::TContactsLogic>(t->Folder, QStringLiteral("bench pw"), *t->Store, t->Prompter);
    t->Logic->OpenDatabase();
    for (int g = 0; g < kGroups; ++g) t->Logic->AddGroup(QStringLiteral("Group %1").arg(g), 3 + g);
    t->Logic->savegroups();
    for (const organizer::TContact& c : People()) t->Store->Insert(c);
    t->Model = std::make_unique<organizer::TContactsModel>(*t->Store);
    made[kind] = t;
    return *t;
}

std::int64_t ReadRows(const organizer::TContactsModel& model, int from, int count) {
    std::int64_t chars = 0;
    const int end = std::min(model.rowCount(), from + count);
    for (int r = from; r < end; ++r)
        for (int c : kShownColumns) chars += model.data(model.index(r, c)).toString().size();
    return chars;
}

// --- SQLite, the same data and reads ---------------------------------------

struct TPeer {
    sqlite3* Db = nullptr;
};

QByteArray PeerFile() {
    return (QDir::tempPath() + QStringLiteral("/vk-bench-contacts-%1.sqlite").arg(QCoreApplication::applicationPid()))
        .toLocal8Bit();
}

// kMemory: an in-memory database; kTable: a database file in the temp folder.
int PeerKind = kMemory;

const char* kSelect =
    "SELECT LastName, FirstName, Mobile, Email, JobTitle FROM contactos %s "
    "ORDER BY LastName COLLATE NOCASE, FirstName COLLATE NOCASE";

TPeer& Peer(int kind = PeerKind) {
    static TPeer* made[2] = {};
    if (made[kind]) return *made[kind];
    made[kind] = [kind] {
        auto* t = new TPeer;
        if (kind == kTable) {
            const QByteArray file = PeerFile();
            std::remove(file.constData());
            sqlite3_open(file.constData(), &t->Db);
        } else {
            sqlite3_open(":memory:", &t->Db);
        }
        sqlite3_exec(t->Db,
                     "CREATE TABLE contactos (FirstName VARCHAR(50), LastName VARCHAR(50), Mobile VARCHAR(30), "
                     "Email VARCHAR(50), Birthday DATE, JobTitle VARCHAR(50), BusinessPhone VARCHAR(30), "
                     "BusinessEmail VARCHAR(50), Phone VARCHAR(30), Fax VARCHAR(30), Company VARCHAR(50), "
                     "Address VARCHAR(255), Skype VARCHAR(50), Facebook VARCHAR(50), Twitter VARCHAR(50), "
                     "LinkedIn VARCHAR(50), \"Group\" INTEGER, Custom1 VARCHAR(50), Custom2 VARCHAR(50), "
                     "Note VARCHAR(500));"
                     "CREATE INDEX main ON contactos (LastName COLLATE NOCASE, FirstName COLLATE NOCASE);"
                     "BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(t->Db,
                           "INSERT INTO contactos (FirstName, LastName, Mobile, Email, JobTitle, Address, \"Group\") "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)",
                           -1, &ins, nullptr);
        for (const organizer::TContact& c : People()) {
            const int fields[] = {organizer::cfFirstName, organizer::cfLastName, organizer::cfMobile,
                                  organizer::cfEmail, organizer::cfJobTitle, organizer::cfAddress};
            for (int i = 0; i < 6; ++i) {
                const QByteArray v = c.Text[static_cast<std::size_t>(fields[i])].toUtf8();
                sqlite3_bind_text(ins, i + 1, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            }
            sqlite3_bind_int(ins, 7, c.Group);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(t->Db, "COMMIT", nullptr, nullptr, nullptr);
        return t;
    }();
    return *made[kind];
}

// The peer's file connection closed and opened again: its page cache is cold.
void ReopenPeer(int kind) {
    if (kind != kTable) return;
    TPeer& p = Peer(kind);
    sqlite3_close(p.Db);
    p.Db = nullptr;
    if (sqlite3_open(PeerFile().constData(), &p.Db) != SQLITE_OK) throw std::runtime_error("sqlite open");
}

// Steps a query through count rows (all for -1), reading five text columns
// the way a grid does (as text of the program's own strings).
std::int64_t PeerRows(const char* where, int group, int count) {
    char sql[512];
    std::snprintf(sql, sizeof sql, kSelect, where);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(Peer().Db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error("sqlite prepare");
    if (group >= 0) sqlite3_bind_int(st, 1, group);
    std::int64_t chars = 0;
    for (int n = 0; (count < 0 || n < count) && sqlite3_step(st) == SQLITE_ROW; ++n)
        for (int c = 0; c < 5; ++c)
            chars += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))).size();
    sqlite3_finalize(st);
    return chars;
}

// ours and peer are the totals over every iteration: a single iteration's
// pair swings with the machine's load.
void Report(benchmark::State& state, double ours, double peer) {
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ours_ms"] = ours * 1e3 / n;
    state.counters["sqlite_ms"] = peer * 1e3 / n;
    state.counters["vs_peer"] = ours / peer;
}

void BM_ContactsOpen(benchmark::State& state) {
    TOurs& o = Ours(static_cast<int>(state.range(0)));
    PeerKind = static_cast<int>(state.range(0));
    Peer();
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        o.Logic->Close();
        o.Logic->OpenDatabase();
        if (!o.Logic->loadgroups()) throw std::runtime_error("groups");
        o.Model->Reset();
        const std::int64_t shown = ReadRows(*o.Model, 0, kScreen);
        const double oursNow = Seconds(start);
        ours += oursNow;
        start = Clock::now();
        ReopenPeer(PeerKind);
        const std::int64_t peerShown = PeerRows("", -1, kScreen);
        peer += Seconds(start);
        if (shown != peerShown) throw std::runtime_error("the first screens differ");
        state.SetIterationTime(oursNow);
    }
    Report(state, ours, peer);
    state.counters["rows"] = o.Model->rowCount();
}
BENCHMARK(BM_ContactsOpen)->ArgName("table")->Arg(kMemory)->Arg(kTable)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reopens the database with every contact shown ("ALL") and shows the first
// screen (not timed).
void Reopen(TOurs& o) {
    o.Logic->groupsClick(0);
    o.Logic->Close();
    o.Logic->OpenDatabase();
    if (!o.Logic->loadgroups()) throw std::runtime_error("groups");
    o.Model->Reset();
    benchmark::DoNotOptimize(ReadRows(*o.Model, 0, kScreen));
}

// Every screen from the first to the last, right after opening (the peer's
// connection opened afresh too, untimed): the table store reads its records
// as the grid comes to them.
void BM_ContactsScrollAll(benchmark::State& state) {
    TOurs& o = Ours(static_cast<int>(state.range(0)));
    PeerKind = static_cast<int>(state.range(0));
    double ours = 0, peer = 0;
    std::uint64_t decrypted = 0, requests = 0;
    for (auto _ : state) {
        Reopen(o);
        ReopenPeer(PeerKind);
        const std::uint64_t decryptedBefore = dbengine::TCVXDiskPageManager::PagesDecrypted;
        const std::uint64_t requestsBefore = dbengine::TCVXDatabaseFile::ReadRequests;
        auto start = Clock::now();
        std::int64_t shown = 0;
        for (int top = 0; top < o.Model->rowCount(); top += kScreen) shown += ReadRows(*o.Model, top, kScreen);
        const double oursNow = Seconds(start);
        decrypted += dbengine::TCVXDiskPageManager::PagesDecrypted - decryptedBefore;
        requests += dbengine::TCVXDatabaseFile::ReadRequests - requestsBefore;
        ours += oursNow;
        start = Clock::now();
        const std::int64_t peerShown = PeerRows("", -1, -1);
        peer += Seconds(start);
        if (shown != peerShown) throw std::runtime_error("the rows differ");
        state.SetIterationTime(oursNow);
    }
    Report(state, ours, peer);
    state.counters["rows"] = o.Model->rowCount();
    // Pages decrypted and read requests made by the scroll (ours).
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["pages_decrypted"] = static_cast<double>(decrypted) / n;
    state.counters["read_requests"] = static_cast<double>(requests) / n;
}
BENCHMARK(BM_ContactsScrollAll)->ArgName("table")->Arg(kMemory)->Arg(kTable)->UseManualTime()->Unit(benchmark::kMillisecond);

// Chooses the group at Position and reads the first screen, timed, then the
// same screen from the peer; the number of rows the group shows.
int TimeGroupClick(TOurs& o, int Position, double& Ours, double& Peer) {
    auto start = Clock::now();
    o.Logic->groupsClick(Position);
    o.Model->Reset();
    const int shown = o.Model->rowCount();
    const std::int64_t chars = ReadRows(*o.Model, 0, kScreen);
    Ours = Seconds(start);
    start = Clock::now();
    const std::int64_t peerChars =
        PeerRows("WHERE \"Group\" = ?", o.Logic->groupicons[static_cast<std::size_t>(Position)], kScreen);
    Peer = Seconds(start);
    if (chars != peerChars) throw std::runtime_error("the group's first screens differ");
    return shown;
}

void BM_ContactsFilterByGroup(benchmark::State& state) {
    TOurs& o = Ours(static_cast<int>(state.range(0)));
    PeerKind = static_cast<int>(state.range(0));
    double ours = 0, peer = 0;
    int shown = 0;
    int g = 0;
    for (auto _ : state) {
        const int position = organizer::kContactsFirstUserGroup + g;
        double oursNow = 0, peerNow = 0;
        shown = TimeGroupClick(o, position, oursNow, peerNow);
        ours += oursNow;
        peer += peerNow;
        state.SetIterationTime(oursNow);
        g = (g + 1) % kGroups;
    }
    // The group's whole count (the grid knows only its first screens at first).
    benchmark::DoNotOptimize(shown);
    state.counters["rows"] = o.Store->RecordCount();
    o.Logic->groupsClick(0);
    Report(state, ours, peer);
}
BENCHMARK(BM_ContactsFilterByGroup)->ArgName("table")->Arg(kMemory)->Arg(kTable)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first group chosen right after opening (the first screen shown): the
// table store reads every record for the filter then.
void BM_ContactsFilterAfterOpen(benchmark::State& state) {
    TOurs& o = Ours(static_cast<int>(state.range(0)));
    PeerKind = static_cast<int>(state.range(0));
    double ours = 0, peer = 0;
    int shown = 0;
    std::uint64_t decrypted = 0, requests = 0;
    for (auto _ : state) {
        Reopen(o);
        ReopenPeer(PeerKind);
        const int position = organizer::kContactsFirstUserGroup + 3;
        double oursNow = 0, peerNow = 0;
        const std::uint64_t decryptedBefore = dbengine::TCVXDiskPageManager::PagesDecrypted;
        const std::uint64_t requestsBefore = dbengine::TCVXDatabaseFile::ReadRequests;
        shown = TimeGroupClick(o, position, oursNow, peerNow);
        decrypted += dbengine::TCVXDiskPageManager::PagesDecrypted - decryptedBefore;
        requests += dbengine::TCVXDatabaseFile::ReadRequests - requestsBefore;
        ours += oursNow;
        peer += peerNow;
        state.SetIterationTime(oursNow);
    }
    // The group's whole count (the grid knows only its first screens at first).
    benchmark::DoNotOptimize(shown);
    state.counters["rows"] = o.Store->RecordCount();
    o.Logic->groupsClick(0);
    Report(state, ours, peer);
    // Pages decrypted and read requests made by the group's first screen (ours).
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["pages_decrypted"] = static_cast<double>(decrypted) / n;
    state.counters["read_requests"] = static_cast<double>(requests) / n;
}
BENCHMARK(BM_ContactsFilterAfterOpen)->ArgName("table")->Arg(kMemory)->Arg(kTable)->UseManualTime()->Unit(benchmark::kMillisecond);

// Edits as a user makes them on the first screen, each saved at once (a
// commit of its own on both sides): ten contacts get a new job title and
// e-mail, then five are deleted and added back as new contacts; the first
// screen is read again after each. The peer finds its row by rowid (the
// contact's place in People(), kept through its deletes and adds).
std::vector<sqlite3_int64>& PeerRowIds(int kind = PeerKind) {
    static std::vector<sqlite3_int64> ids[2];
    if (ids[kind].empty())
        for (int i = 0; i < kContacts; ++i) ids[kind].push_back(i + 1);
    return ids[kind];
}

int PersonOf(const organizer::TContact& c) { return c.Text[organizer::cfMobile].toInt() - 600000000; }

void PeerStep(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(Peer().Db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error("sqlite prepare");
    bind(st);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error("sqlite step");
}

void BindText(sqlite3_stmt* st, int at, const QString& text) {
    const QByteArray v = text.toUtf8();
    sqlite3_bind_text(st, at, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

void BM_ContactsEditAndDelete(benchmark::State& state) {
    TOurs& o = Ours(static_cast<int>(state.range(0)));
    PeerKind = static_cast<int>(state.range(0));
    Reopen(o);
    double ours = 0, peer = 0;
    int round = 0;
    for (auto _ : state) {
        std::vector<organizer::TContact> edited, deleted;
        auto start = Clock::now();
        for (int r = 0; r < 10; ++r) {
            organizer::TContact c = o.Store->Record(r);
            c.Text[organizer::cfJobTitle] = QStringLiteral("Title %1-%2").arg(round).arg(r);
            c.Text[organizer::cfEmail] = QStringLiteral("x%1@example.com").arg(round);
            o.Store->Update(c);
            edited.push_back(c);
            o.Model->Reset();
            benchmark::DoNotOptimize(ReadRows(*o.Model, 0, kScreen));
        }
        for (int r = 0; r < 5; ++r) {
            organizer::TContact c = o.Store->Record(2 * r);
            o.Store->Delete(c.Id);
            o.Model->Reset();
            benchmark::DoNotOptimize(ReadRows(*o.Model, 0, kScreen));
            deleted.push_back(c);
        }
        for (organizer::TContact c : deleted) {
            c.Id = -1;
            o.Store->Insert(c);
            o.Model->Reset();
            benchmark::DoNotOptimize(ReadRows(*o.Model, 0, kScreen));
        }
        const double oursNow = Seconds(start);
        ours += oursNow;
        const std::int64_t shown = ReadRows(*o.Model, 0, kScreen);

        start = Clock::now();
        for (const organizer::TContact& c : edited) {
            PeerStep("UPDATE contactos SET JobTitle = ?, Email = ? WHERE rowid = ?", [&](sqlite3_stmt* st) {
                BindText(st, 1, c.Text[organizer::cfJobTitle]);
                BindText(st, 2, c.Text[organizer::cfEmail]);
                sqlite3_bind_int64(st, 3, PeerRowIds()[static_cast<std::size_t>(PersonOf(c))]);
            });
            benchmark::DoNotOptimize(PeerRows("", -1, kScreen));
        }
        for (const organizer::TContact& c : deleted) {
            PeerStep("DELETE FROM contactos WHERE rowid = ?", [&](sqlite3_stmt* st) {
                sqlite3_bind_int64(st, 1, PeerRowIds()[static_cast<std::size_t>(PersonOf(c))]);
            });
            benchmark::DoNotOptimize(PeerRows("", -1, kScreen));
        }
        for (const organizer::TContact& c : deleted) {
            PeerStep("INSERT INTO contactos (FirstName, LastName, Mobile, Email, JobTitle, Address, \"Group\") "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)",
                     [&](sqlite3_stmt* st) {
                         const int fields[] = {organizer::cfFirstName, organizer::cfLastName, organizer::cfMobile,
                                               organizer::cfEmail, organizer::cfJobTitle, organizer::cfAddress};
                         for (int i = 0; i < 6; ++i) BindText(st, i + 1, c.Text[static_cast<std::size_t>(fields[i])]);
                         sqlite3_bind_int(st, 7, c.Group);
                     });
            PeerRowIds()[static_cast<std::size_t>(PersonOf(c))] = sqlite3_last_insert_rowid(Peer().Db);
            benchmark::DoNotOptimize(PeerRows("", -1, kScreen));
        }
        peer += Seconds(start);
        if (shown != PeerRows("", -1, kScreen)) throw std::runtime_error("the first screens differ after the edits");
        state.SetIterationTime(oursNow);
        ++round;
    }
    Report(state, ours, peer);
}
// The table store only: the program's own (the memory store moves its whole
// list at every edit, and stands in for it in tests).
BENCHMARK(BM_ContactsEditAndDelete)->ArgName("table")->Arg(kTable)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The stores are closed and freed while the engine is still up.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (TOurs*& o : made) {
        if (!o) continue;
        o->Model.reset();
        o->Logic->Close();
        o->Logic.reset();
        o->Store.reset();
        QDir(o->Folder).removeRecursively();
        delete o;
        o = nullptr;
    }
    if (dbengine::ComponentsInitialized()) dbengine::FinalizeComponents();
    std::remove(PeerFile().constData());
    return 0;
}
