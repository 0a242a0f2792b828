// THugeCardinal against Python's integers (tests/crypto/hugecardinal_fixtures.py
// computes every expected value) and the small worked examples of its contract.
#include "crypto/HugeCardinal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/crypto/HugeCardinalTestUtil.h"

using namespace crypto;
using namespace crypto_test;


// Add works in place without growing the number, so the left operand gets the capacity of the
// expected sum, which may be one bit longer than either operand. A difference is never longer than
// the number it is taken from, so the subtraction cases need no extra room.
TEST(HugeCardinalPython, AddAndSubtractMatch) {
    for (const auto& c : Cases("add")) {
        auto a = FromHex(c[0], HexBits(c[2]));
        a->Add(*FromHex(c[1]));
        EXPECT_EQ(Hex(*a), c[2]) << Where(c);
    }
    for (const auto& c : Cases("sub")) {
        auto a = FromHex(c[0]);
        a->Subtract(*FromHex(c[1]));
        EXPECT_EQ(Hex(*a), c[2]) << Where(c);
    }
}

TEST(HugeCardinalPython, MultiplyMatchesAndSizesTheProduct) {
    for (const auto& c : Cases("mul")) {
        auto a = FromHex(c[0]);
        auto b = FromHex(c[1]);
        // Multiply returns a new number and leaves both operands as they were, which is why their
        // bit lengths can still be read afterwards to work out the expected capacity.
        auto p = a->Multiply(*b);
        EXPECT_EQ(Hex(*p), c[2]) << Where(c);
        // The product is made with room for both lengths plus one word.
        const int want = a->BitLength() + b->BitLength() + 32;
        // The requested size is rounded up to whole bytes, with a floor of 64 bits. Lengths of 40
        // and 1 ask for 40 + 1 + 32 = 73 bits and get (73 + 7) / 8 * 8 = 80, while 10 and 10 ask
        // for 52 and get 64.
        EXPECT_EQ(p->MaxBits(), want <= 64 ? 64 : (want + 7) / 8 * 8);
    }
}

TEST(HugeCardinalPython, DivideGivesQuotientAndRemainder) {
    for (const auto& c : Cases("divmod")) {
        auto a = FromHex(c[0]);
        auto b = FromHex(c[1]);
        THugeCardinalPtr q, r;
        // Divide hands back both results through the two pointers, which start out empty. Modulo
        // must then give the same remainder, and the last check proves that neither call used the
        // dividend as its working space.
        a->Divide(*b, q, r);
        EXPECT_EQ(Hex(*q), c[2]) << Where(c);
        EXPECT_EQ(Hex(*r), c[3]) << Where(c);
        EXPECT_EQ(Hex(*a->Modulo(*b)), c[3]) << Where(c);
        EXPECT_EQ(Hex(*a), c[0]) << "the dividend must not change";
    }
}

TEST(HugeCardinalPython, CompareMatches) {
    // Translates the fixture's words into the enum. Using at() makes an unknown word throw instead
    // of quietly comparing with a default value.
    const std::map<std::string, TCompareResult> want = {
        {"gt", rGreaterThan}, {"eq", rEqualTo}, {"lt", rLessThan}};
    for (const auto& c : Cases("cmp")) {
        auto a = FromHex(c[0], 4200);  // a roomy capacity must not change the answer
        EXPECT_EQ(a->Compare(*FromHex(c[1])), want.at(c[2])) << Where(c);
    }
}

TEST(HugeCardinalPython, ShiftsAndSmallOperationsMatch) {
    for (const auto& c : Cases("shl")) {
        // The shift happens in place, so the capacity is taken from the expected result. The bit
        // length is checked besides the digits because the number caches it, and a stale cache
        // could go unnoticed in the text alone.
        auto a = FromHex(c[0], HexBits(c[2]));
        a->MulPower2(std::stoi(c[1]));
        EXPECT_EQ(Hex(*a), c[2]) << Where(c);
        EXPECT_EQ(a->BitLength(), HexBits(c[2]));
    }
    for (const auto& c : Cases("shr")) {
        auto a = FromHex(c[0]);
        // A negative power shifts right and drops the low bits, so the original capacity is
        // enough.
        a->MulPower2(-std::stoi(c[1]));
        EXPECT_EQ(Hex(*a), c[2]) << Where(c);
        EXPECT_EQ(a->BitLength(), HexBits(c[2]));
    }
    for (const auto& c : Cases("mulsmall")) {
        auto a = FromHex(c[0], HexBits(c[2]));
        a->MulSmall(static_cast<std::uint32_t>(std::stoul(c[1])));
        EXPECT_EQ(Hex(*a), c[2]) << Where(c);
    }
    for (const auto& c : Cases("modsmall")) {
        // The divisor is read as decimal and may use the full 64 bits, while the expected
        // remainder is hexadecimal, hence the explicit base 16.
        EXPECT_EQ(FromHex(c[0])->ModSmall(std::stoull(c[1])), std::stoull(c[2], nullptr, 16)) << Where(c);
    }
    for (const auto& c : Cases("inc")) {
        auto a = FromHex(c[0], HexBits(c[2]));
        a->Increment(std::stoll(c[1]));
        EXPECT_EQ(Hex(*a), c[2]) << Where(c);
    }
    for (const auto& c : Cases("dec")) {
        auto a = FromHex(c[0]);
        // Decrementing is Increment with a negative amount. The fixture stores the amount as a
        // positive number, so the sign is added here.
        a->Increment(-std::stoll(c[1]));
        EXPECT_EQ(Hex(*a), c[2]) << Where(c);
    }
}

TEST(HugeCardinalPython, PowerModAndMultiplyModMatch) {
    for (const auto& c : Cases("powmod")) {
        // PowerMod overwrites the base with the result. The number must therefore hold the base as
        // given, which may be longer than the modulus, as well as any remainder below the modulus.
        const int bits = std::max(HexBits(c[0]), HexBits(c[2]));
        auto a = FromHex(c[0], bits);
        bool progressed = false;
        const bool done = a->PowerMod(*FromHex(c[1]), *FromHex(c[2]),
                                      [&](THugeCardinal*, std::int64_t, std::int64_t, bool&) { progressed = true; });
        EXPECT_TRUE(done);
        EXPECT_EQ(Hex(*a), c[3]) << Where(c);
        // Only exponents beyond 64 bits take the long path that reports progress.
        EXPECT_EQ(progressed, HexBits(c[1]) > 64) << Where(c);
    }
    for (const auto& c : Cases("mulmod")) {
        // The capacity asked for is only that of the modulus, so the full product, which can be
        // twice as long, has to be reduced elsewhere before the result is stored back.
        auto a = FromHex(c[0], HexBits(c[2]));
        a->MultiplyMod(*FromHex(c[1]), *FromHex(c[2]));
        EXPECT_EQ(Hex(*a), c[3]) << Where(c);
    }
}

TEST(HugeCardinalPython, StreamFormsInBothByteOrders) {
    for (const auto& c : Cases("stream")) {
        auto a = FromHex(c[0]);
        const int size = std::stoi(c[1]);
        // The fixture writes an empty byte string as "-", so that the field is never blank.
        const std::string le = c[2] == "-" ? "" : c[2];
        const std::string be = c[3] == "-" ? "" : c[3];
        rtl::TMemoryStream outLe, outBe;
        a->StreamOut(LittleEndien, outLe, size);
        a->StreamOut(BigEndien, outBe, size);
        EXPECT_EQ(BytesHex(outLe), le) << Where(c);
        EXPECT_EQ(BytesHex(outBe), be) << Where(c);

        // Reading back: surplus zero bytes beyond the capacity are accepted.
        auto inLe = StreamOf(le);
        auto inBe = StreamOf(be);
        // The capacity is only what the number itself needs, although the stream may be wider.
        // Both readers must also consume the padding, so the position checks below expect the end
        // of the stream.
        EXPECT_EQ(Hex(*THugeCardinal::CreateFromStreamIn(HexBits(c[0]), LittleEndien, *inLe)), c[0]);
        EXPECT_EQ(Hex(*THugeCardinal::CreateFromStreamIn(HexBits(c[0]), BigEndien, *inBe)), c[0]);
        EXPECT_EQ(inLe->Position(), inLe->Size());
        EXPECT_EQ(inBe->Position(), inBe->Size());
    }
}

// --- Worked examples and error texts -----------------------------------------

TEST(HugeCardinal, CapacityIsRoundedToBytesAndAtLeast64Bits) {
    // Pairs of requested and granted bits. 65 becomes (65 + 7) / 8 * 8 = 72, and everything up to
    // 64, zero included, gets the minimum of 64.
    const std::vector<std::pair<int, int>> table = {{0, 64}, {1, 64}, {64, 64}, {65, 72}, {72, 72}, {1023, 1024}};
    for (auto [asked, got] : table) {
        auto x = THugeCardinal::CreateZero(asked);
        EXPECT_EQ(x->MaxBits(), got) << asked;
        EXPECT_EQ(x->CapacityInBits(), got) << asked;
        EXPECT_TRUE(x->isZero());
    }
}

TEST(HugeCardinal, HexTextOfSmallNumbers) {
    // The text is in upper case without leading zeros, and zero is still one digit, not an empty
    // string.
    const std::vector<std::pair<std::uint64_t, std::u16string>> table = {
        {0, u"0"}, {10, u"A"}, {256, u"100"}, {0x1F, u"1F"}, {0xFFFFFFFFFFFFFFFFull, u"FFFFFFFFFFFFFFFF"}};
    for (auto [v, text] : table) EXPECT_EQ(THugeCardinal::CreateSimple(v)->AsHexString(), text) << v;
}

TEST(HugeCardinal, WorkedExamples) {
    EXPECT_EQ(THugeCardinal::CreateSimple(5)->Compare(*THugeCardinal::CreateSimple(7)), rLessThan);
    // The 72-bit capacity is needed because 2^64 takes 65 bits. The comparison must notice the bit
    // above the low 64, which are all zero here.
    auto big = THugeCardinal::CreateSmall(1, 72);
    big->MulPower2(64);  // a 65-bit number
    EXPECT_EQ(big->CompareSmall(0xFFFFFFFFFFFFFFFFull), rGreaterThan);

    // Multiplying by 1024 and shifting by 10 are the same operation reached by two routines, so
    // each checks the other.
    auto viaSmall = THugeCardinal::CreateSmall(0x123456789ull, 128);
    auto viaShift = viaSmall->Clone();
    viaSmall->MulSmall(1024);
    viaShift->MulPower2(10);
    EXPECT_EQ(viaSmall->Compare(*viaShift), rEqualTo);

    auto p62 = THugeCardinal::CreateSimple(1ull << 62);
    // 3 * 2^62 has its top bit at position 63 and just fits into 64 bits. Starting from 2^63 would
    // overflow, as the table of error texts shows.
    p62->MulSmall(3);
    EXPECT_EQ(p62->ExtractSmall(), 3ull << 62);

    auto shifted = THugeCardinal::CreateSimple(0xFFFFFFFFFFFFFFFFull);
    // Shifting right by more than the whole length must give zero. A plain C++ shift of a 64-bit
    // word by 100 would be undefined.
    shifted->MulPower2(-100);
    EXPECT_TRUE(shifted->isZero());

    EXPECT_EQ(THugeCardinal::CreateSimple(9)->ModSmall(2), 1u);
    EXPECT_EQ(THugeCardinal::CreateSimple(0x123)->ModSmall(16), 3u);
    EXPECT_EQ(THugeCardinal::CreateSimple(0x123)->ModSmall(1), 0u);

    auto five = THugeCardinal::CreateSimple(5);
    five->SmallExponent_PowerMod(0, *THugeCardinal::CreateSimple(7));
    EXPECT_EQ(five->ExtractSmall(), 1u);
    auto zero = THugeCardinal::CreateSimple(0);
    zero->SmallExponent_PowerMod(0, *THugeCardinal::CreateSimple(7));
    EXPECT_TRUE(zero->isZero()) << "0 to the power 0 stays 0 here";

    auto four = THugeCardinal::CreateSimple(4);
    // 4^13 is 67108864, and 135027 * 497 is 67108419, which leaves 445. The progress callback may
    // be left out.
    EXPECT_TRUE(four->PowerMod(*THugeCardinal::CreateSimple(13), *THugeCardinal::CreateSimple(497)));
    EXPECT_EQ(four->ExtractSmall(), 445u);
}

TEST(HugeCardinal, FixedWidthStreamForms) {
    auto x = THugeCardinal::CreateSimple(0x0102);
    rtl::TMemoryStream out;
    // The width is given in bytes. Padding zeros go where the high bytes belong: in front for
    // big-endian, behind for little-endian.
    x->StreamOut(BigEndien, out, 4);
    EXPECT_EQ(BytesHex(out), "00000102");
    rtl::TMemoryStream le;
    x->StreamOut(LittleEndien, le, 4);
    EXPECT_EQ(BytesHex(le), "02010000");
    rtl::TMemoryStream whole;
    x->StreamOut(LittleEndien, whole);  // the storage size
    EXPECT_EQ(BytesHex(whole), "0201000000000000");
    rtl::TMemoryStream none;
    // A width of zero writes nothing even though the number is not zero, whereas a width of one
    // byte for the same number raises an overflow.
    x->StreamOut(BigEndien, none, 0);
    EXPECT_EQ(none.Size(), 0);

    // Nine bytes go into a 64-bit number. That works only because the surplus byte, the first one
    // in big-endian order, is zero.
    auto nine = StreamOf("000102030405060708");
    EXPECT_EQ(THugeCardinal::CreateFromStreamIn(64, BigEndien, *nine)->ExtractSmall(), 0x0102030405060708ull);
}

TEST(HugeCardinal, ErrorTexts) {
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* text;
    };
    // Most rows sit just past a limit: 2^60 shifted by 4 is 2^64, which needs 65 bits, and 3 - 4
    // would fall below zero. The long hex constant needs more than 64 bits, so it cannot fit where
    // 64 are allowed. The texts are matched exactly, down to the closing full stop, which the
    // Resize message does not have.
    const std::vector<Case> table = {
        {"subtract larger", [] { THugeCardinal::CreateSimple(5)->Subtract(*THugeCardinal::CreateSimple(7)); },
         "THugeCardinal.Subtract overflow."},
        {"subtract longer",
         [] { THugeCardinal::CreateSimple(5)->Subtract(*THugeCardinal::CreateSmall(1ull << 40, 64)); },
         "THugeCardinal.Subtract overflow."},
        {"mulsmall 3 of 2^63", [] { THugeCardinal::CreateSimple(1ull << 63)->MulSmall(3); }, "MulSmall overflow."},
        {"mulsmall carry", [] { THugeCardinal::CreateSimple(0xFFFFFFFFull << 32)->MulSmall(0xFFFF); },
         "MulSmall overflow."},
        {"mulpower2", [] { THugeCardinal::CreateSimple(1ull << 60)->MulPower2(4); }, "MulPower2 overflow."},
        {"add carry out",
         [] {
             // Every bit is one, so doubling the number needs one bit more than its length, and
             // its capacity has no room for that carry.
             auto a = HexNumber("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
             a->Add(*HexNumber("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
         },
         "THugeCardinal.Add overflow."},
        {"add too long", [] { THugeCardinal::CreateSimple(1)->Add(*HexNumber("10000000000000000000000")); },
         "THugeCardinal.Add overflow."},
        {"increment", [] { THugeCardinal::CreateSimple(0xFFFFFFFFFFFFFFFFull)->Increment(1); },
         "THugeCardinal.Increment overflow."},
        {"decrement below zero", [] { THugeCardinal::CreateSimple(3)->Increment(-4); },
         "THugeCardinal.Increment overflow."},
        {"assign", [] { THugeCardinal::CreateZero(64)->Assign(*HexNumber("10000000000000000000000")); },
         "Cannot assign THugeCardinal because source is too big and resizing is not allowed."},
        {"sized clone", [] { THugeCardinal::CreateAsSizedClone(64, *HexNumber("10000000000000000000000")); },
         "THugeCardinal.CreateAsSizedClone overflow."},
        {"resize", [] { HexNumber("10000000000000000000000")->Resize(64); }, "THugeCardinal.Resize overflow"},
        {"stream out", [] { rtl::TMemoryStream s; THugeCardinal::CreateSimple(0x0102)->StreamOut(BigEndien, s, 1); },
         "THugeCardinal.StreamOut overflow."},
        {"stream in big-endian",
         [] { THugeCardinal::CreateFromStreamIn(64, BigEndien, *StreamOf("010102030405060708")); },
         "THugeCardinal.StreamIn overflow."},
        {"stream in little-endian",
         [] { THugeCardinal::CreateFromStreamIn(64, LittleEndien, *StreamOf("010203040506070809")); },
         "THugeCardinal.StreamIn overflow."},
        {"zero divisor", [] { THugeCardinal::CreateSimple(5)->Modulo(*THugeCardinal::CreateSimple(0)); },
         "THugeCardinal.Divide - division by zero."},
    };
    for (const auto& c : table) {
        try {
            c.run();
            // Reached only when nothing was thrown. It records the failure and lets the loop go
            // on, so one bad row does not hide the others.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const rtl::Exception& e) {
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

TEST(HugeCardinal, OverflowLeavesTheBitLengthRecomputable) {
    auto a = THugeCardinal::CreateSimple(0xFFFFFFFFFFFFFFFFull);
    EXPECT_THROW(a->Increment(1), rtl::Exception);
    // Whatever is left, the cached length must describe the stored bytes.
    rtl::TMemoryStream s;
    // Eight bytes is the whole 64-bit storage, so the length below is computed from everything
    // that was left behind.
    a->StreamOut(LittleEndien, s, 8);
    int bits = 0;
    // The last nonzero byte wins, as later bytes are more significant. Bytes 00 01 followed by
    // zeros give 8 * 1 + 1 = 9 bits, and all zeros leave the count at 0.
    for (int i = 0; i < 8; ++i)
        if (s.Memory()[i]) bits = 8 * i + std::bit_width(static_cast<unsigned>(s.Memory()[i]));
    EXPECT_EQ(a->BitLength(), bits);
}

TEST(HugeCardinal, AssignSwapResizeAndBurn) {
    auto a = HexNumber("123456789ABCDEF0123456789");
    auto b = THugeCardinal::CreateZero(512);
    // Assign copies the value but keeps the target's own capacity. It does not shrink to fit the
    // source.
    b->Assign(*a);
    EXPECT_EQ(Hex(*b), "123456789ABCDEF0123456789");
    EXPECT_EQ(b->MaxBits(), 512);

    auto small = THugeCardinal::CreateSimple(7);
    // Swap exchanges capacities together with values, so the number made with 64 bits now owns the
    // 512-bit storage.
    small->Swap(*b);
    EXPECT_EQ(small->MaxBits(), 512);
    EXPECT_EQ(b->MaxBits(), 64);
    EXPECT_EQ(b->ExtractSmall(), 7u);
    EXPECT_EQ(Hex(*small), "123456789ABCDEF0123456789");

    // The value has 25 hex digits with a leading 1, that is 24 * 4 + 1 = 97 bits. 104 is therefore
    // the smallest whole-byte capacity that still holds it.
    small->Resize(104);
    EXPECT_EQ(small->MaxBits(), 104);
    EXPECT_EQ(Hex(*small), "123456789ABCDEF0123456789");

    // Assigning a small value over a long one clears the high part.
    small->AssignSmall(42);
    EXPECT_EQ(Hex(*small), "2A");

    // Burning also gives up the storage. The capacity drops to 0, below the minimum of 64 that
    // creation grants, and the number must still answer as zero.
    small->Burn();
    EXPECT_EQ(small->CapacityInBits(), 0);
    EXPECT_TRUE(small->isZero());
}

TEST(HugeCardinal, AddModAndSquareMod) {
    auto m = HexNumber("FFFFFFFFFFFFFFC5");  // the largest 64-bit prime
    auto a = THugeCardinal::CreateSimple(0xFFFFFFFFFFFFFF00ull);
    // Twice 2^64 - 256 is 2^65 - 512. Taking away the modulus 2^64 - 59 once leaves 2^64 - 453,
    // which is below the modulus and fits into 64 bits again.
    a->AddMod(*THugeCardinal::CreateSimple(0xFFFFFFFFFFFFFF00ull), *m);
    // The sum needs 65 bits, more than the number holds; the result still fits.
    const unsigned __int128 want = ((unsigned __int128)0xFFFFFFFFFFFFFF00ull * 2) % 0xFFFFFFFFFFFFFFC5ull;
    EXPECT_EQ(a->ExtractSmall(), static_cast<std::uint64_t>(want));
    EXPECT_EQ(a->MaxBits(), 64);

    auto s = THugeCardinal::CreateSimple(0xFFFFFFFFull);
    s->SquareMod(*THugeCardinal::CreateSimple(1000003));
    // The square of 2^32 - 1 still fits into 64 bits, so ordinary integer arithmetic can supply
    // the expected value.
    EXPECT_EQ(s->ExtractSmall(), (0xFFFFFFFFull * 0xFFFFFFFFull) % 1000003ull);
}

TEST(HugeCardinal, RandomStaysInRangeAndExactLengthSetsTheTopBit) {
    // The bound lies one above a power of two. About half of all numbers of the same bit length
    // are too large, so 200 draws would not stay below it by luck.
    auto bound = HexNumber("1000000000000000000000001");
    for (int i = 0; i < 200; ++i) {
        auto r = THugeCardinal::CreateZero(bound->BitLength());
        r->Random(*bound);
        EXPECT_EQ(r->Compare(*bound), rLessThan);
    }
    // Lengths at and around byte and word edges, where a wrong mask for the top byte would show.
    // With the exact flag the length must match; without it the top bits may be zero, so the
    // length is only an upper limit.
    for (int bits : {1, 7, 8, 9, 63, 64, 65, 513}) {
        auto r = THugeCardinal::CreateRandom(bits, 1024, true);
        EXPECT_EQ(r->BitLength(), bits);
        auto loose = THugeCardinal::CreateRandom(bits, 1024, false);
        EXPECT_LE(loose->BitLength(), bits);
    }
    // The count is limited by the capacity.
    EXPECT_LE(THugeCardinal::CreateRandom(4096, 128, false)->BitLength(), 128);
    // Unlike CreateRandom, which cuts the count down to the capacity, RandomBits refuses a count
    // that does not fit.
    EXPECT_THROW(THugeCardinal::CreateZero(64)->RandomBits(65, false), rtl::Exception);
}

TEST(HugeCardinal, PowerModProgressCanAbort) {
    auto m = HexNumber("F123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF1");
    // The exponent is far longer than 64 bits, since a shorter one would never call the progress
    // callback.
    auto e = HexNumber("F0000000000000000000000000000000000000000000000000000000000000001");
    auto x = THugeCardinal::CreateSmall(3, m->BitLength());
    int calls = 0;
    std::int64_t lastProcessed = -1, total = 0;
    const bool done = x->PowerMod(*e, *m, [&](THugeCardinal*, std::int64_t processed, std::int64_t all, bool& abort) {
        ++calls;
        lastProcessed = processed;
        total = all;
        // Set on every call, so it stays false until the tenth. PowerMod must then stop at once
        // and return false, without an eleventh call.
        abort = calls == 10;
    });
    EXPECT_FALSE(done);
    EXPECT_EQ(calls, 10);
    // Progress is counted in exponent bits: each call stands for one more bit, starting at 1, and
    // the total is the exponent's full bit length.
    EXPECT_EQ(lastProcessed, 10);
    EXPECT_EQ(total, e->BitLength());
}
