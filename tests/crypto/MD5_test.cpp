#include "crypto/MD5.h"

#include <gtest/gtest.h>

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

TEST(MD5Engine, CompressesTheEmptyMessagePadding) {
    // RFC 1321 A.5: MD5("") = d41d8cd98f00b204e9800998ecf8427e; one padding block.
    std::uint8_t block[64] = {0x80};
    std::uint32_t abcd[4];
    MD5_InitialState(abcd);
    MD5_Compress(abcd, block);
    Bytes out;
    for (std::uint32_t w : abcd)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    EXPECT_EQ(ToHex(out), "d41d8cd98f00b204e9800998ecf8427e");
}
