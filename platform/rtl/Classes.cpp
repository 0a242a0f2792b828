/*
 * Implements streams over memory and files, whole-file replacement, and a list of text lines.
 * TStream builds its exact-count transfers and copying on the Read, Write and Seek of the derived
 * classes, which may transfer less than asked. TMemoryStream wipes its storage before giving it
 * up, so its growth has to go through Reserve. Saving a memory stream to a file goes through
 * WriteFileAtomically and ReplaceFileAtomically, which fill a sibling file and then rename it over
 * the target.
 */
#include "platform/rtl/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/TempFiles.h"

namespace rtl {

// ---------------------------------------------------------------------------
// TStream

std::int64_t TStream::Size() {
    // The size is found by seeking to the end, so the old position is noted first and restored
    // afterwards.
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count == 0) return;
    const std::int64_t done = Read(buffer, count);
    // The position is asked only on failure, so that success costs no seek.
    if (done != count) throw EShortReadError("Stream read error", {Position() - done, Size(), count, done});
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count == 0) return;
    const std::int64_t done = Write(buffer, count);
    if (done != count) throw EShortWriteError("Stream write error", {Position() - done, Size(), count, done});
}

// A count of 0 means the whole source from its start; any other count copies from the source's
// current position. Both cases write at this stream's current position and return the number of
// bytes copied.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const std::int64_t total = count;
    // The extra byte keeps the buffer from being empty when the source is. For 100000 bytes the
    // buffer holds 61441, and the loop copies 61441 and then 38559.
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
    // At least doubling keeps repeated small writes from copying everything each time: a capacity
    // of 100 asked for 101 becomes 200.
    bigger.reserve(std::max(n, FData.capacity() * 2));
    bigger.assign(FData.begin(), FData.end());
    // The wipe must come after the copy and before the swap; from then on the old block belongs to
    // the local vector, which frees it on return.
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
        // Reserve comes before resize so that the vector never reallocates by itself and frees an
        // unwiped block. A position beyond the end leaves a gap that resize fills with zeros:
        // writing 2 bytes at 10 in a 4-byte stream gives size 12, with bytes 4 to 9 zero.
        Reserve(static_cast<std::size_t>(end));
        FData.resize(static_cast<std::size_t>(end));
    }
    std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

// The position is not clamped. Beyond the end, Read returns 0 and Write extends the stream; below
// zero, both return 0.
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
    // Shrinking keeps the block, so the bytes cut off are wiped here while they still lie within
    // the vector's size.
    if (newSize < Size()) SecureZero(FData.data() + newSize, static_cast<std::size_t>(Size() - newSize));
    Reserve(static_cast<std::size_t>(newSize));
    FData.resize(static_cast<std::size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Burn() {
    // Covers the capacity rather than the size, since the spare room may hold earlier content.
    if (FData.capacity()) SecureZero(FData.data(), FData.capacity());
}

void TMemoryStream::Clear() {
    Burn();
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::Assign(const void* data, std::size_t n) {
    // Clear wipes the present block before anything is copied, so data must not point into this
    // stream's own storage.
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

// Writes the whole content wherever this stream's position is, and leaves that position alone.
void TMemoryStream::SaveToStream(TStream& target) { target.WriteBuffer(FData.data(), Size()); }

void TMemoryStream::LoadFromFile(const std::filesystem::path& file) {
    TFileStream f(file, fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::filesystem::path& file) { WriteFileAtomically(file, FData.data(), FData.size()); }

// ---------------------------------------------------------------------------
// TFileStream

namespace {

TFileHandle OpenForStream(const std::filesystem::path& file, unsigned mode) {
    // fmCreate is compared as a whole value before the low two bits are taken as the access mode.
    // Higher bits are ignored, and whatever is neither write nor read-write opens for reading.
    if (mode == fmCreate) return TFileHandle(file, TFileOpenMode::fomCreate, 0600);
    switch (mode & 3) {
    case fmOpenWrite: return TFileHandle(file, TFileOpenMode::fomWrite);
    case fmOpenReadWrite: return TFileHandle(file, TFileOpenMode::fomReadWrite);
    default: return TFileHandle(file, TFileOpenMode::fomRead);
    }
}

}  // namespace

TFileStream::TFileStream(const std::filesystem::path& file, unsigned mode) : FHandle(OpenForStream(file, mode)) {}

TFileStream::TFileStream(TFileHandle&& handle) : FHandle(std::move(handle)) {}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    return count > 0 ? FHandle.ReadSome(buffer, count) : 0;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    return count > 0 ? FHandle.WriteSome(buffer, count) : 0;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    try {
        return FHandle.Seek(offset, origin);
    } catch (const EStreamError&) {
        // A failed seek is reported as -1 here, in place of the handle's exception.
        return -1;
    }
}

void TFileStream::SetSize(std::int64_t newSize) {
    FHandle.SetSize(newSize);
    if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

// ---------------------------------------------------------------------------
// Replacing a file

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EWriteError("Cannot flush folder \"" + folder.string() + "\". " + std::strerror(errno), errno);
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    // Saved at once, because close() may change errno.
    const int err = errno;
    ::close(fd);
    // A file system that cannot flush a folder (EINVAL) has nothing more to give.
    if (r != 0 && err != EINVAL)
        throw EWriteError("Cannot flush folder \"" + folder.string() + "\". " + std::strerror(err), err);
}

// On failure errno tells the caller why; ReplaceFileAtomically relies on EEXIST to tell a taken
// name from other errors.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()) == 0;
    if (errno == EEXIST) return false;
    // Reached when linking failed for a reason other than a taken name. lstat does not follow
    // links, so even a dangling symbolic link at the target counts as existing.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        // The successful lstat does not set errno, so the reason is put there by hand.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void ReplaceFileAtomically(const std::filesystem::path& target, const std::function<void(TStream&)>& writeContent,
                           TReplaceMode mode) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // The sibling sits in target's folder so that the rename stays on one file
    // system; it is hidden, and its name is as short beside a long target name
    // as beside a short one.
    TCreatedFile sibling = CreateUniqueFile(folder, kSiblingPrefix, kSiblingSuffix, 0600);
    try {
        // The stream takes over the handle, while sibling keeps the path for the rename and for
        // the clean-up.
        TFileStream stream(std::move(sibling.Handle));
        writeContent(stream);
        stream.Flush();
        // Keep an existing file's permissions.
        struct stat st {};
        // The mask drops the file type and keeps the permission bits. When target does not exist,
        // stat fails and the sibling keeps the mode it was created with.
        if (::stat(target.c_str(), &st) == 0) ::fchmod(stream.Handle().Descriptor(), st.st_mode & 07777);
        stream.Handle().Close();
        if (mode == TReplaceMode::rmKeepExisting) {
            if (!RenameNoReplace(sibling.Path, target)) {
                // Copied before the message is built, since the string work may change errno.
                const int err = errno;
                if (err == EEXIST)
                    throw EFCreateError("Cannot create file \"" + target.string() + "\". It exists already.", err);
                throw EWriteError("Cannot write file \"" + target.string() + "\". " + std::strerror(err), err);
            }
        } else if (::rename(sibling.Path.c_str(), target.c_str()) != 0) {
            throw EWriteError("Cannot write file \"" + target.string() + "\". " + std::strerror(errno), errno);
        }
    } catch (...) {
        ::unlink(sibling.Path.c_str());
        // The sibling has been unlinked by now, and the caller gets the original exception,
        // including one thrown by writeContent.
        throw;
    }
    // Outside the try block because the sibling's name is gone after the rename. If this throws,
    // target already has its new content.
    SyncFolder(folder);
}

void WriteFileAtomically(const std::filesystem::path& target, const void* data, std::size_t size, TReplaceMode mode) {
    ReplaceFileAtomically(
        target, [&](TStream& out) { out.WriteBuffer(data, static_cast<std::int64_t>(size)); }, mode);
}

std::vector<Byte> ReadFileBytes(const std::filesystem::path& file) {
    TFileStream f(file, fmOpenRead);
    // The size is taken once: a file that shrinks before the read raises EShortReadError, and
    // bytes added later are left out.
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

// Every item gets a line break, the last one too, so SetText restores the same list, empty items
// included, as long as no item contains a break itself.
String TStringList::Text() const {
    String out;
    for (const auto& s : FItems) {
        out += s;
        out += u"\r\n";
    }
    return out;
}

// Accepts CR, LF and CR LF, even mixed: "a\r\nb\n\nc" gives "a", "b", "" and "c". The list is
// cleared first, so text must not view one of its own items.
void TStringList::SetText(std::u16string_view text) {
    FItems.clear();
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            FItems.emplace_back(text.substr(start, i - start));
            // Steps over the LF of a CR LF pair, which would otherwise add an empty item.
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // Keeps a last line that has no break; after a final break start equals the size, and no empty
    // item is added.
    if (start < text.size()) FItems.emplace_back(text.substr(start));
}

}  // namespace rtl
