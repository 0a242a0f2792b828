#pragma once
// File steps the note, trash, external-file and protection commands share.
// Whatever they write goes first to a hidden sibling in the target's folder
// (".vk-" + random + ".tmp", short enough beside any name the notebook stores),
// is flushed to the disk and only then renamed into place, so a failure or a
// killed process leaves the old file or the new one, never a mix. None of them
// follows a symbolic link to write.
//
// The in-memory encryption helpers answer false instead of producing bytes that
// could be written over a good file: a blank password is refused before any
// work, and a failed decryption hands back nothing.

#include <QByteArray>
#include <QString>

namespace notebook {

class IPrompter;

// EncodeName / DecodeName of the notebook's stored names, as QString.
QString EncodedName(const QString& name);
QString DecodedName(const QString& encoded);

// True when storedName (a note's title + ".vkt", a folder's or a protected
// external file's name) comes back unchanged from its encoded form on disk and
// that form fits one file name. Warns (IsValidName's text) through prompter otherwise.
bool NameCanBeStored(const QString& storedName, IPrompter& prompter);

// The whole content of file; false when it cannot be opened or read.
bool ReadWholeFile(const QString& file, QByteArray& data);
// Writes data as target through a flushed hidden sibling. With replace false an
// existing target is never replaced (false). The folder's entries are synced.
// error (when given) says why on false; target is then untouched.
bool WriteFileSafely(const QString& target, const QByteArray& data, bool replace, QString* error = nullptr);
// Like WriteFileSafely with replace, but an existing target is shredded (once
// the new content is flushed beside it) instead of being left to the free space.
bool WriteFileShreddingOld(const QString& target, const QByteArray& data, QString* error = nullptr);
// ReadWholeFile + WriteFileSafely.
bool CopyFileSafely(const QString& source, const QString& target, bool replace, QString* error = nullptr);
// A fresh hidden name in folder for a file or folder being prepared
// (".vk-" + 16 random hex digits + ".tmp"); leftovers of killed runs are
// removed by RecoverFolder (ProtectedFolders.h).
QString HiddenSiblingName(const QString& folder);
// Renames without ever replacing anything; false when to exists or the rename failed.
bool RenameNoReplace(const QString& from, const QString& to);
// Pushes a folder's entries (new names, renames, removals) to the disk.
void SyncFolder(const QString& folder);
// Creates file (mode 0600) only when no entry of that name exists, link or not,
// and writes data to it; false when it exists or anything fails (nothing left behind).
bool CreateFileExclusively(const QString& file, const QByteArray& data);
// Overwrites the bytes with zeros and empties the array.
void Wipe(QByteArray& data);

// plain encrypted under password in the notebook's file format; false (cipher
// empty) for a blank password or a failed encryption.
bool EncryptToBytes(const QByteArray& plain, const QString& password, QByteArray& cipher);
// cipher decrypted under password; false (plain empty) when it does not decrypt.
bool DecryptFromBytes(const QByteArray& cipher, const QString& password, QByteArray& plain);

// True when an entry of that name exists, a dangling link included.
bool EntryExists(const QString& path);
// True when folder directly holds a subfolder (links and hidden folders are none).
bool HasSubfolders(const QString& folder);
// The password check file of folder.
QString CheckFileOf(const QString& folder);

}  // namespace notebook
