#pragma once
// The note window: an MDI child showing one note, as rich text in editorRTF or
// as a spreadsheet in Grid, and the read-only help window (kind 2) with links
// that work on one click. The window loads its note from the encrypted file,
// keeps `changed` while there are unsaved edits, and writes the note back on
// "Save", before it is reused for another note, and when it closes changed.
//
// A note that could not be read or decrypted is shown empty and read-only and
// is never written from this window (TNoteDocument keeps that rule): saving it
// would replace the stored note with whatever the failed load left behind.
// Each window has an id of its own, by which the main window's logic knows it.

#include <QMdiSubWindow>

#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteOpening.h"

class QStackedWidget;

namespace gui {
class TWPRichText;
class TAdvSpreadGrid;
}  // namespace gui

namespace notebook {

class TMDIChild : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit TMDIChild(QWidget* parent = nullptr);
    ~TMDIChild() override;

    // Prepares the window as a note window (kind 1: loads FileName, or creates it
    // at once when missing) or as the help window (kind 2).
    void init(const QString& FileName, const QString& Title, const QString& Password, int Kind, bool IsText);
    // Loads a note into the window; false when it could not be read or decrypted.
    bool loaddocu(const QString& FileName, const QString& Title);
    // Writes the window's content encrypted to FileName. Nothing in the help
    // window or after a failed load; false when nothing was written (a failed
    // write is reported to the user).
    bool saveDocu(const QString& FileName);
    bool saveDocu() { return saveDocu(docfname); }
    // saveDocu to docfname without telling the user: false with the reason.
    bool SaveQuietly(QString& error);
    // Forgets the unsaved changes: the window then closes without saving.
    void DiscardChanges() { SetChanged(false); }
    // Reloads the note from disk after the user agrees; nothing when unchanged.
    void ReloadNote();
    // Writes the content unencrypted outside the notebook: a spreadsheet always
    // as CSV (extension ".csv"), rich text as HTML (Format 1) or plain text (2).
    bool exportNOTE(const QString& FileName, int Format);
    // Shows the help text (HTML) in a help window.
    void LoadHelp(const QByteArray& html);

    int Id() const { return FId; }
    int Tag() const { return FTag; }
    void SetTag(int tag);
    // True while the editor (rich text) is shown, false for the grid.
    bool IsText() const;
    bool LoadFailed() const { return FDocument.LoadFailed(); }

    QString docfname;
    QString password;
    bool changed = false;
    // A text to find once the note is shown (handed on by the main window).
    TFindRequest PendingFind;

    gui::TWPRichText* editorRTF = nullptr;
    gui::TAdvSpreadGrid* Grid = nullptr;
    QWidget* gridpanel = nullptr;

signals:
    // The window is closing (its tag is 99 already).
    void Closing(notebook::TMDIChild* child);
    // `changed` was set or cleared.
    void ChangedStateChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowEditor(bool text);
    void SetNoteMode();
    void FollowLink(const QString& href);
    void SetChanged(bool value);
    // Writes the content to FileName; false with the reason, nothing reported.
    bool WriteContent(const QString& FileName, QString& error);

    QWidget* FBody = nullptr;
    QStackedWidget* FStack = nullptr;
    const int FId;
    int FTag = kTagNote;
    bool FLoading = false;
    TNoteDocument FDocument;
};

}  // namespace notebook
