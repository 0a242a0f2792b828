#pragma once
// Helpers shared by the notebook logic tests: temporary folders, file access,
// one QCoreApplication, and scripted fakes of the main view, the organizer and
// the prompter that log what they were asked to do.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <deque>
#include <QStringList>

#include <cstdlib>
#include <string>
#include <vector>

#include "notebook/logic/MainLogic.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/global.h"

namespace testsupport {

struct TempDir {
    QString path;
    TempDir() {
        char tmpl[] = "/tmp/vk-nb-XXXXXX";
        path = QString::fromLocal8Bit(::mkdtemp(tmpl));
    }
    ~TempDir() { QDir(path).removeRecursively(); }
    QString operator/(const QString& rel) const { return path + u'/' + rel; }
};

inline QString ReadText(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

inline void WriteText(const QString& file, const QString& text) {
    QDir().mkpath(file.left(file.lastIndexOf(u'/')));
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.toUtf8());
}

// The application object the logic needs (its folder, its name); the widget
// tests make a QApplication instead, before anything asks for this one.
inline QCoreApplication& CoreApp() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "vellumkeep-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Both fakes write into one log so tests can check the order across them.
using Log = std::vector<std::string>;

class TRecordingOrganizer : public notebook::IOrganizer {
public:
    explicit TRecordingOrganizer(Log& log) : FLog(log) {}
    bool PasswordManagerOpen = false, CalendarOpen = false, ContactsOpen = false, TasksOpen = false;
    QString TasksFile = u"tasks-records.dat"_qs;

    void CreateAlarmWindow() override { FLog.push_back("CreateAlarmWindow"); }
    void AlarmTimerTick() override { FLog.push_back("AlarmTimerTick"); }
    void OpenTasks(bool show) override { FLog.push_back(show ? "OpenTasks(shown)" : "OpenTasks(hidden)"); }
    void OpenCalendar(QWidget*) override { FLog.push_back("OpenCalendar"); }
    void OpenContacts(QWidget*) override { FLog.push_back("OpenContacts"); }
    void OpenPasswordManager() override { FLog.push_back("OpenPasswordManager"); }
    QString TasksRecordsFile() const override { return TasksFile; }
    bool PasswordManagerWindowOpen() const override { return PasswordManagerOpen; }
    bool CalendarWindowOpen() const override { return CalendarOpen; }
    bool ContactsWindowOpen() const override { return ContactsOpen; }
    bool TasksWindowOpen() const override { return TasksOpen; }
    void ClosePasswordManagerWindow() override { FLog.push_back("ClosePasswordManager"); }
    void SetCalendarTerminate(bool v) override { FLog.push_back(v ? "CalendarTerminate" : "CalendarKeep"); }
    void CloseCalendarWindow() override { FLog.push_back("CloseCalendar"); }
    void SetTasksTerminate(bool v) override { FLog.push_back(v ? "TasksTerminate" : "TasksKeep"); }
    void CloseTasksWindow() override { FLog.push_back("CloseTasks"); }
    void CloseContactsWindow() override {
        // The password list is gone by the time the contacts close.
        FLog.push_back(notebook::SessionPasswords ? "CloseContacts(passwords alive)" : "CloseContacts");
    }
    bool CalendarChanged() const override { return false; }
    void SetCalendarChanged(bool) override {}
    void CalendarShowYM() override { FLog.push_back("CalendarShowYM"); }
    void TasksSaveRecords() override { FLog.push_back("TasksSaveRecords"); }
    void PasswordManagerSave() override { FLog.push_back("PasswordManagerSave"); }
    QString CalendarPassword() const override { return QString(); }
    QString ContactsPassword() const override { return QString(); }
    QString TasksPassword() const override { return QString(); }

private:
    Log& FLog;
};

class TFakeView : public notebook::IMainView {
public:
    explicit TFakeView(Log& log) : FLog(log) {}
    QString FolderAnswer;        // what the first-start dialog returns
    QString BrowseAnswer;        // what the folder browser returns
    bool CancelShredding = false;
    notebook::TMainWindowLayout Layout;
    std::vector<notebook::TProgramEntry> Programs;
    bool ExtraButtons = false;

    notebook::TMainWindowLayout CurrentLayout() const override {
        FLog.push_back("WriteSettings");
        return Layout;
    }
    void ApplyLayout(const notebook::TMainWindowLayout& l) override { Layout = l; }
    std::vector<notebook::TProgramEntry> ProgramEntries() const override { return Programs; }
    void SetProgramEntries(const std::vector<notebook::TProgramEntry>& e) override { Programs = e; }
    void SetExtraButtonsVisible(bool v) override { ExtraButtons = v; }
    QString SelectNotebookFolder() override {
        FLog.push_back("SelectNotebookFolder");
        if (!FolderAnswer.isEmpty()) QDir().mkpath(FolderAnswer);
        return FolderAnswer;
    }
    QString BrowseForFolder(const QString& caption, const QString&) override {
        FLog.push_back("Browse:" + caption.toStdString());
        return BrowseAnswer;
    }
    void PopulateTreeView() override {
        FLog.push_back("PopulateTreeView");
        notebook::AssignNotebookFolders(notebook::AppPrefs);
        notebook::CreateNotebookFolders(notebook::AppPrefs);
    }
    void SelectFirstTreeNode() override {
        FLog.push_back("SelectFirstTreeNode");
        notebook::ActualFolder.Active = true;
    }
    void UpdateFormatTools() override { FLog.push_back("UpdateFormatTools"); }
    void FillFontNames() override { FLog.push_back("FillFontNames"); }
    void FocusTree() override { FLog.push_back("FocusTree"); }
    void OpenHelpWindow() override { FLog.push_back("OpenHelpWindow"); }
    void MaximizeActiveChild() override { FLog.push_back("MaximizeActiveChild"); }
    bool OfferTempFilesForShredding() override {
        FLog.push_back("OfferTempFiles");
        return CancelShredding;
    }
    bool SearchWindowOpen = false;
    void CloseSearchWindow() override {
        if (SearchWindowOpen) FLog.push_back("CloseSearchWindow");
        SearchWindowOpen = false;
    }
    void CloseAllChilds() override { FLog.push_back("CloseAllChilds"); }

private:
    Log& FLog;
};

// Records warnings and questions; answers questions from a script (No when it runs out).
class TScriptedPrompter : public notebook::IPrompter {
public:
    QStringList Warnings, Questions;
    std::deque<bool> Answers;
    void Warn(const QString& text) override { Warnings << text; }
    void Inform(const QString&) override {}
    bool Confirm(const QString& text) override {
        Questions << text;
        if (Answers.empty()) return false;
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
    bool AskText(const QString&, const QString&, QString&) override { return false; }
    bool AskPassword(const QString&, const QString&, QString&) override { return false; }
};

}  // namespace testsupport
