#pragma once
// The check-file steps every organizer module takes before it opens: the
// module's folder holds a check file that tells which password opens it.
#include <QString>

namespace organizer {

class IOrganizerHost;

// Said when an entered module password or master password does not open the module.
inline constexpr const char* kWrongPassword = "The Password is wrong!";

// Adds a password that was entered (not the built-in pass phrase) to the
// session's passwords; true when that added one.
bool AddEnteredPassword(const QString& password);

// Answers the module password without asking: the built-in pass phrase when
// the check file says the module has no password of its own, else the one
// entered password of this session that the check file accepts. True with
// password set; false (password emptied) when neither applies or there is no
// check file.
bool TryModulePassword(const QString& folder, QString& password);

// The whole flow: an existing check file is answered by TryModulePassword or
// by asking (password prompt kind askKind) and checking the answer; a module
// used for the first time asks which password to take (none, the one entered
// this session, or a new one asked with prompt kind firstKind) and writes its
// check file. A password that was entered, not built in, joins the session's
// passwords (the tree is drawn again when that adds one). False, with
// password emptied, when cancelled, refused (warned: kWrongPassword) or the
// check file cannot be written (warned).
bool UnlockModule(const QString& folder, IOrganizerHost& host, QString& password, int askKind, int firstKind);

}  // namespace organizer
