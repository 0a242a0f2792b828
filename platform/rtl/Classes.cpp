#include "platform/rtl/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace rtl {

// ---------------------------------------------------------------------------
// TStream

std::int64_t TStream::Size() {
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const std::int64_t total = count;
    std::vector<Byte> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 61440)) + 1);
    while (count > 0) {
        const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    SecureZero(buf.data(), buf.size());
    return total;
}

// ---------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::~TMemoryStream() { Burn(); }

void TMemoryStream::Reserve(std::size_t n) {
    if (n <= FData.capacity()) return;
    // Grow by hand so that the old block can be wiped before it is released.
    std::vector<Byte> bigger;
    bigger.reserve(std::max(n, FData.capacity() * 2));
    bigger.assign(FData.begin(), FData.end());
    Burn();
    FData.swap(bigger);
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || FPosition >= Size() || FPosition < 0) return 0;
    const std::int64_t n = std::min(count, Size() - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0 || FPosition < 0) return 0;
    const std::int64_t end = FPosition + count;
    if (end > Size()) {
        Reserve(static_cast<std::size_t>(end));
        FData.resize(static_cast<std::size_t>(end));
    }
    std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case TSeekOrigin::soBeginning: FPosition = offset; break;
        case TSeekOrigin::soCurrent: FPosition += offset; break;
        case TSeekOrigin::soEnd: FPosition = Size() + offset; break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) newSize = 0;
    if (newSize < Size()) SecureZero(FData.data() + newSize, static_cast<std::size_t>(Size() - newSize));
    Reserve(static_cast<std::size_t>(newSize));
    FData.resize(static_cast<std::size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Burn() {
    if (FData.capacity()) SecureZero(FData.data(), FData.capacity());
}

void TMemoryStream::Clear() {
    Burn();
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::Assign(const void* data, std::size_t n) {
    Clear();
    Write(data, static_cast<std::int64_t>(n));
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const std::int64_t n = source.Size();
    Clear();
    SetSize(n);
    source.ReadBuffer(FData.data(), n);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& target) { target.WriteBuffer(FData.data(), Size()); }

void TMemoryStream::LoadFromFile(const std::filesystem::path& file) {
    TFileStream f(file, fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::filesystem::path& file) { WriteFileAtomically(file, FData.data(), FData.size()); }

// ---------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::filesystem::path& file, unsigned mode) : FFileName(file) {
    if (mode == fmCreate) {
        FHandle = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (FHandle < 0)
            throw EFCreateError("Cannot create file \"" + file.string() + "\". " + std::strerror(errno));
        return;
    }
    int flags = O_CLOEXEC;
    switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
    }
    FHandle = ::open(file.c_str(), flags);
    if (FHandle < 0) throw EFOpenError("Cannot open file \"" + file.string() + "\". " + std::strerror(errno));
    struct stat st{};
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError("Cannot open file \"" + file.string() + "\". Is a directory");
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(FHandle, static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FHandle, static_cast<const char*>(buffer) + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    return ::lseek(FHandle, offset, whence);
}

void TFileStream::SetSize(std::int64_t newSize) {
    if (::ftruncate(FHandle, newSize) != 0) throw EWriteError("Cannot set the size of \"" + FFileName.string() + "\"");
    if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

void TFileStream::Flush() {
    if (::fsync(FHandle) != 0) throw EWriteError("Cannot flush \"" + FFileName.string() + "\"");
}

// ---------------------------------------------------------------------------

void WriteFileAtomically(const std::filesystem::path& target, const void* data, std::size_t size) {
    // Exclusive creation of an unpredictable sibling name, in the target's folder
    // so that the final rename stays on one file system.
    std::random_device rd;
    std::filesystem::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".~%08x%08x.tmp", rd(), rd());
        tmp = target;
        tmp += suffix;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw EFCreateError("Cannot create file \"" + target.string() + "\". " + std::strerror(errno));
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { ok = false; break; }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    // Keep an existing file's permissions.
    struct stat st{};
    if (ok && ::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw EWriteError("Cannot write file \"" + target.string() + "\". " + std::strerror(err));
    }
}

std::vector<Byte> ReadFileBytes(const std::filesystem::path& file) {
    TFileStream f(file, fmOpenRead);
    std::vector<Byte> out(static_cast<std::size_t>(f.Size()));
    f.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    return out;
}

// ---------------------------------------------------------------------------
// TStringList

int TStringList::IndexOf(const String& s) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == s) return static_cast<int>(i);
    return -1;
}

String TStringList::Text() const {
    String out;
    for (const auto& s : FItems) {
        out += s;
        out += u"\r\n";
    }
    return out;
}

void TStringList::SetText(std::u16string_view text) {
    FItems.clear();
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            FItems.emplace_back(text.substr(start, i - start));
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) FItems.emplace_back(text.substr(start));
}

}  // namespace rtl
