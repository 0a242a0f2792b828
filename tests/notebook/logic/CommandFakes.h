#pragma once
// A fake main window for the note, trash, external-file and protection
// commands, a prompter that scripts every answer, and a notebook on disk in a
// temporary folder with helpers to write and read notes by their titles.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <deque>
#include <optional>

#include "TestSupport.h"
#include "notebook/logic/ExternalFiles.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteOperations.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/ProtectedFolders.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/Trash.h"

namespace testsupport {

inline QString Enc(const QString& name) { return notebook::EncodedName(name); }
inline QString Dec(const QString& name) { return notebook::DecodedName(name); }

// The file name of a path, decoded when it is a stored name ("Plan.vkt").
inline QString Shown(const QString& path) { return Dec(QFileInfo(path).fileName()); }

// Writes a file, making its folder first; fails the test when it cannot.
inline void PutBytes(const QString& file, const QByteArray& data) {
    QDir().mkpath(QFileInfo(file).path());
    ASSERT_TRUE(WriteBytes(file, data)) << file.toStdString();
}

// Answers questions, texts and informs from scripts and records them all.
class TCommandPrompter : public TScriptedPrompter {
public:
    QStringList Infos;
    std::deque<std::optional<QString>> TextAnswers;  // nullopt = Cancel
    QStringList TextCaptions;
    void Inform(const QString& text) override { Infos << text; }
    bool AskText(const QString& caption, const QString& prompt, QString& value) override {
        TextCaptions << caption + u'|' + prompt + u'|' + value;
        if (TextAnswers.empty() || !TextAnswers.front()) {
            if (!TextAnswers.empty()) TextAnswers.pop_front();
            return false;
        }
        value = *TextAnswers.front();
        TextAnswers.pop_front();
        return true;
    }
};

// One class for the four command views, as TMainWindow will be. Every call is
// logged; dialogs answer from scripts (Cancel when a script runs out).
class TFakeCommandView : public notebook::INoteOperationsView,
                         public notebook::ITrashView,
                         public notebook::IExternalFilesView,
                         public notebook::IProtectedFoldersView {
public:
    QStringList Log;

    // The name dialog.
    struct TNameAnswer {
        QString Text;
        bool Kind = true;
    };
    std::deque<std::optional<TNameAnswer>> Names;
    QStringList NameQuestions;  // caption|prompt|text|kind shown
    bool InputName(const QString& caption, const QString& prompt, QString& text, bool& kind) override {
        NameQuestions << caption + u'|' + prompt + u'|' + text + (kind ? u"|kind"_qs : u"|no kind"_qs);
        if (Names.empty() || !Names.front()) {
            if (!Names.empty()) Names.pop_front();
            return false;
        }
        text = Names.front()->Text.trimmed();
        if (kind) kind = Names.front()->Kind;
        Names.pop_front();
        return true;
    }
    std::deque<notebook::TOverwriteChoice> Overwrites;
    QStringList OverwriteQuestions;  // name|several
    notebook::TOverwriteChoice AskOverwrite(const QString& name, bool several) override {
        OverwriteQuestions << name + (several ? u"|several"_qs : u"|one"_qs);
        if (Overwrites.empty()) return notebook::TOverwriteChoice::Cancel;
        const auto c = Overwrites.front();
        Overwrites.pop_front();
        return c;
    }

    // Note windows by file; a window in Unsaveable keeps its changes and stays open.
    QStringList OpenWindows, Unsaveable;
    bool SaveNoteWindow(const QString& file) override {
        Log << u"Save:"_qs + Shown(file);
        return !Unsaveable.contains(file);
    }
    bool CloseNoteWindow(const QString& file) override {
        if (!OpenWindows.contains(file)) return true;
        if (Unsaveable.contains(file)) return false;
        Log << u"Close:"_qs + Shown(file);
        OpenWindows.removeAll(file);
        return true;
    }
    bool CloseAllChilds() override {
        Log << u"CloseAllChilds"_qs;
        for (const QString& f : OpenWindows)
            if (Unsaveable.contains(f)) return false;
        OpenWindows.clear();
        return true;
    }
    void EnableDisableFormatTools() override { Log << u"FormatTools"_qs; }

    // The note list.
    QStringList List, Selected;
    void AddListItem(const QString& text, bool select) override {
        List << text;
        if (select) Selected = QStringList{text};
    }
    void RenameListItem(const QString& oldText, const QString& newText) override {
        const qsizetype i = List.indexOf(oldText);
        if (i >= 0) List[i] = newText;
    }
    void RemoveListItem(const QString& text) override { List.removeOne(text); }
    void ClearNoteList() override { List.clear(); }

    // The tree and the rest of the main window.
    void PopulateTreeView() override { Log << u"PopulateTreeView"_qs; }
    void PopulateAndExpand() override { Log << u"PopulateAndExpand"_qs; }
    QStringList NewWindows;  // file|caption|kind
    void OpenNoteWindow(const QString& file, const QString& caption, bool richText) override {
        NewWindows << Shown(file) + u'|' + caption + (richText ? u"|Text"_qs : u"|Spreadsheet"_qs);
    }
    void RemoveSelectedFolderNode() override { Log << u"RemoveNode"_qs; }
    void OpenFolderInFileManager(const QString& folder) override { Log << u"Explore:"_qs + folder; }

    // Trash.
    QStringList FilesToShred, Statuses;
    QStringList ChooseFilesToShred() override { return FilesToShred; }
    void SetBusy(bool busy) override { Log << (busy ? u"Busy"_qs : u"NotBusy"_qs); }
    void ShowStatus(const QString& text) override { Statuses << text; }

    // External files.
    QString PasswordToEnter;  // what "Enter Password..." adds; empty = cancelled
    int PasswordRequests = 0;
    bool GetPassword() override {
        ++PasswordRequests;
        if (PasswordToEnter.isEmpty()) return false;
        notebook::AddSessionPassword(PasswordToEnter);
        return true;
    }
    QStringList FilesToImport;
    QStringList ChooseFilesToImport() override { return FilesToImport; }
    QString BrowseAnswer;
    QStringList BrowseQuestions;
    QString BrowseForFolder(const QString& caption, const QString& start) override {
        BrowseQuestions << caption + u'|' + start;
        return BrowseAnswer;
    }
    void RefreshList() override { Log << u"RefreshList"_qs; }
    QStringList ShellOpened;
    void ShellOpen(const QString& file) override { ShellOpened << file; }
    std::optional<QList<bool>> TempFilesAnswer;  // nullopt = Cancel
    QStringList TempFilesShown;
    bool ShowTempFiles(const QStringList& names, QList<bool>& checked) override {
        TempFilesShown = names;
        EXPECT_EQ(checked, QList<bool>(names.size(), true));  // all checked at first
        if (!TempFilesAnswer) return false;
        checked = *TempFilesAnswer;
        return true;
    }

    // Passwords.
    std::deque<QString> Passwords;
    QList<int> PasswordKinds;
    QString AskPassword(int kind) override {
        PasswordKinds << kind;
        if (Passwords.empty()) return QString();
        const QString p = Passwords.front();
        Passwords.pop_front();
        return p;
    }
    struct TFolderPasswordAnswer {
        notebook::TFolderPasswordChoice Choice;
        QString Entered;
    };
    std::optional<TFolderPasswordAnswer> FolderPasswordAnswer;  // nullopt = Cancel
    QList<bool> FolderPasswordAsked;                            // hasPassword of each showing
    bool AskFolderPassword(bool hasPassword, notebook::TFolderPasswordChoice& choice, QString& entered) override {
        FolderPasswordAsked << hasPassword;
        if (!FolderPasswordAnswer) return false;
        choice = FolderPasswordAnswer->Choice;
        entered = FolderPasswordAnswer->Entered;
        return true;
    }
};

// A notebook in a temporary folder, with the program-wide state it needs.
struct TNotebookOnDisk : ::testing::Test {
    TempDir dir;
    QString nb;
    TCommandPrompter prompter;
    TFakeCommandView view;

    void SetUp() override {
        CoreApp();
        notebook::ResetGlobals();
        notebook::SetPrompter(&prompter);
        nb = dir.path + u"/Book/"_qs;
        notebook::AppPrefs.NoteFolder = nb;
        notebook::AssignNotebookFolders(notebook::AppPrefs);
        notebook::CreateNotebookFolders(notebook::AppPrefs);
    }
    void TearDown() override {
        notebook::SetPrompter(nullptr);
        notebook::ResetGlobals();
    }
    // A fresh notebook and fresh fakes, for the next case of a table.
    void Restart() {
        TearDown();
        QDir(nb).removeRecursively();
        prompter = TCommandPrompter();
        view = TFakeCommandView();
        SetUp();
    }

    // The folder of a path of display names ("Work/Plans"), with a trailing "/".
    QString Folder(const QString& path) const {
        QString out = nb;
        for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) out += Enc(part) + u'/';
        return out;
    }
    QString Trash() const { return notebook::TrashFolder(nb); }
    QString Ext() const { return notebook::AppPrefs.ExtFolder; }
    // Creates a note folder, protected when password is given.
    void MakeFolder(const QString& path, const QString& password = QString()) {
        ASSERT_TRUE(QDir().mkpath(Folder(path)));
        if (!password.isEmpty()) notebook::WriteCheckFile(Folder(path), password);
    }
    // The tree node of a note folder as the main window would process it.
    notebook::TActualFolder NodeFolder(const QString& path) const {
        notebook::TNodeInfo node;
        node.Path = path.split(u'/', Qt::SkipEmptyParts);
        node.Level = static_cast<int>(node.Path.size());
        node.Text = node.Path.value(node.Path.size() - 1);
        node.Image = notebook::imgFolder;
        return notebook::ProcessNode(node, notebook::AppPrefs).Folder;
    }
    notebook::TActualFolder TopNode(int image) const {
        notebook::TNodeInfo node;
        node.Image = image;
        return notebook::ProcessNode(node, notebook::AppPrefs).Folder;
    }

    static void WriteNote(const QString& folder, const QString& title, const QByteArray& content,
                          const QString& password) {
        QDir().mkpath(folder);
        QString error;
        ASSERT_TRUE(notebook::WriteNoteFile(notebook::NoteFileName(folder, title), content, password, error))
            << error.toStdString();
    }
    static QByteArray Html(const QString& words) { return "<html>\n<body>" + words.toUtf8() + "</body>\n</html>\n"; }
    // The note's content under password, or nullopt when it does not open.
    static std::optional<QByteArray> NoteContent(const QString& folder, const QString& title,
                                                 const QString& password) {
        QByteArray plain;
        if (notebook::ReadNoteFile(notebook::NoteFileName(folder, title), password, plain) !=
            notebook::TNoteReadResult::Ok)
            return std::nullopt;
        return plain;
    }
    static QStringList Notes(const QString& folder) {
        QStringList titles = notebook::ListNotes(folder);
        titles.sort();
        return titles;
    }
};

}  // namespace testsupport
