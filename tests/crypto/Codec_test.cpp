#include "crypto/Codec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/Hex.h"
#include "tests/common/TempDir.h"

namespace {

using namespace crypto;
using rtl::String;

// ---------------------------------------------------------------------------
// A transparent test cipher: output = input XOR the key bytes (cycled). It
// records the seeds it was given and the sizes of the pieces it was fed.

struct TTrace {
    std::vector<TBytes> Seeds;
    std::vector<std::int64_t> Pieces;
};

class TXorKey : public TSymetricKey {
public:
    void SaveToStream(TStream& S) override { S.WriteBuffer(FBytes.data(), static_cast<std::int64_t>(FBytes.size())); }
    void Burn() override { std::fill(FBytes.begin(), FBytes.end(), 0); }
    TBytes FBytes;
};

class TXorWorker : public IStreamEncryptor, public IStreamDecryptor {
public:
    TXorWorker(TXorKey& Key, TStream& Out, TTrace& Trace) : FKey(Key), FOut(Out), FTrace(Trace) {}
    void Run(TStream& In) {
        In.SetPosition(0);
        Byte B;
        std::int64_t N = 0;
        while (In.Read(&B, 1) == 1) {
            if (!FKey.FBytes.empty()) B ^= FKey.FBytes[FPos++ % FKey.FBytes.size()];
            FOut.WriteBuffer(&B, 1);
            ++N;
        }
        FTrace.Pieces.push_back(N);
    }
    void Encrypt(TStream& P) override { Run(P); }
    void Decrypt(TStream& C) override { Run(C); }
    void End_Encrypt() override { Reset(); }
    void End_Decrypt() override { Reset(); }
    void Reset() override { FPos = 0; }

    TXorKey& FKey;
    TStream& FOut;
    TTrace& FTrace;
    std::size_t FPos = 0;
};

class TXorCipher : public IStreamCipher {
public:
    TXorCipher(TTrace& Trace, int SeedSize, TAlgorithmicFeatureSet F, String Id = u"test.xor")
        : FTrace(Trace), FSeedSize(SeedSize), FF(F), FId(std::move(Id)) {}
    String DisplayName() override { return u"XOR"; }
    String ProgId() override { return FId; }
    TAlgorithmicFeatureSet Features() override { return FF; }
    String DefinitionURL() override { return {}; }
    String WikipediaReference() override { return {}; }
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override {
        auto K = std::make_unique<TXorKey>();
        K->FBytes.resize(static_cast<std::size_t>(Seed.Size()));
        Seed.SetPosition(0);
        if (!K->FBytes.empty()) Seed.ReadBuffer(K->FBytes.data(), Seed.Size());
        FTrace.Seeds.push_back(K->FBytes);
        return K;
    }
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override { return GenerateKey(Store); }
    int SeedByteSize() override { return FSeedSize; }
    IStreamCipherPtr Parameterize(IInterface*) override { return nullptr; }
    std::shared_ptr<IStreamEncryptor> Start_Encrypt(TSymetricKey& Key, TStream& C) override {
        return std::make_shared<TXorWorker>(static_cast<TXorKey&>(Key), C, FTrace);
    }
    std::shared_ptr<IStreamDecryptor> Start_Decrypt(TSymetricKey& Key, TStream& P) override {
        return std::make_shared<TXorWorker>(static_cast<TXorKey&>(Key), P, FTrace);
    }

    TTrace& FTrace;
    int FSeedSize;
    TAlgorithmicFeatureSet FF;
    String FId;
};

// The same cipher with a declared range of seed sizes.
class TRangedXorCipher : public TXorCipher, public ISeedRange {
public:
    TRangedXorCipher(TTrace& Trace, int Min, int Max) : TXorCipher(Trace, 20, {afDoesNotNeedSalt}), FMin(Min), FMax(Max) {}
    IntegerRange SeedRange() override { return IntegerRange(FMin, FMax); }
    int FMin, FMax;
};

const TAlgorithmicFeatureSet kNoSalt{afDoesNotNeedSalt};

std::string MessageOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const rtl::Exception& E) {
        return E.what();
    }
    return "(no exception)";
}

using vktest::Hex;

// ---------------------------------------------------------------------------
// The mode machine, with the exact texts callers have always seen.

TEST(CodecTest, ModeMachineRefusesCallsInTheWrongMode) {
    TTrace Trace;
    auto Cipher = std::make_shared<TXorCipher>(Trace, 4, kNoSalt);
    auto Other = std::make_shared<TXorCipher>(Trace, 4, kNoSalt, u"test.other");
    Byte Data[4] = {1, 2, 3, 4};

    enum TStart { Uninitialized, Idle, Encrypting, Decrypting };
    struct Case {
        TStart Start;
        std::function<void(TSimpleCodec&, TMemoryStream&)> Call;
        const char* Expected;
    };
    const Case Cases[] = {
        {Uninitialized, [](TSimpleCodec& C, TMemoryStream& S) { C.Begin_EncryptMemory(S); },
         "TSimpleCodec.Begin_EncryptMemory - Wrong mode."},
        {Uninitialized, [](TSimpleCodec& C, TMemoryStream& S) { C.Begin_DecryptMemory(S); },
         "TSimpleCodec.Begin_DecryptMemory - Wrong mode."},
        {Uninitialized, [&](TSimpleCodec& C, TMemoryStream&) { C.EncryptMemory(Data, 4); },
         "TSimpleCodec.EncryptMemory - Wrong mode."},
        {Uninitialized, [&](TSimpleCodec& C, TMemoryStream&) { C.DecryptMemory(Data, 4); },
         "TSimpleCodec.DecryptMemory - Wrong mode."},
        {Uninitialized, [](TSimpleCodec& C, TMemoryStream&) { C.End_EncryptMemory(); },
         "TSimpleCodec.End_EncryptMemory - Wrong mode."},
        {Uninitialized, [](TSimpleCodec& C, TMemoryStream&) { C.End_DecryptMemory(); },
         "TSimpleCodec.End_DecryptMemory - Wrong mode."},
        {Uninitialized, [](TSimpleCodec& C, TMemoryStream&) { C.Reset(); },
         "TSimpleCodec.Init - Reset when not intialized."},
        {Idle, [](TSimpleCodec& C, TMemoryStream&) { C.Init(u"", TTextEncoding::teANSI); }, "TSimpleCodec.Init - No password."},
        {Idle, [](TSimpleCodec& C, TMemoryStream&) { C.End_EncryptMemory(); }, "(no exception)"},
        {Idle, [](TSimpleCodec& C, TMemoryStream&) { C.End_DecryptMemory(); }, "(no exception)"},
        {Idle, [&](TSimpleCodec& C, TMemoryStream&) { C.EncryptMemory(Data, 4); },
         "TSimpleCodec.EncryptMemory - Wrong mode."},
        {Idle, [](TSimpleCodec& C, TMemoryStream&) { C.SetAdvancedOptions2({optUseGivenIV}); },
         "Advanced options are still in development and not yet available\r\n"
         "They should be available in the next release\r\n"
         "Please watch the shout-box on the Cofferdex home website for\r\n"
         "breaking news."},
        {Idle, [](TSimpleCodec& C, TMemoryStream&) { C.SetAdvancedOptions2({}); }, "(no exception)"},
        {Encrypting, [](TSimpleCodec& C, TMemoryStream& S) { C.Begin_EncryptMemory(S); },
         "TSimpleCodec.Begin_EncryptMemory - Wrong mode."},
        {Encrypting, [](TSimpleCodec& C, TMemoryStream& S) { C.Begin_DecryptMemory(S); },
         "TSimpleCodec.Begin_DecryptMemory - Wrong mode."},
        {Encrypting, [&](TSimpleCodec& C, TMemoryStream&) { C.DecryptMemory(Data, 4); },
         "TSimpleCodec.DecryptMemory - Wrong mode."},
        {Encrypting, [](TSimpleCodec& C, TMemoryStream&) { C.End_DecryptMemory(); },
         "TSimpleCodec.End_DecryptMemory - Wrong mode."},
        {Encrypting, [&](TSimpleCodec& C, TMemoryStream&) { C.SetStreamCipher(Other); },
         "TSimpleCodec.Init - Cannot set Cipher whilst enc/decrypting."},
        {Encrypting, [&](TSimpleCodec& C, TMemoryStream&) { C.SetStreamCipher(Cipher); }, "(no exception)"},
        {Encrypting, [](TSimpleCodec& C, TMemoryStream&) { C.SetAsymetricKeySizeInBits(2048); },
         "TSimpleCodec.AsymetricKeySizeInBits - Cannot set parameter whilst enc/decrypting."},
        {Encrypting, [](TSimpleCodec& C, TMemoryStream&) { C.SetAdvancedOptions2({optOpenSSL_CompatibilityMode}); },
         "TSimpleCodec.Init - Cannot set Cipher whilst enc/decrypting."},
        {Decrypting, [](TSimpleCodec& C, TMemoryStream&) { C.End_EncryptMemory(); },
         "TSimpleCodec.End_EncryptMemory - Wrong mode."},
        {Decrypting, [&](TSimpleCodec& C, TMemoryStream&) { C.EncryptMemory(Data, 4); },
         "TSimpleCodec.EncryptMemory - Wrong mode."},
        {Decrypting, [&](TSimpleCodec& C, TMemoryStream&) { C.SetBlockCipher(nullptr); },
         "(no exception)"},  // unchanged value
    };
    int Line = 0;
    for (const auto& C : Cases) {
        ++Line;
        TSimpleCodec Codec;
        TMemoryStream Out;
        Codec.SetStreamCipher(Cipher);
        if (C.Start != Uninitialized) Codec.Init(u"ab", TTextEncoding::teANSI);  // 4 bytes: used as they are
        if (C.Start == Encrypting) Codec.Begin_EncryptMemory(Out);
        if (C.Start == Decrypting) Codec.Begin_DecryptMemory(Out);
        const TCodecMode Before = Codec.GetMode();
        EXPECT_EQ(MessageOf([&] { C.Call(Codec, Out); }), C.Expected) << "case " << Line;
        if (std::string(C.Expected) != "(no exception)") {
            EXPECT_EQ(Codec.GetMode(), Before) << "case " << Line;
        }
    }
}

TEST(CodecTest, AlgorithmsMustBeSetAndImplemented) {
    TTrace Trace;
    struct Case { TAlgorithmicFeatureSet Features; bool WithCipher; };
    const Case Cases[] = {
        {kNoSalt, false},                                      // no stream cipher
        {{afDoesNotNeedSalt, afNotImplementedYet}, true},      // unfinished
        {{afDoesNotNeedSalt, afBlockAdapter}, true},           // adapter without block cipher and mode
    };
    for (const auto& C : Cases) {
        for (bool Encrypt : {true, false}) {
            TSimpleCodec Codec;
            auto Cipher = std::make_shared<TXorCipher>(Trace, 4, C.Features);
            Codec.SetStreamCipher(Cipher);
            Codec.Init(u"ab", TTextEncoding::teANSI);
            if (!C.WithCipher) Codec.SetStreamCipher(nullptr), Codec.InitFromKey(std::make_unique<TXorKey>());
            TMemoryStream Out;
            EXPECT_EQ(MessageOf([&] { Encrypt ? Codec.Begin_EncryptMemory(Out) : Codec.Begin_DecryptMemory(Out); }),
                      Encrypt ? "TSimpleCodec.Begin_EncryptMemory - Algorithms not set."
                              : "TSimpleCodec.Begin_DecryptMemory - Algorithms not set.");
            EXPECT_EQ(Codec.GetMode(), cmIdle);
        }
    }
}

TEST(CodecTest, FileNamesMustBeGiven) {
    TTrace Trace;
    TSimpleCodec Codec;
    Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 4, kNoSalt));
    Codec.Init(u"ab", TTextEncoding::teANSI);
    EXPECT_EQ(MessageOf([&] { Codec.EncryptFile("", "x"); }),
              "TSimpleCodec.EncryptFile - plaintext filename parameter was empty.");
    EXPECT_EQ(MessageOf([&] { Codec.EncryptFile("x", ""); }),
              "TSimpleCodec.EncryptFile - ciphertext filename parameter was empty.");
}

// ---------------------------------------------------------------------------
// Key derivation

TEST(CodecTest, PasswordOfSeedLengthIsUsedAsItsUtf16Bytes) {
    TTrace Trace;
    TSimpleCodec Codec;
    Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 6, kNoSalt));
    Codec.Init(u"a\u00e9\u4e2d", TTextEncoding::teANSI);  // 3 units = 6 bytes, whatever the code page
    ASSERT_EQ(Trace.Seeds.size(), 1u);
    EXPECT_EQ(Trace.Seeds[0], (TBytes{0x61, 0x00, 0xE9, 0x00, 0x2D, 0x4E}));
    EXPECT_EQ(Codec.GetMode(), cmIdle);
}

// SHA-1 of "abc" (FIPS 180-2, appendix A.1) and of "" (FIPS 180 examples).
TEST(CodecTest, OtherPasswordsGoThroughSha1RepeatedToTheSeedSize) {
    const TBytes Abc = Hex("a9993e364706816aba3e25717850c26c9cd0d89d");
    TTrace Trace;
    {
        TSimpleCodec Codec;
        Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 32, kNoSalt));
        Codec.Init(u"abc", TTextEncoding::teANSI);
    }
    TBytes Expected = Abc;
    Expected.insert(Expected.end(), Abc.begin(), Abc.begin() + 12);
    ASSERT_EQ(Trace.Seeds.size(), 1u);
    EXPECT_EQ(Trace.Seeds[0], Expected);

    {
        TSimpleCodec Codec;  // shorter seeds are cut
        Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 16, kNoSalt));
        Codec.Init(u"abc", TTextEncoding::teANSI);
    }
    EXPECT_EQ(Trace.Seeds[1], TBytes(Abc.begin(), Abc.begin() + 16));

    {
        TSimpleCodec Codec;  // no seed wanted: an empty one
        Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, -1, kNoSalt));
        Codec.Init(u"abc", TTextEncoding::teANSI);
        EXPECT_EQ(Codec.GetMode(), cmIdle);
    }
    EXPECT_TRUE(Trace.Seeds[2].empty());
}

TEST(CodecTest, PasswordBytesFollowTheEncoding) {
    // "\u00e9" is E9 in Windows-1252 and C3 A9 in UTF-8: different digests.
    TTrace Trace;
    for (TTextEncoding E : {TTextEncoding::teANSI, TTextEncoding::teUTF8}) {
        TSimpleCodec Codec;
        Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 20, kNoSalt));
        Codec.Init(u"\u00e9t\u00e9", E);
    }
    ASSERT_EQ(Trace.Seeds.size(), 2u);
    EXPECT_NE(Trace.Seeds[0], Trace.Seeds[1]);
    // Verified with: python3 -c "import hashlib;print(hashlib.sha1('été'.encode('cp1252')).hexdigest())"
    EXPECT_EQ(Trace.Seeds[0], Hex("a041a6ab282498445cef320aeac931f75cc75652"));
}

TEST(CodecTest, DeclaredSeedRangeBoundsTheSeed) {
    const TBytes Abc = Hex("a9993e364706816aba3e25717850c26c9cd0d89d");
    struct Case { int Min, Max; String Password; TBytes Expected; };
    TBytes Twice = Abc;
    Twice.insert(Twice.end(), Abc.begin(), Abc.end());
    const Case Cases[] = {
        {4, 10, u"abcd", TBytes{'a', 0, 'b', 0, 'c', 0, 'd', 0}},       // clamped target equals 2 x length
        {8, 64, u"abc", Abc},                                           // target 8 != 6: hash, 20 bytes
        {40, 64, u"abc", Twice},                                        // digest repeated up to the minimum
        {4, 10, u"abcdef", Hex("1f8ac10f23c5b5bc1167")},           // SHA-1("abcdef") cut to the maximum
    };
    for (const auto& C : Cases) {
        TTrace Trace;
        TSimpleCodec Codec;
        Codec.SetStreamCipher(std::make_shared<TRangedXorCipher>(Trace, C.Min, C.Max));
        Codec.Init(C.Password, TTextEncoding::teANSI);
        ASSERT_EQ(Trace.Seeds.size(), 1u);
        EXPECT_EQ(Trace.Seeds[0], C.Expected) << C.Min << ".." << C.Max;
    }
}

// ---------------------------------------------------------------------------
// Encryption behaviour

TEST(CodecTest, SaltAddsEightBytesThatDecryptionRemoves) {
    TTrace Trace;
    const std::string Text = "The quick brown fox";
    std::vector<std::int64_t> Sizes;
    for (auto F : {kNoSalt, TAlgorithmicFeatureSet{}, TAlgorithmicFeatureSet{afCompressor},
                   TAlgorithmicFeatureSet{afConverter}}) {
        TSimpleCodec Codec;
        Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 4, F));
        Codec.Init(u"pw", TTextEncoding::teANSI);
        TMemoryStream Plain, Cipher, Back;
        Plain.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
        Codec.EncryptStream(Plain, Cipher);
        Sizes.push_back(Cipher.Size());
        Codec.DecryptStream(Back, Cipher);
        const TBytes Got = Back.Bytes();
        EXPECT_EQ(std::string(Got.begin(), Got.end()), Text);
        EXPECT_EQ(Codec.GetMode(), cmIdle);
    }
    const auto N = static_cast<std::int64_t>(Text.size());
    EXPECT_EQ(Sizes, (std::vector<std::int64_t>{N, N + 8, N, N}));
}

TEST(CodecTest, EmptyStreamWritesNothing) {
    TTrace Trace;
    TSimpleCodec Codec;
    Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 4, TAlgorithmicFeatureSet{}));  // salted
    Codec.Init(u"pw", TTextEncoding::teANSI);
    TMemoryStream Plain, Cipher;
    Codec.EncryptStream(Plain, Cipher);
    EXPECT_EQ(Cipher.Size(), 0);
    EXPECT_EQ(Codec.GetMode(), cmIdle);
}

TEST(CodecTest, DataReachesTheCipherInPiecesOfAtMost1024Bytes) {
    TTrace Trace;
    TSimpleCodec Codec;
    Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 4, kNoSalt));
    Codec.Init(u"pw", TTextEncoding::teANSI);
    TMemoryStream Plain, Cipher;
    std::vector<Byte> Data(3000, 0x5A);
    Plain.WriteBuffer(Data.data(), 3000);
    Codec.EncryptStream(Plain, Cipher);
    EXPECT_EQ(Trace.Pieces, (std::vector<std::int64_t>{1024, 1024, 952}));

    Trace.Pieces.clear();
    Codec.Begin_EncryptMemory(Cipher);
    Codec.EncryptMemory(Data.data(), 2500);
    Codec.End_EncryptMemory();
    EXPECT_EQ(Trace.Pieces, (std::vector<std::int64_t>{1024, 1024, 452}));
}

TEST(CodecTest, ProgressCanAbortAndThenNothingIsFinished) {
    TTrace Trace;
    TSimpleCodec Codec;
    Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 4, kNoSalt));
    Codec.Init(u"pw", TTextEncoding::teANSI);
    std::vector<std::int64_t> Seen;
    Codec.SetOnProgress([&](void* Sender, std::int64_t Count) {
        EXPECT_EQ(Sender, static_cast<void*>(&Codec));
        Seen.push_back(Count);
        return Count < 2048;
    });
    TMemoryStream Plain, Cipher;
    std::vector<Byte> Data(5000, 1);
    Plain.WriteBuffer(Data.data(), 5000);
    Codec.EncryptStream(Plain, Cipher);
    EXPECT_TRUE(Codec.GetAborted());
    EXPECT_EQ(Seen, (std::vector<std::int64_t>{1024, 2048}));
    EXPECT_EQ(Cipher.Size(), 2048);
    EXPECT_EQ(Codec.GetMode(), cmIdle);

    String Out = u"x";
    Codec.SetOnProgress([](void*, std::int64_t) { return false; });
    Codec.EncryptString(String(2000, u'a'), Out, TTextEncoding::teANSI);
    EXPECT_EQ(Out, u"");
}

TEST(CodecTest, StringsAreBase64WithoutLineBreaks) {
    TTrace Trace;
    TSimpleCodec Codec;
    Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 4, kNoSalt));
    Codec.Init(u"\u0001\u0001", TTextEncoding::teANSI);  // key 01 00 01 00
    String B64;
    Codec.EncryptString(u"AAAA", B64, TTextEncoding::teANSI);
    EXPECT_EQ(B64, u"QEFAQQ==");  // 40 41 40 41
    const String Long(200, u'z');
    Codec.EncryptString(Long, B64, TTextEncoding::teANSI);
    EXPECT_EQ(B64.find(u'\n'), String::npos);
    EXPECT_EQ(B64.size(), 268u);
    String Back;
    Codec.DecryptString(Back, B64, TTextEncoding::teANSI);
    EXPECT_EQ(Back, Long);
    Codec.EncryptAnsiString(u"caf\u00e9", B64);
    Codec.DecryptAnsiString(Back, B64);
    EXPECT_EQ(Back, u"caf\u00e9");
}

TEST(CodecTest, FilesAreRewrittenFromScratch) {
    TTrace Trace;
    TSimpleCodec Codec;
    Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 4, kNoSalt));
    Codec.Init(u"pw", TTextEncoding::teANSI);
    const vktest::TTempDir Dir("vk-codec");
    const auto Plain = Dir / "plain", Cipher = Dir / "cipher", Back = Dir / "back";
    const std::string Text = "short";
    rtl::WriteFileAtomically(Plain, Text.data(), Text.size());
    const std::string Longer(100, 'L');
    rtl::WriteFileAtomically(Cipher, Longer.data(), Longer.size());
    Codec.EncryptFile(Plain, Cipher);
    EXPECT_EQ(std::filesystem::file_size(Cipher), Text.size());
    Codec.DecryptFile(Back, Cipher);
    const auto Got = rtl::ReadFileBytes(Back);
    EXPECT_EQ(std::string(Got.begin(), Got.end()), Text);
    // A file encrypted onto itself is read whole before it is replaced (it
    // used to be emptied before it was read), and decrypts back the same way.
    const std::string Long(100000, 'p');
    rtl::WriteFileAtomically(Plain, Long.data(), Long.size());
    Codec.EncryptFile(Plain, Plain);
    const auto Sealed = rtl::ReadFileBytes(Plain);
    EXPECT_EQ(Sealed.size(), Long.size());
    EXPECT_NE(std::string(Sealed.begin(), Sealed.end()), Long);
    Codec.DecryptFile(Plain, Plain);
    const auto Opened = rtl::ReadFileBytes(Plain);
    EXPECT_EQ(std::string(Opened.begin(), Opened.end()), Long);
    // A missing source leaves an existing target as it was.
    EXPECT_THROW(Codec.EncryptFile(Dir / "missing", Cipher), rtl::EFOpenError);
    EXPECT_EQ(std::filesystem::file_size(Cipher), Text.size());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), std::filesystem::directory_iterator()), 3);
}

TEST(CodecTest, BurnForgetsTheKeyUnlessAskedToKeepIt) {
    TTrace Trace;
    TSimpleCodec Codec;
    Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 4, kNoSalt));
    Codec.Init(u"pw", TTextEncoding::teANSI);
    auto* Key = static_cast<TXorKey*>(Codec.GetKey());
    ASSERT_NE(Key, nullptr);
    Codec.Burn(false);
    EXPECT_EQ(Codec.GetMode(), cmIdle);
    EXPECT_EQ(Codec.GetKey(), Key);
    Codec.Burn(true);
    EXPECT_EQ(Codec.GetMode(), cmUnitialized);
    EXPECT_EQ(Codec.GetKey(), nullptr);

    // Changing the cipher while idle burns the key too.
    Codec.Init(u"pw", TTextEncoding::teANSI);
    Codec.SetStreamCipher(std::make_shared<TXorCipher>(Trace, 4, kNoSalt));
    EXPECT_EQ(Codec.GetMode(), cmUnitialized);
    EXPECT_EQ(Codec.GetKey(), nullptr);
}

// ---------------------------------------------------------------------------
// TCodec: identifiers, password, library

class CodecComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        Lib.RegisterStreamCipher(std::make_shared<TXorCipher>(Trace, 4, kNoSalt, u"test.xor4"));
        Lib.RegisterStreamCipher(std::make_shared<TXorCipher>(Trace, 20, kNoSalt, u"test.xor20"));
        Codec.SetCryptoLibrary(&Lib);
    }
    TTrace Trace;
    TCryptographicLibrary Lib;
    TCodec Codec;
};

TEST_F(CodecComponentTest, PasswordDerivesTheKeyOnceTheCipherIsKnown) {
    Codec.SetStreamCipherId(u"TEST.XOR4");
    EXPECT_EQ(Codec.Mode(), cmUnitialized);
    Codec.SetPassword(u"pw");
    EXPECT_EQ(Codec.Mode(), cmIdle);
    ASSERT_EQ(Trace.Seeds.size(), 1u);
    EXPECT_EQ(Trace.Seeds[0], (TBytes{'p', 0, 'w', 0}));

    // Another identifier: the key is derived again from the kept password.
    Codec.SetStreamCipherId(u"test.xor20");
    TMemoryStream Plain, Cipher;
    Plain.WriteBuffer("data", 4);
    Codec.EncryptStream(Plain, Cipher);
    ASSERT_EQ(Trace.Seeds.size(), 2u);
    EXPECT_EQ(Trace.Seeds[1].size(), 20u);
    EXPECT_EQ(Codec.CountBytesProcessed(), 4);
    EXPECT_EQ(Codec.EstimatedWorkLoad(), 4);
}

TEST_F(CodecComponentTest, EmptyPasswordOrUnknownCipherFailsAtFirstUse) {
    TMemoryStream Plain, Cipher;
    Plain.WriteBuffer("data", 4);
    Codec.SetStreamCipherId(u"test.xor4");
    Codec.SetPassword(u"");
    EXPECT_EQ(MessageOf([&] { Codec.EncryptStream(Plain, Cipher); }), "TSimpleCodec.Begin_EncryptMemory - Wrong mode.");
    EXPECT_EQ(MessageOf([&] { Codec.DecryptStream(Plain, Cipher); }), "TSimpleCodec.Begin_DecryptMemory - Wrong mode.");
    Codec.SetStreamCipherId(u"no.such.cipher");
    Codec.SetPassword(u"pw");
    EXPECT_EQ(MessageOf([&] { Codec.EncryptStream(Plain, Cipher); }), "TSimpleCodec.Begin_EncryptMemory - Wrong mode.");
}

TEST_F(CodecComponentTest, LibraryChangesAndDestructionAreFollowed) {
    Codec.SetStreamCipherId(u"test.xor4");
    Codec.SetPassword(u"pw");
    EXPECT_EQ(Codec.Mode(), cmIdle);
    // A new registration under the same id replaces the cipher; the codec
    // looks it up again and derives a new key before its next operation.
    Lib.RegisterStreamCipher(std::make_shared<TXorCipher>(Trace, 4, kNoSalt, u"test.xor4"));
    EXPECT_EQ(Codec.Mode(), cmUnitialized);
    TMemoryStream Plain, Cipher;
    Plain.WriteBuffer("data", 4);
    Codec.EncryptStream(Plain, Cipher);
    EXPECT_EQ(Trace.Seeds.size(), 2u);

    auto Own = std::make_unique<TCryptographicLibrary>();
    Codec.SetCryptoLibrary(Own.get());
    Own.reset();
    EXPECT_EQ(Codec.CryptoLibrary(), nullptr);
}

TEST_F(CodecComponentTest, BurnLeavesNoKey) {
    Codec.SetStreamCipherId(u"test.xor4");
    Codec.SetPassword(u"pw");
    Codec.Burn();
    EXPECT_EQ(Codec.Key(), nullptr);
    EXPECT_EQ(Codec.Mode(), cmUnitialized);
    EXPECT_EQ(Codec.About(), u"About ...");
}

// ---------------------------------------------------------------------------
// With the stock algorithms

TEST(CodecStockTest, ChangingTheBlockCipherDerivesANewKey) {
    TCryptographicLibrary Lib;
    TCodec Codec;
    Codec.SetCryptoLibrary(&Lib);
    Codec.SetStreamCipherId(u"native.StreamToBlock");
    Codec.SetBlockCipherId(u"native.AES-256");
    Codec.SetChainModeId(u"native.CBC");
    Codec.SetPassword(u"a password");
    EXPECT_EQ(Codec.Cipher(), u"[AES-256 *]");
    EXPECT_EQ(Codec.ChainMode(), u"CBC *");
    String Aes256, Aes128, Back;
    Codec.EncryptString(u"attack at dawn", Aes256);
    Codec.SetBlockCipherId(u"native.AES-128");
    EXPECT_EQ(Codec.Cipher(), u"[AES-128]");
    Codec.EncryptString(u"attack at dawn", Aes128);
    Codec.DecryptString(Back, Aes128);
    EXPECT_EQ(Back, u"attack at dawn");
    Codec.DecryptString(Back, Aes256);  // under the AES-128 key: noise
    EXPECT_NE(Back, u"attack at dawn");
    Codec.SetBlockCipherId(u"native.AES-256");
    Codec.DecryptString(Back, Aes256);
    EXPECT_EQ(Back, u"attack at dawn");
    // 8-byte nonce + 14 bytes, as base64 without breaks.
    EXPECT_EQ(Aes256.size(), 32u);
}

TEST(CodecStockTest, Base64ConverterIsNotEncodedTwice) {
    TCryptographicLibrary Lib;
    TCodec Codec;
    Codec.SetCryptoLibrary(&Lib);
    Codec.SetStreamCipherId(u"native.base64");
    Codec.SetPassword(u"unused");
    String Out, Back;
    Codec.EncryptString(u"foobar", Out);
    EXPECT_EQ(Out, u"Zm9vYmFy");  // RFC 4648 section 10, not base64 of base64
    Codec.DecryptString(Back, Out);
    EXPECT_EQ(Back, u"foobar");
}

TEST(CodecStockTest, KeyPairGenerationReportsThroughTheByteCountEvent) {
    TCryptographicLibrary Lib;
    TCodec Codec;
    Codec.SetCryptoLibrary(&Lib);
    Codec.SetStreamCipherId(u"native.RSA");
    Codec.SetAsymetricKeySizeInBits(512);
    ASSERT_TRUE(Codec.isAsymetric());
    std::vector<std::int64_t> Counts;
    Codec.SetOnProgress([&](void* Sender, std::int64_t Count) {
        EXPECT_EQ(Sender, static_cast<void*>(&Codec));
        Counts.push_back(Count);
        return true;
    });
    Codec.InitFromGeneratedAsymetricKeyPair();
    EXPECT_EQ(Codec.Mode(), cmIdle);
    ASSERT_FALSE(Counts.empty());
    EXPECT_EQ(Counts.front(), -1);
    EXPECT_GT(Codec.CountPrimalityTests(), 0);

    // Answering false abandons the generation: no key.
    TCodec Aborted;
    Aborted.SetCryptoLibrary(&Lib);
    Aborted.SetStreamCipherId(u"native.RSA");
    Aborted.SetAsymetricKeySizeInBits(512);
    Aborted.SetOnProgress([](void*, std::int64_t) { return false; });
    Aborted.InitFromGeneratedAsymetricKeyPair();
    EXPECT_EQ(Aborted.Mode(), cmUnitialized);
    EXPECT_EQ(Aborted.Key(), nullptr);
}

}  // namespace
