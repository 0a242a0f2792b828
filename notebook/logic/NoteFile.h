#pragma once
// A note file on disk: the encrypted file format around the note's plain
// content, which is either rich text (HTML whose first line begins "<html") or
// a spreadsheet (the grid stream, beginning "TPF0").
//
// Reading never hands on bytes that did not decrypt, and writing touches the
// file only after the encryption succeeded, through a sibling file renamed over
// the old one: a wrong password or a full disk never costs a note its content.

#include <QByteArray>
#include <QString>

namespace notebook {

enum class TNoteReadResult { Ok, Unreadable, NotDecrypted };

// The plain content of fileName under password.
TNoteReadResult ReadNoteFile(const QString& fileName, const QString& password, QByteArray& plain);
// Encrypts plain under password and replaces fileName with it. False (file
// untouched) when encryption or writing failed; error then says why.
bool WriteNoteFile(const QString& fileName, const QByteArray& plain, const QString& password, QString& error);
// True when the first text line of plain begins exactly with "<html".
bool IsRichTextContent(const QByteArray& plain);

inline constexpr const char* kNoteNotDecrypted =
    "The Note could not be opened: the password does not fit or the file is damaged.\r\n"
    "The Note will not be saved from this window.";
inline constexpr const char* kNoteUnreadable = "The Note file could not be read.";

}  // namespace notebook
