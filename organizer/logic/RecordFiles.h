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

// Encrypts plain under password (plain is wiped afterwards, whatever happens)
// and replaces file with it, shredding the old one. On failure the old file
// stays, prompter warns failureText followed by the reason, and false returns.
bool WriteEncrypted(const QString& file, QByteArray& plain, const QString& password, notebook::IPrompter& prompter,
                    const QString& failureText);

}  // namespace organizer
