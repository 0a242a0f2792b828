#include "dbengine/disk/CVXSystemFile.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/FileHandle.h"

namespace dbengine {

namespace {

int ErrorOf(const std::exception& e) {
    if (const auto* s = dynamic_cast<const rtl::EStreamError*>(&e)) return s->OsError() ? s->OsError() : EIO;
    return EIO;
}

class TSystemFile : public ICVXFile {
public:
    TSystemFile(rtl::TFileHandle Handle, bool Writable) : FHandle(std::move(Handle)), FWritable(Writable) {}

    std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Position) override {
        return Guard(-1, [&] { return FHandle.ReadAt(Buffer, Count, Position); });
    }
    bool WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Position) override {
        return Guard(false, [&] {
            FHandle.WriteAt(Buffer, Count, Position);
            return true;
        });
    }
    // One pwritev for the pieces (up to 1024 of them a call, the system's
    // limit): the pages of a commit that lie next to each other in the file
    // reach it in one system call, from their own buffers.
    bool WritePiecesAt(const TCVXWritePiece* Pieces, std::size_t Count, std::int64_t Position) override {
        constexpr std::size_t MaxPieces = 1024;
        std::vector<iovec>& v = FPieces;
        std::size_t next = 0;
        std::int64_t at = Position;
        while (next < Count || !v.empty()) {
            while (next < Count && v.size() < MaxPieces) {
                if (Pieces[next].Count > 0)
                    v.push_back({const_cast<void*>(Pieces[next].Bytes), static_cast<std::size_t>(Pieces[next].Count)});
                ++next;
            }
            if (v.empty()) break;
            const ssize_t n =
                ::pwritev(FHandle.Descriptor(), v.data(), static_cast<int>(v.size()), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                FError = n < 0 ? errno : ENOSPC;
                v.clear();
                return false;
            }
            at += n;
            // Drops what was written; a short write resumes inside a piece.
            auto done = static_cast<std::size_t>(n);
            std::size_t k = 0;
            while (k < v.size() && done >= v[k].iov_len) done -= v[k++].iov_len;
            v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k));
            if (!v.empty() && done > 0) {
                v.front().iov_base = static_cast<std::uint8_t*>(v.front().iov_base) + done;
                v.front().iov_len -= done;
            }
        }
        return true;
    }
    // The pieces go to the system in batches of the kernel's asynchronous
    // reads (io_submit), up to MaxBatch a call: a read of a page costs about
    // as much in the system call as in the copy, so scattered pages wanted
    // together come at a fraction of a pread each. A file whose pages lie
    // in the system's cache (the usual case) is read within io_submit. Where
    // the system refuses (no such call, no context left) the pieces are read
    // one by one, as they are after a failure of the batch itself; a piece
    // that comes short is finished as ReadAt would.
    void ReadPiecesAt(TCVXReadPiece* Pieces, std::size_t Count) override {
        std::size_t done = 0;
        std::unique_lock<std::mutex> batches(BatchLock, std::defer_lock);
        if (Count > 1 && !NoBatches) batches.lock();
        if (batches.owns_lock() && StartBatches())
            while (done < Count) {
                const std::size_t n = std::min(Count - done, MaxBatch);
                const std::size_t batched = ReadBatch(Pieces + done, n);
                done += batched;
                if (batched < n) break;
            }
        for (; done < Count; ++done) Pieces[done].Done = ReadAt(Pieces[done].Buffer, Pieces[done].Count, Pieces[done].Position);
    }
    // fdatasync, not fsync: it makes the data durable together with every
    // attribute needed to read it back, the file's size included (a commit
    // that grows or cuts the database, and every journal, which is a new
    // file, change the size: that is written either way). What it leaves
    // out are the times of last change and access, which nothing here reads
    // back; on a journaling file system a commit that only overwrites pages
    // then costs no journal commit of the file system for the new time.
    bool Sync() override {
        int r;
        do {
            r = ::fdatasync(FHandle.Descriptor());
        } while (r != 0 && errno == EINTR);
        if (r != 0) FError = errno;
        return r == 0;
    }
    std::int64_t GetSize() override {
        return Guard(std::int64_t{-1}, [&] { return FHandle.Size(); });
    }
    bool SetSize(std::int64_t NewSize) override {
        return Guard(false, [&] {
            FHandle.SetSize(NewSize);
            return true;
        });
    }
    TCVXLockResult LockByte(std::int64_t Offset) override {
        return Guard(TCVXLockResult::Failed, [&] {
            const auto kind = FWritable ? rtl::TFileLockKind::lkExclusive : rtl::TFileLockKind::lkShared;
            return FHandle.LockBytes(Offset, 1, kind) ? TCVXLockResult::Granted : TCVXLockResult::Busy;
        });
    }
    TCVXLockResult LockByteShared(std::int64_t Offset) override {
        return Guard(TCVXLockResult::Failed, [&] {
            return FHandle.LockBytes(Offset, 1, rtl::TFileLockKind::lkShared) ? TCVXLockResult::Granted
                                                                                : TCVXLockResult::Busy;
        });
    }
    bool UnlockByte(std::int64_t Offset) override {
        return Guard(false, [&] {
            if (FHandle.UnlockBytes(Offset, 1)) return true;
            FError = ENOLCK;
            return false;
        });
    }
    // One system call for the whole range: the session table's hundreds of
    // bytes are taken and let go at once.
    TCVXLockResult LockBytes(std::int64_t Offset, std::int64_t Count) override {
        return Guard(TCVXLockResult::Failed, [&] {
            const auto kind = FWritable ? rtl::TFileLockKind::lkExclusive : rtl::TFileLockKind::lkShared;
            return FHandle.LockBytes(Offset, Count, kind) ? TCVXLockResult::Granted : TCVXLockResult::Busy;
        });
    }
    bool UnlockBytes(std::int64_t Offset, std::int64_t Count) override {
        return Guard(false, [&] {
            if (FHandle.UnlockBytes(Offset, Count)) return true;
            FError = ENOLCK;
            return false;
        });
    }
    int LastError() const override { return FError; }

private:
    static constexpr std::size_t MaxBatch = 64;
    // The context of the batched reads: one for the process, made at the
    // first batch and never given back (the system frees it at the exit),
    // as giving one back waits for the system to settle, which costs more
    // than a database's open. Used under BatchLock, one batch at a time: a
    // batch is read within its io_submit, so threads lose nothing by it.
    static inline std::mutex BatchLock;
    static inline aio_context_t Batches = 0;
    static inline std::atomic<bool> NoBatches{false};

public:
    // The batches' waits for answers through io_getevents (see
    // SystemBatchWaits).
    static inline std::atomic<std::uint64_t> BatchWaits{0};

private:
    static bool StartBatches() {
        if (NoBatches) return false;
        if (Batches != 0) return true;
        aio_context_t context = 0;
        if (::syscall(SYS_io_setup, static_cast<long>(MaxBatch), &context) != 0) {
            NoBatches = true;
            return false;
        }
        Batches = context;
        return true;
    }
    // The ring the system answers a context's reads in, mapped into the
    // process at the context's address (the layout the system has kept
    // since the ring was first mapped; a ring that does not show it is
    // left to io_getevents).
    struct TAnswerRing {
        unsigned Id;
        unsigned Count;  // events in the ring
        unsigned Head;   // the next event to take; moved by the taker
        unsigned Tail;   // one past the last event answered; moved by the system
        unsigned Magic;
        unsigned CompatFeatures;
        unsigned IncompatFeatures;
        unsigned HeaderLength;
        io_event Events[1];
    };
    static constexpr unsigned AnswerRingMagic = 0xa10a10a1;
    // Takes up to Most answered events from the ring into Events, without a
    // system call; how many (0 when none waits or the ring cannot be read).
    static long ReapFromRing(io_event* Events, long Most) {
        auto* ring = reinterpret_cast<TAnswerRing*>(Batches);
        if (!ring || ring->Magic != AnswerRingMagic || ring->IncompatFeatures != 0 ||
            ring->HeaderLength != offsetof(TAnswerRing, Events) || ring->Count == 0)
            return 0;
        const unsigned count = ring->Count;
        unsigned head = __atomic_load_n(&ring->Head, __ATOMIC_RELAXED);
        // The events up to the tail are written before the tail moves.
        const unsigned tail = __atomic_load_n(&ring->Tail, __ATOMIC_ACQUIRE);
        if (head >= count || tail >= count) return 0;
        long got = 0;
        while (got < Most && head != tail) {
            Events[got++] = ring->Events[head];
            head = head + 1 == count ? 0 : head + 1;
        }
        // The slots taken are the system's again once the head has passed them.
        if (got > 0) __atomic_store_n(&ring->Head, head, __ATOMIC_RELEASE);
        return got;
    }
    // Reads the first of Count (<= MaxBatch) pieces in one batch; how many of
    // them were read (answered in their Done): the rest are left to the
    // caller.
    std::size_t ReadBatch(TCVXReadPiece* Pieces, std::size_t Count) {
        iocb blocks[MaxBatch];
        iocb* list[MaxBatch];
        for (std::size_t i = 0; i < Count; ++i) {
            std::memset(&blocks[i], 0, sizeof blocks[i]);
            blocks[i].aio_data = i;
            blocks[i].aio_lio_opcode = IOCB_CMD_PREAD;
            blocks[i].aio_fildes = static_cast<std::uint32_t>(FHandle.Descriptor());
            blocks[i].aio_buf = reinterpret_cast<std::uint64_t>(Pieces[i].Buffer);
            blocks[i].aio_nbytes = static_cast<std::uint64_t>(Pieces[i].Count);
            blocks[i].aio_offset = Pieces[i].Position;
            list[i] = &blocks[i];
        }
        long submitted;
        do {
            submitted = ::syscall(SYS_io_submit, Batches, static_cast<long>(Count), list);
        } while (submitted < 0 && errno == EINTR);
        if (submitted <= 0) {
            // Refused for good (no such call, a file the system cannot read
            // so): no batch is tried again; EAGAIN is a passing want of room.
            if (submitted < 0 && errno != EAGAIN) NoBatches = true;
            return 0;
        }
        // Every read handed over is waited for: until it is answered the
        // system may still write into its buffer.
        io_event events[MaxBatch];
        long left = submitted;
        while (left > 0) {
            // Reads of pages the system holds are answered within io_submit:
            // their answers are taken from the context's ring, and the system
            // is asked (and waited for) only for those still under way.
            long got = ReapFromRing(events, left);
            if (got == 0) {
                ++BatchWaits;
                got = ::syscall(SYS_io_getevents, Batches, left, left, events, nullptr);
            }
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // No answer can be had: the context goes (its destruction
                // waits for the reads under way) and no batch is tried again.
                ::syscall(SYS_io_destroy, Batches);
                Batches = 0;
                NoBatches = true;
                for (std::size_t i = 0; i < Count; ++i) Pieces[i].Done = -1;
                return 0;
            }
            for (long e = 0; e < got; ++e) {
                TCVXReadPiece& piece = Pieces[events[e].data];
                const std::int64_t res = events[e].res;
                if (res < 0) {
                    FError = static_cast<int>(-res);
                    piece.Done = -1;
                } else if (res < piece.Count && res > 0) {
                    const std::int64_t more = ReadAt(static_cast<std::uint8_t*>(piece.Buffer) + res, piece.Count - res,
                                                     piece.Position + res);
                    piece.Done = more < 0 ? -1 : res + more;
                } else {
                    piece.Done = res;
                }
            }
            left -= got;
        }
        return static_cast<std::size_t>(submitted);
    }

    template <class R, class F>
    R Guard(R OnFailure, F&& Call) {
        try {
            return Call();
        } catch (const std::exception& e) {
            FError = ErrorOf(e);
            return OnFailure;
        }
    }

    rtl::TFileHandle FHandle;
    bool FWritable;
    int FError = 0;
    // The pieces of the write under way, kept between writes.
    std::vector<iovec> FPieces;
};

// The folder open: a flush is one fsync. It stays the folder that held the
// file when it was opened, also if that folder is renamed meanwhile.
class TSystemFolder : public ICVXFolder {
public:
    explicit TSystemFolder(int Descriptor) : FDescriptor(Descriptor) {}
    ~TSystemFolder() override { ::close(FDescriptor); }
    TSystemFolder(const TSystemFolder&) = delete;
    TSystemFolder& operator=(const TSystemFolder&) = delete;
    bool Sync(int& Error) override {
        int r;
        do {
            r = ::fsync(FDescriptor);
        } while (r != 0 && errno == EINTR);
        // A file system that cannot flush a folder (EINVAL) has nothing more
        // to give, as rtl::SyncFolder takes it.
        if (r != 0 && errno != EINVAL) {
            Error = errno;
            return false;
        }
        return true;
    }

private:
    int FDescriptor;
};

class TSystemFileSystem : public ICVXFileSystem {
public:
    std::unique_ptr<ICVXFile> Open(const std::filesystem::path& FileName, TCVXOpenMode Mode, int& Error) override {
        const rtl::TFileOpenMode mode = Mode == TCVXOpenMode::ReadOnly    ? rtl::TFileOpenMode::fomRead
                                        : Mode == TCVXOpenMode::ReadWrite ? rtl::TFileOpenMode::fomReadWrite
                                                                          : rtl::TFileOpenMode::fomCreate;
        try {
            return std::make_unique<TSystemFile>(rtl::TFileHandle(FileName, mode, 0600),
                                                 Mode != TCVXOpenMode::ReadOnly);
        } catch (const std::exception& e) {
            Error = ErrorOf(e);
            return nullptr;
        }
    }
    bool Exists(const std::filesystem::path& FileName) override {
        std::error_code ec;
        return std::filesystem::exists(FileName, ec);
    }
    bool IsReadOnly(const std::filesystem::path& FileName) override {
        std::error_code ec;
        const auto status = std::filesystem::status(FileName, ec);
        return !ec && std::filesystem::exists(status) &&
               (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
    }
    bool Remove(const std::filesystem::path& FileName, int& Error) override {
        std::error_code ec;
        if (std::filesystem::remove(FileName, ec)) return true;
        Error = ec ? ec.value() : ENOENT;
        return false;
    }
    bool Rename(const std::filesystem::path& OldName, const std::filesystem::path& NewName, int& Error) override {
        std::error_code ec;
        std::filesystem::rename(OldName, NewName, ec);
        Error = ec.value();
        return !ec;
    }
    std::unique_ptr<ICVXFolder> OpenFolder(const std::filesystem::path& FileName, int& Error) override {
        const std::filesystem::path folder = FileName.has_parent_path() ? FileName.parent_path() : ".";
        int fd;
        do {
            fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            Error = errno;
            return nullptr;
        }
        return std::make_unique<TSystemFolder>(fd);
    }
    bool SyncFolder(const std::filesystem::path& FileName, int& Error) override {
        try {
            rtl::SyncFolder(FileName.has_parent_path() ? FileName.parent_path() : std::filesystem::path("."));
            return true;
        } catch (const std::exception& e) {
            Error = ErrorOf(e);
            return false;
        }
    }
};

}  // namespace

std::uint64_t SystemBatchWaits() { return TSystemFile::BatchWaits; }

ICVXFileSystem& SystemFileSystem() {
    static TSystemFileSystem fs;
    return fs;
}

}  // namespace dbengine
