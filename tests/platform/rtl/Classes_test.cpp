/*
 * Exercises memory streams, whole-file replacement and line splitting. The replacement tests write
 * through a temporary sibling in the target's folder, then count the folder's entries to show that
 * the sibling is gone after success and failure alike. Those counts rely on each test starting
 * with its own empty TTempDir.
 */
#include "platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/TempDir.h"

using namespace rtl;
using vktest::TTempDir;
namespace fs = std::filesystem;

TEST(MemoryStream, ShortReadReturnsCountAndReadBufferRaises) {
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    m.SetPosition(4);
    char buf[8] = {};
    // Two of the six bytes lie past position 4, so Read hands back 2 rather than failing.
    EXPECT_EQ(m.Read(buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    // Read moved the position to the end; going back leaves two bytes for a request of three.
    m.SetPosition(4);
    EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
}

TEST(MemoryStream, WritePastEndLeavesZeroGapAndSetSizeClampsPosition) {
    TMemoryStream m;
    m.Seek(4, TSeekOrigin::soBeginning);
    m.WriteBuffer("x", 1);
    ASSERT_EQ(m.Size(), 5);
    // The explicit length keeps the zero bytes, which would otherwise end the literal at once.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), 5), std::string("\0\0\0\0x", 5));
    // The position was 5 after the write and has to come down with the size.
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
}

TEST(FileStream, MissingFileRaisesOpenError) {
    EXPECT_THROW(TFileStream("/nonexistent/x", fmOpenRead), EFOpenError);
}

TEST(FileStream, AtomicWriteReplacesWholeFileAndLeavesNoSibling) {
    TTempDir d("vk-rtl");
    const fs::path f = d.Path() / "note";
    WriteFileAtomically(f, "first version", 13);
    // Shorter than the first text, so any leftover of the old content would show.
    WriteFileAtomically(f, "2nd", 3);
    auto bytes = ReadFileBytes(f);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "2nd");
    int files = 0;
    for (auto& e : fs::directory_iterator(d.Path())) { (void)e; ++files; }
    EXPECT_EQ(files, 1);
}

TEST(FileStream, AtomicWriteIntoMissingFolderFailsWithoutTouchingAnything) {
    EXPECT_THROW(WriteFileAtomically("/nonexistent-dir/x", "a", 1), EFCreateError);
}

TEST(FileStream, AFailedReplaceLeavesTheOldFileAndNoSibling) {
    TTempDir d("vk-rtl");
    const fs::path f = d.Path() / "note";
    WriteFileAtomically(f, "good data", 9);
    // The writer fails after putting part of the new content down.
    struct TInjectedFault {};
    // The writer's own exception has to come through unchanged, hence a type nothing else throws.
    EXPECT_THROW(ReplaceFileAtomically(f,
                                       [](TStream& out) {
                                           out.WriteBuffer("bad", 3);
                                           throw TInjectedFault{};
                                       }),
                 TInjectedFault);
    auto bytes = ReadFileBytes(f);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "good data");
    EXPECT_EQ(std::distance(fs::directory_iterator(d.Path()), fs::directory_iterator()), 1);

    // A target that cannot be renamed over (a folder) fails the same way.
    fs::create_directory(d.Path() / "folder");
    // Something inside the folder lets the test see that the target was left as it was.
    fs::create_directory(d.Path() / "folder" / "inside");
    EXPECT_THROW(WriteFileAtomically(d.Path() / "folder", "x", 1), EWriteError);
    EXPECT_TRUE(fs::is_directory(d.Path() / "folder" / "inside"));
    // The file and the folder; the iterator does not descend, so "inside" is not counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.Path()), fs::directory_iterator()), 2);
}

TEST(FileStream, AReplacedFileKeepsItsPermissionsAndANewOneIsPrivate) {
    TTempDir d("vk-rtl");
    const fs::path f = d.Path() / "settings.ini";
    WriteFileAtomically(f, "a", 1);
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Group read sets this mode apart from the private default, so a replacement that merely used
    // the default would be caught.
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ReplaceFileAtomically(f, [](TStream& out) { out.WriteBuffer("bc", 2); });
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::file_size(f), 2u);
}

TEST(FileStream, AnyNameTheFileSystemTakesCanBeReplacedThroughAShortHiddenSibling) {
    TTempDir d("vk-rtl");
    // A name at the file system's limit on one name (255 bytes): the sibling's
    // name must not be built from it.
    for (const std::string& name : {std::string(255, 'n'), std::string("a"), std::string(200, 'x') + ".vkt"}) {
        SCOPED_TRACE(name.size());
        const fs::path f = d.Path() / name;
        WriteFileAtomically(f, "old", 3);
        std::vector<std::string> seen;
        // The listing runs inside the writer because the sibling exists only until the replacement
        // is done.
        ReplaceFileAtomically(f, [&](TStream& out) {
            out.WriteBuffer("new", 3);
            for (auto& e : fs::directory_iterator(d.Path()))
                if (e.path().filename() != name) seen.push_back(e.path().filename().string());
        });
        ASSERT_EQ(seen.size(), 1u);
        // The same length for names of 255, 1 and 204 bytes, so it does not depend on the target's
        // name.
        EXPECT_EQ(seen[0].size(), 24u) << seen[0];
        EXPECT_EQ(seen[0].rfind(kSiblingPrefix, 0), 0u) << seen[0];
        EXPECT_TRUE(seen[0].ends_with(kSiblingSuffix)) << seen[0];
        auto bytes = ReadFileBytes(f);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
        EXPECT_EQ(std::distance(fs::directory_iterator(d.Path()), fs::directory_iterator()), 1);
        // A file left here would be listed as a second stranger in the next round.
        fs::remove(f);
    }
}

TEST(FileStream, KeepExistingWritesANewFileButNeverReplacesAnEntry) {
    TTempDir d("vk-rtl");
    const fs::path f = d.Path() / "new";
    WriteFileAtomically(f, "first", 5, TReplaceMode::rmKeepExisting);
    EXPECT_THROW(WriteFileAtomically(f, "second", 6, TReplaceMode::rmKeepExisting), EFCreateError);
    auto bytes = ReadFileBytes(f);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
    // A dangling link is an entry too, and is not followed.
    fs::create_symlink(d.Path() / "nowhere", d.Path() / "link");
    EXPECT_THROW(WriteFileAtomically(d.Path() / "link", "x", 1, TReplaceMode::rmKeepExisting), EFCreateError);
    // Writing through the link would have created its target.
    EXPECT_FALSE(fs::exists(d.Path() / "nowhere"));
    EXPECT_EQ(std::distance(fs::directory_iterator(d.Path()), fs::directory_iterator()), 2);

    EXPECT_TRUE(RenameNoReplace(f, d.Path() / "moved"));
    // The dangling link counts as an occupied name, so the rename is refused.
    EXPECT_FALSE(RenameNoReplace(d.Path() / "moved", d.Path() / "link"));
    // Has to follow the failed rename directly, before another call can overwrite errno.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(fs::exists(d.Path() / "moved"));
}

TEST(StringList, TextUsesCrLfAndReadsAnyLineBreak) {
    TStringList l;
    l.SetText(u"a\r\nb\nc\rd\r\n");
    // Four breaks of three kinds end four lines; the last one does not open an empty fifth.
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[3], u"d");
    EXPECT_EQ(l.Text(), u"a\r\nb\r\nc\r\nd\r\n");
    l.SetText(u"x\r\n\r\ny");
    // The empty middle line is kept, and y counts although no break follows it.
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l[1], u"");
}
