#pragma once
// A note file on disk: the encrypted file format around the note's plain
// content, which is either rich text (HTML whose first line begins "<html") or
// a spreadsheet (the grid stream, beginning "TPF0"). A UTF-8 byte-order mark in
// front of the first line is no part of it.
//
// Reading never hands on bytes that did not decrypt, and writing touches the
// file only after the encryption succeeded, through a sibling file renamed over
// the old one: a wrong password or a full disk never costs a note its content.
// TNoteDocument adds what a note window must remember: once a load failed, the
// window holds nothing of the file and may not write over it.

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
// Moves p past a UTF-8 byte-order mark that starts [p, end); true when there was one.
bool SkipUtf8ByteOrderMark(const char*& p, const char* end);

enum class TNoteKind { RichText, Spreadsheet };

// A note's content as a window shows it: rich text without a byte-order mark,
// or the spreadsheet stream as stored.
struct TNoteContent {
    TNoteKind Kind = TNoteKind::RichText;
    QByteArray Bytes;
};

// The load-and-save state of one note window. It holds no file name or
// password of its own: the window passes the ones it uses.
class TNoteDocument {
public:
    // Reads fileName; content is empty unless the result is Ok. Any result but Ok
    // bars saving until a later load succeeds.
    TNoteReadResult Load(const QString& fileName, const QString& password, TNoteContent& content);
    // The window could not show what Load returned: saving is barred as after a failed load.
    void ContentRejected() { FLoadFailed = true; }
    bool LoadFailed() const { return FLoadFailed; }
    // Writes plain to fileName; false with error set (file untouched) after a
    // failed load or when encryption or writing failed.
    bool Save(const QString& fileName, const QString& password, const QByteArray& plain, QString& error);

private:
    bool FLoadFailed = false;
};

inline constexpr const char* kReloadQuestion =
    "All not saved changes will be lost after you reload the Note!\r\nAre you sure?";

class IPrompter;

// "Reload Note...": only a changed note is reloaded, and only after the user agrees.
bool ReloadWanted(bool changed, IPrompter& prompter);
// What the user is told when a load failed with result.
QString LoadFailureText(TNoteReadResult result);

inline constexpr const char* kNoteNotDecrypted =
    "The Note could not be opened: the password does not fit or the file is damaged.\r\n"
    "The Note will not be saved from this window.";
inline constexpr const char* kNoteUnreadable = "The Note file could not be read.";
inline constexpr const char* kNoteNotSavedAfterFailedLoad =
    "The Note was not loaded, so it is not saved from this window.";

}  // namespace notebook
