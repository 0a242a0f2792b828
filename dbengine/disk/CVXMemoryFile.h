#pragma once
// A file system held in memory behind the engine's file seam: used by tests,
// by the fuzz targets and wherever a database must never touch the disk.
//
// It behaves as the real one does where the engine can tell: an open handle
// keeps a removed file's bytes; byte locks of different handles exclude each
// other (shared locks only exclusive ones), the same handle cannot lock a byte
// twice, and a handle's locks go away with it; a read-only handle cannot
// write. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbengine/disk/CVXFileIO.h"

namespace dbengine {

class TCVXMemoryFileSystem : public ICVXFileSystem {
public:
    TCVXMemoryFileSystem() = default;
    TCVXMemoryFileSystem(const TCVXMemoryFileSystem&) = delete;
    TCVXMemoryFileSystem& operator=(const TCVXMemoryFileSystem&) = delete;

    std::unique_ptr<ICVXFile> Open(const std::filesystem::path& FileName, TCVXOpenMode Mode,
                                   int& Error) override;
    bool Exists(const std::filesystem::path& FileName) override;
    bool IsReadOnly(const std::filesystem::path& FileName) override;
    bool Remove(const std::filesystem::path& FileName, int& Error) override;
    bool Rename(const std::filesystem::path& OldName, const std::filesystem::path& NewName,
                int& Error) override;
    // Memory has no power to lose: only counts the calls.
    bool SyncFolder(const std::filesystem::path& FileName, int& Error) override;

    // Direct access for tests and fuzzing: the bytes of a file (empty when it
    // does not exist) and a way to put bytes in place or mark a file read-only.
    std::vector<std::uint8_t> Contents(const std::filesystem::path& FileName);
    void SetContents(const std::filesystem::path& FileName, std::vector<std::uint8_t> Bytes);
    void SetReadOnly(const std::filesystem::path& FileName, bool ReadOnly);
    // How many times SyncFolder was asked for the folder holding FileName.
    int FolderSyncCount(const std::filesystem::path& FileName);
    // How many reads the file's handles made (0 for a file that does not exist).
    std::int64_t ReadCount(const std::filesystem::path& FileName);
    // How many times Open was asked for that name, whatever came of it.
    int OpenCount(const std::filesystem::path& FileName);

    struct TFileData;

private:
    std::mutex FLock;
    std::map<std::string, std::shared_ptr<TFileData>> FFiles;
    std::map<std::string, int> FFolderSyncs;
    std::map<std::string, int> FOpens;
};

}  // namespace dbengine
