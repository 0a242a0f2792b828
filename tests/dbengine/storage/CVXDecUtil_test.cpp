/*
 * Tests the text codings, the chain of protection objects and the small buffer helpers. Base 64 is
 * checked against fixed texts and against python3, and the other registered formats for their
 * names and errors. For the chain, TShift applies an easily reversed change to the bytes and logs
 * each call, so both the resulting data and the order of the calls can be compared.
 */
#include "dbengine/storage/CVXDecUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/common/Command.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;

namespace {

// Adds Step to every byte on encode, subtracts it on decode, and logs what it saw.
class TShift : public TProtection {
public:
    // The log is borrowed, not owned, and must outlive the object. Several links can share one
    // log, which is how their relative order becomes visible.
    TShift(int step, std::vector<std::string>* log, std::shared_ptr<TProtection> next = nullptr)
        : TProtection(std::move(next)), FStep(step), FLog(log) {}
    // The entry is written before the base class is called, since that call passes the action on
    // to the next link. The log thus lists the head before the tail.
    void BeginCoding(TPAction a) override {
        FLog->push_back("begin" + std::to_string(FStep));
        TProtection::BeginCoding(a);
    }
    void EndCoding(TPAction a) override {
        FLog->push_back("end" + std::to_string(FStep));
        TProtection::EndCoding(a);
    }
    // The bytes are changed in place before the base class runs, so the next link receives them
    // already shifted. Sums wrap at 256. Actions other than encode and decode are logged but leave
    // the data alone.
    void CodeChunk(void* b, std::int64_t n, TPAction a) override {
        auto* p = static_cast<unsigned char*>(b);
        for (std::int64_t i = 0; i < n; ++i) {
            if (a == paEncode) p[i] = static_cast<unsigned char>(p[i] + FStep);
            if (a == paDecode) p[i] = static_cast<unsigned char>(p[i] - FStep);
        }
        FLog->push_back("chunk" + std::to_string(FStep) + ":" + std::to_string(n));
        TProtection::CodeChunk(b, n, a);
    }

private:
    int FStep;
    std::vector<std::string>* FLog;
};

}  // namespace

TEST(Base64Coding, KnownTextsAndPaddingRules) {
    struct Case {
        std::string bytes, text;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""},
                 {std::string("\xff\xfe\x00", 3), "//4A"}, {"Man is", "TWFuIGlz"}};
    for (const auto& c : cases) {
        // For "ab" the 16 bits split into 24, 22 and, filled up with two zero bits, 8. These are
        // Y, W and I, and one "=" completes the group of four.
        EXPECT_EQ(BytesToCodedText(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()), 4196), c.text);
        EXPECT_EQ(CodedTextToBytes(c.text.data(), static_cast<std::int64_t>(c.text.size()), -1), c.bytes);
    }
    // Missing "=" is supplied; characters outside the table are skipped.
    EXPECT_EQ(CodedTextToBytes("YWI", 3, 4196), "ab");
    EXPECT_EQ(CodedTextToBytes("YW\r\nJj", 6, 4196), "abc");
    // A length of -1 means the text runs to its terminating zero, so nothing behind it is decoded.
    EXPECT_EQ(CodedTextToBytes("YWJj\0garbage", -1, 4196), "abc");
    EXPECT_EQ(CodedTextToBytes(nullptr, 5, 4196), "");
    // Format 0 gives empty text without an error, unlike an unregistered number such as 99.
    EXPECT_EQ(CodedTextToBytes("YWJj", 4, 0), "");
    EXPECT_EQ(BytesToCodedText("abc", 3, 1), "abc");
}

// python3's base64 module is the reference for arbitrary bytes.
TEST(Base64Coding, AgreesWithPythonOnRandomBytes) {
    std::mt19937 rng(5);
    // 1000 bytes are 333 groups of three and one left over, so the 1336 characters end in "==".
    // The python3 text has no line breaks, and ours must have none either.
    std::vector<unsigned char> data(1000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    const vktest::TCommandResult r = vktest::RunCommand(
        {"python3", "-c", "import base64,sys; sys.stdout.write(base64.b64encode(sys.stdin.buffer.read()).decode())"},
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    ASSERT_TRUE(r.Ok()) << r.Err;
    const std::string& expected = r.Out;
    const std::string text = BytesToCodedText(reinterpret_cast<const char*>(data.data()), 1000, 4196);
    EXPECT_EQ(text, expected);
    const std::string back = CodedTextToBytes(text.data(), static_cast<std::int64_t>(text.size()), 4196);
    EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.end()), data);
}

TEST(StringFormats, RegistryNamesAndCodingsWithoutTables) {
    struct Case {
        int id;
        const char* name;
        const char* error;  // "" when the coding works
    } cases[] = {
        {1, "copy Input to Output", ""},
        {16, "Hexadecimal", "Not Implemented 2"},
        {1016, "Hexadecimal lowercase", "Not implemented 3"},
        {4196, "MIME Base 64", ""},
        {21845, "UU Coding", "Not implemented 5"},
        {22616, "XX Coding", "Not implemented 6"},
    };
    for (const auto& c : cases) {
        const TStringFormat* f = StringFormat(c.id);
        ASSERT_NE(f, nullptr) << c.id;
        EXPECT_EQ(f->Name(), c.name);
        EXPECT_EQ(f->Format(), c.id);
        EXPECT_EQ(ErrorText([&] { BytesToCodedText("ab", 2, c.id); }), c.error);
        EXPECT_EQ(ErrorText([&] { CodedTextToBytes("ab", 2, c.id); }), c.error);
    }
    // -1 stands for the default format, here MIME Base 64. An unknown number yields a null pointer
    // from the lookup, while the coding functions raise an error for it.
    EXPECT_EQ(StringFormat(-1)->Format(), 4196);
    EXPECT_EQ(StringFormat(99), nullptr);
    EXPECT_EQ(ErrorText([] { CodedTextToBytes("ab", 2, 99); }), "String Format \"99\" not exists.");
    EXPECT_THROW(BytesToCodedText("ab", 2, 99), EStringFormat);
}

TEST(Protection, ChainCodesInOrderAndRefusesCircles) {
    std::vector<std::string> log;
    // The tail is made first because the head takes its successor in the constructor.
    auto tail = std::make_shared<TShift>(2, &log);
    auto head = std::make_shared<TShift>(1, &log, tail);
    std::string data = "abc";
    EXPECT_EQ(head->CodeBuffer(data.data(), 3, paEncode), 3);
    // The shifts add up, 1 from the head and 2 from the tail, so "a" becomes "d".
    EXPECT_EQ(data, "def");
    EXPECT_EQ(log, (std::vector<std::string>{"begin1", "begin2", "chunk1:3", "chunk2:3", "end1", "end2"}));

    // The head already leads to the tail, so the reverse link would close a ring and coding would
    // not end. A link to itself is refused too, and the existing chain stays as it was.
    EXPECT_THROW(tail->SetProtection(head), EProtection);
    EXPECT_EQ(ErrorText([&] { head->SetProtection(head); }), "Circular Protection detected, Protection Object is invalid.");
    EXPECT_EQ(head->Protection(), tail);
    EXPECT_EQ(ErrorText([&] { head->Identity(); }), "Not implemented 13");

    const std::string coded = head->CodeString("xyz", paEncode, 4196);
    EXPECT_EQ(coded, BytesToCodedText("{|}", 3, 4196));
    // Decoding may visit the links in the same order as encoding, since subtracting 1 and 2 gives
    // the same result either way round.
    EXPECT_EQ(head->CodeString(coded, paDecode, 4196), "xyz");
    EXPECT_EQ(head->CodeString("", paEncode, 4196), "");
}

TEST(Protection, CodeStreamWorksInPlaceInPieces) {
    std::vector<std::string> log;
    TShift shift(1, &log);
    rtl::TMemoryStream s;
    std::string data(10000, 'a');
    s.WriteBuffer(data.data(), 10000);
    std::vector<std::int64_t> progress;
    ProtectionProgress = [&](const void*, std::int64_t cur, std::int64_t) { progress.push_back(cur); };
    // Without a target the stream is coded onto itself, and -1 takes all of it from the start
    // although the position is at the end. Pieces are 4096 bytes, so 10000 bytes end with one of
    // 1808.
    shift.CodeStream(s, nullptr, -1, paEncode);
    // The callback is global and refers to the local vector, so it must be cleared before the test
    // ends.
    ProtectionProgress = nullptr;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 10000), std::string(10000, 'b'));
    EXPECT_EQ(progress, (std::vector<std::int64_t>{4096, 8192, 10000}));
    // paCalc only reads.
    rtl::TMemoryStream target;
    shift.CodeStream(s, &target, -1, paCalc);
    EXPECT_EQ(target.Size(), 0);
}

TEST(BufferRoutines, XorCompareRotateSwap) {
    unsigned char a[] = {1, 2, 3, 250}, b[] = {1, 2, 4, 5}, d[4];
    XORBuffers(a, b, 4, d);
    EXPECT_EQ(std::vector<unsigned char>(d, d + 4), (std::vector<unsigned char>{0, 0, 7, 255}));
    EXPECT_EQ(CompareBuffers(a, b, 2), 0);
    // The first differing pair decides: 3 - 4 = -1. The result is the difference of the unsigned
    // bytes, not just a sign, as the next check shows with -245.
    EXPECT_EQ(CompareBuffers(a, b, 4), -1);
    EXPECT_EQ(CompareBuffers(b + 3, a + 3, 1), 5 - 250);
    // The top bit leaves on the left and comes back as bit 0, next to the old bit 0 that moved up
    // to bit 1.
    EXPECT_EQ(ROL(0x80000001u, 1), 0x00000003u);
    EXPECT_EQ(ROR(0x00000003u, 1), 0x80000001u);
    // A count of zero is a case of its own, because shifting a 32-bit value by 32 for the other
    // half would be undefined.
    EXPECT_EQ(ROL(0x12345678u, 0), 0x12345678u);
    EXPECT_EQ(SwapInteger(0x12345678u), 0x78563412u);
}
