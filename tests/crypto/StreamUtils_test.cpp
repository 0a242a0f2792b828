/*
 * Checks the random generator, the salt-dropping write stream, the memory stream helpers, Base64,
 * the carry and bit-count helpers and the memory stream pool, mostly by comparing hex dumps with
 * worked-out values. Generator tests use local instances wherever they can, because the
 * process-wide instance is state that the whole test binary shares. The test that resets that
 * instance reseeds it before it ends. Two tests need outside help: one starts this binary again,
 * the other runs Python as a reference encoder.
 */
#include "crypto/StreamUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <sstream>

#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Hex;
using cryptotest::ToHex;

namespace {
std::string ReadHex(TRandomStream& r, int n) {
    TBytes b(static_cast<std::size_t>(n));
    EXPECT_EQ(r.Read(b.data(), n), n);
    return ToHex(b);
}

// The first 16 bytes the process-wide generator delivers in a new process:
// this test binary started again, running only the helper below.
std::string FirstBytesOfNewProcess() {
    // The path uses the parent's own pid, since /proc/self would name whichever process resolves
    // it. The helper test is disabled, so without the extra flag the filter would match it but
    // gtest would skip it.
    const std::string out = vktest::RunCommand({"/proc/" + std::to_string(::getpid()) + "/exe",
                                                "--gtest_also_run_disabled_tests",
                                                "--gtest_filter=RandomStream.DISABLED_PrintFirstBytesOfThisProcess"})
                                .Out;
    const auto at = out.find("first-bytes=");
    // The marker is 12 characters long and the 32 hex digits after it are 16 bytes. A missing
    // marker gives an empty string, which the caller's size assertions catch.
    return at == std::string::npos ? std::string() : out.substr(at + 12, 32);
}
}  // namespace

TEST(RandomStream, FreshGeneratorsDeliverTheSameKnownSequence) {
    // X := X * 0x5851F42D4C957F2D + 1 from 0, each state read little-endian.
    TRandomStream a, b;
    // The first state is 0 * multiplier + 1 = 1, so its low byte 01 comes first. The second is the
    // multiplier plus 1, 0x5851F42D4C957F2E, which reads 2e 7f 95 4c 2d f4 51 58.
    const std::string expected = "0100000000000000" "2e7f954c2df45158" "172d254ecf8cb1c0" "0c564a4046f6b5cb";
    EXPECT_EQ(ReadHex(a, 32), expected);
    EXPECT_EQ(ReadHex(b, 16), expected.substr(0, 32));
}

TEST(RandomStream, PieceSizesDoNotChangeTheSequence) {
    TRandomStream whole, pieces;
    const std::string all = ReadHex(whole, 24);
    std::string joined;
    // The pieces add up to 24 bytes and end at offsets 3, 8, 9, 18 and 24. One read therefore
    // stops exactly on an 8-byte state boundary and another runs across the one at 16, so the
    // unused rest of a state must carry over between calls.
    for (int n : {3, 5, 1, 9, 6}) joined += ReadHex(pieces, n);
    EXPECT_EQ(joined, all);
    EXPECT_EQ(pieces.Read(nullptr, 0), 0);
    EXPECT_EQ(pieces.Read(nullptr, -4), 0);
}

TEST(RandomStream, SetSeedDeliversTheSeedFirstAndSetFreshStateRestarts) {
    TRandomStream r;
    r.SetSeed(0x0807060504030201ULL);
    EXPECT_EQ(ReadHex(r, 8), "0102030405060708");
    // The next state follows from the seed.
    const std::uint64_t next = 0x0807060504030201ULL * 0x5851F42D4C957F2DULL + 1;
    Byte expected[8];
    std::memcpy(expected, &next, 8);
    EXPECT_EQ(ReadHex(r, 8), ToHex(expected, 8));

    r.SetFreshState();
    EXPECT_EQ(ReadHex(r, 8), "0100000000000000");
}

// Helper run by ProcessWideInstanceIsSeededFromEntropy in a fresh process.
TEST(RandomStream, DISABLED_PrintFirstBytesOfThisProcess) {
    std::printf("first-bytes=%s\n", ReadHex(TRandomStream::Instance(), 16).c_str());
}

TEST(RandomStream, ProcessWideInstanceIsSeededFromEntropy) {
    // Without seeding every run would repeat nonces and keys.
    const std::string first = FirstBytesOfNewProcess();
    const std::string second = FirstBytesOfNewProcess();
    // These must be assertions that stop the test: a child that failed to run gives an empty
    // string, and the comparisons below would then say nothing about seeding.
    ASSERT_EQ(first.size(), 32u);
    ASSERT_EQ(second.size(), 32u);
    EXPECT_NE(first, second);
    // This is the start of the sequence from state 0, which an unseeded instance would deliver.
    EXPECT_NE(first, "01000000000000002e7f954c2df45158");
}

TEST(RandomStream, ActsAsAnEmptySink) {
    TRandomStream r;
    EXPECT_EQ(r.Write("abc", 3), 3);
    EXPECT_EQ(r.Size(), 0);
    EXPECT_EQ(r.Seek(10, rtl::TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(ReadHex(r, 8), "0100000000000000");  // writes did not disturb the state
}

TEST(DesalinationWriteStream, SwallowsTheSaltAcrossWrites) {
    TMemoryStream fresh;
    TDesalinationWriteStream d(&fresh, 8);
    const TBytes in = cryptotest::Pattern(15);
    // Of the 8 salt bytes this write uses up 5. The next one drops the remaining 3 and passes on
    // 7, yet both report their full length, so a caller doesn't take the dropped bytes for a short
    // write.
    EXPECT_EQ(d.Write(in.data(), 5), 5);
    EXPECT_EQ(fresh.Size(), 0);
    EXPECT_EQ(d.Write(in.data() + 5, 10), 10);
    EXPECT_EQ(d.SaltVolume(), 0);
    EXPECT_EQ(ToHex(fresh), ToHex(TBytes(in.begin() + 8, in.end())));
    EXPECT_EQ(d.Write(in.data(), 0), 0);
    // Seeking acts on the target stream directly; the salt isn't added to the offset.
    EXPECT_EQ(d.Seek(2, rtl::TSeekOrigin::soBeginning), 2);
    EXPECT_EQ(fresh.Position(), 2);
}

TEST(DesalinationWriteStream, WithoutFreshwaterOnlyTheSaltCounts) {
    TDesalinationWriteStream d(nullptr, 3);
    // With no target, the result counts just the 3 bytes taken as salt, not the 3 that had nowhere
    // to go.
    EXPECT_EQ(d.Write("abcdef", 6), 3);
    EXPECT_EQ(d.Seek(0, rtl::TSeekOrigin::soEnd), 0);
}

TEST(MemoryStreamUtils, XorOverTheShortestLength) {
    TMemoryStream d, a, b;
    cryptotest::Load(d, Hex("ffffffff"));
    cryptotest::Load(a, Hex("0f0f"));
    // Two source bytes change two target bytes, ff ^ 0f = f0, and the rest of the target stays. A
    // null source changes nothing.
    XorStreams(&d, &a);
    EXPECT_EQ(ToHex(d), "f0f0ffff");
    XorStreams(&d, nullptr);
    EXPECT_EQ(ToHex(d), "f0f0ffff");

    cryptotest::Load(a, Hex("010203"));
    cryptotest::Load(b, Hex("10203040"));
    // The old target bytes are overwritten, not mixed in: 01 ^ 10 = 11 and so on. The shorter
    // source has 3 bytes, so the fourth target byte keeps its ff.
    XorStreamsInto(&d, &a, &b);
    EXPECT_EQ(ToHex(d), "112233ff");
}

TEST(MemoryStreamUtils, CopyCloneCompareAndWipe) {
    TMemoryStream a, b;
    cryptotest::Load(a, Hex("0102030405"));
    a.SetPosition(3);
    auto c = CloneMemoryStream(a);
    EXPECT_EQ(c->Position(), 3);
    EXPECT_TRUE(SameMemoryStreams(a, *c));
    cryptotest::Load(b, Hex("ff"));
    // The copy runs from the first argument to the second and replaces the single byte there.
    CopyMemoryStream(a, b);
    EXPECT_TRUE(SameMemoryStreams(a, b));
    b.Memory()[4] ^= 1;
    EXPECT_FALSE(SameMemoryStreams(a, b));
    // This cuts off the altered last byte, so now the difference in length alone must make the
    // comparison fail.
    b.SetSize(4);
    EXPECT_FALSE(SameMemoryStreams(a, b));

    // The range is clipped to the stream: from offset 3 just the last two of five bytes are
    // cleared, and the size doesn't grow to fit the count.
    ZeroStreamRange(a, 3, 100);
    EXPECT_EQ(ToHex(a), "0102030000");
    ZeroStreamRange(a, 0, 0);
    EXPECT_EQ(ToHex(a), "0102030000");
    ZeroFillStream(&a);
    EXPECT_EQ(ToHex(a), "0000000000");
    BurnMemoryStream(c.get());
    EXPECT_EQ(c->Size(), 0);
    BurnMemoryStream(nullptr);
}

TEST(MemoryStreamUtils, RandomFillUsesTheSingleton) {
    // A fresh state makes the fill predictable: ten bytes are the whole first state and two bytes
    // of the second.
    TRandomStream::Instance().SetFreshState();
    TMemoryStream m;
    m.SetSize(10);
    RandomFillStream(&m);
    EXPECT_EQ(ToHex(m), "01000000000000002e7f");
    TMemoryStream empty;
    RandomFillStream(&empty);
    EXPECT_EQ(empty.Size(), 0);
    // Puts entropy back, or later users of the shared instance in this process would go on with
    // the predictable sequence.
    TRandomStream::Instance().SeedFromEntropy();
}

TEST(MemoryStreamUtils, ReadIntoMemoryStreamGrowsOnlyByWhatWasRead) {
    TMemoryStream src, dst;
    cryptotest::Load(src, Hex("aabbcc"));
    cryptotest::Load(dst, Hex("0102"));
    // Reading starts at target offset 1, so 02 is overwritten. Five bytes are asked for but three
    // exist, and the target ends at 1 + 3 = 4 bytes.
    EXPECT_EQ(ReadIntoMemoryStream(src, dst, 1, 5), 3);
    EXPECT_EQ(ToHex(dst), "01aabbcc");
    EXPECT_EQ(ReadIntoMemoryStream(src, dst, 0, 2), 0);  // source exhausted
    EXPECT_EQ(ToHex(dst), "01aabbcc");
}

TEST(MemoryStreamUtils, BytesAndAnsiText) {
    TMemoryStream m;
    AppendBytes(m, Hex("0a0b"));
    AppendBytes(m, Hex("0c"));
    EXPECT_EQ(ToHex(StreamToBytes(m)), "0a0b0c");
    EXPECT_EQ(ToHex(AnsiBytesOf(u"A\u20ACe\u00E9")), "4180" "65e9");  // Windows-1252
    EXPECT_EQ(FileSizeOf("/nonexistent/file"), 0);
    cryptotest::TempFile f(Hex("010203"));
    EXPECT_EQ(FileSizeOf(f.path), 3);
}

TEST(Base64, StandardVectors) {
    // RFC 4648 section 10.
    const struct { const char* plain; const char* encoded; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        TMemoryStream in, out;
        in.Assign(c.plain, std::strlen(c.plain));
        in.SetPosition(std::strlen(c.plain));  // encoding starts from 0 regardless
        EXPECT_EQ(StreamToBase64(in), c.encoded) << c.plain;
        Base64ToStream(c.encoded, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.Memory()), static_cast<std::size_t>(out.Size())),
                  c.plain);
    }
}

TEST(Base64, MatchesPythonOnEveryLengthAndRoundTrips) {
    const TBytes data = cryptotest::Pattern(100, 7);
    // Python prints the encodings of all prefixes from 0 to 100 bytes on one line, separated by
    // spaces.
    const vktest::TCommandResult py = vktest::RunCommand(
        {"python3", "-c",
         "import base64,sys; d=sys.stdin.buffer.read(); "
         "print(' '.join(base64.b64encode(d[:n]).decode() for n in range(len(d)+1)))"},
        data);
    ASSERT_TRUE(py.Ok()) << py.Err;
    std::istringstream expected(py.Out);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        TMemoryStream in, back;
        in.Assign(data.data(), n);
        const std::string ours = StreamToBase64(in);
        EXPECT_EQ(ours.size(), 4 * ((n + 2) / 3));
        // The empty prefix encodes to nothing, and extraction skips the blank it leaves. Reading a
        // word for it would shift each later comparison by one.
        if (n > 0) {
            std::string theirs;
            expected >> theirs;
            EXPECT_EQ(ours, theirs) << n;
        }
        Base64ToStream(ours, back);
        EXPECT_EQ(ToHex(back), ToHex(data.data(), n)) << n;
    }
}

TEST(Base64, GroupsAndAlphabet) {
    TMemoryStream out;
    Base64ToStream("Zm9vYmF", out);  // the three trailing characters are short of a group
    EXPECT_EQ(ToHex(out), "666f6f");
    out.Clear();
    Base64ToStream("Zg==Zm8=", out);  // "=" ends a group, not the decoding
    EXPECT_EQ(ToHex(out), "66666f");

    // A reversed alphabet encodes and decodes consistently.
    std::string reversed(Base64Chars, 64);
    std::reverse(reversed.begin(), reversed.end());
    TMemoryStream in, back;
    cryptotest::Load(in, Hex("00ff10"));
    // The bytes 00 ff 10 split into the 6-bit values 0, 15, 60 and 16. Reversal turns these into
    // standard positions 63, 48, 3 and 47, which are the characters / w D v.
    const std::string enc = StreamToBase64(in, reversed.c_str());
    EXPECT_EQ(enc, "/wDv");
    Base64ToStream(enc, back, reversed.c_str());
    EXPECT_EQ(ToHex(back), "00ff10");
}

TEST(IntegerUtils, CarryBorrowAndBitCounts) {
    std::uint32_t carry = 1;
    // The incoming carry alone causes the overflow here, although the second operand is 0. The
    // same variable takes the outgoing carry, so it is set again before each case.
    EXPECT_EQ(AddWithCarry64(~0ULL, 0, carry), 0u);
    EXPECT_EQ(carry, 1u);
    carry = 0;
    EXPECT_EQ(AddWithCarry64(~0ULL, 1, carry), 0u);
    EXPECT_EQ(carry, 1u);
    carry = 1;
    EXPECT_EQ(AddWithCarry64(5, 6, carry), 12u);
    EXPECT_EQ(carry, 0u);

    std::uint32_t borrow = 1;
    EXPECT_EQ(SubtractWithBorrow64(0, 0, borrow), ~0ULL);
    EXPECT_EQ(borrow, 1u);
    borrow = 1;
    // Equal operands underflow just because of the incoming borrow, which a plain comparison of
    // the two would miss.
    EXPECT_EQ(SubtractWithBorrow64(5, 5, borrow), ~0ULL);
    EXPECT_EQ(borrow, 1u);
    borrow = 1;
    EXPECT_EQ(SubtractWithBorrow64(7, 5, borrow), 1u);
    EXPECT_EQ(borrow, 0u);

    EXPECT_EQ(BitLength64(0), 0);
    EXPECT_EQ(BitLength64(1ULL << 63), 64);
    // The length is the index of the highest set bit plus one: 0x10000 is bit 16, hence 17. Zero
    // has no set bit and gives 0.
    EXPECT_EQ(BitLength32(0x10000), 17);
    EXPECT_EQ(BitLength8(0x80), 8);
    EXPECT_EQ(CountOnes64(~0ULL), 64);
    EXPECT_EQ(CountOnes64(0x8000000000000001ULL), 2);
}

TEST(MemoryStreamPool, ThirtyFirstSmallBufferComesFromHeapAndFreedSegmentIsReused) {
    auto pool = NewMemoryStreamPool();
    std::vector<std::unique_ptr<TPooledMemoryStream>> streams;
    for (int i = 0; i < 30; ++i) {
        // CoVector is the index of the segment a stream occupies, handed out in ascending order
        // here; -1 means the buffer lies outside the segments.
        streams.push_back(pool->NewMemoryStream(100));
        EXPECT_EQ(streams.back()->CoVector(), i);
    }
    auto extra = pool->NewMemoryStream(100);
    EXPECT_EQ(extra->CoVector(), -1);
    streams[7].reset();
    auto again = pool->NewMemoryStream(10);
    EXPECT_EQ(again->CoVector(), 7);

    int current = 0, peak = 0;
    // 29 of the first streams, the heap one and the 10-byte one make 31, since 10 bytes also round
    // up to 512. The peak was reached before segment 7 was freed and is only equalled afterwards.
    pool->GetUsage(512, current, peak);  // 100 bytes round up to one step of 512
    EXPECT_EQ(current, 31);
    EXPECT_EQ(peak, 31);
    pool->GetUsage(4096, current, peak);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(peak, 0);
    EXPECT_EQ(pool->BayCount(), 1);
    EXPECT_EQ(pool->GetSize(0), 512);
}

TEST(MemoryStreamPool, GrowingPastASegmentKeepsTheContent) {
    auto pool = NewMemoryStreamPool();
    auto s = pool->NewMemoryStream(0);
    const TBytes data = cryptotest::Pattern(1500, 3);
    s->WriteBuffer(data.data(), 1000);
    EXPECT_EQ(s->CoVector(), 0);
    EXPECT_EQ(s->Capacity(), 1024);
    // 1500 bytes need three steps of 512, or 1536, more than the segment offers. The stream moves
    // to the heap and must take its first 1000 bytes along.
    s->WriteBuffer(data.data() + 1000, 500);
    EXPECT_EQ(s->CoVector(), -1);
    EXPECT_EQ(s->Capacity(), 1536);
    EXPECT_EQ(ToHex(s->Memory(), 1500), ToHex(data));
    s->SetPosition(0);
    TBytes back(1500);
    s->ReadBuffer(back.data(), 1500);
    EXPECT_EQ(back, data);

    s->SetSize(0);
    EXPECT_EQ(s->Capacity(), 0);
    EXPECT_EQ(s->CoVector(), -1);
    auto* ex = dynamic_cast<TMemoryStreamPool*>(pool.get());
    EXPECT_EQ(ex->CachedCount(), 0);
}

TEST(MemoryStreamPool, StreamKeepsPoolAliveAndRefusesImpossibleSizes) {
    std::unique_ptr<TPooledMemoryStream> s;
    {
        auto pool = NewMemoryStreamPool();
        s = pool->NewMemoryStream(16);
    }
    s->WriteBuffer("abc", 3);  // the pool lives on through the stream
    try {
        // The sum is formed in 64 bits because INT_MAX + 1 would overflow an int.
        s->SetSize(std::int64_t{INT_MAX} + 1);
        FAIL() << "no error";
    } catch (const rtl::EStreamError& e) {
        EXPECT_STREQ(e.what(), "Out of memory while expanding memory stream");
    }
    EXPECT_EQ(s->Size(), 16);  // a refused growth leaves the stream as it was
    EXPECT_EQ(std::memcmp(s->Memory(), "abc", 3), 0);
}
