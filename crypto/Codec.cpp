#include "crypto/Codec.h"

#include <algorithm>
#include <cmath>

#include "crypto/SHA1.h"

namespace crypto {

namespace {

constexpr std::int64_t kChunk = 1024;  // most bytes handed to a cipher at once
constexpr int kSaltSize = 8;

[[noreturn]] void Raise(const char* Text) { throw rtl::Exception(std::string(Text)); }

}  // namespace

TBytes EncodeText(std::u16string_view Text, TTextEncoding Encoding) {
    switch (Encoding) {
        case TTextEncoding::teANSI: {
            rtl::AnsiString A = rtl::UnicodeToAnsi(Text);
            TBytes R(A.begin(), A.end());
            rtl::WipeString(A);
            return R;
        }
        case TTextEncoding::teUTF8: {
            std::string U = rtl::Utf16ToUtf8(Text);
            TBytes R(U.begin(), U.end());
            rtl::WipeString(U);
            return R;
        }
        case TTextEncoding::teUnicode: {
            TBytes R;
            R.reserve(Text.size() * 2);
            for (char16_t C : Text) {
                R.push_back(static_cast<Byte>(C & 0xFF));
                R.push_back(static_cast<Byte>(C >> 8));
            }
            return R;
        }
    }
    return {};
}

String DecodeText(const Byte* Data, std::size_t Count, TTextEncoding Encoding) {
    switch (Encoding) {
        case TTextEncoding::teANSI: return rtl::AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(Data), Count));
        case TTextEncoding::teUTF8: return rtl::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Data), Count));
        case TTextEncoding::teUnicode: {
            String R;
            R.reserve(Count / 2);
            for (std::size_t i = 0; i + 1 < Count; i += 2)
                R.push_back(static_cast<char16_t>(Data[i] | (Data[i + 1] << 8)));
            return R;
        }
    }
    return {};
}

// ===========================================================================
// TSimpleCodec

TSimpleCodec::TSimpleCodec() : FSender(this) {
    FPasswordHasher.SetHashDsc(std::make_shared<TSHA1>());
    FDesalination.SetSaltVolume(kSaltSize);
}

TSimpleCodec::~TSimpleCodec() {
    try {
        Burn(true);
    } catch (...) {
    }
}

IStreamCipherPtr TSimpleCodec::ParameterizedStreamCipher() {
    if (!FParameterizedStreamCipher && FStreamCipher) {
        FParameterizedStreamCipher = FStreamCipher->Parameterize(static_cast<IBlockCipherSelectorEx2*>(this));
        if (!FParameterizedStreamCipher) FParameterizedStreamCipher = FStreamCipher;
    }
    return FParameterizedStreamCipher;
}

bool TSimpleCodec::NeedsSalt() {
    IStreamCipherPtr P = ParameterizedStreamCipher();
    if (!P) return false;
    const auto F = P->Features();
    return !F.Contains(afCompressor) && !F.Contains(afConverter) && !F.Contains(afDoesNotNeedSalt);
}

bool TSimpleCodec::GetOnSetIV(TSetMemStreamProc& Value) {
    Value = FOnSetIV;
    return static_cast<bool>(FOnSetIV);
}

// ---------------------------------------------------------------------------
// Algorithms

void TSimpleCodec::ChangeAlgorithm() {
    if (FMode == cmEncrypting || FMode == cmDecrypting)
        Raise("TSimpleCodec.Init - Cannot set Cipher whilst enc/decrypting.");
    if (FMode == cmIdle) Burn(true);
    FParameterizedStreamCipher.reset();
}

void TSimpleCodec::SetStreamCipher(const IStreamCipherPtr& Value) {
    if (Value == FStreamCipher) return;
    ChangeAlgorithm();
    FStreamCipher = Value;
}

void TSimpleCodec::SetBlockCipher(const IBlockCipherPtr& Value) {
    if (Value == FBlockCipher) return;
    ChangeAlgorithm();
    FBlockCipher = Value;
}

void TSimpleCodec::SetChainMode(const IBlockChainingModelPtr& Value) {
    if (Value == FChainMode) return;
    ChangeAlgorithm();
    FChainMode = Value;
}

void TSimpleCodec::SetAsymetricKeySizeInBits(unsigned Value) {
    if (Value == FAsymetricKeySizeInBits) return;
    if (FMode == cmEncrypting || FMode == cmDecrypting)
        Raise("TSimpleCodec.AsymetricKeySizeInBits - Cannot set parameter whilst enc/decrypting.");
    if (FMode == cmIdle) Burn(true);
    FAsymetricKeySizeInBits = Value;
}

void TSimpleCodec::SetAdvancedOptions2(TSymetricEncryptionOptionSet Value) {
    if (Value != FAdvancedOptions2 && (FMode == cmEncrypting || FMode == cmDecrypting))
        Raise("TSimpleCodec.Init - Cannot set Cipher whilst enc/decrypting.");
    if (!Value.Empty())
        Raise("Advanced options are still in development and not yet available\r\n"
              "They should be available in the next release\r\n"
              "Please watch the shout-box on the Cofferdex home website for\r\n"
              "breaking news.");
    FAdvancedOptions2 = Value;
}

String TSimpleCodec::GetCipherDisplayName(TCryptographicLibrary*) {
    IStreamCipherPtr P = ParameterizedStreamCipher();
    const bool isAdapter = P && P->Features().Contains(afBlockAdapter);
    return TCryptographicLibrary::ComputeCipherDisplayName(P, isAdapter ? FBlockCipher : nullptr);
}

bool TSimpleCodec::isAsymetric() {
    IStreamCipherPtr P = ParameterizedStreamCipher();
    return P && P->Features().Contains(afAsymetric) && std::dynamic_pointer_cast<IAsymetric_Engine>(P) != nullptr;
}

// ---------------------------------------------------------------------------
// Keys

void TSimpleCodec::Init(const String& Key, TTextEncoding AEncoding) {
    if (Key.empty()) Raise("TSimpleCodec.Init - No password.");
    if (FMode == cmEncrypting || FMode == cmDecrypting) Reset();
    FMode = cmUnitialized;
    FXtextCount = 0;
    if (FKey) {
        FKey->Burn();
        FKey.reset();
    }
    FisUserAborted = false;
    if (isAsymetric()) Raise("TSimpleCodec.Init - Asymetric codecs are not initialized by string.");
    FEnc.reset();
    FDec.reset();

    IStreamCipherPtr Cipher = ParameterizedStreamCipher();
    if (!Cipher) Raise("TSimpleCodec.Init - Algorithms not set.");

    const int N = static_cast<int>(Key.size()) * 2;
    const int S = Cipher->SeedByteSize();
    int Min = S, Max = S, Target = S;
    // A cipher that takes seeds of several sizes says so on its control object.
    ISeedRange* Range = nullptr;
    if (auto* Ctl = dynamic_cast<IControlObject*>(Cipher.get())) Range = dynamic_cast<ISeedRange*>(Ctl->ControlObject());
    if (!Range) Range = dynamic_cast<ISeedRange*>(Cipher.get());
    if (Range) {
        const IntegerRange R = Range->SeedRange();
        Min = R.FMin;
        Max = R.FMax;
        Target = std::clamp(N, Min, std::max(Min, Max));
    }

    TMemoryStream Seed;
    if (Target != -1) {
        if (Target == N) {
            TBytes Raw = EncodeText(Key, TTextEncoding::teUnicode);
            Seed.WriteBuffer(Raw.data(), static_cast<std::int64_t>(Raw.size()));
            BurnMemory(Raw.data(), Raw.size());
        } else {
            FPasswordHasher.DigestText(Key, AEncoding);
            TBytes Digest = FPasswordHasher.GetDigestStream().Bytes();
            FPasswordHasher.Burn();
            if (Digest.empty()) Raise("TSimpleCodec.Init - Hash failed.");
            const int D = std::clamp(static_cast<int>(Digest.size()), Min, std::max(Min, Max));
            // Too short a digest is stretched by repeating it from its start.
            for (int i = 0; i < D; ++i) {
                const Byte B = Digest[static_cast<std::size_t>(i) % Digest.size()];
                Seed.WriteBuffer(&B, 1);
            }
            BurnMemory(Digest.data(), Digest.size());
        }
    }
    Seed.SetPosition(0);
    FKey = Cipher->GenerateKey(Seed);
    Seed.Burn();
    FMode = cmIdle;
    FisSalting = false;
}

void TSimpleCodec::SaveKeyToStream(TStream& Store) {
    if (FKey) FKey->SaveToStream(Store);
}

void TSimpleCodec::InitFromStream(TStream& Store) {
    IStreamCipherPtr Cipher = ParameterizedStreamCipher();
    if (!Cipher) Raise("TSimpleCodec.InitFromStream - Algorithms not set.");
    std::unique_ptr<TSymetricKey> Key = Cipher->LoadKeyFromStream(Store);
    InitFromKey(std::move(Key));
}

void TSimpleCodec::InitFromKey(std::unique_ptr<TSymetricKey> Key) {
    if (FMode == cmEncrypting || FMode == cmDecrypting) Reset();
    if (FKey && FKey != Key) FKey->Burn();
    FEnc.reset();
    FDec.reset();
    FKey = std::move(Key);
    FXtextCount = 0;
    FisUserAborted = false;
    FisSalting = false;
    FMode = cmIdle;
}

void TSimpleCodec::InitFromGeneratedAsymetricKeyPair() {
    if (!isAsymetric()) Raise("TSimpleCodec.Init - Asymetric codecs are not initialized by string.");
    auto Engine = std::dynamic_pointer_cast<IAsymetric_Engine>(ParameterizedStreamCipher());
    std::unique_ptr<TSymetricKey> Pair;
    bool wasAborted = false;
    Engine->GenerateAsymetricKeyPair(FAsymetricKeySizeInBits, FSender, FAsymGenProgressEvent, Pair, wasAborted);
    if (wasAborted || !Pair) return;
    InitFromKey(std::move(Pair));
}

void TSimpleCodec::Sign(TStream& Document, TStream& Signature, void* ProgressSender,
                        const TOnEncDecProgress& ProgressEvent, TAsymtricKeyPart& SigningKeys_PrivatePart,
                        bool& wasAborted) {
    wasAborted = false;
    auto Engine = isAsymetric() ? std::dynamic_pointer_cast<IAsymetric_Engine>(ParameterizedStreamCipher()) : nullptr;
    if (!Engine) return;
    Engine->Sign(Document, Signature, SigningKeys_PrivatePart, ProgressSender, ProgressEvent, wasAborted);
}

bool TSimpleCodec::VerifySignature(TStream& Document, TStream& Signature, void* ProgressSender,
                                   const TOnEncDecProgress& ProgressEvent, TAsymtricKeyPart& SigningKeys_PublicPart,
                                   bool& wasAborted) {
    wasAborted = false;
    auto Engine = isAsymetric() ? std::dynamic_pointer_cast<IAsymetric_Engine>(ParameterizedStreamCipher()) : nullptr;
    if (!Engine) return false;
    return Engine->VerifySignature(Document, Signature, SigningKeys_PublicPart, ProgressSender, ProgressEvent,
                                   wasAborted);
}

// ---------------------------------------------------------------------------
// Lifecycle

void TSimpleCodec::Reset() {
    if (FMode == cmUnitialized) Raise("TSimpleCodec.Init - Reset when not intialized.");
    if (FEnc) FEnc->Reset();
    if (FDec) FDec->Reset();
    FMode = cmIdle;
    FBuffer.Clear();
    FisSalting = false;
    FParameterizedStreamCipher.reset();
    FXtextCount = 0;
    FisUserAborted = false;
}

void TSimpleCodec::Burn(bool doIncludeBurnKey) {
    if (FKey && FMode != cmUnitialized && !doIncludeBurnKey) {
        FMode = cmIdle;
    } else {
        FMode = cmUnitialized;
        if (FKey) {
            FKey->Burn();
            FKey.reset();
        }
    }
    FParameterizedStreamCipher.reset();
    FEnc.reset();
    FDec.reset();
    FXtextCount = 0;
    FisUserAborted = false;
    FBuffer.Clear();
    FPasswordHasher.Burn();
    FDesalination.SetFreshwaterStream(nullptr);
    FDesalination.SetSaltVolume(kSaltSize);
    FOutput = nullptr;
}

void TSimpleCodec::Progress() {
    if (FCompOwner) FCompOwner->FCountBytes = FXtextCount;
    if (FisUserAborted || !FOnProgress) return;
    if (!FOnProgress(FSender, FXtextCount)) FisUserAborted = true;
}

void TSimpleCodec::CheckAlgorithms(const char* Operation) {
    auto Usable = [](ICryptoGraphicAlgorithm* A) { return A && !A->Features().Contains(afNotImplementedYet); };
    bool Ok = Usable(FStreamCipher.get());
    if (Ok && FStreamCipher->Features().Contains(afBlockAdapter))
        Ok = Usable(FBlockCipher.get()) && Usable(FChainMode.get());
    if (!Ok) throw rtl::Exception(std::string("TSimpleCodec.") + Operation + " - Algorithms not set.");
}

// ---------------------------------------------------------------------------
// Encryption

void TSimpleCodec::Begin_EncryptMemory(TStream& CipherText) {
    if (FMode != cmIdle) Raise("TSimpleCodec.Begin_EncryptMemory - Wrong mode.");
    CheckAlgorithms("Begin_EncryptMemory");
    if (!FParameterizedStreamCipher) {
        FEnc.reset();
        ParameterizedStreamCipher();
    }
    FDec.reset();
    if (FEnc && FOutput == &CipherText) {
        FEnc->Reset();
    } else {
        FEnc.reset();
        if (!FKey) Raise("TSimpleCodec.Begin_EncryptMemory - Wrong mode.");
        FEnc = FParameterizedStreamCipher->Start_Encrypt(*FKey, CipherText);
        if (!FEnc) Raise("TSimpleCodec.Begin_EncryptMemory - Algorithms not set.");
    }
    FOutput = &CipherText;
    FMode = cmEncrypting;
    FXtextCount = 0;
    FisUserAborted = false;
    FisSalting = false;
}

void TSimpleCodec::EncryptMemory(const void* Plaintext, std::int64_t PlaintextLen) {
    if (FisUserAborted) return;
    if (FMode != cmEncrypting) Raise("TSimpleCodec.EncryptMemory - Wrong mode.");
    if (FXtextCount == 0 && PlaintextLen > 0 && !FisSalting && NeedsSalt()) {
        // A leading random block makes equal messages under one key differ;
        // the decryptor swallows it again.
        FisSalting = true;
        Byte Salt[kSaltSize];
        TRandomStream::Instance().Read(Salt, kSaltSize);
        EncryptMemory(Salt, kSaltSize);
        BurnMemory(Salt, kSaltSize);
    }
    const Byte* P = static_cast<const Byte*>(Plaintext);
    std::int64_t Left = PlaintextLen;
    while (Left > 0 && !FisUserAborted) {
        const std::int64_t Piece = std::min(Left, kChunk);
        FBuffer.Clear();
        FBuffer.WriteBuffer(P, Piece);
        FBuffer.SetPosition(0);
        FEnc->Encrypt(FBuffer);
        FXtextCount += Piece;
        P += Piece;
        Left -= Piece;
        if (Left > 0) Progress();
    }
    FBuffer.Clear();
}

void TSimpleCodec::End_EncryptMemory() {
    if (FMode == cmEncrypting) {
        if (FisUserAborted) {
            if (FEnc) FEnc->Reset();
            FMode = cmIdle;
            return;
        }
        FEnc->End_Encrypt();
        Progress();
        Reset();
    } else if (FMode != cmIdle) {
        Raise("TSimpleCodec.End_EncryptMemory - Wrong mode.");
    }
}

// ---------------------------------------------------------------------------
// Decryption

void TSimpleCodec::Begin_DecryptMemory(TStream& Plaintext) {
    if (FMode != cmIdle) Raise("TSimpleCodec.Begin_DecryptMemory - Wrong mode.");
    CheckAlgorithms("Begin_DecryptMemory");
    if (!FParameterizedStreamCipher) {
        FDec.reset();
        ParameterizedStreamCipher();
    }
    FEnc.reset();
    const bool Salted = NeedsSalt();
    if (FDec && FOutput == &Plaintext) {
        FDec->Reset();
        if (Salted) FDesalination.SetSaltVolume(kSaltSize);
    } else {
        FDec.reset();
        if (!FKey) Raise("TSimpleCodec.Begin_DecryptMemory - Wrong mode.");
        if (Salted) {
            FDesalination.SetFreshwaterStream(&Plaintext);
            FDesalination.SetSaltVolume(kSaltSize);
            FDec = FParameterizedStreamCipher->Start_Decrypt(*FKey, FDesalination);
        } else {
            FDec = FParameterizedStreamCipher->Start_Decrypt(*FKey, Plaintext);
        }
        if (!FDec) Raise("TSimpleCodec.Begin_DecryptMemory - Algorithms not set.");
    }
    FOutput = &Plaintext;
    FMode = cmDecrypting;
    FXtextCount = 0;
    FisUserAborted = false;
    FisSalting = false;
}

void TSimpleCodec::DecryptMemory(const void* CipherText, std::int64_t CiphertextLen) {
    if (FisUserAborted) return;
    if (FMode != cmDecrypting) Raise("TSimpleCodec.DecryptMemory - Wrong mode.");
    const Byte* P = static_cast<const Byte*>(CipherText);
    std::int64_t Left = CiphertextLen;
    while (Left > 0 && !FisUserAborted) {
        const std::int64_t Piece = std::min(Left, kChunk);
        FBuffer.Clear();
        FBuffer.WriteBuffer(P, Piece);
        FBuffer.SetPosition(0);
        FDec->Decrypt(FBuffer);
        FXtextCount += Piece;
        P += Piece;
        Left -= Piece;
        if (Left > 0) Progress();
    }
    FBuffer.Clear();
}

void TSimpleCodec::End_DecryptMemory() {
    if (FMode == cmDecrypting) {
        if (FisUserAborted) {
            if (FDec) FDec->Reset();
            FMode = cmIdle;
            return;
        }
        FDec->End_Decrypt();
        Progress();
        Reset();
    } else if (FMode != cmIdle) {
        Raise("TSimpleCodec.End_DecryptMemory - Wrong mode.");
    }
}

// ---------------------------------------------------------------------------
// Streams, files, strings

template <class F>
void TSimpleCodec::WithChunks(TStream& Source, F&& Process) {
    Source.SetPosition(0);
    const std::int64_t Chunk = std::max<std::int64_t>(1, std::min(Source.Size(), kChunk));
    TBytes Buffer(static_cast<std::size_t>(Chunk));
    try {
        for (;;) {
            const std::int64_t Got = Source.Read(Buffer.data(), Chunk);
            if (Got > 0) Process(Buffer.data(), Got);
            if (Got > 0) Progress();
            if (Got < Chunk || FisUserAborted) break;
        }
    } catch (...) {
        BurnMemory(Buffer.data(), Buffer.size());
        throw;
    }
    BurnMemory(Buffer.data(), Buffer.size());
}

void TSimpleCodec::EncryptStream(TStream& Plaintext, TStream& CipherText) {
    Plaintext.SetPosition(0);
    Begin_EncryptMemory(CipherText);
    WithChunks(Plaintext, [&](const Byte* P, std::int64_t N) { EncryptMemory(P, N); });
    End_EncryptMemory();
}

void TSimpleCodec::DecryptStream(TStream& Plaintext, TStream& CipherText) {
    CipherText.SetPosition(0);
    Begin_DecryptMemory(Plaintext);
    WithChunks(CipherText, [&](const Byte* P, std::int64_t N) { DecryptMemory(P, N); });
    End_DecryptMemory();
}

void TSimpleCodec::EncryptFile(const std::filesystem::path& Plaintext_FileName,
                               const std::filesystem::path& CipherText_FileName) {
    if (Plaintext_FileName.empty()) Raise("TSimpleCodec.EncryptFile - plaintext filename parameter was empty.");
    if (CipherText_FileName.empty()) Raise("TSimpleCodec.EncryptFile - ciphertext filename parameter was empty.");
    rtl::TFileStream Plain(Plaintext_FileName, rtl::fmOpenRead);
    // The target is replaced only by a complete result, so a failure keeps the
    // old file, and a target that is also the source is read whole first.
    rtl::ReplaceFileAtomically(CipherText_FileName, [&](TStream& Cipher) { EncryptStream(Plain, Cipher); });
}

void TSimpleCodec::DecryptFile(const std::filesystem::path& Plaintext_FileName,
                               const std::filesystem::path& CipherText_FileName) {
    if (Plaintext_FileName.empty()) Raise("TSimpleCodec.DecryptFile - plaintext filename parameter was empty.");
    if (CipherText_FileName.empty()) Raise("TSimpleCodec.DecryptFile - ciphertext filename parameter was empty.");
    rtl::TFileStream Cipher(CipherText_FileName, rtl::fmOpenRead);
    rtl::ReplaceFileAtomically(Plaintext_FileName, [&](TStream& Plain) { DecryptStream(Plain, Cipher); });
}

void TSimpleCodec::EncryptString(const String& Plaintext, String& CipherText_Base64, TTextEncoding AEncoding) {
    TMemoryStream Plain, Cipher;
    TBytes Bytes = EncodeText(Plaintext, AEncoding);
    Plain.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    BurnMemory(Bytes.data(), Bytes.size());
    const bool Converter = dynamic_cast<IisBase64Converter*>(FStreamCipher.get()) != nullptr;
    EncryptStream(Plain, Cipher);
    Plain.Burn();
    if (FisUserAborted) {
        CipherText_Base64.clear();
        return;
    }
    if (Converter) {
        CipherText_Base64 = DecodeText(Cipher.Memory(), static_cast<std::size_t>(Cipher.Size()), AEncoding);
    } else {
        const rtl::AnsiString B64 = StreamToBase64(Cipher);
        CipherText_Base64 = DecodeText(reinterpret_cast<const Byte*>(B64.data()), B64.size(), AEncoding);
    }
}

void TSimpleCodec::DecryptString(String& Plaintext, const String& CipherText_Base64, TTextEncoding AEncoding) {
    TMemoryStream Plain, Cipher;
    TBytes Bytes = EncodeText(CipherText_Base64, AEncoding);
    const bool Converter = dynamic_cast<IisBase64Converter*>(FStreamCipher.get()) != nullptr;
    if (Converter) {
        Cipher.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    } else {
        Base64ToStream(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()), Cipher);
    }
    DecryptStream(Plain, Cipher);
    if (FisUserAborted) {
        Plaintext.clear();
    } else {
        Plaintext = DecodeText(Plain.Memory(), static_cast<std::size_t>(Plain.Size()), AEncoding);
    }
    Plain.Burn();
}

void TSimpleCodec::EncryptAnsiString(const String& Plaintext, String& CipherText_Base64) {
    EncryptString(Plaintext, CipherText_Base64, TTextEncoding::teANSI);
}

void TSimpleCodec::DecryptAnsiString(String& Plaintext, const String& CipherText_Base64) {
    DecryptString(Plaintext, CipherText_Base64, TTextEncoding::teANSI);
}

// ===========================================================================
// TCodec

TCodec::TCodec() : FCodecObj(std::make_unique<TSimpleCodec>()) {
    FCodecObj->FCompOwner = this;
    FCodecObj->SetEventSender(this);
    // Key-pair generation reports primality tests through the byte-count
    // event, with -1 for the count; a false answer aborts the generation.
    FCodecObj->SetAsymGenProgressEvent([this](void*, int CountPrimalityTests, bool& doAbort) {
        FGenerateAsymetricKeyPairProgress_CountPrimalityTests = CountPrimalityTests;
        const TOnEncDecProgress OnProgress = FCodecObj->GetOnProgress();
        if (OnProgress && !OnProgress(this, -1)) doAbort = true;
    });
}

TCodec::~TCodec() {
    if (FLib) FLib->DegisterWatcher(this);
    try {
        FCodecObj->Burn(true);
    } catch (...) {
    }
    rtl::WipeString(FPassword);
}

void TCodec::LibraryDestroyed(TCryptographicLibrary* Lib) {
    if (Lib != FLib) return;
    FLib = nullptr;
    ClearIntfCache();
}

void TCodec::ClearIntfCache() {
    if (!FIntfCached) return;
    FIntfCached = false;
    // Mid-operation the algorithms stay until the operation ends; the next
    // forwarded call looks them up again.
    const TCodecMode M = FCodecObj->GetMode();
    if (M == cmEncrypting || M == cmDecrypting) return;
    FCodecObj->SetStreamCipher(nullptr);
    FCodecObj->SetBlockCipher(nullptr);
    FCodecObj->SetChainMode(nullptr);
}

void TCodec::EnsureCached() {
    if (FIntfCached) return;
    FIntfCached = true;
    FCodecObj->SetStreamCipher(nullptr);
    FCodecObj->SetBlockCipher(nullptr);
    FCodecObj->SetChainMode(nullptr);
    if (FLib) {
        FCodecObj->SetStreamCipher(FLib->StreamCipherIntfc(FStreamCipherId));
        FCodecObj->SetBlockCipher(FLib->BlockCipherIntfc(FBlockCipherId));
        FCodecObj->SetChainMode(FLib->BlockChainingModelIntfc(FChainId));
    }
    if (FCodecObj->GetStreamCipher() && !FPassword.empty() && !FCodecObj->isAsymetric())
        FCodecObj->Init(FPassword, FEncoding);
}

void TCodec::SetCryptoLibrary(TCryptographicLibrary* Value) {
    if (Value == FLib) return;
    if (FLib) FLib->DegisterWatcher(this);
    FLib = Value;
    if (FLib) FLib->RegisterWatcher(this);
    ClearIntfCache();
}

void TCodec::SetStreamCipherId(const String& Value) {
    if (Value == FStreamCipherId) return;
    FStreamCipherId = Value;
    ClearIntfCache();
}

void TCodec::SetBlockCipherId(const String& Value) {
    if (Value == FBlockCipherId) return;
    FBlockCipherId = Value;
    ClearIntfCache();
}

void TCodec::SetChainModeId(const String& Value) {
    if (Value == FChainId) return;
    FChainId = Value;
    ClearIntfCache();
}

void TCodec::SetPassword(const String& Value) {
    if (&Value != &FPassword) {
        rtl::WipeString(FPassword);
        FPassword = Value;
    }
    if (!FIntfCached) {
        EnsureCached();
    } else if (!FPassword.empty() && FCodecObj->GetStreamCipher() && !FCodecObj->isAsymetric()) {
        FCodecObj->Init(FPassword, FEncoding);
    }
}

String TCodec::Cipher() {
    EnsureCached();
    return FCodecObj->GetCipherDisplayName(FLib);
}

String TCodec::ChainMode() {
    EnsureCached();
    return TCryptographicLibrary::ComputeChainDisplayName(FCodecObj->GetChainMode());
}

bool TCodec::isAsymetric() {
    EnsureCached();
    return FCodecObj->isAsymetric();
}

IAsymetric_EnginePtr TCodec::Asymetric_Engine() {
    if (!isAsymetric()) return nullptr;
    return std::dynamic_pointer_cast<IAsymetric_Engine>(FCodecObj->ParameterizedStreamCipher());
}

void TCodec::Reset() {
    FGenerateAsymetricKeyPairProgress_CountPrimalityTests = 0;
    if (FCodecObj->GetMode() != cmUnitialized) FCodecObj->Reset();
    FCountBytes = 0;
    FWorkLoad = 0;
}

void TCodec::Burn() {
    FCodecObj->Burn(false);
    // Dropping the algorithms burns and frees the key; without algorithms to
    // drop it is burnt directly, so nothing survives a Burn.
    FIntfCached = false;
    FCodecObj->SetStreamCipher(nullptr);
    FCodecObj->SetBlockCipher(nullptr);
    FCodecObj->SetChainMode(nullptr);
    FCodecObj->Burn(true);
    FCountBytes = 0;
    FWorkLoad = 0;
    FDuration = 0;
    FTiming = false;
}

void TCodec::StartTimer() {
    FStartTime = std::chrono::steady_clock::now();
    FTiming = true;
}

void TCodec::StopTimer() {
    FDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStartTime).count();
    FTiming = false;
}

int TCodec::Speed() {
    const double Seconds =
        FTiming ? std::chrono::duration<double>(std::chrono::steady_clock::now() - FStartTime).count() : FDuration;
    if (!(Seconds > 0)) return -1;
    const double V = static_cast<double>(FWorkLoad) / Seconds / 1024.0;
    if (!std::isfinite(V)) return -1;
    return static_cast<int>(std::lround(V));
}

namespace {

// Stops the clock however the operation ends.
template <class F>
void Timed(TCodec& C, void (TCodec::*Start)(), void (TCodec::*Stop)(), F&& Body) {
    (C.*Start)();
    try {
        Body();
    } catch (...) {
        (C.*Stop)();
        throw;
    }
    (C.*Stop)();
}

}  // namespace

void TCodec::EncryptStream(TStream& Plaintext, TStream& CipherText) {
    EnsureCached();
    FWorkLoad = Plaintext.Size();
    Timed(*this, &TCodec::StartTimer, &TCodec::StopTimer, [&] { FCodecObj->EncryptStream(Plaintext, CipherText); });
}

void TCodec::DecryptStream(TStream& Plaintext, TStream& CipherText) {
    EnsureCached();
    FWorkLoad = CipherText.Size();
    Timed(*this, &TCodec::StartTimer, &TCodec::StopTimer, [&] { FCodecObj->DecryptStream(Plaintext, CipherText); });
}

void TCodec::EncryptFile(const std::filesystem::path& Plaintext_FileName,
                         const std::filesystem::path& CipherText_FileName) {
    EnsureCached();
    FWorkLoad = FileSizeOf(Plaintext_FileName);
    Timed(*this, &TCodec::StartTimer, &TCodec::StopTimer,
          [&] { FCodecObj->EncryptFile(Plaintext_FileName, CipherText_FileName); });
}

void TCodec::DecryptFile(const std::filesystem::path& Plaintext_FileName,
                         const std::filesystem::path& CipherText_FileName) {
    EnsureCached();
    FWorkLoad = FileSizeOf(CipherText_FileName);
    Timed(*this, &TCodec::StartTimer, &TCodec::StopTimer,
          [&] { FCodecObj->DecryptFile(Plaintext_FileName, CipherText_FileName); });
}

void TCodec::EncryptString(const String& Plaintext, String& CipherText_Base64) {
    EnsureCached();
    Timed(*this, &TCodec::StartTimer, &TCodec::StopTimer,
          [&] { FCodecObj->EncryptString(Plaintext, CipherText_Base64, FEncoding); });
}

void TCodec::DecryptString(String& Plaintext, const String& CipherText_Base64) {
    EnsureCached();
    FWorkLoad = static_cast<std::int64_t>(CipherText_Base64.size());
    Timed(*this, &TCodec::StartTimer, &TCodec::StopTimer,
          [&] { FCodecObj->DecryptString(Plaintext, CipherText_Base64, FEncoding); });
}

void TCodec::EncryptAnsiString(const String& Plaintext, String& CipherText_Base64) {
    EnsureCached();
    Timed(*this, &TCodec::StartTimer, &TCodec::StopTimer,
          [&] { FCodecObj->EncryptAnsiString(Plaintext, CipherText_Base64); });
}

void TCodec::DecryptAnsiString(String& Plaintext, const String& CipherText_Base64) {
    EnsureCached();
    FWorkLoad = static_cast<std::int64_t>(CipherText_Base64.size());
    Timed(*this, &TCodec::StartTimer, &TCodec::StopTimer,
          [&] { FCodecObj->DecryptAnsiString(Plaintext, CipherText_Base64); });
}

void TCodec::Begin_EncryptMemory(TStream& CipherText) {
    EnsureCached();
    FCodecObj->Begin_EncryptMemory(CipherText);
}

void TCodec::EncryptMemory(const void* Plaintext, std::int64_t PlaintextLen) {
    EnsureCached();
    FCodecObj->EncryptMemory(Plaintext, PlaintextLen);
}

void TCodec::End_EncryptMemory() {
    EnsureCached();
    FCodecObj->End_EncryptMemory();
}

void TCodec::Begin_DecryptMemory(TStream& Plaintext) {
    EnsureCached();
    FCodecObj->Begin_DecryptMemory(Plaintext);
}

void TCodec::DecryptMemory(const void* CipherText, std::int64_t CiphertextLen) {
    EnsureCached();
    FCodecObj->DecryptMemory(CipherText, CiphertextLen);
}

void TCodec::End_DecryptMemory() {
    EnsureCached();
    FCodecObj->End_DecryptMemory();
}

void TCodec::InitFromKey(std::unique_ptr<TSymetricKey> Key) {
    EnsureCached();
    FCodecObj->InitFromKey(std::move(Key));
}

void TCodec::InitFromStream(TStream& Store) {
    EnsureCached();
    FCodecObj->InitFromStream(Store);
    rtl::WipeString(FPassword);
}

void TCodec::SaveKeyToStream(TStream& Store) {
    EnsureCached();
    FCodecObj->SaveKeyToStream(Store);
}

void TCodec::InitFromGeneratedAsymetricKeyPair() {
    EnsureCached();
    FCodecObj->InitFromGeneratedAsymetricKeyPair();
}

}  // namespace crypto
