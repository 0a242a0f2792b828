#include "crypto/NoteCipher.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crypto/Codec.h"
#include "crypto/CryptographicLibrary.h"
#include "crypto/StreamUtils.h"
#include "tests/common/Command.h"
#include "tests/common/TempDir.h"

namespace {

using rtl::String;

// ---------------------------------------------------------------------------
// Name encoding

// The first draws of the shift sequence (seed 0x07B5E913, S := S*134775813+1,
// r = S*99 >> 32), computed independently in Python. A run of U+0001 shows
// each draw plus one.
TEST(NameEncodingTest, ShiftFollowsTheFixedSequence) {
    const int draws[] = {81, 88, 44, 7, 94, 16, 48, 77, 13, 48};
    const String ones(10, u'\u0001');
    const String shifted = crypto::ScrambleText(ones);
    ASSERT_EQ(shifted.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(shifted[i], draws[i] + 1) << "draw " << i;
    // Wrap-around above 255: 255 + 81 - 255.
    EXPECT_EQ(crypto::ScrambleText(u"\u00ff")[0], 81);
}

// Values from an independent Python implementation of the encoding; stored
// notebooks hold exactly these strings, so they must never change.
TEST(NameEncodingTest, KnownEncodings) {
    struct Case { String name; String encoded; };
    const Case cases[] = {
        {u"", u""},
        {u"A", u"wpI@"},
        {u"x", u"w4k@"},
        {u"Trash", u"wqXDisKNesOG"},
        {u"My Notes.vkt", u"wp7DkUxVw43ChMKVw4A7wqbCm8Kp"},
        {u"\u00dcn\u00efc\u00f8d\u00e9 \u2013 ok?", u"LsOGHGpXdBpt4byhUMKfwqDCoA@@"},
    };
    for (const auto& c : cases) EXPECT_EQ(crypto::EncodeName(c.name), c.encoded) << rtl::U8(c.name);
}

TEST(NameEncodingTest, EncodingDoesNotDependOnEarlierCalls) {
    const String first = crypto::EncodeName(u"Shopping list");
    crypto::EncodeName(u"something else entirely, and long enough to draw a lot");
    crypto::DecodeName(u"wqXDisKNesOG");
    EXPECT_EQ(crypto::EncodeName(u"Shopping list"), first);
}

TEST(NameEncodingTest, EveryLatin1CharacterRoundTripsAtEveryPosition) {
    // Each character 1..255 at each of the first 100 positions (the shift
    // differs per position, so every wrap-around case is reached).
    for (int pos = 0; pos < 100; ++pos) {
        for (char16_t c = 1; c <= 255; ++c) {
            String name(static_cast<std::size_t>(pos), u'a');
            name.push_back(c);
            ASSERT_EQ(crypto::DecodeName(crypto::EncodeName(name)), name)
                << "char " << static_cast<int>(c) << " at " << pos;
        }
    }
}

TEST(NameEncodingTest, RandomLatin1NamesRoundTripAcrossLineBreaks) {
    // Lengths up to 200 characters (up to 400 UTF-8 bytes) cross several
    // 57-byte lines of the base64 step, including lengths ending exactly on one.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> ch(1, 255);
    for (std::size_t len = 0; len <= 200; ++len) {
        for (int rep = 0; rep < 5; ++rep) {
            String name;
            for (std::size_t i = 0; i < len; ++i) name.push_back(static_cast<char16_t>(ch(rng)));
            const String enc = crypto::EncodeName(name);
            ASSERT_EQ(crypto::DecodeName(enc), name) << "length " << len;
        }
    }
}

TEST(NameEncodingTest, EncodedNameOfFiftySevenUtf8BytesEndsWithBreak) {
    // 'a' shifted by any draw stays in 1..255; 57 units of U+0001..U+007F after
    // the shift would give 57 bytes. Find such lengths by construction: a name
    // whose shifted units are all ASCII.
    String name;
    const String ones(57, u'\u0001');
    const String shifted = crypto::ScrambleText(ones);  // all <= 99, so ASCII
    for (char16_t c : shifted) ASSERT_LT(c, 0x80);
    const String enc = crypto::EncodeName(ones);
    EXPECT_EQ(enc.size(), 78u);
    EXPECT_EQ(enc.substr(76), u"-_");
    const String enc58 = crypto::EncodeName(String(58, u'\u0001'));
    EXPECT_EQ(enc58.size(), 82u);
    EXPECT_EQ(enc58.substr(80), u"@@");
    EXPECT_EQ(crypto::DecodeName(enc58), String(58, u'\u0001'));
}

TEST(NameEncodingTest, CharactersAboveLatin1ComeBack255Lower) {
    // Lossy by design of the stored format: the notebook refuses such names
    // before they reach the disk. The two names below share one encoding.
    EXPECT_EQ(crypto::DecodeName(crypto::EncodeName(u"\u0141")), u"\u0042");
    EXPECT_EQ(crypto::EncodeName(u"\u0141\u00f3d\u017a"), u"wpNMwpDCgg@@");
    EXPECT_EQ(crypto::EncodeName(u"B\u00f3d{"), u"wpNMwpDCgg@@");
}

// ---------------------------------------------------------------------------
// Encrypted file format

namespace fs = std::filesystem;
using rtl::Byte;
using rtl::TMemoryStream;

// A private scratch folder per test (Dir), removed afterwards.
class NoteCipherTest : public ::testing::Test {
protected:
    static void Put(TMemoryStream& S, const std::string& Text) {
        S.Clear();
        S.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
    }
    static std::string Text(TMemoryStream& S) {
        const auto B = S.Bytes();
        return std::string(B.begin(), B.end());
    }
    static std::vector<Byte> Encrypted(const std::string& Content, const String& Password) {
        TMemoryStream Plain, Cipher;
        Put(Plain, Content);
        EXPECT_TRUE(crypto::EncryptNoteStream(Plain, Cipher, Password));
        return Cipher.Bytes();
    }
    // Decrypts, checking that no exception leaves the routine.
    static bool Decrypts(const std::vector<Byte>& File, const String& Password, std::string* Out = nullptr) {
        TMemoryStream Cipher, Plain;
        if (!File.empty()) Cipher.WriteBuffer(File.data(), static_cast<std::int64_t>(File.size()));
        bool Ok = false;
        EXPECT_NO_THROW(Ok = crypto::DecryptNoteStream(Cipher, Plain, Password));
        if (Out) *Out = Text(Plain);
        if (!Ok) {
            EXPECT_EQ(Plain.Size(), 0) << "a failed decryption left bytes behind";
        }
        EXPECT_EQ(Cipher.Position(), Cipher.Size()) << "the cipher stream is left at its end either way";
        return Ok;
    }
    vktest::TTempDir Scratch{"vk-notecipher"};
    const fs::path Dir = Scratch.Path();
};

const String kPassword = u"Correct\u20acHorse15";

TEST_F(NoteCipherTest, RoundTripsContentOfManySizes) {
    // The largest inflates well past its first guess of room.
    std::mt19937 Rng(7);
    for (std::size_t Size : {0u, 1u, 7u, 15u, 16u, 17u, 100u, 1023u, 1024u, 1025u, 5000u, 70000u, 300000u}) {
        std::string Content(Size, '\0');
        for (auto& C : Content) C = static_cast<char>(Rng() & 0x3F);  // compressible, not trivial
        std::string Back;
        ASSERT_TRUE(Decrypts(Encrypted(Content, kPassword), kPassword, &Back)) << Size;
        EXPECT_EQ(Back, Content) << Size;
    }
}

TEST_F(NoteCipherTest, FileIsNonceAndBodyAsLongAsTheZlibStream) {
    // Prefixes of the alphabet compress to 8 + n bytes at level 9 (checked
    // with Python's zlib); these cover the short, whole-block and stealing paths.
    const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (std::size_t N : {0u, 7u, 8u, 9u, 23u, 24u, 25u}) {
        TMemoryStream Plain, Cipher;
        Put(Plain, Alphabet.substr(0, N));
        ASSERT_TRUE(crypto::EncryptNoteStream(Plain, Cipher, kPassword));
        EXPECT_EQ(Plain.Size(), static_cast<std::int64_t>(8 + N)) << "Plain now holds the zlib stream";
        EXPECT_EQ(Plain.Position(), Plain.Size());
        EXPECT_EQ(Cipher.Size(), static_cast<std::int64_t>(16 + N));
        EXPECT_EQ(Cipher.Position(), 0);

        TMemoryStream Back;
        ASSERT_TRUE(crypto::DecryptNoteStream(Cipher, Back, kPassword));
        EXPECT_EQ(Back.Position(), 0);
        EXPECT_EQ(Cipher.Position(), Cipher.Size());
        EXPECT_EQ(Text(Back), Alphabet.substr(0, N));
    }
}

TEST_F(NoteCipherTest, DecryptingReplacesWhateverThePlainStreamHeld) {
    const auto File = Encrypted("short note", kPassword);
    TMemoryStream Cipher, Plain;
    Cipher.WriteBuffer(File.data(), static_cast<std::int64_t>(File.size()));
    Put(Plain, std::string(5000, 'x'));
    Plain.SetPosition(1234);
    ASSERT_TRUE(crypto::DecryptNoteStream(Cipher, Plain, kPassword));
    EXPECT_EQ(Text(Plain), "short note");
    EXPECT_EQ(Plain.Position(), 0);
}

TEST_F(NoteCipherTest, NoncesComeFromTheProcessGenerator) {
    // From a known generator state the k-th file carries the k-th value, so
    // two runs from the same state write identical files.
    auto& Rnd = crypto::TRandomStream::Instance();
    Rnd.SetFreshState();
    const auto First = Encrypted("same content", kPassword);
    const auto Second = Encrypted("same content", kPassword);
    EXPECT_EQ(std::vector<Byte>(First.begin(), First.begin() + 8), (std::vector<Byte>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<Byte>(Second.begin(), Second.begin() + 8),
              (std::vector<Byte>{0x2E, 0x7F, 0x95, 0x4C, 0x2D, 0xF4, 0x51, 0x58}));
    Rnd.SetFreshState();
    EXPECT_EQ(Encrypted("same content", kPassword), First);
    Rnd.SeedFromEntropy();
}

TEST_F(NoteCipherTest, WrongPasswordFails) {
    const auto File = Encrypted("secret note", kPassword);
    for (const String& Wrong : {String(u"Correct\u20acHorse16"), String(u"correct\u20achorse15"),
                                String(u"x"), String(u"Correct\u20acHorse15 "), String(u"Sixteen chars ok")}) {
        EXPECT_FALSE(Decrypts(File, Wrong)) << rtl::U8(Wrong);
    }
}

// The key of the last password is kept between calls: every call must still
// use its own password's key, whichever came before it, after the kept one
// is forgotten, and from several threads at once (each file opens with its
// own password only).
TEST_F(NoteCipherTest, TheKeptKeyFollowsThePasswordOfEachCall) {
    const String Passwords[] = {kPassword, u"Sixteen chars ok", u"another one"};
    std::vector<std::vector<Byte>> Files;
    for (const String& P : Passwords) Files.push_back(Encrypted("note of " + rtl::U8(P), P));
    auto CheckAll = [&](std::size_t Turns, std::size_t Start) {
        bool Ok = true;
        for (std::size_t t = 0; t < Turns; ++t) {
            const std::size_t f = (Start + t * 7) % 3, p = (Start + t * 5) % 3;
            std::string Back;
            TMemoryStream Cipher, Plain;
            Cipher.WriteBuffer(Files[f].data(), static_cast<std::int64_t>(Files[f].size()));
            const bool Opened = crypto::DecryptNoteStream(Cipher, Plain, Passwords[p]);
            Ok = Ok && Opened == (f == p) && (!Opened || Text(Plain) == "note of " + rtl::U8(Passwords[f]));
        }
        return Ok;
    };
    EXPECT_TRUE(CheckAll(30, 0));
    crypto::ForgetNoteKeys();
    EXPECT_TRUE(CheckAll(30, 1));
    crypto::ForgetNoteKeys();
    std::vector<std::thread> Threads;
    std::atomic<int> Failed{0};
    for (std::size_t i = 0; i < 4; ++i)
        Threads.emplace_back([&, i] {
            if (!CheckAll(150, i)) ++Failed;
            if (i == 0) crypto::ForgetNoteKeys();
        });
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Failed.load(), 0);
}

TEST_F(NoteCipherTest, EmptyPasswordFailsBothWays) {
    TMemoryStream Plain, Cipher;
    Put(Plain, "content");
    EXPECT_FALSE(crypto::EncryptNoteStream(Plain, Cipher, u""));
    EXPECT_EQ(Cipher.Size(), 0);
    EXPECT_FALSE(Decrypts(Encrypted("content", kPassword), u""));
}

TEST_F(NoteCipherTest, EveryFlippedByteFails) {
    const auto File = Encrypted("A note long enough to span several cipher blocks, with a tail.", kPassword);
    for (std::size_t i = 0; i < File.size(); ++i) {
        for (Byte Mask : {Byte{0x01}, Byte{0x80}}) {
            auto Bad = File;
            Bad[i] ^= Mask;
            EXPECT_FALSE(Decrypts(Bad, kPassword)) << "byte " << i << " mask " << int(Mask);
        }
    }
}

TEST_F(NoteCipherTest, EveryTruncationFails) {
    const auto File = Encrypted("A note that will be cut short at every length.", kPassword);
    for (std::size_t Len = 0; Len < File.size(); ++Len) {
        const std::vector<Byte> Cut(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Len));
        EXPECT_FALSE(Decrypts(Cut, kPassword)) << "length " << Len;
    }
    // Extra bytes after a genuine body are damage too.
    auto Longer = File;
    Longer.push_back(0);
    EXPECT_FALSE(Decrypts(Longer, kPassword));
}

// A crash can leave a file of a few bytes. Reading it as an empty note would
// let the next save replace what little is left, so it must fail instead.
TEST_F(NoteCipherTest, ShortFileFailsInsteadOfReadingAsEmptyNote) {
    const auto Empty = Encrypted("", kPassword);
    ASSERT_EQ(Empty.size(), 16u);
    EXPECT_TRUE(Decrypts(Empty, kPassword));
    for (std::size_t Len : {0u, 1u, 7u, 8u, 9u, 15u}) {
        EXPECT_FALSE(Decrypts(std::vector<Byte>(Empty.begin(), Empty.begin() + static_cast<std::ptrdiff_t>(Len)), kPassword))
            << Len;
    }
}

// The zlib stream is the format's only integrity check. Decryption always
// expects it: without it, a wrong password, a damaged file or a cut one would
// read as a note full of noise that the next save writes over the real one.
// Encryption always writes the stream too, so no file is ever made that could
// not be verified.
TEST_F(NoteCipherTest, NeverAcceptsWhatCannotBeVerified) {
    const auto File = Encrypted("A note long enough to span several cipher blocks, with a tail.", kPassword);

    std::string Back;
    EXPECT_TRUE(Decrypts(File, kPassword, &Back));
    EXPECT_EQ(Back, "A note long enough to span several cipher blocks, with a tail.");
    EXPECT_FALSE(Decrypts(File, u"wrong password"));
    auto Flipped = File;
    Flipped[File.size() / 2] ^= 0x01;
    EXPECT_FALSE(Decrypts(Flipped, kPassword));
    for (std::size_t Len : {0u, 8u, 15u, 20u})
        EXPECT_FALSE(Decrypts(std::vector<Byte>(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Len)), kPassword))
            << Len;

    TMemoryStream Plain, Cipher;
    Put(Plain, "content");
    ASSERT_TRUE(crypto::EncryptNoteStream(Plain, Cipher, kPassword));
    EXPECT_EQ(Cipher.Size(), 8 + Plain.Size()) << "the nonce, then as long as the zlib stream";
    EXPECT_GE(Plain.Size(), 8);
    EXPECT_TRUE(Decrypts(Cipher.Bytes(), kPassword, &Back));
    EXPECT_EQ(Back, "content");
    EXPECT_FALSE(Decrypts(Cipher.Bytes(), u"wrong password"));
}

TEST_F(NoteCipherTest, DecryptNoteFileWritesTheTargetOnlyOnSuccess) {
    const auto File = Encrypted("external file content", kPassword);
    const fs::path Source = Dir / "source.bin", Target = Dir / "target.txt";
    rtl::WriteFileAtomically(Source, File.data(), File.size());

    // Failures: wrong password and damaged file answer false; an existing
    // target stays as it was and a missing one is not created.
    const std::string Old = "old target content";
    rtl::WriteFileAtomically(Target, Old.data(), Old.size());
    auto Damaged = File;
    Damaged.back() ^= 0x40;
    const fs::path DamagedFile = Dir / "damaged.bin";
    rtl::WriteFileAtomically(DamagedFile, Damaged.data(), Damaged.size());
    struct Case { fs::path Src; String Pw; };
    for (const Case& C : {Case{Source, u"wrong"}, Case{DamagedFile, kPassword}}) {
        bool Ok = true;
        EXPECT_NO_THROW(Ok = crypto::DecryptNoteFile(C.Src, Target, C.Pw));
        EXPECT_FALSE(Ok) << C.Src;
        const auto Now = rtl::ReadFileBytes(Target);
        EXPECT_EQ(std::string(Now.begin(), Now.end()), Old);
        EXPECT_FALSE(crypto::DecryptNoteFile(C.Src, Dir / "absent.txt", C.Pw));
        EXPECT_FALSE(fs::exists(Dir / "absent.txt"));
    }
    // File errors reach the caller: a missing source, or a target that cannot
    // be written (its folder is missing); nothing is written either way.
    EXPECT_THROW(crypto::DecryptNoteFile(Dir / "missing.bin", Target, kPassword), rtl::EFOpenError);
    EXPECT_THROW(crypto::DecryptNoteFile(Source, Dir / "no" / "such" / "dir.txt", kPassword), rtl::EStreamError);
    {
        const auto Now = rtl::ReadFileBytes(Target);
        EXPECT_EQ(std::string(Now.begin(), Now.end()), Old);
    }

    ASSERT_TRUE(crypto::DecryptNoteFile(Source, Target, kPassword));
    const auto Now = rtl::ReadFileBytes(Target);
    EXPECT_EQ(std::string(Now.begin(), Now.end()), "external file content");
    // Nothing but our files is left in the folder (no stray sibling files).
    int Count = 0;
    for (const auto& E : fs::directory_iterator(Dir)) (void)E, ++Count;
    EXPECT_EQ(Count, 3);
}

TEST_F(NoteCipherTest, ZlibHelpers) {
    TMemoryStream S;
    Put(S, "hello hello hello hello");
    crypto::CompressInPlace(S);
    const auto Z = S.Bytes();
    ASSERT_GE(Z.size(), 8u);
    EXPECT_EQ(Z[0], 0x78);
    EXPECT_EQ(Z[1], 0xDA);  // level 9
    ASSERT_TRUE(crypto::DecompressInPlace(S));
    EXPECT_EQ(Text(S), "hello hello hello hello");
    // A failed decompression keeps the former content.
    Put(S, "not zlib at all");
    EXPECT_FALSE(crypto::DecompressInPlace(S));
    EXPECT_EQ(Text(S), "not zlib at all");
    // Errors carry zlib's code.
    TMemoryStream Src, Dst;
    Put(Src, "\x78\xDA\x01");
    Src.SetPosition(0);
    try {
        crypto::DecompressToStream(Src, Dst);
        FAIL() << "truncated stream accepted";
    } catch (const crypto::EZLibError& E) {
        EXPECT_EQ(std::string(E.what()), "ZLib Error (" + std::to_string(E.Code()) + ")");
        EXPECT_LT(E.Code(), 0);
    }
    // The content goes in at the target's position, replacing what follows.
    TMemoryStream Packed;
    Put(Packed, "hello hello hello hello");
    crypto::CompressInPlace(Packed);
    Packed.SetPosition(0);
    Put(Dst, "abc and more");
    Dst.SetPosition(4);
    crypto::DecompressToStream(Packed, Dst);
    EXPECT_EQ(Text(Dst), "abc hello hello hello hello");
    EXPECT_EQ(Dst.Position(), 0);
    // Nothing after the position: nothing to do, and the target is rewound.
    Src.Seek(0, rtl::TSeekOrigin::soEnd);
    Put(Dst, "abc");
    crypto::DecompressToStream(Src, Dst);
    EXPECT_EQ(Dst.Position(), 0);
    EXPECT_EQ(Dst.Size(), 3);
}

// The zlib stream's two-byte header and its closing checksum are read by our
// own code; every header zlib accepts must pass and every other fail, and
// every change to a stream must fail unless zlib itself would read it the
// same way. zlib's uncompress is the judge.
int ZlibUncompress(const std::vector<Byte>& Stream, std::string& Out) {
    std::vector<Byte> Buffer(4096);
    uLongf Length = Buffer.size();
    uLong SourceLength = Stream.size();
    const int Rc = uncompress2(Buffer.data(), &Length, Stream.data(), &SourceLength);
    Out.assign(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Rc == Z_OK ? Length : 0));
    // Bytes after the stream are damage to a note, though uncompress2 stops before them.
    return Rc == Z_OK && SourceLength != Stream.size() ? Z_DATA_ERROR : Rc;
}

bool OursDecompress(const std::vector<Byte>& Stream, std::string& Out) {
    TMemoryStream Src, Dst;
    Src.WriteBuffer(Stream.data(), static_cast<std::int64_t>(Stream.size()));
    Src.SetPosition(0);
    try {
        crypto::DecompressToStream(Src, Dst);
    } catch (const crypto::EZLibError&) {
        Out.clear();
        return false;
    }
    const auto B = Dst.Bytes();
    Out.assign(B.begin(), B.end());
    return true;
}

TEST_F(NoteCipherTest, ZlibHeaderAcceptedExactlyWhereZlibAcceptsIt) {
    TMemoryStream Packed;
    Put(Packed, "a short note, a short note, with some repetition in it");
    crypto::CompressInPlace(Packed);
    auto Stream = Packed.Bytes();
    int Accepted = 0;
    for (unsigned Header = 0; Header < 0x10000; ++Header) {
        Stream[0] = static_cast<Byte>(Header >> 8);
        Stream[1] = static_cast<Byte>(Header);
        std::string Zlib, Ours;
        const bool ZlibOk = ZlibUncompress(Stream, Zlib) == Z_OK;
        ASSERT_EQ(OursDecompress(Stream, Ours), ZlibOk) << "header " << Header;
        ASSERT_EQ(Ours, Zlib) << "header " << Header;
        Accepted += ZlibOk;
    }
    // Eight window sizes by four levels, each with one or two check values.
    EXPECT_GE(Accepted, 32);
    EXPECT_LE(Accepted, 64);
}

TEST_F(NoteCipherTest, EveryBitFlipOfAZlibStreamIsJudgedAsZlibJudgesIt) {
    TMemoryStream Packed;
    Put(Packed, "The note keeps a meeting on Tuesday with Anna, and the budget review.");
    crypto::CompressInPlace(Packed);
    const auto Stream = Packed.Bytes();
    for (std::size_t i = 0; i < Stream.size(); ++i)
        for (int Bit = 0; Bit < 8; ++Bit) {
            auto Bad = Stream;
            Bad[i] ^= static_cast<Byte>(1 << Bit);
            std::string Zlib, Ours;
            const bool ZlibOk = ZlibUncompress(Bad, Zlib) == Z_OK;
            EXPECT_EQ(OursDecompress(Bad, Ours), ZlibOk) << "byte " << i << " bit " << Bit;
            EXPECT_EQ(Ours, Zlib) << "byte " << i << " bit " << Bit;
        }
    // Cut short anywhere, or followed by anything, it fails.
    for (std::size_t Len = 1; Len < Stream.size(); ++Len) {
        std::string Ours;
        EXPECT_FALSE(OursDecompress(std::vector<Byte>(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(Len)), Ours))
            << Len;
    }
    for (std::size_t Extra : {1u, 3u, 4u, 5u}) {
        auto Longer = Stream;
        Longer.insert(Longer.end(), Extra, Byte{0});
        std::string Ours;
        EXPECT_FALSE(OursDecompress(Longer, Ours)) << Extra;
    }
}

// The inflated room starts from a guess and grows by the rate seen: contents
// that end exactly at, just before and just after the sizes where room is
// added or zlib is called again come back whole, compressible or not.
TEST_F(NoteCipherTest, ContentRoundTripsAcrossTheInflatedRoomSteps) {
    std::mt19937 Rng(17);
    for (std::size_t Size : {4095u, 4096u, 4097u, 65535u, 65536u, 65537u, 98304u, 262143u, 262144u, 262145u, 524288u + 1u})
        for (int Kind = 0; Kind < 3; ++Kind) {
            std::string Content(Size, 'a');
            if (Kind == 1)
                for (auto& C : Content) C = static_cast<char>('a' + Rng() % 8);
            if (Kind == 2)
                for (auto& C : Content) C = static_cast<char>(Rng());
            std::string Back;
            ASSERT_TRUE(Decrypts(Encrypted(Content, kPassword), kPassword, &Back)) << Size << " kind " << Kind;
            EXPECT_TRUE(Back == Content) << Size << " kind " << Kind;
        }
}

// Bodies of a block or more are encrypted through AES's many-block routines
// in the stream-to-block adapter's layout, shorter ones through the adapter
// itself: from the same nonce both must write the same file, and each must
// read the other's, for every length around the block edges and across the
// runs in which a large body is decrypted.
TEST_F(NoteCipherTest, FilesEqualTheStreamToBlockAdaptersByteForByte) {
    crypto::TCryptographicLibrary Lib;
    crypto::TSimpleCodec Codec;
    Codec.SetStreamCipher(Lib.StreamCipherIntfc(u"native.StreamToBlock"));
    Codec.SetBlockCipher(Lib.BlockCipherIntfc(u"native.AES-256"));
    Codec.SetChainMode(Lib.BlockChainingModelIntfc(u"native.CBC"));
    Codec.Init(kPassword, crypto::TTextEncoding::teANSI);
    Encrypted("warm the kept key", kPassword);
    auto& Rnd = crypto::TRandomStream::Instance();
    std::mt19937 Rng(23);
    std::vector<std::size_t> Sizes;
    for (std::size_t n = 0; n <= 120; ++n) Sizes.push_back(n);
    for (std::size_t n : {(std::size_t{1} << 20) - 40, (std::size_t{1} << 20) + 5, (std::size_t{2} << 20) + 3})
        Sizes.push_back(n);
    for (std::size_t Size : Sizes) {
        std::string Content(Size, '\0');
        for (auto& C : Content) C = static_cast<char>(Rng());
        Rnd.SetFreshState();
        const auto Ours = Encrypted(Content, kPassword);

        TMemoryStream Zlib, Theirs;
        Put(Zlib, Content);
        crypto::CompressInPlace(Zlib);
        Zlib.SetPosition(0);
        Rnd.SetFreshState();
        Codec.EncryptStream(Zlib, Theirs);
        ASSERT_EQ(Theirs.Bytes(), Ours) << Size;

        std::string Back;
        EXPECT_TRUE(Decrypts(Theirs.Bytes(), kPassword, &Back)) << Size;
        EXPECT_TRUE(Back == Content) << Size;
        TMemoryStream OursIn, Opened;
        OursIn.WriteBuffer(Ours.data(), static_cast<std::int64_t>(Ours.size()));
        OursIn.SetPosition(0);
        Codec.DecryptStream(Opened, OursIn);
        EXPECT_TRUE(Opened.Bytes() == Zlib.Bytes()) << Size;
    }
    Rnd.SeedFromEntropy();
}

// ---------------------------------------------------------------------------
// The format is real AES: an independent reader and writer built from the
// openssl command line (CBC, 8-bit CFB, and single-block ECB calls for the
// ciphertext stealing) and Python's hashlib and zlib.

const char* const kOracle = R"PY(
import hashlib, os, subprocess, sys, zlib

def key_of(pw):
    raw = bytes.fromhex(pw)
    if len(raw) == 32:                       # exactly 16 UTF-16 units: used as they are
        return raw
    d = hashlib.sha1(raw.decode('utf-16-le', 'surrogatepass').encode('cp1252')).digest()
    return d + d[:12]

def enc(args, data):
    return subprocess.run(['openssl', 'enc'] + args, input=data, stdout=subprocess.PIPE, check=True).stdout

def cbc(k, iv, data, decrypt):
    return enc((['-d'] if decrypt else []) + ['-aes-256-cbc', '-nopad', '-K', k.hex(), '-iv', iv.hex()], data) if data else b''

def ecb(k, block, decrypt):
    return enc((['-d'] if decrypt else []) + ['-aes-256-ecb', '-nopad', '-K', k.hex()], block)

def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))

def decrypt(data, k):
    iv = data[:8] + bytes(8)
    body = data[8:]
    L = len(body)
    if L < 16:
        return enc(['-d', '-aes-256-cfb8', '-K', k.hex(), '-iv', iv.hex()], body)
    if L % 16 == 0:
        return cbc(k, iv, body, True)
    n, m = L // 16, L % 16
    head = body[:16 * (n - 1)]
    out = cbc(k, iv, head, True)
    v = head[-16:] if head else iv
    x, ystored = body[16 * (n - 1):16 * n], body[16 * n:]
    z = xor(ecb(k, x, True), v)
    y = ystored + z[m:]
    return out + xor(ecb(k, y, True), v) + z[:m]

def encrypt(payload, k, nonce):
    iv = nonce + bytes(8)
    L = len(payload)
    if L < 16:
        return nonce + enc(['-aes-256-cfb8', '-K', k.hex(), '-iv', iv.hex()], payload)
    if L % 16 == 0:
        return nonce + cbc(k, iv, payload, False)
    n, m = L // 16, L % 16
    c = cbc(k, iv, payload[:16 * (n - 1)], False)
    v = c[-16:] if c else iv
    y = ecb(k, xor(payload[16 * (n - 1):16 * n], v), False)
    x = ecb(k, xor(payload[16 * n:] + y[m:], v), False)
    return nonce + c + x + y[:m]

mode = sys.argv[1]
for i in range(2, len(sys.argv), 3):
    src, pw, dst = sys.argv[i:i + 3]
    data = open(src, 'rb').read()
    if mode == 'decrypt':
        out = zlib.decompress(decrypt(data, key_of(pw)))
    else:
        out = encrypt(zlib.compress(data, 9), key_of(pw), os.urandom(8))
    open(dst, 'wb').write(out)
)PY";

std::string HexUtf16(const String& S) {
    static const char* Digits = "0123456789abcdef";
    std::string R;
    for (char16_t C : S)
        for (int Byte : {C & 0xFF, C >> 8}) {
            R += Digits[Byte >> 4];
            R += Digits[Byte & 15];
        }
    return R;
}

struct TOracleCase {
    std::string Content;
    String Password;
};

std::vector<TOracleCase> OracleCases() {
    // zlib streams of 8, 15, 16, 17, 31, 32 and 33 bytes (8 + prefix length),
    // under passwords of 15, 16 and 17 characters (non-ASCII among them), and
    // one of 16 UTF-16 units that holds a surrogate pair. Then a long run of
    // one letter, and noise whose zlib stream passes a mebibyte, more than the
    // cipher takes in one run.
    const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const String Passwords[] = {u"Correct\u20acHorse15", u"Sixteen ch\u00e4rs ok", u"seventeen-chars-\u00e9",
                                u"\U0001F600 fourteen more"};
    std::vector<TOracleCase> Cases;
    for (const String& Pw : Passwords)
        for (std::size_t N : {0u, 7u, 8u, 9u, 23u, 24u, 25u}) Cases.push_back({Alphabet.substr(0, N), Pw});
    Cases.push_back({std::string(3000, 'q') + "tail", Passwords[0]});
    std::mt19937 Rng(11);
    std::string Noise((1u << 20) + 40000, '\0');
    for (auto& C : Noise) C = static_cast<char>(Rng());
    Cases.push_back({Noise, Passwords[1]});
    return Cases;
}

// Jobs: (input file, password as hex, output file) triples.
bool RunOracle(const std::string& Mode, const std::vector<std::string>& Jobs) {
    std::vector<std::string> Argv = {"python3", "-c", kOracle, Mode};
    Argv.insert(Argv.end(), Jobs.begin(), Jobs.end());
    const vktest::TCommandResult R = vktest::RunCommand(Argv);
    EXPECT_EQ(R.Status, 0) << R.Err;
    return R.Ok();
}

TEST_F(NoteCipherTest, OpensslAndPythonReadWhatWeWrite) {
    ASSERT_EQ(OracleCases()[0].Password.size(), 15u);
    ASSERT_EQ(OracleCases()[7].Password.size(), 16u);
    ASSERT_EQ(OracleCases()[14].Password.size(), 17u);
    ASSERT_EQ(OracleCases()[21].Password.size(), 16u);
    const auto Cases = OracleCases();
    std::vector<std::string> Jobs;
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        const auto File = Encrypted(Cases[i].Content, Cases[i].Password);
        const fs::path In = Dir / ("enc" + std::to_string(i)), Out = Dir / ("dec" + std::to_string(i));
        rtl::WriteFileAtomically(In, File.data(), File.size());
        Jobs.insert(Jobs.end(), {In.string(), HexUtf16(Cases[i].Password), Out.string()});
    }
    ASSERT_TRUE(RunOracle("decrypt", Jobs));
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        const auto Got = rtl::ReadFileBytes(Dir / ("dec" + std::to_string(i)));
        EXPECT_EQ(std::string(Got.begin(), Got.end()), Cases[i].Content) << "case " << i;
    }
}

TEST_F(NoteCipherTest, WeReadWhatOpensslAndPythonWrite) {
    const auto Cases = OracleCases();
    std::vector<std::string> Jobs;
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        const fs::path In = Dir / ("plain" + std::to_string(i)), Out = Dir / ("file" + std::to_string(i));
        rtl::WriteFileAtomically(In, Cases[i].Content.data(), Cases[i].Content.size());
        Jobs.insert(Jobs.end(), {In.string(), HexUtf16(Cases[i].Password), Out.string()});
    }
    ASSERT_TRUE(RunOracle("encrypt", Jobs));
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        const auto File = rtl::ReadFileBytes(Dir / ("file" + std::to_string(i)));
        if (Cases[i].Content.size() <= 26) {  // alphabet prefixes: 8 + n bytes of zlib
            EXPECT_EQ(File.size(), 16 + Cases[i].Content.size()) << "case " << i;
        }
        std::string Back;
        EXPECT_TRUE(Decrypts(File, Cases[i].Password, &Back)) << "case " << i;
        EXPECT_EQ(Back, Cases[i].Content) << "case " << i;
        // The neighbouring password lengths derive unrelated keys.
        String Other = Cases[i].Password;
        Other.pop_back();
        EXPECT_FALSE(Decrypts(File, Other)) << "case " << i;
    }
}

}  // namespace
