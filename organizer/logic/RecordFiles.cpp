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
        // The module files are a few kilobytes, and the program replaces
        // them by a rename, never writes them in place: once the bytes the
        // open found are read, the file is read (one read as a rule, with no
        // second one to meet the end). A file of no known size is read
        // until a read comes back empty.
        const std::int64_t known = handle.SizeAtOpen();
        qsizetype size = 0;
        qsizetype room = 16 * 1024;
        if (known >= room && known < (std::int64_t{1} << 30)) room = static_cast<qsizetype>(known) + 1;
        cipher.resize(room);
        for (;;) {
            const auto got = static_cast<qsizetype>(handle.ReadUpTo(cipher.data() + size, cipher.size() - size));
            if (got == 0) break;
            size += got;
            if (size == known) break;
            if (size == cipher.size()) cipher.resize(cipher.size() * 2);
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
