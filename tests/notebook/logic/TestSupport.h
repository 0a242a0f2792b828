/*
 * Keeps file access, the Qt application object and the fakes in one place so tests can run the
 * notebook logic without widgets. The organizer and the view hold a reference to one Log owned by
 * the test, while the prompter keeps its own lists. A test fills the public fields first, lets the
 * logic call the fakes, then reads the log and the fields back. The view also carries real state:
 * child windows live in Windows under an id, and creating, loading, saving and closing them
 * changes what later calls see.
 */
#pragma once
// Helpers shared by the notebook logic tests: QString forms of tests/common's
// temporary folder and file access, one QCoreApplication, and scripted fakes
// of the main view, the organizer and the prompter that log what they were
// asked to do.

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <deque>
#include <map>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "notebook/logic/MainLogic.h"
#include "notebook/logic/NoteOpening.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "tests/common/TempDir.h"

// Test failures show QString values as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace testsupport {

// A private scratch folder (tests/common's), named by a QString path.
struct TempDir {
    vktest::TTempDir folder{"vk-nb"};
    // Initialised from folder, so folder has to stay declared before it.
    QString path = QString::fromStdString(folder.Path().string());
    QString operator/(const QString& rel) const { return path + u'/' + rel; }
};

// A file's bytes; empty when it cannot be read.
inline QByteArray ReadBytes(const QString& file) {
    // A missing file and an empty one give the same result, so a test that must tell them apart
    // has to check for existence itself.
    try {
        const std::vector<std::uint8_t> bytes = vktest::ReadFileBytes(notebook::FsPath(file));
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    } catch (const std::exception&) {
        return QByteArray();
    }
}

// An unreadable file gives an empty string, and bytes that are not valid UTF-8 come back as
// replacement characters.
inline QString ReadText(const QString& file) { return QString::fromUtf8(ReadBytes(file)); }

inline bool WriteBytes(const QString& file, const QByteArray& bytes) {
    // Turns an exception from the write into false, so a test can assert on the result.
    try {
        vktest::WriteFile(notebook::FsPath(file), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Writes text as UTF-8, making its folder first.
inline void WriteText(const QString& file, const QString& text) {
    // The folder is everything before the last forward slash, so a file named a/b/c.txt creates
    // a/b. The path must contain such a slash.
    QDir().mkpath(file.left(file.lastIndexOf(u'/')));
    WriteBytes(file, text.toUtf8());
}

// The application object the logic needs (its folder, its name); the widget
// tests make a QApplication instead, before anything asks for this one.
inline QCoreApplication& CoreApp() {
    // Qt allows one application object per process, so one made earlier, such as a QApplication,
    // is reused.
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so these must be
    // static and not locals.
    static int argc = 1;
    static char name[] = "vellumkeep-tests";
    static char* argv[] = {name, nullptr};
    // Never deleted, which keeps it alive until the process ends and out of the destruction of
    // static objects.
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Both fakes write into one log so tests can check the order across them.
using Log = std::vector<std::string>;

class TRecordingOrganizer : public notebook::IOrganizer {
public:
    // The log is held by reference and must outlive the fake.
    explicit TRecordingOrganizer(Log& log) : FLog(log) {}
    // Set by the test alone: the open and close calls below only log and do not change these
    // flags.
    bool PasswordManagerOpen = false, CalendarOpen = false, ContactsOpen = false, TasksOpen = false;
    QString TasksFile = u"tasks-records.dat"_qs;

    void CreateAlarmWindow() override { FLog.push_back("CreateAlarmWindow"); }
    void AlarmTimerTick() override { FLog.push_back("AlarmTimerTick"); }
    // The argument becomes part of the entry, so a test can tell a hidden start from a shown
    // window.
    void OpenTasks(bool show) override { FLog.push_back(show ? "OpenTasks(shown)" : "OpenTasks(hidden)"); }
    void OpenCalendar() override { FLog.push_back("OpenCalendar"); }
    void OpenContacts() override { FLog.push_back("OpenContacts"); }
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
    // Reads the global SessionPasswords at the moment of the call, so the entry itself records
    // whether the list still existed.
    void CloseContactsWindow() override {
        // The password list is gone by the time the contacts close.
        FLog.push_back(notebook::SessionPasswords ? "CloseContacts(passwords alive)" : "CloseContacts");
    }
    bool CalendarChanged() const override { return false; }
    // Ignored, so CalendarChanged goes on answering false whatever the logic sets.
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

// The main window without widgets: child windows are records, the tree and the
// list are lists of texts, and what the logic asks is logged.
class TFakeView : public notebook::IMainView {
public:
    explicit TFakeView(Log& log) : FLog(log) {}
    QString FolderAnswer;        // what the first-start dialog returns
    QString BrowseAnswer;        // what the folder browser returns
    QString PasswordAnswer;      // what the password dialog returns
    // Returned as it stands by OfferTempFilesForShredding, where true means the user cancelled.
    bool CancelShredding = false;
    bool SearchWindowOpen = false;
    notebook::TMainWindowLayout Layout;
    std::vector<notebook::TProgramEntry> Programs;
    bool ExtraButtons = false;

    // A child window: what the logic sees of it plus what it holds.
    struct Child {
        notebook::TChildInfo Info;
        bool SaveFails = false;  // its note cannot be written
        bool RefusesClose = false;
        QString Content;         // the note file it shows
        notebook::TFindRequest Find;
    };
    std::vector<Child> Windows;
    // The id of the active window, not an index into Windows; -1 when there is none.
    int Active = -1;
    // Ids only count up, so the id of a closed window is not given out again.
    int NextId = 1;
    std::map<notebook::TCommand, bool> Enabled;
    std::map<notebook::TCommand, bool> ListMenuVisible;
    std::map<notebook::TCommand, QString> Texts;
    notebook::TTreeModel Tree;
    notebook::TTreeMenu TreeMenu = notebook::TTreeMenu::Normal;
    QStringList List;
    QString ListHint;
    notebook::TListState ListCursor;
    QStringList Tabs;
    bool TabsShown = false;
    int Tab = -1;

    // The pointer goes into the Windows vector and is good only until a window is added or erased.
    Child* Find(int id) {
        for (Child& c : Windows)
            if (c.Info.Id == id) return &c;
        return nullptr;
    }
    // Makes the new window active, for notes and help alike, and returns its id.
    int AddChild(const QString& file, const QString& caption, int tag) {
        Child c;
        c.Info.Id = NextId++;
        c.Info.Tag = tag;
        c.Info.Caption = caption;
        c.Info.FileName = file;
        c.Content = file;
        Windows.push_back(c);
        Active = c.Info.Id;
        return Active;
    }

    // ICommandView
    void SetCommandEnabled(notebook::TCommand c, bool on) override { Enabled[c] = on; }
    void SetListMenuItemVisible(notebook::TCommand c, bool on) override { ListMenuVisible[c] = on; }
    void SetCommandText(notebook::TCommand c, const QString& t) override { Texts[c] = t; }
    // ITreeView
    void ShowTree(const notebook::TTreeModel& model) override {
        FLog.push_back("PopulateTreeView");
        Tree = model;
    }
    void ShowList(const QStringList& items, const QString& hint) override {
        List = items;
        ListHint = hint;
    }
    void ClearList() override { List.clear(); }
    void SetTreeMenu(notebook::TTreeMenu menu) override { TreeMenu = menu; }
    // INoteWindowsView
    std::vector<notebook::TChildInfo> ChildWindows() const override {
        std::vector<notebook::TChildInfo> out;
        for (const Child& c : Windows) out.push_back(c.Info);
        return out;
    }
    int ActiveChildId() const override { return Active; }
    bool LastMaximized = false;
    int CreateNoteWindow(const QString& file, const QString& caption, const QString& password, bool isText,
                         bool maximized) override {
        FLog.push_back("CreateNoteWindow");
        LastMaximized = maximized;
        // The caption passes through NoteCaption here and in LoadNote, so both ways of showing a
        // note give the same form of title.
        const int id = AddChild(file, notebook::NoteCaption(caption), notebook::kTagNote);
        Find(id)->Info.Password = password;
        Find(id)->Info.IsText = isText;
        return id;
    }
    int CreateHelpWindow() override {
        FLog.push_back("OpenHelpWindow");
        return AddChild(QString(), u"Vellumkeep Help"_qs, notebook::kTagHelp);
    }
    void BringToFront(int id) override {
        FLog.push_back("BringToFront");
        Active = id;
    }
    // Reuses an existing window, and a help window turns into a note by its tag. The id must
    // belong to an open window because the result of Find is used directly.
    bool LoadNote(int id, const QString& file, const QString& title, const QString& password) override {
        Child* c = Find(id);
        c->Info.Tag = notebook::kTagNote;
        c->Info.FileName = c->Content = file;
        c->Info.Caption = notebook::NoteCaption(title);
        c->Info.Password = password;
        c->Info.Changed = false;
        return true;
    }
    void RestoreMinimized(int, bool) override {}
    bool SaveChild(int id, QString& error) override {
        Child* c = Find(id);
        // An unknown id counts as saved and leaves no log entry.
        if (!c) return true;
        FLog.push_back("SaveChild");
        // On failure Changed stays set, so a later CloseChild on this window is refused as well.
        if (c->SaveFails) {
            error = u"The Note could not be written."_qs;
            return false;
        }
        c->Info.Changed = false;
        return true;
    }
    // Clearing Changed is what lets a window whose note cannot be written close afterwards.
    void DiscardChanges(int id) override {
        if (Child* c = Find(id)) c->Info.Changed = false;
    }
    void ReloadChild(int) override { FLog.push_back("ReloadChild"); }
    void HandFind(int id, const notebook::TFindRequest& find) override { Find(id)->Find = find; }
    void ShowTabs(const QStringList& texts, bool visible) override {
        Tabs = texts;
        TabsShown = visible;
    }
    void SelectTab(int index) override { Tab = index; }
    int CurrentTab() const override { return Tab; }
    // The index must lie within the tabs last given to ShowTabs.
    void SetTabText(int index, const QString& text) override { Tabs[index] = text; }
    QStringList ListItems() const override { return List; }
    notebook::TListState ListState() const override { return ListCursor; }
    void SelectOnlyListItem(int index) override {
        // A negative index clears the selection: the count becomes 0 and SelectedListItem keeps
        // the negative value.
        ListCursor.SelectedCount = index >= 0 ? 1 : 0;
        SelectedListItem = index;
    }
    int SelectedListItem = -1;
    void FocusList() override {}
    // IMainView
    notebook::TMainWindowLayout CurrentLayout() const override {
        // A const method may still add to the log because FLog is a reference. Asking for the
        // layout is what shows up as WriteSettings.
        FLog.push_back("WriteSettings");
        return Layout;
    }
    void ApplyLayout(const notebook::TMainWindowLayout& l) override { Layout = l; }
    std::vector<notebook::TProgramEntry> ProgramEntries() const override { return Programs; }
    void SetProgramEntries(const std::vector<notebook::TProgramEntry>& e) override { Programs = e; }
    void SetExtraButtonsVisible(bool v) override { ExtraButtons = v; }
    QString SelectNotebookFolder() override {
        FLog.push_back("SelectNotebookFolder");
        // The chosen folder is created, so the logic finds it on disk; an empty answer creates
        // nothing.
        if (!FolderAnswer.isEmpty()) QDir().mkpath(FolderAnswer);
        return FolderAnswer;
    }
    QString BrowseForFolder(const QString& caption, const QString&) override {
        FLog.push_back("Browse:" + caption.toStdString());
        return BrowseAnswer;
    }
    QString AskPassword(int) override { return PasswordAnswer; }
    void SelectFirstTreeNode() override {
        FLog.push_back("SelectFirstTreeNode");
        // Changes a global of the logic, not the fake, so the value outlives this view and can
        // reach the next test.
        notebook::ActualFolder.Active = true;
    }
    void UpdateFormatTools() override { FLog.push_back("UpdateFormatTools"); }
    QString FontShown;
    void FillFontNames(const QString& current) override {
        FLog.push_back("FillFontNames");
        FontShown = current;
    }
    void FocusTree() override { FLog.push_back("FocusTree"); }
    void MaximizeActiveChild() override { FLog.push_back("MaximizeActiveChild"); }
    bool OfferTempFilesForShredding() override {
        FLog.push_back("OfferTempFiles");
        return CancelShredding;
    }
    void CloseSearchWindow() override {
        // Logged only when the window was open, so a second call leaves no trace.
        if (SearchWindowOpen) FLog.push_back("CloseSearchWindow");
        SearchWindowOpen = false;
    }
    bool CloseChild(int id) override {
        Child* c = Find(id);
        if (!c) return true;
        // Unsaved changes block closing only when the note cannot be written. Otherwise the window
        // goes without a SaveChild entry.
        if (c->RefusesClose || (c->Info.Changed && c->SaveFails)) return false;
        // Subtracting data() turns the pointer into an index. After the erase c no longer points
        // at this window, so only id is used from here on.
        Windows.erase(Windows.begin() + (c - Windows.data()));
        // With windows 1, 2 and 3 and 3 active, closing 3 activates 2, while closing 1 leaves 3
        // active.
        if (Active == id) Active = Windows.empty() ? -1 : Windows.back().Info.Id;
        return true;
    }
    bool CloseAllChilds() override {
        FLog.push_back("CloseAllChilds");
        bool all = true;
        // CloseChild stands left of the && so that it runs for every window even after one has
        // refused; the other way round the first refusal would stop the closing.
        for (const notebook::TChildInfo& c : ChildWindows()) all = CloseChild(c.Id) && all;
        return all;
    }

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
        // Copied before pop_front removes the element it refers to.
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
    // Both text prompts act as cancelled and are not recorded in Questions.
    bool AskText(const QString&, const QString&, QString&) override { return false; }
    bool AskPassword(const QString&, const QString&, QString&) override { return false; }
};

}  // namespace testsupport
