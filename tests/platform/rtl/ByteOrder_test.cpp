/*
 * Checks 16, 32 and 64-bit loads and stores in both byte orders, at an odd offset into a byte
 * array.
 */
#include "platform/rtl/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace rtl;

TEST(ByteOrder, LoadsAndStoresEachWidthInBothOrdersAtAnyAlignment) {
    // The 0xAA in front would show up in any load that began one byte early.
    const std::uint8_t bytes[9] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const std::uint8_t* p = bytes + 1;  // deliberately misaligned
    EXPECT_EQ(LoadLE16(p), 0x0201u);
    EXPECT_EQ(LoadBE16(p), 0x0102u);
    EXPECT_EQ(LoadLE32(p), 0x04030201u);
    EXPECT_EQ(LoadBE32(p), 0x01020304u);
    EXPECT_EQ(LoadLE64(p), 0x0807060504030201ULL);
    EXPECT_EQ(LoadBE64(p), 0x0102030405060708ULL);

    std::uint8_t out[9] = {};
    std::uint8_t* q = out + 1;
    StoreLE16(q, 0x0201);
    EXPECT_EQ(LoadLE16(q), 0x0201u);
    // A round trip alone would pass if load and store shared the same wrong order, so the raw byte
    // is checked too.
    EXPECT_EQ(q[0], 0x01);
    StoreBE16(q, 0x0102);
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x02);
    StoreLE32(q, 0x04030201u);
    EXPECT_EQ(0, std::memcmp(q, p, 4));
    StoreBE32(q, 0x01020304u);
    EXPECT_EQ(0, std::memcmp(q, p, 4));
    StoreLE64(q, 0x0807060504030201ULL);
    EXPECT_EQ(0, std::memcmp(q, p, 8));
    StoreBE64(q, 0x0102030405060708ULL);
    EXPECT_EQ(0, std::memcmp(q, p, 8));
    EXPECT_EQ(out[0], 0) << "nothing is written before the target";
}
