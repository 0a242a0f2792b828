// The shared test fixtures of tests/common prove other code, so they are proved
// here first: a fault injector that did not fail, or a command runner that let
// a shell reinterpret its arguments, would make the tests built on them pass
// for the wrong reason. (The runtime library's test binary hosts them because
// the fault stream is one of its streams.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/common/Command.h"
#include "tests/common/FaultStream.h"
#include "tests/common/Hex.h"
#include "tests/common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vktest::TFaultMode;
using vktest::TFaultStream;

std::vector<rtl::Byte> Counting(int n) {
    std::vector<rtl::Byte> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<rtl::Byte>(i);
    return b;
}

TEST(CommonFixtures, FaultStreamStopsReadingAtByteK) {
    TFaultStream s(Counting(10));
    s.FailReadAtByte(6);
    rtl::Byte buf[10] = {};
    EXPECT_EQ(s.Read(buf, 4), 4);
    EXPECT_FALSE(s.Fired());
    EXPECT_EQ(s.Read(buf, 4), 2);  // bytes 4 and 5, not byte 6
    EXPECT_EQ(buf[1], 5);
    EXPECT_TRUE(s.Fired());
    EXPECT_EQ(s.Read(buf, 1), 0);
    EXPECT_EQ(s.Size(), 10);  // the fault is in reading, not in the content

    TFaultStream raising(Counting(10));
    raising.FailReadAtByte(3, TFaultMode::fmRaise);
    EXPECT_THROW(raising.ReadBuffer(buf, 10), rtl::EReadError);
    EXPECT_EQ(raising.BytesRead(), 0);
}

TEST(CommonFixtures, FaultStreamStopsWritingAtByteKOrAtWriteK) {
    const std::vector<rtl::Byte> data = Counting(8);
    TFaultStream full;
    full.FailWriteAtByte(5);
    EXPECT_EQ(full.Write(data.data(), 3), 3);
    EXPECT_EQ(full.Write(data.data(), 3), 2);
    EXPECT_EQ(full.Write(data.data(), 1), 0);
    EXPECT_EQ(full.Bytes(), (std::vector<rtl::Byte>{0, 1, 2, 0, 1}));
    EXPECT_THROW(full.WriteBuffer(data.data(), 1), rtl::EWriteError);

    TFaultStream third;
    third.FailWriteNumber(3, TFaultMode::fmRaise);
    third.WriteBuffer(data.data(), 2);
    third.WriteBuffer(data.data(), 2);
    EXPECT_THROW(third.Write(data.data(), 4), rtl::EWriteError);
    EXPECT_EQ(third.Writes(), 3);
    EXPECT_EQ(third.Bytes(), (std::vector<rtl::Byte>{0, 1, 0, 1, 0, 1}));  // half of the third write landed
    EXPECT_THROW(third.Write(data.data(), 1), rtl::EWriteError);

    rtl::TMemoryStream borrowed;
    TFaultStream over(borrowed);
    over.WriteBuffer(data.data(), 8);
    over.SetPosition(2);
    rtl::Byte b = 0;
    over.ReadBuffer(&b, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(borrowed.Size(), 8);
}

TEST(CommonFixtures, CommandArgumentsReachTheToolVerbatim) {
    ASSERT_TRUE(vktest::HaveTool("python3"));
    const std::string awkward = "a b 'c' \"d\" $HOME `x` ; | > *";
    const vktest::TCommandResult r =
        vktest::RunCommand({"python3", "-c", "import sys; sys.stdout.write(sys.argv[1])", awkward});
    ASSERT_TRUE(r.Ok()) << r.Err;
    EXPECT_EQ(r.Out, awkward);
}

TEST(CommonFixtures, CommandFeedsInputAndCollectsBothOutputsAndTheStatus) {
    // More than a pipe holds in each direction at once, with a NUL in it.
    std::string input(300000, 'x');
    input[7] = '\0';
    const vktest::TCommandResult r = vktest::RunCommand(
        {"python3", "-c",
         "import sys\n"
         "d = sys.stdin.buffer.read()\n"
         "sys.stderr.write('e' * 200000)\n"
         "sys.stdout.buffer.write(d[::-1])\n"
         "sys.exit(3)\n"},
        input);
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Out, std::string(input.rbegin(), input.rend()));
    EXPECT_EQ(r.Err.size(), 200000u);

    EXPECT_EQ(vktest::RunCommand({"python3", "-c", "import os; os.kill(os.getpid(), 9)"}).Status, 128 + 9);
    EXPECT_EQ(vktest::RunCommand({"vk-no-such-tool"}).Status, -1);
    EXPECT_FALSE(vktest::HaveTool("vk-no-such-tool"));
    // A tool that stops reading early does not take the test down with it.
    EXPECT_EQ(vktest::RunCommand({"python3", "-c", "pass"}, std::string(1 << 20, 'y')).Status, 0);
}

TEST(CommonFixtures, TempDirIsPrivateAndGoesWithEverythingInIt) {
    fs::path kept;
    {
        vktest::TTempDir dir("vk-common");
        kept = dir.Path();
        EXPECT_EQ(kept.parent_path(), fs::temp_directory_path());
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::create_directories(dir / "a" / "b");
        vktest::WriteFile(dir / "a" / "b" / "f", std::string("\0x", 2));
        EXPECT_EQ(vktest::ReadFileText(dir / "a" / "b" / "f"), std::string("\0x", 2));
        fs::permissions(dir / "a" / "b", fs::perms::owner_read);
        fs::permissions(dir / "a", fs::perms::none);
        vktest::TTempDir other("vk-common");
        EXPECT_NE(other.Path(), kept);
    }
    EXPECT_FALSE(fs::exists(kept));
}

class CommonFixturesDir : public vktest::TTempDirTest {};

TEST_F(CommonFixturesDir, EachTestGetsAnEmptyPrivateFolder) {
    ASSERT_TRUE(fs::is_directory(Dir()));
    EXPECT_TRUE(fs::is_empty(Dir()));
    EXPECT_EQ(fs::status(Dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(PathOf("x"), Dir() / "x");
}

TEST(CommonFixtures, HexRefusesWhatIsNotHex) {
    EXPECT_EQ(vktest::Hex("00 ff\n7A"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7A}));
    EXPECT_EQ(vktest::ToHex(vktest::Hex("00ff7a")), "00ff7a");
    EXPECT_EQ(vktest::ToHex(vktest::Hex("00ff7a"), true), "00FF7A");
    EXPECT_THROW(vktest::Hex("0x12"), std::invalid_argument);
    EXPECT_THROW(vktest::Hex("123"), std::invalid_argument);
}

}  // namespace
