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
