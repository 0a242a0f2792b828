/*
 * Edits the dialog's copy of the program list and asks or warns through FPrompter. Titles and
 * Paths are changed in pairs, so one index names the same program in both.
 */
#include "notebook/logic/ProgramsMenu.h"

#include "notebook/logic/Prompter.h"

namespace notebook {

TProgramList TProgramList::Defaults() {
    return {{u"Calculator"_qs, u"Text Editor"_qs, u"Character Map"_qs},
            {u"gnome-calculator"_qs, u"gedit"_qs, u"gucharmap"_qs}};
}

bool TProgramsEditor::CanAdd() {
    if (FList.Count() < kMaxPrograms) return true;
    FPrompter.Inform(QString::fromLatin1(kNoMorePrograms));
    return false;
}

void TProgramsEditor::Add(const QString& title, const QString& path) {
    // Checked again without a message, since CanAdd has already told the user; with ten programs
    // the list stays as it is.
    if (FList.Count() >= kMaxPrograms) return;
    FList.Titles << title.trimmed();
    FList.Paths << path.trimmed();
}

bool TProgramsEditor::CanEdit(int index) {
    if (index >= 0 && index < FList.Count()) return true;
    FPrompter.Inform(QString::fromLatin1(kSelectProgramFirst));
    return false;
}

void TProgramsEditor::Replace(int index, const QString& title, const QString& path) {
    if (index < 0 || index >= FList.Count()) return;
    FList.Titles[index] = title.trimmed();
    FList.Paths[index] = path.trimmed();
}

bool TProgramsEditor::Delete(int index) {
    // The index is tested before the question, so an index out of range returns false without
    // asking.
    if (index < 0 || index >= FList.Count() || !FPrompter.Confirm(u"Are you sure?"_qs)) return false;
    FList.Titles.removeAt(index);
    FList.Paths.removeAt(index);
    return true;
}

bool TProgramsEditor::RestoreDefaults() {
    if (!FPrompter.Confirm(QString::fromLatin1(kRestorePrograms))) return false;
    FList = TProgramList::Defaults();
    return true;
}

QString ProgramEntryRefusal(const QString& title, const QString& path) {
    // The path is tested first: when both fields hold only spaces, the warning is kEmptyProgram.
    if (path.trimmed().isEmpty()) return QString::fromLatin1(kEmptyProgram);
    if (title.trimmed().isEmpty()) return QString::fromLatin1(kEmptyTitle);
    return QString();
}

}  // namespace notebook
