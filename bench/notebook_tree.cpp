// The notebook tree and the first note list of a notebook with 5,000 notes in
// 200 folders, built by the main window as at start-up. Target: under 150 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTreeWidget>

#include <cstdlib>

#include "crypto/NoteCipher.h"
#include "notebook/MainWindow.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/logic/SharedRoutines.h"

namespace {

QString Enc(const QString& name) { return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String())); }

// Folders of 25 notes each, 20 at the top with 9 subfolders each. Note files
// only need their names here: listing never opens them.
QString MakeNotebook() {
    char tmpl[] = "/tmp/vk-bench-nb-XXXXXX";
    const QString root = QString::fromLocal8Bit(::mkdtemp(tmpl)) + u"/Book/"_qs;
    int folders = 0;
    for (int top = 0; top < 20; ++top) {
        const QString t = root + Enc(u"Folder %1"_qs.arg(top)) + u'/';
        QStringList all{t};
        for (int sub = 0; sub < 9; ++sub) all << t + Enc(u"Sub %1"_qs.arg(sub)) + u'/';
        for (const QString& f : all) {
            QDir().mkpath(f);
            ++folders;
            for (int n = 0; n < 25; ++n) {
                QFile note(f + Enc(u"Note number %1.vkt"_qs.arg(n)));
                note.open(QIODevice::WriteOnly);
            }
        }
    }
    return root;
}

QString notebookFolder;

void BM_TreeAndFirstList(benchmark::State& state) {
    if (notebookFolder.isEmpty()) notebookFolder = MakeNotebook();
    notebook::AppPrefs.NoteFolder = notebookFolder;
    notebook::TMainWindow form;
    for (auto _ : state) {
        form.PopulateTreeView();
        QTreeWidgetItem* root = form.Tree()->topLevelItem(0);
        form.Tree()->setCurrentItem(root->child(0));
        benchmark::DoNotOptimize(form.NoteList()->count());
    }
    state.counters["folders"] = form.Tree()->topLevelItem(0)->childCount();
    state.counters["notes listed"] = form.NoteList()->count();
}
BENCHMARK(BM_TreeAndFirstList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!notebookFolder.isEmpty()) QDir(notebookFolder + u".."_qs).removeRecursively();
    return 0;
}
