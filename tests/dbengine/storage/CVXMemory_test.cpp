/*
 * Checks the manager's heap blocks and the MoveOverlapped helper. The manager tests take blocks
 * from their own TCVXMemoryManager, and those that damage, resize or refuse blocks compare its
 * total with the user bytes still held. CodeOf turns a raised error into its native code and, on
 * request, hands back the message. Resizing wraps the inner failure in 30014, so those tests
 * search the message for the original code.
 */
#include "dbengine/storage/CVXMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbengine/storage/CVXExcept.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;

TEST(CVXMemory, AllocMemZeroesAndCountsUserBytesOnly) {
    TCVXMemoryManager mm;
    auto* p = static_cast<unsigned char*>(mm.AllocMem(10));
    EXPECT_EQ(std::vector<unsigned char>(p, p + 10), std::vector<unsigned char>(10, 0));
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 10);
    EXPECT_EQ(mm.TotalMemAllocated(), 10);
    void* q = mm.GetMem(1000);
    EXPECT_EQ(mm.TotalMemAllocated(), 1010);
    void* v = p;
    mm.FreeAndNillMem(v);
    EXPECT_EQ(v, nullptr);
    mm.FreeMem(q);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
    // A null pointer has size 0, while an unknown pointer raises 30005.
    EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
}

TEST(CVXMemory, UserPointerIsAlignedForTypedAccess) {
    TCVXMemoryManager mm;
    for (std::int64_t n : {1, 3, 13, 100, 4096}) {
        void* p = mm.GetMem(n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << n;
        mm.FreeMem(p);
    }
}

TEST(CVXMemory, ForeignPointerRaisesAndFreesNothing) {
    TCVXMemoryManager mm;
    void* p = mm.GetMem(64);
    // A pointer into the middle of a live block did not come from the manager.
    void* inside = static_cast<unsigned char*>(p) + 32;
    void* copy = inside;
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(copy); }), 30001);
    // A refused free releases nothing, so the caller's pointer must stay as it was and not become
    // null.
    EXPECT_EQ(copy, inside);
    EXPECT_EQ(CodeOf([&] { mm.FreeMem(inside); }), 30001);
    EXPECT_EQ(CodeOf([&] { mm.GetMemoryBufferSize(inside); }), 30005);
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.ReallocMem(copy, 8); }, &msg), 30014);
    EXPECT_NE(msg.find("Invalid pointer - Native error: 30002"), std::string::npos) << msg;
    EXPECT_EQ(mm.TotalMemAllocated(), 64);
    mm.FreeMem(p);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(CVXMemory, OverrunIsReportedAfterTheBlockIsReleased) {
    TCVXMemoryManager mm;
    void* p = mm.GetMem(10);
    // The check starts right behind the 10 requested bytes, with no unchecked padding between, and
    // a written 0 is enough to trip it.
    static_cast<unsigned char*>(p)[10] = 0;  // one byte past the end
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(p); }, &msg), 30137);
    EXPECT_EQ(msg, "Memory overrun detected - Native error: 30137");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(CVXMemory, OverrunFoundWhileResizingLeavesCallerOnTheNewBlock) {
    TCVXMemoryManager mm;
    void* p = mm.GetMem(4);
    std::memcpy(p, "abcd", 4);
    // Offset 4, the first byte past the end, stays untouched, so the check has to cover more than
    // one byte.
    static_cast<unsigned char*>(p)[5] = 0x11;
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.ReallocMem(p, 8); }, &msg), 30014);
    EXPECT_NE(msg.find("30137"), std::string::npos);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    // Only the new 8 bytes count: the old 4 were released although the call raised.
    EXPECT_EQ(mm.TotalMemAllocated(), 8);
    mm.FreeMem(p);
}

TEST(CVXMemory, ReallocKeepsContentAndClearsTailOnRequest) {
    TCVXMemoryManager mm;
    void* p = mm.GetMem(4);
    std::memcpy(p, "\x01\x02\x03\x04", 4);
    mm.ReallocMemAndClearTail(p, 8);
    EXPECT_EQ(std::memcmp(p, "\x01\x02\x03\x04\0\0\0\0", 8), 0);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 8);
    mm.ReallocMem(p, 2);
    EXPECT_EQ(std::memcmp(p, "\x01\x02", 2), 0);
    EXPECT_EQ(mm.TotalMemAllocated(), 2);
    mm.FreeAndNillMem(p);
}

TEST(CVXMemory, SizeAndLimitErrors) {
    TCVXMemoryManager mm(1000);
    EXPECT_EQ(CodeOf([&] { mm.GetMem(0); }), 30286);
    EXPECT_EQ(CodeOf([&] { mm.AllocMem(0); }), 30286);
    void* a = mm.GetMem(600);
    std::string msg;
    EXPECT_EQ(CodeOf([&] { mm.GetMem(600); }, &msg), 30004);
    EXPECT_EQ(msg, "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
    EXPECT_EQ(mm.TotalMemAllocated(), 600);
    // Growing past the limit is wrapped like every other resize failure.
    EXPECT_EQ(CodeOf([&] { mm.ReallocMem(a, 900); }, &msg), 30014);
    // 900 bytes alone would fit, but the old block still counts while the new one is taken, and
    // 600 + 900 = 1500 exceeds 1000.
    EXPECT_NE(msg.find("ReallocMem error: Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004"),
              std::string::npos)
        << msg;
    void* b = mm.GetMem(400);  // exactly at the limit
    mm.FreeMem(b);
    EXPECT_EQ(CodeOf([&] { mm.GetMem(-1); }), 30015);
    TCVXMemoryManager unlimited;
    EXPECT_EQ(CodeOf([&] { unlimited.GetMem(std::int64_t(1) << 62); }), 30015);
    mm.FreeMem(a);
}

TEST(CVXMemory, FreeMemorySizeHonoursTheLimit) {
    TCVXMemoryManager limited(1 << 20), open;
    // A fixed source of 5 GiB makes the results independent of the machine the test runs on.
    limited.SetFreeSystemMemorySource([] { return std::int64_t(5) << 30; });
    open.SetFreeSystemMemorySource([] { return std::int64_t(5) << 30; });
    EXPECT_EQ(limited.GetFreeMemorySize(), 1 << 20);
    EXPECT_EQ(limited.FreeSystemMemorySize(), std::int64_t(5) << 30);
    EXPECT_EQ(open.GetFreeMemorySize(), std::int64_t(5) << 30);
    EXPECT_GT(SystemAvailableMemory(), 0);
}

TEST(CVXMemory, MoveOverlappedShiftsBothWays) {
    for (int shift : {-5, -3, -1, 1, 2, 3, 7}) {
        std::string buf = "0123456789abcdefghij";
        std::string expected = buf;
        std::memmove(&expected[8 + shift], &expected[8], 6);
        // The source comes first and the destination second, the reverse of memmove. For shift 2,
        // bytes 8 to 13 go to 10 to 15, so a plain forward copy would overwrite bytes 10 to 13
        // before reading them.
        MoveOverlapped(&buf[8], &buf[8 + shift], 6);
        EXPECT_EQ(buf, expected) << shift;
    }
}
