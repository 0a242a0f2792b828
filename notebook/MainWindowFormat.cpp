// The main window's rich-text, format, print and search tools.

#include "notebook/MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QMenu>

#include "notebook/NoteWindow.h"
#include "notebook/logic/RichTextCommands.h"
#include "platform/gui/WPRichText.h"

namespace notebook {

// --- rich-text, format, print and search commands -------------------------------------

TNoteWindow* TMainWindow::FormatTarget() const {
    TNoteWindow* c = ActiveChild();
    // A closing window can still be the active one, so it is reported as none. Callers must expect
    // null.
    return c && c->Tag() != kTagClosing ? c : nullptr;
}

// Collects the state of the windows, lets FormatToolsEnabling decide, and applies the answer to
// the font boxes, the tool buttons and the menu commands. Zoom has a flag of its own, apart from
// the other tools.
void TMainWindow::UpdateFormatTools() {
    // A window being closed no longer counts.
    TWindowState w;
    for (const TNoteWindow* c : Children()) w.AnyOpen = w.AnyOpen || c->Tag() != kTagClosing;
    TNoteWindow* active = FormatTarget();
    w.ActiveIsNote = active && active->Tag() == kTagNote;
    w.ActiveIsText = active && active->IsText();
    const TFormatToolsEnabling e = FormatToolsEnabling(w);
    CTFontName->setEnabled(e.Tools);
    CTFontSize->setEnabled(e.Tools);
    for (auto& [name, action] : FFormatTools) action->setEnabled(name == u"CTZoom"_qs ? e.Zoom : e.Tools);
    ApplyFormatToolsEnabling(FRichText, e);
    EditMenuPopup();
    if (active && active->IsText()) FollowEditorFormat(active);
}

void TMainWindow::EditMenuPopup() {
    TNoteWindow* c = FormatTarget();
    // Without a target an empty edit state is used, so the commands don't keep the enabling of a
    // window that is gone.
    ApplyEditEnabling(FRichText, EditMenuEnabling(c ? c->EditState() : TEditState{}));
}

QAction* TMainWindow::FormatTool(const QString& name) const {
    // Uses find because indexing the map would add a null entry for an unknown name, and isn't
    // allowed in a const method.
    const auto it = FFormatTools.find(name);
    return it == FFormatTools.end() ? nullptr : it->second;
}

void TMainWindow::EditorFormat(int command, const QString& text, int value) {
    // The note window ignores commands while its tools follow it, and in the help window.
    if (TNoteWindow* c = FormatTarget()) c->formattext(command, text, value);
}

void TMainWindow::FontSizeChosen(const QString& text) {
    int size = 0;
    QString warning;
    // Text that doesn't parse ends in a warning and never reaches the editor.
    if (!ParseFontSize(text, size, warning)) {
        Prompter().Warn(warning);
        return;
    }
    EditorFormat(fcFontSize, QString(), size);
}

void TMainWindow::FormatToolClicked(int command) {
    TNoteWindow* c = FormatTarget();
    switch (command) {
        case fcZoom: {
            if (!c || !c->IsText()) return;
            const int checked = ZoomMenuIndex(c->editorRTF->Zoom());
            const QList<QAction*> items = FZoomMenu->actions();
            // Clicking a checkable item toggles its tick, so all ticks are set afresh before the
            // menu shows. The index fits because the items were added in the order of kZoomLevels.
            for (int i = 0; i < items.size(); ++i) items[i]->setChecked(i == checked);
            FZoomMenu->popup(QCursor::pos());
            return;
        }
        case fcInsertTable: FTableMenu->popup(QCursor::pos()); return;
        case fcInsertLine: FLinesMenu->popup(QCursor::pos() + QPoint(-6, 6)); return;
        default: EditorFormat(command); return;
    }
}

void TMainWindow::setFontCombo(const QString& Name) {
    const int index = CTFontName->findText(Name, Qt::MatchExactly);
    // A font missing from the list leaves the box as it was.
    if (index >= 0) CTFontName->setCurrentIndex(index);
}

void TMainWindow::FollowEditorFormat(TNoteWindow* child) {
    if (!child || child != FormatTarget() || !child->IsText()) return;
    // While fupdating is set the note ignores format commands, so showing its font can't change
    // its text. It must be cleared again on the way out.
    child->fupdating = true;
    const QString name = child->editorRTF->CurrentFontName();
    if (!name.isEmpty()) setFontCombo(name);
    // Sizes are shown as whole numbers, so 10.5 appears as 11; a size of zero or less leaves the
    // box alone.
    if (const double size = child->editorRTF->CurrentFontSize(); size > 0)
        CTFontSize->setEditText(QString::number(qRound(size)));
    child->fupdating = false;
}

void TMainWindow::FillFontNames(const QString& current) {
    CTFontName->clear();
    const QStringList names = FontBoxNames(QFontDatabase::families());
    CTFontName->addItems(names);
    // Each name in bold in its own font, but symbol fonts, whose letters are pictures.
    for (int i = 0; i < names.size(); ++i) {
        QFont font = IsSymbolFont(names[i]) ? CTFontName->font() : QFont(names[i]);
        font.setBold(true);
        CTFontName->setItemData(i, font, Qt::FontRole);
    }
    // MatchFixedString ignores case, so "arial" finds "Arial". An unknown font gives -1, which
    // leaves nothing selected.
    CTFontName->setCurrentIndex(CTFontName->findText(current, Qt::MatchFixedString));
}

// --- end of rich-text, format, print and search commands ------------------------------

}  // namespace notebook
