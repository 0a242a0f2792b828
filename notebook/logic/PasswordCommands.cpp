/*
 * Adds entered passwords to the session list and, on request, forgets them all along with whatever
 * they opened. Both commands reach the windows through the view and the organizer, and share the
 * global SessionPasswords. The tree is redrawn after the list changes, since the list decides
 * which protected folders show.
 */
#include "notebook/logic/PasswordCommands.h"

#include "crypto/NoteCipher.h"
#include "notebook/logic/OrganizerServices.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"

namespace notebook {

bool TPasswordCommands::GetPassword() {
    const QString password = FView.AskPassword(0);
    if (password.isEmpty()) return false;
    if (AddSessionPassword(password)) FView.PopulateTreeView();
    // A password that was already entered also returns true; it only skips the rebuild.
    return true;
}

void TPasswordCommands::ClearPasswords() {
    if (!FPrompter.Confirm(QStringLiteral("Are you sure?"))) return;
    if (FOrganizer.PasswordManagerWindowOpen()) FOrganizer.ClosePasswordManagerWindow();
    // A module under the built-in pass phrase uses no entered password, so its window stays open.
    if (FOrganizer.CalendarWindowOpen() && FOrganizer.CalendarPassword() != kBuiltInPassPhrase) {
        FOrganizer.SetCalendarTerminate(true);
        FOrganizer.CloseCalendarWindow();
    }
    if (FOrganizer.ContactsWindowOpen() && FOrganizer.ContactsPassword() != kBuiltInPassPhrase)
        FOrganizer.CloseContactsWindow();
    if (FOrganizer.TasksWindowOpen() && FOrganizer.TasksPassword() != kBuiltInPassPhrase) {
        FOrganizer.SetTasksTerminate(true);
        FOrganizer.CloseTasksWindow();
    }
    if (SessionPasswords) {
        for (QString& p : *SessionPasswords) p.fill(QChar(u'\0'));
        SessionPasswords.reset();
    }
    crypto::ForgetNoteKeys();
    // Counting down keeps the remaining indexes valid when a closed window leaves the list.
    for (int i = FView.NoteWindowCount() - 1; i >= 0; --i) {
        if (FView.NoteWindowIsHelp(i) || FView.NoteWindowPassword(i) == kBuiltInPassPhrase) continue;
        if (FView.NoteWindowChanged(i)) FView.SaveNoteWindow(i);
        FView.CloseNoteWindow(i);
    }
    FView.PopulateTreeView();
    FView.EnableDisableFormatTools();
}

}  // namespace notebook
