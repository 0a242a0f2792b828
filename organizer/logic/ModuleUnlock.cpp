/*
 * Settles the password of an organizer module from the check file in its folder. If that file
 * exists, the built-in pass phrase and then the session's passwords are tried before the host
 * prompts; if not, the host's choice is taken and a check file written. The session's password
 * list is shared state: a password entered for one module can open another without a prompt.
 */
#include "organizer/logic/ModuleUnlock.h"

#include <QFileInfo>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/OrganizerHost.h"
#include "platform/rtl/SysUtils.h"

namespace organizer {

using notebook::kBuiltInPassPhrase;

bool AddEnteredPassword(const QString& password) {
    if (password == kBuiltInPassPhrase) return false;
    return notebook::AddSessionPassword(password);
}

bool TryModulePassword(const QString& folder, QString& password) {
    const QString check = notebook::CheckFileOf(folder);
    if (!QFileInfo::exists(check)) return false;
    // Comes before the session's passwords, so a module without its own password opens even when
    // none was entered.
    if (notebook::CheckFileHasNoPassword(check)) {
        password = kBuiltInPassPhrase;
        return true;
    }
    if (notebook::SessionPasswords && !notebook::SessionPasswords->isEmpty()) {
        QString found;
        if (notebook::FindSessionPassword(check, found, false, false) == 1) {
            password = found;
            return true;
        }
        password.clear();
    }
    return false;
}

bool UnlockModule(const QString& folder, IOrganizerHost& host, QString& password, int askKind, int firstKind) {
    const QString check = notebook::CheckFileOf(folder);
    if (QFileInfo::exists(check)) {
        if (!TryModulePassword(folder, password)) {
            password = host.AskPassword(askKind);
            if (!notebook::CheckFilePasswordOK(password, check)) {
                // A cancelled prompt needs no word; a refused password does,
                // or the prompt seems only to have closed.
                if (!password.isEmpty()) notebook::Prompter().Warn(QString::fromLatin1(kWrongPassword));
                password.clear();
                return false;
            }
        }
    } else {
        // With none or several entered, no single one is the current password.
        const bool oneEntered = notebook::SessionPasswords && notebook::SessionPasswords->size() == 1;
        switch (host.ChooseFirstPassword(oneEntered)) {
        case TFirstPasswordChoice::NoPassword: password = kBuiltInPassPhrase; break;
        case TFirstPasswordChoice::CurrentPassword:
            // Guards first() below against a missing or empty list, whatever the host answers.
            if (!oneEntered) return false;
            password = notebook::SessionPasswords->first();
            break;
        case TFirstPasswordChoice::EnterNow: password = host.AskNewPassword(firstKind); break;
        case TFirstPasswordChoice::Cancel: return false;
        }
        // A cancelled prompt stops here, before a check file exists, so the next attempt is again
        // a first use.
        if (password.isEmpty()) return false;
        try {
            notebook::WriteCheckFile(folder, password);
        } catch (const rtl::Exception& e) {
            notebook::Prompter().Warn(QString::fromUtf8(e.what()));
            password.clear();
            return false;
        }
    }
    // Reached only with an accepted password or a written check file; the built-in phrase adds
    // nothing and redraws nothing.
    if (AddEnteredPassword(password)) host.PopulateTreeView();
    return true;
}

}  // namespace organizer
