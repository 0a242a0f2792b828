// The calendar with a year of events: 3,000 single events over 2025 (about
// eight a day on most days) and 60 repeating events of every kind, as the
// calendar window opens them (the store, the encrypted repeating-events file)
// and draws its month view. Target: open and draw under 100 ms.
//
// Each benchmark runs over both stores: /0 the rows in memory, /1 the
// program's own store, the engine's table "days" in a database file
// encrypted with Rijndael-256 under a user password.
//
// BM_CalendarDayReads measures the store's part of a month page (the key
// search and forward walk for each of the 42 days of the grid) next to the
// peer in the same run: SQLite with an index on the day (an in-memory
// database, prepared statements). vs_peer is our time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/CalendarLogic.h"
#include "organizer/logic/CalendarTableStore.h"
#include "organizer/logic/CalendarViews.h"

namespace {

using namespace organizer;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The password of the table store's year (a user password: the file is encrypted).
const QString kTablePassword = QStringLiteral("bench calendar password");

struct TYear {
    TMemoryCalendarFiles Files;
    QString Folder;       // the memory store's year: its rules file
    QString TableFolder;  // the table store's year: the database file and its rules file
    std::vector<TCalendarRow> Rows;
    int Rules = 0;

    bool Table(const benchmark::State& state) const { return state.range(0) == 1; }
    const QString& FolderOf(const benchmark::State& state) const { return Table(state) ? TableFolder : Folder; }
    QString PasswordOf(const benchmark::State& state) const {
        return Table(state) ? kTablePassword : notebook::kBuiltInPassPhrase;
    }
    std::unique_ptr<ICalendarStore> NewStore(const benchmark::State& state) {
        if (Table(state)) return std::make_unique<TCalendarTableStore>();
        return std::make_unique<TMemoryCalendarStore>(Files);
    }
};

QString NewFolder() {
    char tmpl[] = "/tmp/vk-bench-cal-XXXXXX";
    return QString::fromLocal8Bit(::mkdtemp(tmpl)) + u'/';
}

void SetPrefs() {
    notebook::FillNameTables();
    notebook::AppPrefs.AgendaFirstHour = 7;
    notebook::AppPrefs.AgendaLastHour = 20;
    notebook::AppPrefs.AgendaDefColor = 15915460;
    notebook::AppPrefs.MiniEventLimit = 58;
    notebook::AppPrefs.AgendaCount = 30;
}

TYear& Year() {
    static TYear* year = [] {
        SetPrefs();
        dbengine::InstallBTreeIndexFactory();
        dbengine::InitializeComponents();
        auto* y = new TYear;
        y->Folder = NewFolder();
        y->TableFolder = NewFolder();
        std::mt19937 random(2025);
        const rtl::TDateTime first = rtl::EncodeDate(2025, 1, 1);
        TManualClock clock(first);
        notebook::TNullPrompter prompter;
        TCalendarLogic logic(y->Folder, notebook::kBuiltInPassPhrase, std::make_unique<TMemoryCalendarStore>(y->Files),
                             prompter, clock);
        TCalendarLogic table(y->TableFolder, kTablePassword, std::make_unique<TCalendarTableStore>(), prompter, clock);
        logic.OpenDatabase();
        table.OpenDatabase();
        // The year goes into the file in one transaction (one flush at the end).
        dbengine::TCVXDatabase& tableDb = *static_cast<TCalendarTableStore&>(table.Store()).Database();
        tableDb.StartTransaction();
        for (int i = 0; i < 3000; ++i) {
            TCalendarRow row;
            row.Day = first + static_cast<int>(random() % 365);
            row.Hour = 7 + static_cast<int>(random() % 14);
            row.Min = random() % 2 ? 30 : 0;
            row.LHour = row.Hour + 1;
            row.LMin = row.Min;
            row.Note = QStringLiteral("Event number %1 with a few words of text").arg(i);
            row.Color = i % 5 ? notebook::AppPrefs.AgendaDefColor : 0x0000FF;
            row.Bold = i % 7 == 0;
            row.Alarm = i % 3 ? -1 : 15;
            logic.Store().Insert(row);
            table.Store().Insert(row);
            y->Rows.push_back(row);
        }
        tableDb.Commit();
        notebook::CalendarNotes.clear();
        for (int i = 0; i < 60; ++i) {
            TMyNota n;
            n.Note = QStringLiteral("Rule %1").arg(i);
            n.Day = first + static_cast<int>(random() % 60);
            n.Hour = 7 + i % 14;
            n.Min = i % 2 ? 30 : 0;
            n.LHour = n.Hour + 1;
            n.repite = i % 4;
            n.every = 1 + i % 3;
            n.tiporepite = 1 + i % 3;
            n.times = 20;
            n.hasta = first + 300;
            n.mesrepiteby = 1 + i % 2;
            n.days[static_cast<std::size_t>(i % 7)] = n.days[static_cast<std::size_t>((i + 3) % 7)] = true;
            notebook::CalendarNotes.push_back(n);
        }
        y->Rules = static_cast<int>(notebook::CalendarNotes.size());
        const auto rules = notebook::CalendarNotes;
        if (!logic.saverecords()) throw std::runtime_error("rules not saved");
        logic.CloseModule();
        notebook::CalendarNotes = rules;
        if (!table.saverecords()) throw std::runtime_error("rules not saved");
        if (!table.Store().Encrypted()) throw std::runtime_error("the table store's file is not encrypted");
        table.CloseModule();
        return y;
    }();
    return *year;
}

void BM_CalendarOpenAndMonthView(benchmark::State& State) {
    TYear& year = Year();
    TManualClock clock(rtl::EncodeDate(2025, 3, 3));
    notebook::TNullPrompter prompter;
    std::size_t bytes = 0;
    for (auto _ : State) {
        TCalendarLogic logic(year.FolderOf(State), year.PasswordOf(State), year.NewStore(State), prompter, clock);
        logic.OpenDatabase();
        if (!logic.loadrecords()) throw std::runtime_error("rules not loaded");
        logic.ActualizaAlarmas();
        TCalendarViews views(logic);
        views.View = TCalendarView::Month;
        views.Selected = rtl::EncodeDate(2025, 3, 3);
        bytes = TCalendarViews::AnsiPage(views.showYM()).size();
        benchmark::DoNotOptimize(bytes);
        logic.CloseModule();
    }
    State.counters["events"] = static_cast<double>(year.Rows.size());
    State.counters["rules"] = year.Rules;
    State.counters["page_bytes"] = static_cast<double>(bytes);
    State.SetLabel(year.Table(State) ? "table store, encrypted file" : "memory store");
}
BENCHMARK(BM_CalendarOpenAndMonthView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The 42 days of the March 2025 grid, read 100 times; a week or a day view
// reads its 7 days or its day as many times over (the same count of days).
constexpr int kRounds = 100;
constexpr int kMonthDays = 42;

double OursSeconds(TYear& year, const benchmark::State& state, int& rows, int days = kMonthDays) {
    const std::unique_ptr<ICalendarStore> owned = year.NewStore(state);
    ICalendarStore& store = *owned;
    store.Open({TCalendarLogic::DatabaseFileName(year.FolderOf(state)), year.Table(state) ? kTablePassword : QString()});
    const rtl::TDateTime start = rtl::EncodeDate(2025, days == 1 ? 3 : 2, days == 1 ? 3 : days == 7 ? 2 : 23);
    const int rounds = kRounds * kMonthDays / days;
    const auto t0 = Clock::now();
    rows = 0;
    for (int r = 0; r < rounds; ++r)
        for (int d = 0; d < days; ++d)
            if (store.HasDay(start + d)) rows += static_cast<int>(store.DayRows(start + d).size());
    return Seconds(t0);
}

double SQLiteSeconds(const TYear& year, int& rows, int days = kMonthDays) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE days(Day INTEGER, Note VARCHAR(255), Color INTEGER, Alarm INTEGER, Bold INTEGER, "
                 "Italic INTEGER, Hour INTEGER, Min INTEGER, LHour INTEGER, LMin INTEGER); "
                 "CREATE INDEX main ON days(Day); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO days VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    for (const TCalendarRow& r : year.Rows) {
        const QByteArray note = r.Note.toUtf8();
        sqlite3_bind_int(ins, 1, static_cast<int>(r.Day));
        sqlite3_bind_text(ins, 2, note.constData(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
        const int values[] = {r.Color, r.Alarm, r.Bold, r.Italic, r.Hour, r.Min, r.LHour, r.LMin};
        for (int i = 0; i < 8; ++i) sqlite3_bind_int(ins, 3 + i, values[i]);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* has = nullptr;
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM days WHERE Day = ? LIMIT 1", -1, &has, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM days WHERE Day = ?", -1, &sel, nullptr);
    const int start = static_cast<int>(rtl::EncodeDate(2025, days == 1 ? 3 : 2, days == 1 ? 3 : days == 7 ? 2 : 23));
    const int rounds = kRounds * kMonthDays / days;
    const auto t0 = Clock::now();
    rows = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int d = 0; d < days; ++d) {
            sqlite3_bind_int(has, 1, start + d);
            const bool any = sqlite3_step(has) == SQLITE_ROW;
            sqlite3_reset(has);
            if (!any) continue;
            sqlite3_bind_int(sel, 1, start + d);
            // Every column of the row, as our store reads a whole row.
            while (sqlite3_step(sel) == SQLITE_ROW) {
                benchmark::DoNotOptimize(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(sel, 1))));
                for (int c = 0; c < 10; ++c)
                    if (c != 1) benchmark::DoNotOptimize(sqlite3_column_int(sel, c));
                ++rows;
            }
            sqlite3_reset(sel);
        }
    }
    const double seconds = Seconds(t0);
    sqlite3_finalize(has);
    sqlite3_finalize(sel);
    sqlite3_close(db);
    return seconds;
}

void BM_CalendarDayReads(benchmark::State& State) {
    TYear& year = Year();
    // Totals over every iteration: a single iteration's pair swings with the
    // machine's load.
    double ours = 0, sqlite = 0;
    for (auto _ : State) {
        int ourRows = 0, peerRows = 0;
        const double oursNow = OursSeconds(year, State, ourRows);
        ours += oursNow;
        sqlite += SQLiteSeconds(year, peerRows);
        if (ourRows != peerRows) throw std::runtime_error("the two stores read different rows");
        State.SetIterationTime(oursNow);
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(State.iterations(), 1));
    State.counters["ours_s"] = ours / n;
    State.counters["sqlite_s"] = sqlite / n;
    State.counters["vs_peer"] = ours / sqlite;
    State.SetLabel(year.Table(State) ? "table store, encrypted file" : "memory store");
}
BENCHMARK(BM_CalendarDayReads)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The week view's 7 days (March 2-8, 2025) and the day view's day (March 3),
// each read as often as BM_CalendarDayReads reads days in all; on the table
// store, next to the same SQLite reads. Args: store, days.
void BM_CalendarViewDayReads(benchmark::State& State) {
    TYear& year = Year();
    const int days = static_cast<int>(State.range(1));
    double ours = 0, sqlite = 0;
    for (auto _ : State) {
        int ourRows = 0, peerRows = 0;
        const double oursNow = OursSeconds(year, State, ourRows, days);
        ours += oursNow;
        sqlite += SQLiteSeconds(year, peerRows, days);
        if (ourRows != peerRows) throw std::runtime_error("the two stores read different rows");
        State.SetIterationTime(oursNow);
    }
    State.counters["vs_peer"] = ours / sqlite;
    State.SetLabel(days == 1 ? "day view" : "week view");
}
BENCHMARK(BM_CalendarViewDayReads)
    ->Args({1, 7})
    ->Args({1, 1})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
