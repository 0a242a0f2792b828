#pragma once
// The organizer's encrypted files (record files, group lists) as whole
// buffers: read and decrypted at once, encrypted and written over the old
// file through a sibling.
#include <QByteArray>
#include <QString>

namespace notebook {
class IPrompter;
}

namespace organizer {

// Reads and decrypts a whole file; false when it cannot be read or decrypted.
bool ReadDecrypted(const QString& file, const QString& password, QByteArray& plain);

// A file that may be missing, read and decrypted at once: Missing when nothing
// stands at its name (as notebook::EntryExists tells; plain is then empty),
// Unreadable when something does but it cannot be read or decrypted (plain
// may hold part of a decryption: the caller wipes it), Read otherwise. The
// name is looked at only when the file does not open, so a file that is
// there costs its open, one status and its reads.
enum class TFileRead { Missing, Unreadable, Read };
TFileRead ReadDecryptedIfPresent(const QString& file, const QString& password, QByteArray& plain);

// Encrypts plain under password (plain is wiped afterwards, whatever happens)
// and replaces file with it, shredding the old one. On failure the old file
// stays, prompter warns failureText followed by the reason, and false returns.
bool WriteEncrypted(const QString& file, QByteArray& plain, const QString& password, notebook::IPrompter& prompter,
                    const QString& failureText);

}  // namespace organizer
