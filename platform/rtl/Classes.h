#pragma once
// Streams and string lists with the semantics of the original run-time library:
// Read/Write transfer what they can and return the count; ReadBuffer/WriteBuffer
// raise EReadError/EWriteError on a short transfer. Positions are 64-bit.
// TStringList's text form joins lines with CR LF; reading accepts CR LF, LF or CR.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/FileHandle.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(std::int64_t newSize) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();

    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes from source (its whole content from position 0 when
    // count is 0) and returns the number copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a heap block. Seeks are not clamped: a write past the end grows
// the block and the gap reads as zeros.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

    Byte* Memory() { return FData.data(); }
    const Byte* Memory() const { return FData.data(); }
    // Empties the stream; the old content is overwritten with zeros first.
    void Clear();
    // Zeros the whole buffer (content and spare capacity) without changing the size.
    void Burn();
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& target);
    // Raises EFOpenError when the file cannot be read.
    void LoadFromFile(const std::filesystem::path& file);
    // Writes a sibling file, flushes it and renames it over file; raises on failure.
    void SaveToFile(const std::filesystem::path& file);
    std::vector<Byte> Bytes() const { return FData; }
    void Assign(const void* data, std::size_t n);

private:
    void Reserve(std::size_t n);
    std::vector<Byte> FData;
    std::int64_t FPosition = 0;
};

enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

// A stream over one TFileHandle, which it owns. fmCreate creates or empties
// the file (mode 0600); the other modes open an existing one. Raises
// EFOpenError / EFCreateError. Read and Write return the count moved (a
// system failure shows as a short count); Seek returns -1 when refused.
class TFileStream : public TStream {
public:
    TFileStream(const std::filesystem::path& file, unsigned mode);
    explicit TFileStream(TFileHandle&& handle);
    ~TFileStream() override = default;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return FHandle.Size(); }
    void SetSize(std::int64_t newSize) override;
    // Pushes written data to the disk (fsync).
    void Flush() { FHandle.Sync(); }
    TFileHandle& Handle() { return FHandle; }
    const std::filesystem::path& FileName() const { return FHandle.Path(); }

private:
    TFileHandle FHandle;
};

// What ReplaceFileAtomically does when target already exists.
enum class TReplaceMode {
    rmReplace,       // the new content takes its place
    rmKeepExisting,  // nothing changes and EFCreateError (EEXIST) is raised
};

// Replaces target whole or not at all: writeContent fills a new hidden sibling
// (".vk-" + 16 random hex digits + ".tmp", created exclusively, mode 0600, in
// target's folder; its name does not grow with target's, so every name the
// file system takes can be replaced), which is then flushed, given the old
// file's permissions, renamed over target, and the folder flushed. When
// writeContent or any step raises, the sibling is removed, target is as it
// was, and the exception goes on (EFCreateError when no sibling could be made
// or rmKeepExisting found target, EWriteError for a failed flush or rename).
void ReplaceFileAtomically(const std::filesystem::path& target, const std::function<void(TStream&)>& writeContent,
                           TReplaceMode mode = TReplaceMode::rmReplace);
// The start and end of the siblings' names, for code that clears leftovers of
// a killed process.
inline constexpr const char* kSiblingPrefix = ".vk-";
inline constexpr const char* kSiblingSuffix = ".tmp";
// Renames from to to, never replacing an entry (a dangling link included) that
// is there; false with errno set (EEXIST when to exists) on failure.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
// Pushes a folder's entries (new names, renames, removals) to the disk; a file
// system that cannot flush a folder counts as done. Raises EWriteError.
void SyncFolder(const std::filesystem::path& folder);
// ReplaceFileAtomically with these bytes as the new content.
void WriteFileAtomically(const std::filesystem::path& target, const void* data, std::size_t size,
                         TReplaceMode mode = TReplaceMode::rmReplace);
// Reads a whole file; raises EFOpenError / EReadError.
std::vector<Byte> ReadFileBytes(const std::filesystem::path& file);

class TStringList {
public:
    TStringList() = default;
    int Count() const { return static_cast<int>(FItems.size()); }
    const String& operator[](int i) const { return FItems.at(static_cast<std::size_t>(i)); }
    String& operator[](int i) { return FItems.at(static_cast<std::size_t>(i)); }
    int Add(const String& s) { FItems.push_back(s); return Count() - 1; }
    void Insert(int index, const String& s) { FItems.insert(FItems.begin() + index, s); }
    void Delete(int index) { FItems.erase(FItems.begin() + index); }
    void Clear() { FItems.clear(); }
    int IndexOf(const String& s) const;  // exact match; -1 when absent
    // Lines joined by CR LF, each line (the last too) followed by CR LF.
    String Text() const;
    // Splits at CR LF, LF or CR; a final line break adds no empty line.
    void SetText(std::u16string_view text);
    std::vector<String>& Items() { return FItems; }
    const std::vector<String>& Items() const { return FItems; }

private:
    std::vector<String> FItems;
};

}  // namespace rtl
