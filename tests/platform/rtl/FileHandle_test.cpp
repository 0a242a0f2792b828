/*
 * Exercises file handles against real files in a temporary folder: counted and exact transfers,
 * the size known at opening, positional access, failures to open or create, moves and byte-range
 * locks. A test usually plants a file with plain library calls, opens it through a handle, and
 * compares counts, positions or errors with what the file must give. Plain transfers advance the
 * handle's position and positional ones do not. Locks belong to a handle, so they conflict even
 * between two handles of one process, and they follow the handle when it is moved.
 */
#include "platform/rtl/FileHandle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/rtl/Classes.h"
#include "tests/common/TempDir.h"

using namespace rtl;
using vktest::TTempDir;
namespace fs = std::filesystem;

namespace {

// The temporary stream is destroyed at the end of the statement, so the content is flushed and
// closed before a handle opens the file. An existing file is truncated.
void Put(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// Uses lstat, so a symbolic link would report its own mode and not its target's.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    return st.st_mode & 07777;
}

}  // namespace

TEST(FileHandle, ShortReadReturnsTheCountAndReadBufferRaisesWithWhereItStopped) {
    TTempDir d("vk-fh");
    Put(d.Path() / "f", "abcdef");
    TFileHandle h(d.Path() / "f", TFileOpenMode::fomRead);
    char buf[16] = {};
    h.Seek(4, TSeekOrigin::soBeginning);
    // Two of the six bytes lie after position 4, so a request for ten returns 2. Reaching the end
    // is an ordinary result for Read, and the next call returns 0.
    EXPECT_EQ(h.Read(buf, 10), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(h.Read(buf, 10), 0);

    h.Seek(3, TSeekOrigin::soBeginning);
    try {
        h.ReadBuffer(buf, 5);
        FAIL() << "a short ReadBuffer must raise";
    } catch (const EShortReadError& e) {
        // Position is where the transfer began, not where it stopped: starting at 3 in a file of 6
        // bytes, 3 of the 5 requested bytes arrived.
        EXPECT_EQ(e.Transfer().Position, 3);
        EXPECT_EQ(e.Transfer().Size, 6);
        EXPECT_EQ(e.Transfer().Count, 5);
        EXPECT_EQ(e.Transfer().Done, 3);
        EXPECT_NE(std::string(e.what()).find((d.Path() / "f").string()), std::string::npos) << e.what();
    }

    // The stream over a handle keeps the count contract too.
    TFileStream s(d.Path() / "f", fmOpenRead);
    s.SetPosition(4);
    EXPECT_EQ(s.Read(buf, 10), 2);
    s.SetPosition(4);
    EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
    // A seek to before the start is reported by -1 and does not raise.
    EXPECT_EQ(s.Seek(-10, TSeekOrigin::soBeginning), -1);
}

// A reader that knows the size the open found reads a file in one request:
// the size must be the file's own, and must not be claimed for a file the
// handle may change or for anything that is not a regular file.
TEST(FileHandle, SizeAtOpenIsAReadOnlyRegularFilesSizeAndReadUpToReadsOnce) {
    TTempDir d("vk-fh");
    struct TCase {
        const char* Name;
        std::size_t Bytes;
    } const cases[] = {{"empty", 0}, {"small", 73}, {"a block", 4096}, {"past a read's usual room", 70001}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string content(c.Bytes, '\0');
        // The repeating alphabet makes a chunk that lands at the wrong offset visible, unless it
        // is off by a multiple of 26.
        for (std::size_t i = 0; i < c.Bytes; ++i) content[i] = static_cast<char>('a' + i % 26);
        Put(d.Path() / "f", content);
        TFileHandle h(d.Path() / "f", TFileOpenMode::fomRead);
        EXPECT_EQ(h.SizeAtOpen(), static_cast<std::int64_t>(c.Bytes));
        // Up to Count, from the position on, then 0 at the end; a moved
        // handle keeps the size.
        TFileHandle moved(std::move(h));
        EXPECT_EQ(moved.SizeAtOpen(), static_cast<std::int64_t>(c.Bytes));
        // Ten spare bytes keep every request in the loop larger than zero, so a result of 0 can
        // only mean the end of the file.
        std::string got(c.Bytes + 10, '\0');
        std::size_t done = 0;
        // Taking one byte first shows that the next read goes on from the position and does not
        // start over. The empty file has no byte to take.
        if (c.Bytes > 0) {
            EXPECT_EQ(moved.ReadUpTo(got.data(), 1), 1);
            done = 1;
        }
        // Partial reads are added up; zero ends the loop, and so does a negative result, which the
        // check of the total would then expose.
        for (std::int64_t n; (n = moved.ReadUpTo(got.data() + done, static_cast<std::int64_t>(got.size() - done))) > 0;)
            done += static_cast<std::size_t>(n);
        EXPECT_EQ(done, c.Bytes);
        EXPECT_EQ(got.substr(0, done), content);
        EXPECT_EQ(moved.ReadUpTo(got.data(), 5), 0);
        // Opened for writing the size may change under the handle itself.
        TFileHandle rw(d.Path() / "f", TFileOpenMode::fomReadWrite);
        // -1 stands for a size that is not known to hold.
        EXPECT_EQ(rw.SizeAtOpen(), -1);
    }
    // Not regular files: a device's size says nothing about what it reads.
    TFileHandle zero("/dev/zero", TFileOpenMode::fomRead);
    EXPECT_EQ(zero.SizeAtOpen(), -1);
    // Filled with ones, so the zero found in the last element must have come from the device.
    char buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(zero.ReadUpTo(buf, sizeof buf), 8);
    EXPECT_EQ(buf[7], 0);
    // A read of a handle opened for writing only fails as Read does.
    TFileHandle w(d.Path() / "f", TFileOpenMode::fomWrite);
    EXPECT_THROW(w.ReadUpTo(buf, 1), EReadError);
}

TEST(FileHandle, PositionalTransfersLeaveThePositionAlone) {
    TTempDir d("vk-fh");
    TFileHandle h(d.Path() / "f", TFileOpenMode::fomCreate);
    h.Write("0123456789", 10);
    // Position 2 is the marker that the positional calls and the resize below must leave
    // unchanged.
    h.Seek(2, TSeekOrigin::soBeginning);
    h.WriteAt("AB", 2, 12);  // past the end: the gap reads as zeros
    char buf[16] = {};
    // The write at 12 extended the file from 10 to 14 bytes, so 6 remain from offset 8: two
    // digits, two zeros for the gap, then AB.
    EXPECT_EQ(h.ReadAt(buf, 16, 8), 6);
    EXPECT_EQ(std::string(buf, 6), std::string("89\0\0AB", 6));
    EXPECT_EQ(h.Position(), 2);
    EXPECT_EQ(h.Size(), 14);
    h.SetSize(5);
    EXPECT_EQ(h.Size(), 5);
    EXPECT_EQ(h.Position(), 2);
    h.Sync();
    h.Close();
    EXPECT_FALSE(h.IsOpen());
    EXPECT_EQ(fs::file_size(d.Path() / "f"), 5u);
}

TEST(FileHandle, OpenAndCreateFailuresNameThePathAndTheReason) {
    TTempDir d("vk-fh");
    const fs::path missing = d.Path() / "missing";
    try {
        TFileHandle h(missing, TFileOpenMode::fomRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.OsError(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
    }
    // The parent folder does not exist, so creating the file fails and raises the create error,
    // not the open error.
    EXPECT_THROW(TFileHandle(d.Path() / "no" / "such", TFileOpenMode::fomCreate), EFCreateError);
    // A folder is never taken for a file, in any mode.
    EXPECT_THROW(TFileHandle(d.Path(), TFileOpenMode::fomRead), EFOpenError);
    for (const TFileOpenMode mode : {TFileOpenMode::fomRead, TFileOpenMode::fomWrite, TFileOpenMode::fomReadWrite,
                                     TFileOpenMode::fomCreate, TFileOpenMode::fomCreateExclusive}) {
        SCOPED_TRACE(static_cast<int>(mode));
        try {
            TFileHandle h(d.Path(), mode);
            ADD_FAILURE() << "a folder opened as a file";
        } catch (const EStreamError& e) {
            // Both codes are accepted: EISDIR refuses the folder for what it is, EEXIST refuses a
            // name already in use. The broader exception type lets one handler serve the opening
            // and the creating modes.
            EXPECT_TRUE(e.OsError() == EISDIR || e.OsError() == EEXIST) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_directory(d.Path())) << "a create over a folder must leave it as it was";
}

TEST(FileHandle, ExclusiveCreateRefusesAnyExistingNameAndSetsTheModeExactly) {
    TTempDir d("vk-fh");
    Put(d.Path() / "taken", "keep me");
    try {
        TFileHandle h(d.Path() / "taken", TFileOpenMode::fomCreateExclusive, 0600);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.OsError(), EEXIST);
    }
    // The seven bytes of "keep me" show that the refused create did not truncate the file.
    EXPECT_EQ(fs::file_size(d.Path() / "taken"), 7u);
    // A dangling link planted at the name is not followed to create its target.
    fs::create_symlink(d.Path() / "target", d.Path() / "trap");
    EXPECT_THROW(TFileHandle(d.Path() / "trap", TFileOpenMode::fomCreateExclusive, 0600), EFCreateError);
    EXPECT_FALSE(fs::exists(d.Path() / "target"));
    // fomCreate with links refused does not follow one either.
    EXPECT_THROW(TFileHandle(d.Path() / "trap", TFileOpenMode::fomCreate, 0600, TFileLinks::flRefuse), EFCreateError);

    // This umask would cut 0644 down to 0600, so finding 0644 afterwards shows that the requested
    // mode was applied in spite of it. The umask is shared by the whole process and is put back
    // right after the create.
    const mode_t old = ::umask(0077);
    { TFileHandle h(d.Path() / "shared", TFileOpenMode::fomCreateExclusive, 0644); }
    ::umask(old);
    EXPECT_EQ(ModeOf(d.Path() / "shared"), 0644u);
}

TEST(FileHandle, MovingHandsOverTheDescriptorAndItsLocks) {
    TTempDir d("vk-fh");
    TFileHandle a(d.Path() / "f", TFileOpenMode::fomCreate);
    ASSERT_TRUE(a.LockBytes(0, 1));
    TFileHandle b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(b.IsOpen());
    // A handle is refused bytes it already holds, so this refusal shows that the lock came along
    // with the descriptor; the unlock that follows confirms it.
    EXPECT_FALSE(b.LockBytes(0, 1));
    EXPECT_TRUE(b.UnlockBytes(0, 1));
    TFileHandle c;
    c = std::move(b);
    EXPECT_TRUE(c.IsOpen());
    // Even a request for no bytes raises on a handle that was moved from.
    EXPECT_THROW(b.Read(nullptr, 0), EStreamError);
}

// The lock rules of the platform the engine was written for, step by step
// over three handles of one file in one process.
TEST(FileHandle, ByteRangeLocksFollowTheEnginesPlatformSemantics) {
    TTempDir d("vk-fh");
    const fs::path f = d.Path() / "db";
    Put(f, std::string(64, 'x'));
    // Handles 0 and 1 may write; 2 and 3 are read-only and take only shared locks in the steps.
    TFileHandle handles[] = {TFileHandle(f, TFileOpenMode::fomReadWrite), TFileHandle(f, TFileOpenMode::fomReadWrite),
                             TFileHandle(f, TFileOpenMode::fomRead), TFileHandle(f, TFileOpenMode::fomRead)};
    enum TOp { opLock, opShared, opUnlock, opClose };
    struct TStep {
        const char* What;
        int Handle;
        TOp Op;
        std::int64_t Offset, Length;
        bool Expected;
    };
    // The steps share one lock state, so each result depends on the rows before it and their order
    // matters. A range is offset and length: 10, 5 covers bytes 10 to 14, which makes 14, 3
    // overlap and 15, 5 merely adjacent. The last row spans 10 to 19, the two ranges handle 1 held
    // until it was closed.
    const TStep steps[] = {
        {"first lock", 0, opLock, 10, 5, true},
        {"same handle, same bytes", 0, opLock, 10, 5, false},
        {"same handle, one held byte", 0, opLock, 14, 3, false},
        {"other handle, one held byte", 1, opLock, 12, 1, false},
        {"other handle, adjacent bytes", 1, opLock, 15, 5, true},
        {"unlock of bytes never locked", 0, opUnlock, 40, 1, false},
        {"unlock of part of a range", 0, opUnlock, 10, 4, false},
        {"unlock of another handle's range", 1, opUnlock, 10, 5, false},
        {"unlock of the held range", 0, opUnlock, 10, 5, true},
        {"unlock again", 0, opUnlock, 10, 5, false},
        {"other handle after the unlock", 1, opLock, 10, 5, true},
        {"shared lock", 2, opShared, 50, 2, true},
        {"second handle's shared lock", 3, opShared, 50, 2, true},
        {"same handle's shared lock again", 2, opShared, 51, 1, false},
        {"exclusive over shared", 0, opLock, 51, 1, false},
        {"closing releases the handle's locks", 1, opClose, 0, 0, true},
        {"bytes of the closed handle", 0, opLock, 10, 10, true},
    };
    for (const TStep& s : steps) {
        TFileHandle& h = handles[s.Handle];
        // Closing gives no result, so its step keeps this value and matches the expected true.
        bool got = true;
        switch (s.Op) {
        case opLock: got = h.LockBytes(s.Offset, s.Length); break;
        case opShared: got = h.LockBytes(s.Offset, s.Length, TFileLockKind::lkShared); break;
        case opUnlock: got = h.UnlockBytes(s.Offset, s.Length); break;
        case opClose: h.Close(); break;
        }
        EXPECT_EQ(got, s.Expected) << s.What;
    }
    // Misuse is an error, not a "no".
    EXPECT_THROW(handles[0].LockBytes(0, 0), EStreamError);
    EXPECT_THROW(handles[0].LockBytes(-1, 2), EStreamError);
    EXPECT_THROW(handles[2].LockBytes(0, 1), EStreamError);  // exclusive on a read-only handle
}

TEST(FileHandle, LocksHoldAgainstAnotherProcess) {
    TTempDir d("vk-fh");
    const fs::path f = d.Path() / "db";
    Put(f, "data");
    TFileHandle h(f, TFileOpenMode::fomReadWrite);
    ASSERT_TRUE(h.LockBytes(1, 2));
    const pid_t child = ::fork();
    // The child leaves through _exit, which skips destructors and the test framework's shutdown;
    // otherwise it would delete the temporary folder the parent still uses.
    if (child == 0) {
        int code = 0;
        try {
            TFileHandle other(f, TFileOpenMode::fomReadWrite);
            // The parent holds bytes 1 and 2. Each kind of failure sets its own bit, so the exit
            // status tells which check went wrong.
            if (other.LockBytes(2, 1)) code |= 1;   // held by the parent
            if (!other.LockBytes(3, 1)) code |= 2;  // free
        } catch (...) {
            // Nothing may escape from the child into the test framework, so an exception becomes a
            // bit in the status too.
            code |= 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended normally, hence this check comes
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
