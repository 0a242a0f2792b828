// Check files and the passwords entered since start-up.
//
// A protected folder or module folder holds a check file: the check marker,
// encrypted under the folder's password. A password is right for the folder when
// it decrypts that file to the marker; the password itself is stored nowhere.

#include <QFileInfo>

#include <algorithm>
#include <optional>

#include "crypto/NoteCipher.h"
#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/rtl/Classes.h"

namespace notebook {

const QString kCheckMarker =
    QStringLiteral("Rm4]Xt8^Lq2?Wv6|Hn9<Bz3>Jc7;Pk1:Fs5=Dg0{Yw4}Ke8!Nu2@Qa6/Zo9$Ti3%Vr7&Mb5*Uh");
const QString kBuiltInPassPhrase = QStringLiteral("r%8:hm&<TobeWx]6k!VN|91D+7]$!");

namespace {

// The first line of a decrypted file; nothing when password does not open it or
// the file holds no text at all.
std::optional<QString> FirstPlainLine(rtl::TMemoryStream& cipher, const QString& password, bool ansiText) {
    rtl::TMemoryStream plain;
    cipher.SetPosition(0);
    if (!crypto::DecryptNoteStream(cipher, plain, password.toStdU16String()) || plain.Size() == 0) return std::nullopt;
    const char* p = reinterpret_cast<const char*>(plain.Memory());
    const char* const last = p + plain.Size();
    // A UTF-8 byte-order mark is no part of the first line, and says the text is UTF-8.
    const bool utf8Mark = SkipUtf8ByteOrderMark(p, last);
    const auto end = std::find_if(p, last, [](char c) { return c == '\r' || c == '\n'; });
    const std::string line(p, end);
    return ansiText && !utf8Mark ? QString::fromStdU16String(rtl::AnsiToUnicode(line)) : QString::fromStdString(line);
}

void LoadCipher(const QString& file, rtl::TMemoryStream& cipher) { cipher.LoadFromFile(FsPath(file)); }

}  // namespace

void WriteCheckFile(const QString& folder, const QString& password) {
    const rtl::AnsiString text = rtl::UnicodeToAnsi((kCheckMarker + QStringLiteral("\r\n")).toStdU16String());
    rtl::TMemoryStream plain, cipher;
    plain.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    if (!crypto::EncryptNoteStream(plain, cipher, password.toStdU16String()))
        throw rtl::Exception("The password check file could not be encrypted.");
    cipher.SaveToFile(FsPath(IncludeTrailingPathDelimiter(folder) + QString::fromLatin1(kCheckFileName)));
}

bool CheckFilePasswordOK(const QString& password, const QString& checkFile) {
    if (password.trimmed().isEmpty()) return false;
    rtl::TMemoryStream cipher;
    LoadCipher(checkFile, cipher);
    return FirstPlainLine(cipher, password, true) == kCheckMarker;
}

bool CheckFileHasNoPassword(const QString& checkFile) {
    rtl::TMemoryStream cipher;
    LoadCipher(checkFile, cipher);
    return FirstPlainLine(cipher, kBuiltInPassPhrase, true) == kCheckMarker;
}

int FindSessionPassword(const QString& fileName, QString& password, bool noteMarker, bool externalMode) {
    if (!QFileInfo::exists(fileName)) {
        password = (externalMode && ActualFolder.Kind == kindExternalOpen) ? QString() : kBuiltInPassPhrase;
        return 0;
    }
    const QString expected = noteMarker ? QStringLiteral("<html>") : kCheckMarker;
    auto fits = [&](const std::optional<QString>& line) {
        return line && (*line == expected || (noteMarker && line->startsWith(QStringLiteral("TPF0"))));
    };
    password.clear();
    rtl::TMemoryStream cipher;
    LoadCipher(fileName, cipher);
    if (SessionPasswords) {
        for (const QString& entry : *SessionPasswords) {
            if (fits(FirstPlainLine(cipher, entry, !noteMarker))) {
                password = entry;
                return 1;
            }
        }
    }
    if (noteMarker && fits(FirstPlainLine(cipher, kBuiltInPassPhrase, false))) {
        password = kBuiltInPassPhrase;
        return 1;
    }
    return -1;
}

bool FolderPasswordKnown(const QString& folder) {
    QString password;
    return FindSessionPassword(IncludeTrailingPathDelimiter(folder) + QString::fromLatin1(kCheckFileName), password,
                               false, true) == 1;
}

bool AddSessionPassword(const QString& password) {
    if (!SessionPasswords) SessionPasswords = std::make_unique<QStringList>();
    if (SessionPasswords->contains(password)) return false;
    SessionPasswords->append(password);
    return true;
}

QString PasswordRefusal(const QString& password) {
    // Exactly 16 UTF-16 units are used as the key as they are; any other length goes
    // through the ANSI code page, where a missing character would turn into "?".
    if (password.size() == 16 || rtl::IsAnsiRepresentable(password.toStdU16String())) return QString();
    return QStringLiteral(
        "The password contains characters that cannot be used in a password here.\n"
        "Please use only letters, digits and signs of the Western European character set.");
}

}  // namespace notebook
