#include "notebook/logic/NoteFile.h"
#include "notebook/logic/SharedRoutines.h"

#include <QFile>

#include <filesystem>

#include "crypto/NoteCipher.h"
#include "platform/rtl/Classes.h"

namespace notebook {

TNoteReadResult ReadNoteFile(const QString& fileName, const QString& password, QByteArray& plain) {
    plain.clear();
    rtl::TMemoryStream cipher;
    try {
        cipher.LoadFromFile(FsPath(fileName));
    } catch (const rtl::Exception&) {
        return TNoteReadResult::Unreadable;
    }
    rtl::TMemoryStream decrypted;
    if (!crypto::DecryptNoteStream(cipher, decrypted, password.toStdU16String()))
        return TNoteReadResult::NotDecrypted;
    plain = QByteArray(reinterpret_cast<const char*>(decrypted.Memory()), static_cast<qsizetype>(decrypted.Size()));
    decrypted.Clear();
    return TNoteReadResult::Ok;
}

bool WriteNoteFile(const QString& fileName, const QByteArray& plain, const QString& password, QString& error) {
    rtl::TMemoryStream source;
    source.Assign(plain.constData(), static_cast<std::size_t>(plain.size()));
    rtl::TMemoryStream cipher;
    const bool encrypted = crypto::EncryptNoteStream(source, cipher, password.toStdU16String());
    source.Clear();
    if (!encrypted) {
        error = QStringLiteral("The Note could not be encrypted; the file was left as it was.");
        return false;
    }
    try {
        cipher.SaveToFile(FsPath(fileName));
    } catch (const rtl::Exception& e) {
        error = QStringLiteral("The Note could not be written: ") + QString::fromStdU16String(e.MessageW());
        return false;
    }
    return true;
}

bool IsRichTextContent(const QByteArray& plain) { return plain.startsWith("<html"); }

}  // namespace notebook
