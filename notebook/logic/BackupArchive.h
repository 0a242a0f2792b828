#pragma once
// The backup archive (".vkzip") on its own, without Qt: a standard ZIP file
// whose entries are the files and folders of a notebook folder, named by their
// paths relative to it with "/" separators (UTF-8 names), every file deflated.
//
// Writing never destroys an old archive before the new one exists: the archive
// is written under a hidden sibling name, flushed, and renamed over the target.
// Links and the notebook's own hidden work entries (".vk-" first) are left out.
//
// Reading trusts nothing in the archive. Before a single byte is written the
// whole central directory is checked: every name must be a relative path of
// plain components (no "..", ".", empty component, leading "/", drive letter,
// and "\" counts as a separator for these checks), no entry may be a link or
// any other special file, encrypted, a ".vk-" work entry, or clash with
// another entry (a file where another entry needs a folder). Only then are
// the entries extracted, as new regular files and folders, into a fresh
// staging folder; every entry's size and CRC are checked while it is read.
// Restoring swaps the staging folder with the notebook folder only after the
// extraction succeeded, so a bad, damaged or cancelled archive leaves the
// notebook as it was.
//
// Std-only (plus libzip) so that the fuzz target can link it without Qt.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace notebook::backup {

// Called with the work done so far and the whole work (bytes); false cancels.
using TProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

enum class TArchiveStatus { Ok, Cancelled, Failed };

struct TArchiveResult {
    TArchiveStatus Status = TArchiveStatus::Ok;
    std::string Error;  // why, for Failed
    bool Ok() const { return Status == TArchiveStatus::Ok; }
    static TArchiveResult Fail(std::string error) { return {TArchiveStatus::Failed, std::move(error)}; }
};

// The notebook's own hidden work entries (".vk-" first), never backed up or restored.
bool IsWorkEntryName(std::string_view component);

// Splits an archive entry name into its components when it is a safe relative
// path (see above); isDirectory is true for a name ending in "/". False with
// nothing promised about the outputs otherwise.
bool SplitEntryName(std::string_view name, std::vector<std::string>& parts, bool& isDirectory);

struct TArchiveEntry {
    std::uint64_t Index = 0;         // in the archive
    std::vector<std::string> Parts;  // checked components
    bool Directory = false;
    std::uint64_t Size = 0;          // uncompressed
};

class TArchiveReader {
public:
    ~TArchiveReader();
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    // Opens an archive file or an archive held in memory (the bytes must stay
    // alive as long as the reader); null with error set when it is no readable ZIP.
    static std::unique_ptr<TArchiveReader> OpenFile(const std::filesystem::path& file, std::string& error);
    static std::unique_ptr<TArchiveReader> OpenMemory(const void* data, std::size_t size, std::string& error);

    // Checks every entry (see above); the entries are available afterwards.
    TArchiveResult Validate();
    const std::vector<TArchiveEntry>& Entries() const { return FEntries; }
    std::uint64_t TotalSize() const { return FTotalSize; }

    // Reads a file entry whole through sink (false from sink stops it), checking
    // its size and CRC. error says why on false.
    bool ReadEntry(const TArchiveEntry& entry, const std::function<bool(const char*, std::size_t)>& sink,
                   std::string& error);

    // Validate (when not yet done), then every entry into folder, which must be
    // an existing empty folder: new folders (0700) and new regular files (0600),
    // each flushed. On failure or cancel, what was extracted stays for the
    // caller to remove.
    TArchiveResult ExtractTo(const std::filesystem::path& folder, const TProgress& progress);

private:
    explicit TArchiveReader(zip* archive) : FArchive(archive) {}
    zip* FArchive;
    bool FValidated = false;
    std::vector<TArchiveEntry> FEntries;
    std::uint64_t FTotalSize = 0;
};

// Packs folder's files and subfolders into target (see above). An existing
// target is replaced only once the new archive is complete and flushed.
TArchiveResult WriteArchive(const std::filesystem::path& folder, const std::filesystem::path& target,
                            const TProgress& progress);

// Replaces the content of notebookFolder with the archive's: validates it,
// extracts it into a hidden staging folder beside notebookFolder, and only
// then exchanges the two folders and removes the old content. On any failure
// or cancel the notebook folder is left exactly as it was.
TArchiveResult RestoreArchive(const std::filesystem::path& archive, const std::filesystem::path& notebookFolder,
                              const TProgress& progress);

// A fresh hidden name (".vk-" + 16 random hex digits + suffix) for a sibling
// being prepared inside folder.
std::filesystem::path HiddenSibling(const std::filesystem::path& folder, std::string_view suffix);

}  // namespace notebook::backup
