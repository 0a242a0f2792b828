// Folder search over a folder of notes: notes searched per second, next to
// reading and decrypting the same notes alone (the floor the search stands on).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QStringList>

#include <cstdlib>
#include <map>
#include <memory>

#include "notebook/logic/FolderSearch.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/SharedRoutines.h"

namespace {

using namespace notebook;

// Shows nothing and answers true at every step, so the timed search spends no work on a display.
class TSilentProgress : public IProgressView {
public:
    void BeginProgress(const QString&, int) override {}
    bool StepProgress(int) override { return true; }
    void EndProgress() override {}
};

// A folder of count notes, made once per size.
struct TNoteFolder {
    QString Folder;
    QStringList Titles;
    explicit TNoteFolder(int count) {
        // mkdtemp writes the chosen name over the X's in place, so this has to be a writable local
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/vk-bench-search-XXXXXX";
        Folder = QString::fromLocal8Bit(::mkdtemp(tmpl)) + u'/';
        QByteArray body;
        for (int i = 0; i < 40; ++i) body += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n";
        for (int i = 0; i < count; ++i) {
            const QString title = u"note %1"_qs.arg(i);
            Titles << title;
            // The word searched for goes into notes 0, 50, 100 and so on, which makes 100 matches
            // among 5000 notes.
            const QByteArray plain = "<html>\n<head></head>\n<body>\n" + body + (i % 50 == 0 ? "<p>needle</p>\n" : "") +
                                     "</body>\n</html>\n";
            QString error;
            WriteNoteFile(NoteFileName(Folder, title), plain, kBuiltInPassPhrase, error);
        }
    }
    ~TNoteFolder() { QDir(Folder).removeRecursively(); }
};

TNoteFolder& Notes(int count) {
    // The library may call a benchmark function several times while it settles the iteration
    // count, so the notes are kept here by size and not written again. The map is destroyed at
    // program exit, and each folder is deleted from disk with its entry.
    static std::map<int, std::unique_ptr<TNoteFolder>> made;
    auto& slot = made[count];
    if (!slot) slot = std::make_unique<TNoteFolder>(count);
    return *slot;
}

void BM_FolderSearch(benchmark::State& state) {
    TNoteFolder& notes = Notes(static_cast<int>(state.range(0)));
    TSilentProgress progress;
    TFolderSearch search(progress);
    TActualFolder folder;
    folder.Location = notes.Folder;
    folder.FolderPassword = kBuiltInPassPhrase;
    search.Init(folder, notes.Titles);
    for (auto _ : state) {
        search.Find(u"needle"_qs, false, true);
        benchmark::DoNotOptimize(search.ResultTitles().size());
    }
    // Rounded up because note 0 matches: 51 notes give (51 + 49) / 50 = 2, notes 0 and 50. Only
    // the results left by the last Find are checked, so matches piling up from round to round
    // would fail here too.
    if (search.ResultTitles().size() != (notes.Titles.size() + 49) / 50) state.SkipWithError("wrong number of matches");
    // The total of notes over all rounds; kIsRate makes the library divide it by the measured
    // time.
    state.counters["notes/s"] = benchmark::Counter(static_cast<double>(notes.Titles.size()) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void BM_DecryptOnly(benchmark::State& state) {
    TNoteFolder& notes = Notes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const QString& title : notes.Titles) {
            // Declared inside the loop, so each note's buffer is allocated and released within the
            // timing.
            QByteArray plain;
            ReadNoteFile(NoteFileName(notes.Folder, title), kBuiltInPassPhrase, plain);
            benchmark::DoNotOptimize(plain.size());
        }
    }
    state.counters["notes/s"] = benchmark::Counter(static_cast<double>(notes.Titles.size()) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

// Both benchmarks take the same size and so share one folder; whichever runs first has it written
// before its timed loop starts.
BENCHMARK(BM_FolderSearch)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptOnly)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
