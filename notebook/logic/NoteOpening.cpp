#include "notebook/logic/NoteOpening.h"

#include "notebook/logic/NoteTree.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/global.h"

namespace notebook {

TNoteRequest ResolveNoteRequest(const QString& note) {
    TNoteRequest r;
    if (!AppPrefs.NoteFolder.isEmpty() && note.contains(AppPrefs.NoteFolder)) {
        r.FileName = note;
        r.Title = NoteTitle(note);
    } else {
        r.FileName = NoteFileName(ActualFolder.Location, note);
        r.Title = note;
    }
    return r;
}

TOpenAction DecideOpen(bool fileExists, const TOpenWindows& windows, bool newWindow, const QString& fileName,
                       int& found) {
    found = -1;
    if (!fileExists) return TOpenAction::Nothing;
    if (windows.NoteFiles.empty()) return TOpenAction::NewWindow;
    for (int i = static_cast<int>(windows.NoteFiles.size()) - 1; i >= 0; --i) {
        if (windows.NoteFiles[static_cast<std::size_t>(i)] == fileName) {
            found = i;
            return TOpenAction::BringToFront;
        }
    }
    if (!windows.ActiveIsNote || newWindow) return TOpenAction::NewWindow;
    return TOpenAction::ReuseActive;
}

bool NotePasswordFor(int folderKind, const QString& fileName, const QString& folderPassword, QString& password) {
    if (folderKind != kindTrash) {
        password = folderPassword;
        return true;
    }
    password.clear();
    FindSessionPassword(fileName, password, true, false);
    return !password.isEmpty();
}

QString NoteCaption(const QString& title) {
    return title.contains(u'\\') ? title : QStringLiteral("Trash\\") + title;
}

QStringList TabTexts(const std::vector<TChildTab>& children) {
    QStringList out;
    for (const TChildTab& c : children)
        if (c.Tag != 99) out << c.Caption;
    return out;
}

bool TabsVisible(int childCount, bool minusOne) { return childCount - (minusOne ? 1 : 0) > 1; }

}  // namespace notebook
