/*
 * Compares hex encoding and decoding with Python's own, then checks which texts the strict and the
 * blank-skipping decoder accept or refuse.
 */
#include "platform/rtl/Hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "tests/common/Command.h"

using namespace rtl;

using vktest::PythonOut;

TEST(Hex, RoundTripsAgainstPythonsBytesHexAndBinascii) {
    // The fixed seed keeps the 44 random bytes after the full byte range the same from run to run.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);  // every byte value
    for (std::size_t i = 256; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(rng());
    const std::string lower = HexEncode(data);
    const std::string upper = HexEncode(data, THexCase::hcUpper);
    // Python reads the bytes as our upper-case text and answers both spellings.
    const std::string python = PythonOut(
        "import sys, binascii\n"
        "b = binascii.unhexlify(sys.stdin.read().strip())\n"
        "print(b.hex()); print(binascii.hexlify(b).decode().upper())\n",
        upper);
    // Python prints two lines, lower case first, and each print adds the newline expected here.
    EXPECT_EQ(python, lower + "\n" + upper + "\n");
    EXPECT_EQ(HexDecode(lower), data);
    EXPECT_EQ(HexDecode(upper), data);
    EXPECT_EQ(HexEncode(std::vector<std::uint8_t>{}), "");
    EXPECT_TRUE(HexDecode("").empty());
}

TEST(Hex, DecodingRefusesWhatIsNotWholeHexBytes) {
    struct TCase {
        const char* Text;
        THexInput Input;
        bool Valid;
        std::vector<std::uint8_t> Bytes;
    };
    // Skipping blanks works on digits, not on bytes: "1 2" becomes 0x12. The count is judged after
    // skipping, so "123 " still has an odd digit and is refused, as is a separator such as the
    // colon.
    const TCase cases[] = {
        {"00ff7A", THexInput::hiStrict, true, {0x00, 0xFF, 0x7A}},
        {"abc", THexInput::hiStrict, false, {}},
        {"0g", THexInput::hiStrict, false, {}},
        {"0x12", THexInput::hiStrict, false, {}},
        {"12 34", THexInput::hiStrict, false, {}},
        {"12 34\n\t56\r\n", THexInput::hiSkipBlanks, true, {0x12, 0x34, 0x56}},
        {"1 2", THexInput::hiSkipBlanks, true, {0x12}},
        {"12:34", THexInput::hiSkipBlanks, false, {}},
        {"123 ", THexInput::hiSkipBlanks, false, {}},
    };
    for (const TCase& c : cases) {
        if (c.Valid) EXPECT_EQ(HexDecode(c.Text, c.Input), c.Bytes) << c.Text;
        else EXPECT_THROW(HexDecode(c.Text, c.Input), EConvertError) << c.Text;
    }
}
