#pragma once
// Routines shared by the notebook and the organizer modules: folder tests used
// when a notebook location is chosen, the notebook's fixed folders, and the
// window geometry of the organizer windows in the module settings file.

#include <QString>

#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <filesystem>

#include "notebook/logic/ProgramState.h"
#include "platform/rtl/DateUtils.h"

namespace notebook {

// A path of the program's (UTF-8) file names for the std::filesystem and rtl file routines.
inline std::filesystem::path FsPath(const QString& s) { return std::filesystem::path(s.toStdString()); }

// The last component of a path, a trailing "/" removed first.
QString FolderName(const QString& path);
// Path with exactly one trailing "/".
QString IncludeTrailingPathDelimiter(const QString& path);
// True when the folder lists nothing but "." and "..". A folder that cannot be
// listed is not empty (so it is never taken for a fresh notebook).
bool FolderIsEmpty(const QString& folder);
// True when a notebook lies anywhere below folder: a password check file or one of
// the notebook's fixed folders is found at any depth. Links are not followed.
bool FolderContainsNotebook(const QString& folder);
// True when folder directly holds one of the notebook's fixed folders.
bool IsNotebookFolder(const QString& folder);
// True when folder or one of its ancestors is a notebook folder.
bool FolderLiesInNotebook(const QString& folder);

// Sets the six folder fields of prefs from prefs.NoteFolder (empty when it is empty).
void AssignNotebookFolders(TPreferences& prefs);
// Creates the External Files and module folders a notebook misses (not the
// Trash: the commands that move something there make it). Returns false when
// one could not be created.
bool CreateNotebookFolders(const TPreferences& prefs);

// Organizer window geometry in the module settings file. Module 1 tasks,
// 2 calendar, 3 contacts; load reads (defaults centred on the screen), !load
// writes. Left..Height stay unchanged on loading a maximised window. The forms
// call it with the module settings file and the primary screen's size.
void ModuleWindowGeometry(const QString& settingsFile, int screenWidth, int screenHeight, int module, int& left,
                          int& top, int& width, int& height, bool& max, bool load);

// ---------------------------------------------------------------------------
// Formatting for the calendar pages and the organizer's texts.

// Day, month and year without leading zeros, "/"-separated; month first with AgendaMontFirst.
QString FormatShortDate(rtl::TDateTime date);
QString FormatShortDate(rtl::TDateTime date, bool monthFirst);
// "March 5, 2017" (long month names) or "Jan 5, 2017" (short ones).
QString FormatLongDate(bool longMonth, rtl::TDateTime date);
// "#RRGGBB" from a colour value whose lowest byte is red.
QString ColorToHtml(int color);
// "BBGGRR", the colour dialog's own form.
QString ColorToDialogHex(int color);
// Appends "ColorA=".."ColorH=" entries for the colour dialog's custom colours.
void SetCustomColors(QStringList& list);
QString TwoDigits(int n);
QString FormatSlotCaption(int hour, int minute, bool withTime);
rtl::TDateTime StripSeconds(rtl::TDateTime value);
// The lines of text joined by "<br>".
QString TextToHtmlLines(const QString& text);
// label padded with blanks and cut to 11 characters.
QString PadLabel(const QString& label);
// Appends the six "Title:".."Info: " lines of a password-manager entry.
void AppendEntryText(QStringList& list, const TVelKeep& entry);

// The marker that carries an event's bold, italic and colour inside its text.
extern const QString kStyleMarker;
QString EncodeEventStyle(const QString& text, const TMyNota& nota);
// Strips the style from text and returns the HTML around it (italic, bold, span,
// outermost first); false and nothing changed when text carries no style.
bool DecodeEventStyle(QString& text, QString& prefix, QString& suffix);

// Field-by-field copies and swaps of the shared records.
void SwapIntegers(int& a, int& b);
void SwapWords(std::uint16_t& a, std::uint16_t& b);
void CopyEntry(const TVelKeep& source, TVelKeep& target);
void SwapEntries(TVelKeep& a, TVelKeep& b);
void CopyNota(const TMyNota& source, TMyNota& target);
void CopyActualFolder(const TActualFolder& source, TActualFolder& target);
void ReverseStrings(QStringList& list);

// ---------------------------------------------------------------------------
// Names and files. Routines that refuse something tell the user through Prompter().

// A new name for a note, an external file or a folder: no reserved characters,
// no trailing ".", no device name. Warns and returns false when invalid.
bool IsValidName(const QString& name);
// True when a file can be created under fileName (it is removed again); warns otherwise.
bool IsWritableFileName(const QString& fileName);
// fileName gets the extension ext; an existing file is shredded after the user agrees.
// False for an empty name or a refusal.
bool ConfirmTargetFile(QString& fileName, const QString& ext);
// The decoded names of the folders from the notebook folder down to folder, each
// followed by "\"; empty when no notebook is open.
QString NotebookRelativePath(const QString& folder);
// The folder holding the notebook folder (what "Open Notebook parent folder"
// shows); empty when no notebook is open.
QString NotebookParentFolder(const QString& noteFolder);
// The display order of the tree's folders and the note list: case-insensitive,
// then by character codes, so it is the same on every system.
bool DisplayOrderLess(const QString& a, const QString& b);
// The program's private temporary folder (mode 0700, created on first use), with a
// trailing "/". A folder of that name that is a link, another user's, or open to
// others is refused, not repaired: rtl::EFCreateError says which folder and why.
QString GetTempFolder();
// A name of at least 12 letters "A".."Y" + ext in the temporary folder, for which
// no file exists. Letters come from the operating system's random source.
QString RandomTempFileName(const QString& ext);
// Writes the embedded resource ":/<resType>/<resName>" to fileName; raises
// rtl::EFOpenError when the program has no such resource.
void ExtractResourceToFile(const QString& resName, const QString& resType, const QString& fileName);
// What the desktop may open for target (trimmed): an http or https link, or an
// existing local file named by its absolute path; empty for anything else.
QUrl ShellOpenUrl(const QString& target);

// Overwrites a file in four passes (0x00, 0xFF, 0x00, 0xF0) of 1024-byte blocks,
// each pushed to the disk, and deletes it. The file never grows. A symbolic link
// is removed without touching what it points to. True when it was deleted.
bool ShredFile(const QString& fileName);

// ---------------------------------------------------------------------------
// Check files and entered passwords.

// The first line of every check file.
extern const QString kCheckMarker;
// The password of every folder and module that has no user password. It is part
// of the file format: changing it makes every unprotected notebook unreadable.
extern const QString kBuiltInPassPhrase;

// Writes folder's check file (encrypted under password), replacing any old one.
// Raises rtl::Exception when it cannot be encrypted or written.
void WriteCheckFile(const QString& folder, const QString& password);
// True when password opens the check file; a blank password is refused unread.
bool CheckFilePasswordOK(const QString& password, const QString& checkFile);
// True when the built-in pass phrase opens the check file.
bool CheckFileHasNoPassword(const QString& checkFile);
// 1: an entered password (or, for a note, the built-in pass phrase) opens the file
// and is put into password; 0: no such file (password = the pass phrase, or empty
// for the open External Files folder in external mode); -1: nothing fits.
int FindSessionPassword(const QString& fileName, QString& password, bool noteMarker, bool externalMode);
// True when an entered password opens folder's check file.
bool FolderPasswordKnown(const QString& folder);
// Adds password to SessionPasswords (creating it); false when it was there already.
bool AddSessionPassword(const QString& password);
// Why password cannot protect anything, or empty when it can. A password whose
// characters do not all exist in the ANSI code page would share its key with
// another one (unless it is exactly 16 UTF-16 units, which are used raw).
QString PasswordRefusal(const QString& password);

// ---------------------------------------------------------------------------
// Repetition rules of the calendar's repeating events.

bool RepeatOccursAt(int Hour, int Minute, const TMyNota& Nota, rtl::TDateTime Date);
// True when the rule has no occurrences left at Date.
bool RepetitionEnded(const TMyNota& Nota, rtl::TDateTime Date);
QString DescribeRepetition(const TMyNota& Nota);
// Removes entry Index of CalendarNotes (out-of-range indexes are ignored) and marks
// the open calendar changed.
void DeleteNota(int Index);

}  // namespace notebook
