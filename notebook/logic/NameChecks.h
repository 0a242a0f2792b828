#pragma once
// Checks of names and paths the user gives or the program proposes, without a
// word to the user (the callers decide what to say), and the texts said when
// a new password or the desktop refuses. Defined with the routines they
// stand beside (SharedRoutines.cpp, SafeFiles.cpp).

#include <QString>
#include <QUrl>

namespace notebook {

// IsValidName's test without a word: a new name for a note, an external file or
// a folder (no reserved characters, no trailing ".", no device name, nothing
// the encoded name cannot give back, and an encoded name that fits one file name).
bool NameIsValid(const QString& name);
// NameCanBeStored's test without a word: storedName comes back unchanged from
// its encoded form on disk and that form fits one file name.
bool NameSurvivesEncoding(const QString& storedName);
// name inside folder, with exactly one "/" between them whether or not folder
// ends with one; name alone when folder is empty.
QString JoinPath(const QString& folder, const QString& name);

// What the user is told when the desktop has no program for url: no web browser
// for a web address, nothing that opens a local file's type.
QString DesktopOpenFailure(const QUrl& url);
// Said when a new password and its repetition differ; nothing has been encrypted then.
inline constexpr const char* kNewPasswordMismatch = "The new password and its confirmation are not the same!";

}  // namespace notebook
