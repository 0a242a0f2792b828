#include "organizer/logic/RecordFiles.h"

#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/rtl/FileHandle.h"

namespace organizer {

bool ReadDecrypted(const QString& file, const QString& password, QByteArray& plain) {
    QByteArray cipher;
    return notebook::ReadWholeFile(file, cipher) && notebook::DecryptFromBytes(cipher, password, plain);
}

TFileRead ReadDecryptedIfPresent(const QString& file, const QString& password, QByteArray& plain) {
    plain.clear();
    QByteArray cipher;
    try {
        rtl::TFileHandle handle(notebook::FsPath(file), rtl::TFileOpenMode::fomRead);
        // The module files are a few kilobytes: one read as a rule, and a
        // read that fills the room asks for more until one comes back short.
        qsizetype size = 0;
        cipher.resize(16 * 1024);
        for (;;) {
            size += static_cast<qsizetype>(handle.Read(cipher.data() + size, cipher.size() - size));
            if (size < cipher.size()) break;
            cipher.resize(cipher.size() * 2);
        }
        cipher.resize(size);
    } catch (const rtl::Exception&) {
        // Whatever stands at the name but does not open or read (a folder, a
        // dangling link, a file without permission) is refused, not taken for
        // a missing file.
        return notebook::EntryExists(file) ? TFileRead::Unreadable : TFileRead::Missing;
    }
    return notebook::DecryptFromBytes(cipher, password, plain) ? TFileRead::Read : TFileRead::Unreadable;
}

bool WriteEncrypted(const QString& file, QByteArray& plain, const QString& password, notebook::IPrompter& prompter,
                    const QString& failureText) {
    QByteArray cipher;
    QString error;
    const bool encrypted = notebook::EncryptToBytes(plain, password, cipher);
    notebook::Wipe(plain);
    if (!encrypted || !notebook::WriteFileShreddingOld(file, cipher, &error)) {
        prompter.Warn(failureText + error);
        return false;
    }
    return true;
}

}  // namespace organizer
