/*
 * Reads, writes, renames and encrypts whole files for the notebook's commands, holding their
 * content in memory. The rtl layer below reports failure by throwing; the functions here catch
 * rtl::Exception and answer false, some with a reason in error. Writing goes through a prepared
 * file and a rename, followed by a flush of the folder, since a rename is an entry of the folder
 * and not of the file. The encryption helpers work only on byte arrays, so a caller encrypts first
 * and then passes the result to one of the writers.
 */
#include "notebook/logic/SafeFiles.h"

#include <stdio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "crypto/NoteCipher.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/FileHandle.h"
#include "platform/rtl/Hex.h"
#include "platform/rtl/TempFiles.h"
#include "notebook/logic/NameChecks.h"

namespace notebook {

namespace {

// "/a/b.vkt" gives "/a", and "/a" gives "/". The path must be absolute, because a bare name also
// gives "/".
QString ParentOf(const QString& file) {
    const qsizetype slash = file.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : file.left(slash);
}

// strerror answers in the locale's encoding, unlike the exception texts, which are read as UTF-8.
QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

}  // namespace

QString EncodedName(const QString& name) {
    return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String()));
}

QString DecodedName(const QString& encoded) {
    return QString::fromStdU16String(crypto::DecodeName(encoded.toStdU16String()));
}

// Judges by character range: each must lie in 1 to 0xFF, so "é" (0xE9) passes and "€" (0x20AC)
// does not. The length is measured on the encoded name in bytes, as 255 bytes is the usual limit
// for one file name.
bool NameSurvivesEncoding(const QString& storedName) {
    if (storedName.isEmpty()) return false;
    for (QChar c : storedName)
        if (c.unicode() == 0 || c.unicode() > 0xFF) return false;
    return QFile::encodeName(EncodedName(storedName)).size() <= 255;
}

bool NameCanBeStored(const QString& storedName, IPrompter& prompter) {
    const bool ok = NameSurvivesEncoding(storedName);
    if (!ok) prompter.Warn(u"The name cannot be used because it uses invalid characters!"_qs);
    return ok;
}

bool ReadWholeFile(const QString& file, QByteArray& data) {
    data.clear();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    data = f.readAll();
    // readAll cannot report a failure itself, so the file's error state is asked. On false data
    // may hold a part of the file and must not be used.
    return f.error() == QFileDevice::NoError;
}

// Only a name is made; nothing is created or reserved in the folder.
QString HiddenSiblingName(const QString& folder) {
    std::uint8_t random[8];
    rtl::SystemRandomBytes(random, sizeof random);
    QString base = folder;
    while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
    return base + u'/' + QLatin1String(rtl::kSiblingPrefix) +
           QString::fromStdString(rtl::HexEncode(random, sizeof random, rtl::THexCase::hcLower)) +
           QLatin1String(rtl::kSiblingSuffix);
}

bool WriteFileSafely(const QString& target, const QByteArray& data, bool replace, QString* error) {
    try {
        rtl::WriteFileAtomically(FsPath(target), data.constData(), static_cast<std::size_t>(data.size()),
                                 replace ? rtl::TReplaceMode::rmReplace : rtl::TReplaceMode::rmKeepExisting);
        return true;
    } catch (const rtl::Exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
}

bool WriteFileShreddingOld(const QString& target, const QByteArray& data, QString* error) {
    // With no old entry there is nothing to shred, so the ordinary write will do.
    if (!EntryExists(target)) return WriteFileSafely(target, data, true, error);
    const QString folder = ParentOf(target);
    try {
        // The new content is on the disk beside the old before the old is shredded.
        rtl::TCreatedFile prepared =
            rtl::CreateUniqueFile(FsPath(folder), rtl::kSiblingPrefix, rtl::kSiblingSuffix, 0600);
        try {
            prepared.Handle.Write(data.constData(), data.size());
            prepared.Handle.Sync();
            prepared.Handle.Close();
        } catch (...) {
            // A partly written copy is removed before the error goes on to the outer handler,
            // which fills error.
            ShredFile(QString::fromStdString(prepared.Path.string()));
            throw;
        }
        ShredFile(target);
        if (::rename(prepared.Path.c_str(), QFile::encodeName(target).constData()) != 0) {
            if (error) *error = QStringLiteral("Cannot write %1: %2").arg(target, ErrnoText(errno));
            return false;
        }
    } catch (const rtl::Exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
    // Flushes the rename itself; the content was flushed before.
    SyncFolder(folder);
    return true;
}

// The source is read completely before anything is written, so a failed read leaves target alone.
bool CopyFileSafely(const QString& source, const QString& target, bool replace, QString* error) {
    QByteArray data;
    if (!ReadWholeFile(source, data)) {
        if (error) *error = QStringLiteral("Cannot read %1").arg(source);
        return false;
    }
    return WriteFileSafely(target, data, replace, error);
}

bool RenameNoReplace(const QString& from, const QString& to) {
    if (!rtl::RenameNoReplace(FsPath(from), FsPath(to))) return false;
    SyncFolder(ParentOf(to));
    // A move between folders changes the entries of both, so both are flushed, the one with the
    // new name first.
    if (ParentOf(from) != ParentOf(to)) SyncFolder(ParentOf(from));
    return true;
}

void SyncFolder(const QString& folder) {
    try {
        rtl::SyncFolder(FsPath(folder));
    } catch (const rtl::Exception&) {
        // The entries are written; only their flush could not be asked for.
    }
}

bool CreateFileExclusively(const QString& file, const QByteArray& data) {
    bool created = false;
    try {
        rtl::TFileHandle handle(FsPath(file), rtl::TFileOpenMode::fomCreateExclusive, 0600);
        // Tells a file made here from one that was there before: if the exclusive open fails, the
        // handler must not shred somebody else's file.
        created = true;
        handle.Write(data.constData(), data.size());
        handle.Sync();
        handle.Close();
        return true;
    } catch (const rtl::Exception&) {
        if (created) ShredFile(file);
        return false;
    }
}

void Wipe(QByteArray& data) {
    // clear alone would release the bytes without overwriting them. A QByteArray that shares its
    // data detaches on fill, so data must be the only holder for the wipe to reach the original
    // bytes.
    data.fill('\0');
    data.clear();
}

bool EncryptToBytes(const QByteArray& plain, const QString& password, QByteArray& cipher) {
    cipher.clear();
    // A password of spaces only counts as blank here.
    if (password.trimmed().isEmpty()) return false;
    rtl::TMemoryStream source, target;
    source.Assign(plain.constData(), static_cast<std::size_t>(plain.size()));
    const bool ok = crypto::EncryptNoteStream(source, target, password.toStdU16String());
    source.Clear();
    if (!ok) return false;
    // This constructor copies the bytes, which is needed because target's memory goes when the
    // function returns.
    cipher = QByteArray(reinterpret_cast<const char*>(target.Memory()), static_cast<qsizetype>(target.Size()));
    return true;
}

bool DecryptFromBytes(const QByteArray& cipher, const QString& password, QByteArray& plain) {
    plain.clear();
    // Only an empty password is refused; one made of spaces is still tried, unlike in
    // EncryptToBytes.
    if (password.isEmpty()) return false;
    rtl::TMemoryStream source, target;
    source.Assign(cipher.constData(), static_cast<std::size_t>(cipher.size()));
    if (!crypto::DecryptNoteStream(source, target, password.toStdU16String())) return false;
    plain = QByteArray(reinterpret_cast<const char*>(target.Memory()), static_cast<qsizetype>(target.Size()));
    target.Clear();
    return true;
}

// exists follows links and is false for a dangling one, so the link itself is asked about as well.
bool EntryExists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// The filter leaves out QDir::Hidden, which is what skips names starting with a dot. Links to
// folders are listed and have to be passed over one by one. A missing folder lists nothing and
// gives false.
bool HasSubfolders(const QString& folder) {
    // Hidden entries (a staging folder of an unfinished rewrite) are not note folders.
    for (const QFileInfo& e : QDir(folder).entryInfoList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot))
        if (!e.isSymLink()) return true;
    return false;
}

// folder may come with or without its trailing "/".
QString CheckFileOf(const QString& folder) {
    return IncludeTrailingPathDelimiter(folder) + QLatin1String(kCheckFileName);
}

}  // namespace notebook
