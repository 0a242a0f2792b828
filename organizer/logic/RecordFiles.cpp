#include "organizer/logic/RecordFiles.h"

#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"

namespace organizer {

bool ReadDecrypted(const QString& file, const QString& password, QByteArray& plain) {
    QByteArray cipher;
    return notebook::ReadWholeFile(file, cipher) && notebook::DecryptFromBytes(cipher, password, plain);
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
