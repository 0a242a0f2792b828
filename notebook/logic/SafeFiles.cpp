#include "notebook/logic/SafeFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include "crypto/NoteCipher.h"
#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/rtl/Classes.h"

namespace notebook {

namespace {

QString ParentOf(const QString& file) {
    const qsizetype slash = file.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : file.left(slash);
}

bool WriteAll(int fd, const char* p, qsizetype left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// rename that fails instead of replacing an existing target.
int RenameWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.constData(), to.constData()) == 0) return ::unlink(from.constData());
    if (errno == EEXIST) return -1;
    struct stat st{};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

}  // namespace

QString EncodedName(const QString& name) {
    return QString::fromStdU16String(crypto::EncodeName(name.toStdU16String()));
}

QString DecodedName(const QString& encoded) {
    return QString::fromStdU16String(crypto::DecodeName(encoded.toStdU16String()));
}

bool NameCanBeStored(const QString& storedName, IPrompter& prompter) {
    bool ok = !storedName.isEmpty();
    for (QChar c : storedName)
        if (c.unicode() == 0 || c.unicode() > 0xFF) ok = false;
    if (ok && QFile::encodeName(EncodedName(storedName)).size() > 255) ok = false;
    if (!ok) prompter.Warn(u"The name cannot be used because it uses invalid characters!"_qs);
    return ok;
}

bool ReadWholeFile(const QString& file, QByteArray& data) {
    data.clear();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    data = f.readAll();
    return f.error() == QFileDevice::NoError;
}

QString HiddenSiblingName(const QString& folder) {
    QRandomGenerator* rng = QRandomGenerator::system();
    QString base = folder;
    while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
    return base + QStringLiteral("/.vk-%1%2.tmp")
                      .arg(rng->generate(), 8, 16, QLatin1Char('0'))
                      .arg(rng->generate(), 8, 16, QLatin1Char('0'));
}

bool WriteFileSafely(const QString& target, const QByteArray& data, bool replace, QString* error) {
    const QString folder = ParentOf(target);
    QByteArray tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = QFile::encodeName(HiddenSiblingName(folder));
        fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        if (error) *error = QStringLiteral("Cannot create a file in %1: %2").arg(folder, ErrnoText(errno));
        return false;
    }
    const QByteArray to = QFile::encodeName(target);
    bool ok = WriteAll(fd, data.constData(), data.size()) && ::fsync(fd) == 0;
    int err = errno;
    // A replaced file keeps its permissions.
    struct stat st{};
    if (ok && ::stat(to.constData(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok) {
        ok = (replace ? ::rename(tmp.constData(), to.constData()) : RenameWithoutReplacing(tmp, to)) == 0;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.constData());
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(target, ErrnoText(err));
        return false;
    }
    SyncFolder(folder);
    return true;
}

bool WriteFileShreddingOld(const QString& target, const QByteArray& data, QString* error) {
    struct stat st{};
    if (::lstat(QFile::encodeName(target).constData(), &st) != 0) return WriteFileSafely(target, data, true, error);
    const QString folder = ParentOf(target);
    QString prepared;
    bool created = false;
    for (int attempt = 0; attempt < 100 && !created; ++attempt) {
        prepared = HiddenSiblingName(folder);
        created = CreateFileExclusively(prepared, data);
        if (!created && errno != EEXIST) break;
    }
    if (!created) {
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(target, ErrnoText(errno));
        return false;
    }
    ShredFile(target);
    if (::rename(QFile::encodeName(prepared).constData(), QFile::encodeName(target).constData()) != 0) {
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(target, ErrnoText(errno));
        return false;
    }
    SyncFolder(folder);
    return true;
}

bool CopyFileSafely(const QString& source, const QString& target, bool replace, QString* error) {
    QByteArray data;
    if (!ReadWholeFile(source, data)) {
        if (error) *error = QStringLiteral("Cannot read %1").arg(source);
        return false;
    }
    return WriteFileSafely(target, data, replace, error);
}

bool RenameNoReplace(const QString& from, const QString& to) {
    if (RenameWithoutReplacing(QFile::encodeName(from), QFile::encodeName(to)) != 0) return false;
    SyncFolder(ParentOf(to));
    if (ParentOf(from) != ParentOf(to)) SyncFolder(ParentOf(from));
    return true;
}

void SyncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool CreateFileExclusively(const QString& file, const QByteArray& data) {
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data.constData(), data.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) ShredFile(file);
    return ok;
}

void Wipe(QByteArray& data) {
    data.fill('\0');
    data.clear();
}

bool EncryptToBytes(const QByteArray& plain, const QString& password, QByteArray& cipher) {
    cipher.clear();
    if (password.trimmed().isEmpty()) return false;
    rtl::TMemoryStream source, target;
    source.Assign(plain.constData(), static_cast<std::size_t>(plain.size()));
    const bool ok = crypto::EncryptNoteStream(source, target, password.toStdU16String());
    source.Clear();
    if (!ok) return false;
    cipher = QByteArray(reinterpret_cast<const char*>(target.Memory()), static_cast<qsizetype>(target.Size()));
    return true;
}

bool DecryptFromBytes(const QByteArray& cipher, const QString& password, QByteArray& plain) {
    plain.clear();
    if (password.isEmpty()) return false;
    rtl::TMemoryStream source, target;
    source.Assign(cipher.constData(), static_cast<std::size_t>(cipher.size()));
    if (!crypto::DecryptNoteStream(source, target, password.toStdU16String())) return false;
    plain = QByteArray(reinterpret_cast<const char*>(target.Memory()), static_cast<qsizetype>(target.Size()));
    target.Clear();
    return true;
}

bool EntryExists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

bool HasSubfolders(const QString& folder) {
    // Hidden entries (a staging folder of an unfinished rewrite) are not note folders.
    for (const QFileInfo& e : QDir(folder).entryInfoList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot))
        if (!e.isSymLink()) return true;
    return false;
}

QString CheckFileOf(const QString& folder) {
    return IncludeTrailingPathDelimiter(folder) + QLatin1String(kCheckFileName);
}

}  // namespace notebook
