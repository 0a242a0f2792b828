/*
 * Keeps named files in memory and hands out handles that read, write, resize and lock them. The
 * file system maps a name to a shared TFileData, and each TMemoryFile handle holds its own
 * reference to that data, so handles on one file see the same bytes and locks while the name can
 * move or vanish. Two mutexes split the work: FLock covers the name tables and counters,
 * TFileData::Lock covers a file's bytes, size, locks and read count. Where both are held, FLock is
 * taken first; handle methods take just the file's lock, so keep that order to avoid a deadlock.
 */
#include "dbengine/disk/CVXMemoryFile.h"

#include <cerrno>
#include <cstring>

namespace dbengine {

// Bytes live in chunks that exist only once written, so a file of many
// gigabytes with a few written pages costs a few pages of memory.
struct TCVXMemoryFileSystem::TFileData {
    static constexpr std::int64_t ChunkSize = 4096;
    // Read, Write and Resize don't take this lock themselves; their callers must hold it.
    std::mutex Lock;
    std::int64_t Size = 0;
    // Keyed by position / ChunkSize; a written chunk is always ChunkSize bytes long. Bytes of a
    // chunk beyond Size stay zero, so growing the file later exposes zeros and not old data.
    std::map<std::int64_t, std::vector<std::uint8_t>> Chunks;
    std::map<std::int64_t, const void*> ByteLocks;         // offset -> owning handle (exclusive)
    std::multimap<std::int64_t, const void*> SharedLocks;  // offset -> one sharing handle each
    // Read and set under the file system's FLock, not under Lock.
    bool ReadOnly = false;
    std::int64_t Reads = 0;  // ReadAt calls through any handle

    // Doesn't check against Size: the caller cuts Count to what the file holds.
    void Read(std::uint8_t* Out, std::int64_t Count, std::int64_t Position) const {
        while (Count > 0) {
            const std::int64_t index = Position / ChunkSize, at = Position % ChunkSize;
            const std::int64_t n = std::min(Count, ChunkSize - at);
            auto it = Chunks.find(index);
            // A missing chunk is a hole and reads as zeros; looking it up with find keeps a read
            // from creating it.
            if (it == Chunks.end())
                std::memset(Out, 0, static_cast<std::size_t>(n));
            else
                std::memcpy(Out, it->second.data() + at, static_cast<std::size_t>(n));
            Out += n;
            Position += n;
            Count -= n;
        }
    }
    void Write(const std::uint8_t* In, std::int64_t Count, std::int64_t Position) {
        // Size only grows here. A write that starts past the old end leaves a gap that needs no
        // chunks and reads as zeros.
        Size = std::max(Size, Position + Count);
        while (Count > 0) {
            const std::int64_t index = Position / ChunkSize, at = Position % ChunkSize;
            // Stops at the chunk's edge: 10 bytes at 4090 go as 6 into chunk 0 at 4090, then 4
            // into chunk 1 at 0.
            const std::int64_t n = std::min(Count, ChunkSize - at);
            auto& chunk = Chunks[index];
            // The map has just made this entry if it was missing; it must get its full size before
            // the copy.
            if (chunk.empty()) chunk.assign(ChunkSize, 0);
            std::memcpy(chunk.data() + at, In, static_cast<std::size_t>(n));
            In += n;
            Position += n;
            Count -= n;
        }
    }
    void Resize(std::int64_t NewSize) {
        if (NewSize < Size) {
            // Rounds up so that a partly kept chunk survives: cutting to 5000 gives 9095 / 4096 =
            // 2, so chunks from 2 on go and chunk 1 stays.
            Chunks.erase(Chunks.lower_bound((NewSize + ChunkSize - 1) / ChunkSize), Chunks.end());
            // Clears the tail of the kept chunk (for 5000, its bytes from 904 on), or the cut
            // bytes would come back if the file grew again.
            if (NewSize % ChunkSize) {
                auto it = Chunks.find(NewSize / ChunkSize);
                if (it != Chunks.end())
                    std::memset(it->second.data() + NewSize % ChunkSize, 0,
                                static_cast<std::size_t>(ChunkSize - NewSize % ChunkSize));
            }
        }
        Size = NewSize;
    }
};

namespace {

class TMemoryFile : public ICVXFile {
public:
    TMemoryFile(std::shared_ptr<TCVXMemoryFileSystem::TFileData> Data, bool Writable)
        : FData(std::move(Data)), FWritable(Writable) {}
    ~TMemoryFile() override {
        std::lock_guard<std::mutex> g(FData->Lock);
        // Locks carry the handle's address as owner, so they must go before that address can be
        // reused by another handle.
        for (auto it = FData->ByteLocks.begin(); it != FData->ByteLocks.end();)
            it = it->second == this ? FData->ByteLocks.erase(it) : std::next(it);
        for (auto it = FData->SharedLocks.begin(); it != FData->SharedLocks.end();)
            it = it->second == this ? FData->SharedLocks.erase(it) : std::next(it);
    }

    std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) override {
        if (Count < 0 || Position < 0) return Fail(EINVAL);
        std::lock_guard<std::mutex> g(FData->Lock);
        // Counts reads at or past the end too, but not those refused for a negative argument.
        ++FData->Reads;
        if (Position >= FData->Size) return 0;
        // A read across the end comes short: 100 bytes at 4990 of a 5000-byte file give 10.
        const std::int64_t n = std::min(Count, FData->Size - Position);
        FData->Read(static_cast<std::uint8_t*>(Buffer), n, Position);
        return n;
    }
    bool WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Position) override {
        // Fail returns -1, so the comparison records the error and yields false in one expression.
        if (!FWritable) return Fail(EBADF) >= 0;
        if (Count < 0 || Position < 0) return Fail(EINVAL) >= 0;
        std::lock_guard<std::mutex> g(FData->Lock);
        FData->Write(static_cast<const std::uint8_t*>(Buffer), Count, Position);
        return true;
    }
    bool Sync() override { return true; }
    std::int64_t GetSize() override {
        std::lock_guard<std::mutex> g(FData->Lock);
        return FData->Size;
    }
    bool SetSize(std::int64_t NewSize) override {
        if (!FWritable) return Fail(EBADF) >= 0;
        if (NewSize < 0) return Fail(EINVAL) >= 0;
        std::lock_guard<std::mutex> g(FData->Lock);
        FData->Resize(NewSize);
        return true;
    }
    TCVXLockResult LockByte(std::int64_t Offset) override { return Lock(Offset, false); }
    TCVXLockResult LockByteShared(std::int64_t Offset) override { return Lock(Offset, true); }
    bool UnlockByte(std::int64_t Offset) override {
        std::lock_guard<std::mutex> g(FData->Lock);
        auto it = FData->ByteLocks.find(Offset);
        // A handle holds at most one lock on a byte, exclusive or shared, so the order of the two
        // lookups doesn't matter. Another handle's lock is left alone and ends in ENOLCK.
        if (it != FData->ByteLocks.end() && it->second == this) {
            FData->ByteLocks.erase(it);
            return true;
        }
        if (auto shared = OwnShared(Offset); shared != FData->SharedLocks.end()) {
            FData->SharedLocks.erase(shared);
            return true;
        }
        return Fail(ENOLCK) >= 0;
    }
    int LastError() const override { return FLastError; }

private:
    TCVXLockResult Lock(std::int64_t Offset, bool Shared) {
        if (Offset < 0) {
            Fail(EINVAL);
            return TCVXLockResult::Failed;
        }
        std::lock_guard<std::mutex> g(FData->Lock);
        // An exclusive lock of any handle blocks both kinds, as does this handle's own shared
        // lock; shared locks of others block just an exclusive request. Busy leaves LastError as
        // it was.
        if (FData->ByteLocks.count(Offset) || OwnShared(Offset) != FData->SharedLocks.end() ||
            (!Shared && FData->SharedLocks.count(Offset)))
            return TCVXLockResult::Busy;
        if (Shared)
            FData->SharedLocks.emplace(Offset, this);
        else
            FData->ByteLocks.emplace(Offset, this);
        return TCVXLockResult::Granted;
    }
    // This handle's shared lock of the byte; needs FData->Lock held.
    std::multimap<std::int64_t, const void*>::iterator OwnShared(std::int64_t Offset) {
        auto [from, to] = FData->SharedLocks.equal_range(Offset);
        for (; from != to; ++from)
            if (from->second == this) return from;
        return FData->SharedLocks.end();
    }
    std::int64_t Fail(int Error) {
        // Stays until the next failure; a success doesn't clear it.
        FLastError = Error;
        return -1;
    }

    std::shared_ptr<TCVXMemoryFileSystem::TFileData> FData;
    bool FWritable;
    int FLastError = 0;
};

}  // namespace

std::unique_ptr<ICVXFile> TCVXMemoryFileSystem::Open(const std::filesystem::path& FileName, TCVXOpenMode Mode,
                                                     int& Error) {
    std::lock_guard<std::mutex> g(FLock);
    // Counted before any check, so refused opens count as well.
    ++FOpens[FileName.string()];
    auto it = FFiles.find(FileName.string());
    if (Mode == TCVXOpenMode::CreateAlways) {
        if (it != FFiles.end() && it->second->ReadOnly) {
            Error = EACCES;
            return nullptr;
        }
        // Fresh data replaces the entry instead of emptying it: handles opened earlier keep the
        // old bytes and locks, and the new file starts with no locks and a read count of 0.
        auto data = std::make_shared<TFileData>();
        FFiles[FileName.string()] = data;
        return std::make_unique<TMemoryFile>(data, true);
    }
    if (it == FFiles.end()) {
        Error = ENOENT;
        return nullptr;
    }
    if (Mode == TCVXOpenMode::ReadWrite && it->second->ReadOnly) {
        Error = EACCES;
        return nullptr;
    }
    // Writability is fixed in the handle here; a later SetReadOnly affects new opens, not this
    // handle.
    return std::make_unique<TMemoryFile>(it->second, Mode == TCVXOpenMode::ReadWrite);
}

bool TCVXMemoryFileSystem::Exists(const std::filesystem::path& FileName) {
    std::lock_guard<std::mutex> g(FLock);
    return FFiles.count(FileName.string()) != 0;
}

bool TCVXMemoryFileSystem::IsReadOnly(const std::filesystem::path& FileName) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FFiles.find(FileName.string());
    return it != FFiles.end() && it->second->ReadOnly;
}

bool TCVXMemoryFileSystem::Remove(const std::filesystem::path& FileName, int& Error) {
    std::lock_guard<std::mutex> g(FLock);
    if (FFiles.erase(FileName.string()) == 0) {
        Error = ENOENT;
        return false;
    }
    return true;
}

bool TCVXMemoryFileSystem::Rename(const std::filesystem::path& OldName, const std::filesystem::path& NewName,
                                  int& Error) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FFiles.find(OldName.string());
    if (it == FFiles.end()) {
        Error = ENOENT;
        return false;
    }
    // The reference is copied before the erase, which would otherwise drop the data. A file
    // already under NewName is replaced, and renaming a file to its own name leaves it in place.
    auto data = it->second;
    FFiles.erase(it);
    FFiles[NewName.string()] = data;
    return true;
}

bool TCVXMemoryFileSystem::SyncFolder(const std::filesystem::path& FileName, int& Error) {
    (void)Error;
    std::lock_guard<std::mutex> g(FLock);
    ++FFolderSyncs[FileName.parent_path().string()];
    return true;
}

std::int64_t TCVXMemoryFileSystem::ReadCount(const std::filesystem::path& FileName) {
    std::shared_ptr<TFileData> data;
    {
        std::lock_guard<std::mutex> g(FLock);
        auto it = FFiles.find(FileName.string());
        if (it == FFiles.end()) return 0;
        // Holding a reference lets FLock go before the file's lock is taken; the data lives on
        // even if the name is removed in between.
        data = it->second;
    }
    std::lock_guard<std::mutex> g(data->Lock);
    return data->Reads;
}

int TCVXMemoryFileSystem::OpenCount(const std::filesystem::path& FileName) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FOpens.find(FileName.string());
    return it == FOpens.end() ? 0 : it->second;
}

int TCVXMemoryFileSystem::FolderSyncCount(const std::filesystem::path& FileName) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FFolderSyncs.find(FileName.parent_path().string());
    return it == FFolderSyncs.end() ? 0 : it->second;
}

std::vector<std::uint8_t> TCVXMemoryFileSystem::Contents(const std::filesystem::path& FileName) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FFiles.find(FileName.string());
    if (it == FFiles.end()) return {};
    std::lock_guard<std::mutex> g2(it->second->Lock);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(it->second->Size));
    // Goes straight to the data, so it doesn't add to ReadCount.
    it->second->Read(out.data(), it->second->Size, 0);
    return out;
}

void TCVXMemoryFileSystem::SetContents(const std::filesystem::path& FileName, std::vector<std::uint8_t> Bytes) {
    std::lock_guard<std::mutex> g(FLock);
    // Reuses existing data, so open handles see the new bytes and locks stay. The read-only mark
    // is not consulted.
    auto& data = FFiles[FileName.string()];
    if (!data) data = std::make_shared<TFileData>();
    std::lock_guard<std::mutex> g2(data->Lock);
    // Both resets are needed: Write lays bytes over existing chunks and never lowers Size, so
    // shorter contents would keep the old tail.
    data->Chunks.clear();
    data->Size = 0;
    data->Write(Bytes.data(), static_cast<std::int64_t>(Bytes.size()), 0);
}

void TCVXMemoryFileSystem::SetReadOnly(const std::filesystem::path& FileName, bool ReadOnly) {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FFiles.find(FileName.string());
    // A name that doesn't exist is ignored; no file is created for it.
    if (it != FFiles.end()) it->second->ReadOnly = ReadOnly;
}

}  // namespace dbengine
