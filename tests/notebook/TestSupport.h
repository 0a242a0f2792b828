#pragma once
// Helpers of the notebook's widget tests: the logic tests' helpers and fakes,
// one QApplication for the whole test binary, a note window's scripted
// prompter and a page count for printed PDFs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <deque>

#include "notebook/logic/ProgramState.h"
#include "tests/common/QtTestApp.h"
#include "tests/notebook/logic/TestSupport.h"

namespace testsupport {

inline QApplication& App() { return vktest::EnsureApp(); }

// A note window's questions: also keeps what the window tells and the text
// questions asked, and answers them from a script.
class TWindowPrompter : public TScriptedPrompter {
public:
    QStringList Informations;
    std::deque<QString> Texts;  // answers to AskText; Cancel when none is left
    QStringList Asked;          // "caption|prompt|initial value" of each text question
    void Inform(const QString& text) override { Informations << text; }
    bool AskText(const QString& caption, const QString& prompt, QString& value) override {
        Asked << caption + u'|' + prompt + u'|' + value;
        if (Texts.empty()) return false;
        value = Texts.front();
        Texts.pop_front();
        return true;
    }
};

// A main window's test over a stored, existing notebook folder (no
// first-start dialog), its settings in a data folder of its own;
// WindowOptions is the main window's part of those settings.
struct StoredNotebookFixture : ::testing::Test {
    TempDir dir;
    QByteArray oldXdg;
    virtual QString WindowOptions() const { return QStringLiteral("MainWidth=900\r\nMainHeight=700\r\n"); }
    void SetUp() override {
        App();
        notebook::ResetGlobals();
        oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (dir / QStringLiteral("data")).toUtf8());
        QDir().mkpath(dir / QStringLiteral("Notes"));
        WriteText(dir / QStringLiteral("data/Quorvan/Vellumkeep/settings.ini"),
                  QStringLiteral("[Options]\r\nNoteFolder=%1/Notes/\r\nMainMax=0\r\n").arg(dir.path) + WindowOptions());
    }
    void TearDown() override {
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
        notebook::ResetGlobals();
    }
};

// Pages of a PDF by its page objects (enough for the files Qt writes).
inline int PdfPages(const QString& file) {
    const QByteArray pdf = ReadBytes(file);
    return static_cast<int>(pdf.count("/Type /Page\n") + pdf.count("/Type /Page ") + pdf.count("/Type /Page>") +
                            pdf.count("/Type /Page/"));
}

}  // namespace testsupport
