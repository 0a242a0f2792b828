/*
 * Moves a note between its encrypted file and the plain bytes a window shows. Load reads and
 * decrypts through ReadNoteFile, then tells rich text from a spreadsheet by the first bytes; Save
 * goes through WriteNoteFile. The two are tied by FLoadFailed, which Load sets anew each time and
 * Save tests before it does anything else.
 */
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"

#include <QFile>

#include <filesystem>

#include "crypto/NoteCipher.h"
#include "platform/rtl/Classes.h"

namespace notebook {

TNoteReadResult ReadNoteFile(const QString& fileName, const QString& password, QByteArray& plain) {
    // Emptied first, so both failure returns leave the caller with no bytes, not even those of an
    // earlier note.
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
    // This QByteArray constructor copies the bytes, so plain stays valid after decrypted is
    // cleared.
    plain = QByteArray(reinterpret_cast<const char*>(decrypted.Memory()), static_cast<qsizetype>(decrypted.Size()));
    decrypted.Clear();
    return TNoteReadResult::Ok;
}

// error is set only on the two failure returns; after a success it still holds whatever the caller
// passed in.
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

bool SkipUtf8ByteOrderMark(const char*& p, const char* end) {
    // The length test comes first so that a shorter input is not read past its end. The casts
    // matter where char is signed: the byte 0xEF would then compare as -17 and never match.
    if (end - p < 3 || static_cast<unsigned char>(p[0]) != 0xEF || static_cast<unsigned char>(p[1]) != 0xBB ||
        static_cast<unsigned char>(p[2]) != 0xBF)
        return false;
    p += 3;
    return true;
}

namespace {
// plain without a leading UTF-8 byte-order mark, sharing its bytes.
QByteArrayView WithoutByteOrderMark(const QByteArray& plain) {
    const char* p = plain.constData();
    SkipUtf8ByteOrderMark(p, plain.constData() + plain.size());
    return QByteArrayView(p, plain.constData() + plain.size());
}
}  // namespace

// The match is exact: "<HTML", a blank before "<html" or an empty note all count as a spreadsheet.
bool IsRichTextContent(const QByteArray& plain) { return WithoutByteOrderMark(plain).startsWith("<html"); }

TNoteReadResult TNoteDocument::Load(const QString& fileName, const QString& password, TNoteContent& content) {
    content = TNoteContent{};
    QByteArray plain;
    const TNoteReadResult result = ReadNoteFile(fileName, password, plain);
    // Set on every load, so a success also lifts the bar that ContentRejected put up.
    FLoadFailed = result != TNoteReadResult::Ok;
    if (FLoadFailed) return result;
    if (IsRichTextContent(plain)) {
        content.Kind = TNoteKind::RichText;
        const QByteArrayView body = WithoutByteOrderMark(plain);
        // Equal sizes mean there was no mark, and content then shares plain's buffer. With a mark,
        // 103 bytes become a separate copy of 100.
        content.Bytes = body.size() == plain.size() ? plain : body.toByteArray();
    } else {
        content.Kind = TNoteKind::Spreadsheet;
        content.Bytes = plain;
    }
    // The pointers differ only when body was copied, and plain is then a second copy to overwrite.
    // While the buffer is shared, fill would detach and overwrite nothing but a fresh duplicate.
    if (content.Bytes.constData() != plain.constData()) plain.fill('\0');
    return result;
}

bool TNoteDocument::Save(const QString& fileName, const QString& password, const QByteArray& plain,
                         QString& error) {
    if (FLoadFailed) {
        error = QString::fromLatin1(kNoteNotSavedAfterFailedLoad);
        return false;
    }
    return WriteNoteFile(fileName, plain, password, error);
}

bool ReloadWanted(bool changed, IPrompter& prompter) {
    // An unchanged note gives false without the question being asked.
    return changed && prompter.Confirm(QString::fromLatin1(kReloadQuestion));
}

QString LoadFailureText(TNoteReadResult result) {
    // Every result but Unreadable, Ok included, gives the decryption text, so call this only after
    // a failed load.
    return QString::fromLatin1(result == TNoteReadResult::Unreadable ? kNoteUnreadable : kNoteNotDecrypted);
}

}  // namespace notebook
