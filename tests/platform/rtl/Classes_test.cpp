#include "platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/TempDir.h"

using namespace rtl;
using vktest::TTempDir;
namespace fs = std::filesystem;

TEST(MemoryStream, ShortReadReturnsCountAndReadBufferRaises) {
    TMemoryStream m;
    m.WriteBuffer("abcdef", 6);
    m.SetPosition(4);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    m.SetPosition(4);
    EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
}

TEST(MemoryStream, WritePastEndLeavesZeroGapAndSetSizeClampsPosition) {
    TMemoryStream m;
    m.Seek(4, TSeekOrigin::soBeginning);
    m.WriteBuffer("x", 1);
    ASSERT_EQ(m.Size(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), 5), std::string("\0\0\0\0x", 5));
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
    fs::create_directory(d.Path() / "folder" / "inside");
    EXPECT_THROW(WriteFileAtomically(d.Path() / "folder", "x", 1), EWriteError);
    EXPECT_TRUE(fs::is_directory(d.Path() / "folder" / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(d.Path()), fs::directory_iterator()), 2);
}

TEST(FileStream, AReplacedFileKeepsItsPermissionsAndANewOneIsPrivate) {
    TTempDir d("vk-rtl");
    const fs::path f = d.Path() / "settings.ini";
    WriteFileAtomically(f, "a", 1);
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ReplaceFileAtomically(f, [](TStream& out) { out.WriteBuffer("bc", 2); });
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::file_size(f), 2u);
}

TEST(StringList, TextUsesCrLfAndReadsAnyLineBreak) {
    TStringList l;
    l.SetText(u"a\r\nb\nc\rd\r\n");
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[3], u"d");
    EXPECT_EQ(l.Text(), u"a\r\nb\r\nc\r\nd\r\n");
    l.SetText(u"x\r\n\r\ny");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l[1], u"");
}
