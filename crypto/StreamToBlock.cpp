/*
 * Turns a block cipher plus a chaining mode into a stream cipher. The adapter checks its setup and
 * picks an encryptor or decryptor pair by the mode's features and the OpenSSL option. All of them
 * share one base, which gathers input into block-sized buffers, runs blocks through a codec and
 * chain link, and writes the result to the output stream. Data may come in several Encrypt or
 * Decrypt calls; the matching End_ call handles the last bytes by stealing, padding or a key
 * stream, then resets for the next message. Key and output are held by pointer, so both must
 * outlive the object.
 */
#include "crypto/StreamToBlock.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "crypto/AES.h"

namespace crypto {

namespace {

const char* const PaddingCorrupted = "Invalid ciphertext - block padding is corrupted.";

// In a key stream mode a partial last block can be cut to its length, so the End_ code needs
// neither padding nor stealing there.
bool IsKeyStream(const IBlockChainingModelPtr& Mode) { return Mode->ChainFeatures().Contains(cfKeyStream); }

std::unique_ptr<TMemoryStream> BlockBuffer(int n) {
    auto m = std::make_unique<TMemoryStream>();
    m->SetSize(n);
    return m;
}

// Runs End_ work and resets afterwards even when the work raises, so that a
// corrupt message does not leave its state behind for the next one.
template <class Work, class Cleanup>
void FinishThenReset(Work work, Cleanup reset) {
    // The reset for the success path stands after the try block, so a reset that raises is not run
    // a second time by the handler.
    try {
        work();
    } catch (...) {
        reset();
        throw;
    }
    reset();
}

}  // namespace

// ---------------------------------------------------------------------------
// TStreamToBlock_Adapter

TStreamToBlock_Adapter::TStreamToBlock_Adapter(IBlockCipherPtr BlockCipher, IBlockChainingModelPtr Chaining,
                                               TSymetricEncryptionOptionSet AdvancedOptions, TSetMemStreamProc OnSetIV)
    : FBlockCipher(std::move(BlockCipher)),
      FChaining(std::move(Chaining)),
      FAdvancedOptions(AdvancedOptions),
      FOnSetIV(std::move(OnSetIV)) {}

// An adapter built without a cipher, like the one in the stock list, still needs a name to be
// listed under.
String TStreamToBlock_Adapter::DisplayName() { return FBlockCipher ? FBlockCipher->DisplayName() : u"Block mode"; }

// Keys belong to the block cipher alone; the chaining mode plays no part. Without a cipher the
// result is null, so callers must check it.
std::unique_ptr<TSymetricKey> TStreamToBlock_Adapter::GenerateKey(TStream& Seed) {
    return FBlockCipher ? FBlockCipher->GenerateKey(Seed) : nullptr;
}

std::unique_ptr<TSymetricKey> TStreamToBlock_Adapter::LoadKeyFromStream(TStream& Store) {
    return FBlockCipher ? FBlockCipher->LoadKeyFromStream(Store) : nullptr;
}

// A cipher that implements IControlObject answers for the adapter. The cast of a null cipher gives
// null, so an empty adapter falls through and returns itself.
IInterface* TStreamToBlock_Adapter::ControlObject() {
    if (auto* control = dynamic_cast<IControlObject*>(FBlockCipher.get())) return control->ControlObject();
    return static_cast<IStreamCipher*>(this);
}

// Builds a configured adapter from the selector and leaves this one unchanged. The result is null
// when this adapter already has both parts, when Params is no selector, or when the selector
// offers neither part. One part alone is accepted here; NeedCipherAndMode refuses it later, at the
// start of a message.
IStreamCipherPtr TStreamToBlock_Adapter::Parameterize(IInterface* Params) {
    if (FBlockCipher && FChaining) return nullptr;
    auto* selector = dynamic_cast<IBlockCipherSelector*>(Params);
    if (!selector) return nullptr;
    IBlockCipherPtr cipher = selector->GetBlockCipher();
    IBlockChainingModelPtr mode = selector->GetChainMode();
    TSymetricEncryptionOptionSet options;
    TSetMemStreamProc onSetIV;
    // Options and the IV handler exist only on the extended selector; with a plain one the options
    // stay at their default and no handler is set.
    if (auto* ex2 = dynamic_cast<IBlockCipherSelectorEx2*>(Params)) {
        options = ex2->GetAdvancedOptions2();
        TSetMemStreamProc handler;
        if (ex2->GetOnSetIV(handler)) onSetIV = std::move(handler);
    }
    if (!cipher && !mode) return nullptr;
    return std::make_shared<TStreamToBlock_Adapter>(cipher, mode, options, onSetIV);
}

void TStreamToBlock_Adapter::NeedCipherAndMode() {
    if (!FBlockCipher || !FChaining)
        throw rtl::Exception("TStreamToBlock_Adapter - a block cipher and a chaining mode are required.");
}

// The plain Start_ methods have no vector to pass on, so under the OpenSSL option they accept only
// modes that need none. Other modes must come through the _WithIV methods.
void TStreamToBlock_Adapter::CheckOpenSSLStart() {
    if (!FChaining->ChainFeatures().Contains(cfNoIV))
        throw rtl::Exception("OpenSSL Compability mode requires an explicit IV (except ECB mode).");
}

// The option is tested before the cipher is known to exist, which is why the message needs a
// substitute name for a missing cipher.
void TStreamToBlock_Adapter::CheckOpenSSLWithIV() {
    if (!FAdvancedOptions.Contains(optOpenSSL_CompatibilityMode)) {
        const std::string name = FBlockCipher ? rtl::Utf16ToUtf8(FBlockCipher->DisplayName()) : "(no block cipher)";
        throw rtl::Exception("Cipher " + name + " does not support OpenSSL Compatibility mode.");
    }
    NeedCipherAndMode();
}

// The OpenSSL option takes precedence over the mode's own features. Otherwise a mode with cfNoIV
// gets the padding encryptor, and every other mode gets the one that makes a nonce and sends it
// ahead of the ciphertext.
std::shared_ptr<IStreamEncryptor> TStreamToBlock_Adapter::Start_Encrypt(TSymetricKey& Key, TStream& CipherText) {
    NeedCipherAndMode();
    if (FAdvancedOptions.Contains(optOpenSSL_CompatibilityMode)) {
        CheckOpenSSLStart();
        return std::make_shared<TOpenSSLCompatEncryptor>(Key, CipherText, FBlockCipher, FChaining, nullptr);
    }
    if (FChaining->ChainFeatures().Contains(cfNoIV))
        return std::make_shared<TNoNonceEncryptor>(Key, CipherText, FBlockCipher, FChaining);
    return std::make_shared<TNoncibleEncryptor>(Key, CipherText, FBlockCipher, FChaining, FOnSetIV);
}

// The choices must mirror Start_Encrypt, or the layouts would not match. FOnSetIV is not passed
// on, because the decryptor reads its vector from the ciphertext.
std::shared_ptr<IStreamDecryptor> TStreamToBlock_Adapter::Start_Decrypt(TSymetricKey& Key, TStream& PlainText) {
    NeedCipherAndMode();
    if (FAdvancedOptions.Contains(optOpenSSL_CompatibilityMode)) {
        CheckOpenSSLStart();
        return std::make_shared<TOpenSSLCompatDecryptor>(Key, PlainText, FBlockCipher, FChaining, nullptr);
    }
    if (FChaining->ChainFeatures().Contains(cfNoIV))
        return std::make_shared<TNoNonceDecryptor>(Key, PlainText, FBlockCipher, FChaining);
    return std::make_shared<TNoncibleDecryptor>(Key, PlainText, FBlockCipher, FChaining);
}

std::shared_ptr<IStreamEncryptor> TStreamToBlock_Adapter::Start_Encrypt_WithIV(TSymetricKey& Key, TStream& CipherText,
                                                                               TStream& IV) {
    CheckOpenSSLWithIV();
    return std::make_shared<TOpenSSLCompatEncryptor>(Key, CipherText, FBlockCipher, FChaining, &IV);
}

std::shared_ptr<IStreamDecryptor> TStreamToBlock_Adapter::Start_Decrypt_WithIV(TSymetricKey& Key, TStream& PlainText,
                                                                               TStream& IV) {
    CheckOpenSSLWithIV();
    return std::make_shared<TOpenSSLCompatDecryptor>(Key, PlainText, FBlockCipher, FChaining, &IV);
}

// ---------------------------------------------------------------------------
// TEncryptorDecryptor

TEncryptorDecryptor::TEncryptorDecryptor(bool Encrypting, TSymetricKey& Key, TStream& Output, IBlockCipherPtr Cipher,
                                         IBlockChainingModelPtr Chaining)
    : FChaining(std::move(Chaining)),
      FBlockLen(Cipher->BlockSize() / 8),
      FKey(&Key),
      FBlockCipher(std::move(Cipher)),
      FisEncrypting(Encrypting),
      FEmissionStream(&Output) {
    // BlockSize counts bits, so 128 gives a FBlockLen of 16. Members are initialized in
    // declaration order, so FBlockLen has to stay declared ahead of FBlockCipher: it reads Cipher
    // before that pointer is moved away.
    if (FBlockLen <= 0) throw rtl::Exception("TStreamToBlock_Adapter - invalid block size.");
    FEmitBuffer = BlockBuffer(FBlockLen);
    FBuffer = BlockBuffer(FBlockLen);
    F2ndBuffer = BlockBuffer(FBlockLen);
    FCodec = FBlockCipher->MakeBlockCodec(Key);
    // Only AES's own codec, not a class derived from it, promises that its
    // many-block CBC gives the bytes of its single-block calls.
    IBlockCodec* Codec = FCodec.get();
    if (Codec && typeid(*Codec) == typeid(TAESBlockCodec)) FAESCodec = static_cast<TAESBlockCodec*>(Codec);
    SetModeFlags(FChaining);
}

// Wipes the buffers, which hold message text, and then the vector, the chain link and the codec.
// The link was made with the codec, so it goes first.
TEncryptorDecryptor::~TEncryptorDecryptor() {
    ZeroFillStream(FEmitBuffer.get());
    ZeroFillStream(FBuffer.get());
    ZeroFillStream(F2ndBuffer.get());
    BurnMemoryStream(&FIV);
    FreeChainState();
    if (FCodec) FCodec->Burn();
}

// Covers only the state common to all subclasses. The vector and the chain link are left to each
// Reset, since some drop them and others rewind them. The mode flags are set again because
// FinishHeldBack may have switched them to another end mode.
void TEncryptorDecryptor::ResetState() {
    ZeroFillStream(FBuffer.get());
    ZeroFillStream(FEmitBuffer.get());
    ZeroFillStream(F2ndBuffer.get());
    Fis2ndBufferFull = false;
    FCodec->Reset();
    FLenBuffer = 0;
    FDataCount = 0;
    FisShortMessage = true;
    SetModeFlags(FChaining);
}

// FisAutoXOR means the link yields only key stream and Emit must combine it with the input.
// Fis8bitMode makes Emit go byte by byte. Both must describe the mode whose link is in use, so
// they change together with it.
void TEncryptorDecryptor::SetModeFlags(const IBlockChainingModelPtr& Mode) {
    const TChainingFeatureSet cf = Mode->ChainFeatures();
    FisAutoXOR = cf.Contains(cfKeyStream) && cf.Contains(cfAdapterXOR);
    Fis8bitMode = cf.Contains(cfByteMode) && cf.Contains(cfKeyStream) && !cf.Contains(cfNoIV);
}

// Makes the link on first need and does nothing if one exists. FIV must hold its final value by
// then. The delay also lets FinishNonceMessage choose another mode for a message that never filled
// a block.
void TEncryptorDecryptor::MakeChainState(const IBlockChainingModelPtr& Mode) {
    if (FChainState) return;
    if (FIV.Size() < FBlockLen) FIV.SetSize(FBlockLen);
    FChainState = FisEncrypting ? Mode->NewEncryptLink(*FKey, FIV, FCodec) : Mode->NewDecryptLink(*FKey, FIV, FCodec);
}

void TEncryptorDecryptor::FreeChainState() {
    if (FChainState) FChainState->Burn();
    FChainState.reset();
}

// Needs a chain link. Outside 8-bit mode a whole block is processed and only Count bytes are
// written, so a Count below the block length is valid only for key stream modes: a 5-byte tail is
// combined with a 16-byte key stream block and 5 bytes go out.
void TEncryptorDecryptor::Emit(TMemoryStream& Input, int Count) {
    if (Fis8bitMode) {
        const Byte* in = Input.Memory();
        Byte* out = FEmitBuffer->Memory();
        for (int i = 0; i < Count; ++i) {
            // The decrypt calls take the plaintext first and the ciphertext second, so the output
            // argument comes first there, here as well as in Decrypt_Block.
            if (FisEncrypting) FChainState->Encrypt_8bit(in[i], out[i]);
            else FChainState->Decrypt_8bit(out[i], in[i]);
        }
    } else {
        if (FisEncrypting) FChainState->Encrypt_Block(Input, *FEmitBuffer);
        else FChainState->Decrypt_Block(*FEmitBuffer, Input);
        if (FisAutoXOR) XorStreams(FEmitBuffer.get(), &Input);
    }
    FEmissionStream->WriteBuffer(FEmitBuffer->Memory(), Count);
}

// Tops up FBuffer by at most the bytes it lacks and returns how many came. Zero means the input is
// exhausted or the buffer was already full.
int TEncryptorDecryptor::Fill(TStream& Input) {
    const std::int64_t n = Input.Read(FBuffer->Memory() + FLenBuffer, FBlockLen - FLenBuffer);
    if (n <= 0) return 0;
    FLenBuffer += static_cast<int>(n);
    FDataCount += n;
    return static_cast<int>(n);
}

// Keeps the newest full block in F2ndBuffer, because only the End_ call knows whether it is the
// last one, which needs stealing or pad removal. With 16-byte blocks and 40 bytes of input, block
// 0 is sent once block 1 is complete, block 1 is held back, and 8 bytes wait in FBuffer for the
// next call.
void TEncryptorDecryptor::AbsorbHoldingBack(TStream& Input, const IBlockChainingModelPtr& Mode) {
    for (;;) {
        // The fast path needs exactly this state: one block held back and no partial block before
        // the next input byte.
        if (Fis2ndBufferFull && FLenBuffer == 0) AbsorbCBCRuns(Input, Mode);
        if (FLenBuffer < FBlockLen && Fill(Input) == 0 && FLenBuffer < FBlockLen) return;
        if (FLenBuffer < FBlockLen) continue;
        // From here on the message has at least one full block, so the end can use the chosen mode
        // itself.
        FisShortMessage = false;
        if (!Fis2ndBufferFull) {
            std::swap(FBuffer, F2ndBuffer);  // the full block becomes the held-back one
            Fis2ndBufferFull = true;
            FLenBuffer = 0;
        } else {
            // FBuffer stays full here; the next pass finds F2ndBuffer free and swaps the block in.
            MakeChainState(Mode);
            Emit(*F2ndBuffer, FBlockLen);
            Fis2ndBufferFull = false;
        }
    }
}

// Shortcut for AES-CBC on memory input, giving the same bytes and end state as the single-block
// loop. Whenever a condition fails it returns without consuming input, and the caller goes on
// block by block.
void TEncryptorDecryptor::AbsorbCBCRuns(TStream& Input, const IBlockChainingModelPtr& Mode) {
    if (!FAESCodec || FBlockLen != 16 || Fis8bitMode || FisAutoXOR) return;
    auto* Memory = dynamic_cast<TMemoryStream*>(&Input);
    if (!Memory) return;
    const std::int64_t Pos = Memory->Position();
    std::int64_t Left = Memory->Size() - Pos;
    // With less than one block left, the held-back block may prove to be the last full one, so it
    // must not be sent.
    if (Pos < 0 || Left < 16) return;
    // The held-back block goes out now in any case, so its chain link is due;
    // only a link of exactly the CBC class qualifies.
    MakeChainState(Mode);
    TBlockChainLink* Link = FChainState.get();
    if (typeid(*Link) != typeid(TCBCLink)) return;
    // This is the link's own chaining value, not a copy, so the runs and any later single-block
    // calls continue one chain.
    Byte* CV = Link->ChainingValue().Memory();
    auto Crypt = [&](const Byte* In, Byte* Out, std::size_t Blocks) {
        if (Blocks == 0) return;
        if (FisEncrypting) FAESCodec->EncryptCBC(In, Out, Blocks, CV);
        else FAESCodec->DecryptCBC(In, Out, Blocks, CV);
    };
    // Runs are as long as the input, up to a limit: a receiver such as an
    // inflater works best on few large pieces. The work area holds text in the
    // clear (the input of an encryption, the output of a decryption) and is
    // wiped however the runs end.
    constexpr std::int64_t kMaxRun = std::int64_t{1} << 20;  // whole blocks
    const auto Run = static_cast<std::size_t>(std::min(Left, kMaxRun));
    std::unique_ptr<Byte[]> Work(new Byte[Run]);
    std::size_t Used = 0;
    // Used grows before the work area is written, so the wipe covers the output even when a call
    // raises. Wipe is declared after Work and is therefore destroyed first, while the memory still
    // exists.
    struct TWipe {
        Byte* Data;
        std::size_t& Count;
        ~TWipe() { BurnMemory(Data, Count); }
    } Wipe{Work.get(), Used};
    // Each run sends the held-back block and all but the last full block read;
    // that one is held back, a partial tail (at the very end) waits in FBuffer.
    for (const Byte* Src = Memory->Memory() + Pos; Left > 0;) {
        const std::int64_t Got = std::min(Left, kMaxRun);
        // Src reads the memory directly, so the stream position and FDataCount have to be advanced
        // by hand.
        Memory->Seek(Got, rtl::TSeekOrigin::soCurrent);
        Left -= Got;
        FDataCount += Got;
        const auto Blocks = static_cast<std::size_t>(Got / 16);
        const auto Tail = static_cast<std::size_t>(Got % 16);
        // Example with 40 bytes: Blocks is 2 and Tail is 8. The held-back block and the first new
        // one go out as 32 bytes, the second new one is held back, and 8 bytes go to FBuffer. A
        // last run under 16 bytes has no full block and leaves the held-back one in place.
        if (Blocks > 0) {
            Used = std::max(Used, Blocks * 16);
            Crypt(F2ndBuffer->Memory(), Work.get(), 1);
            Crypt(Src, Work.get() + 16, Blocks - 1);
            FEmissionStream->WriteBuffer(Work.get(), static_cast<std::int64_t>(Blocks * 16));
            std::memcpy(F2ndBuffer->Memory(), Src + (Blocks - 1) * 16, 16);
        }
        std::memcpy(FBuffer->Memory(), Src + Blocks * 16, Tail);
        FLenBuffer = static_cast<int>(Tail);
        Src += Got;
    }
}

// Ends a message without making it longer. There are three cases: the data ends on a block
// boundary, the mode is a key stream, or ciphertext stealing joins the last full block with the
// partial one. The flags are set before the link is used because Emit depends on them.
void TEncryptorDecryptor::FinishHeldBack(const IBlockChainingModelPtr& EndMode, const char* MarshallingError) {
    SetModeFlags(EndMode);
    MakeChainState(EndMode);
    if (FLenBuffer == 0) {
        CryptoAssert(Fis2ndBufferFull, MarshallingError);
        Emit(*F2ndBuffer, FBlockLen);
        Fis2ndBufferFull = false;
        return;
    }
    if (IsKeyStream(EndMode)) {
        if (Fis2ndBufferFull) Emit(*F2ndBuffer, FBlockLen);
        Fis2ndBufferFull = false;
        Emit(*FBuffer, FLenBuffer);
        return;
    }
    // Ciphertext stealing. Both halves use the chaining value from before the
    // held-back block, hence the copy of the link.
    CryptoAssert(Fis2ndBufferFull, MarshallingError);
    // With 16-byte blocks and L = 5, encryption turns the held-back block into Y, fills the 5
    // bytes up with the last 11 of Y, and encrypts that to X. It writes X and then 5 bytes of Y,
    // 21 in all. Decryption recovers the 11 missing bytes of Y from X, which is why X comes first.
    const int L = FLenBuffer;
    std::unique_ptr<TBlockChainLink> copy = FChainState->Clone();
    if (FisEncrypting) {
        FChainState->Encrypt_Block(*F2ndBuffer, *FEmitBuffer);  // Y
        std::memcpy(FBuffer->Memory() + L, FEmitBuffer->Memory() + L, static_cast<std::size_t>(FBlockLen - L));
        copy->Encrypt_Block(*FBuffer, *F2ndBuffer);  // X
    } else {
        FChainState->Decrypt_Block(*FEmitBuffer, *F2ndBuffer);  // Z = last plain bytes + Y's tail
        std::memcpy(FBuffer->Memory() + L, FEmitBuffer->Memory() + L, static_cast<std::size_t>(FBlockLen - L));
        copy->Decrypt_Block(*F2ndBuffer, *FBuffer);  // the block before
    }
    FEmissionStream->WriteBuffer(F2ndBuffer->Memory(), FBlockLen);
    FEmissionStream->WriteBuffer(FEmitBuffer->Memory(), L);
    Fis2ndBufferFull = false;
    copy->Burn();
}

// An empty message produces no output. Stealing needs a full block to borrow from, so a message
// shorter than one block ends in 8-bit CFB instead, unless the mode is a key stream already. No
// link exists yet in that case, so FinishHeldBack makes it for the substitute mode.
void TEncryptorDecryptor::FinishNonceMessage(const char* MarshallingError) {
    if (FDataCount == 0) return;
    IBlockChainingModelPtr endMode = FChaining;
    if (FisShortMessage && !IsKeyStream(FChaining)) endMode = std::make_shared<TCFB_8Bit>();
    FinishHeldBack(endMode, MarshallingError);
}

// Sends each block as soon as it is full, without holding any back, since encryption only adds
// padding after them. A partial block stays in FBuffer for the next call: 20 bytes with 16-byte
// blocks send 16 and keep 4. The chain link must exist already.
void TEncryptorDecryptor::EmitWholeBlocks(TStream& Input) {
    Input.SetPosition(0);
    while (Fill(Input), FLenBuffer == FBlockLen) {
        Emit(*FBuffer, FBlockLen);
        FLenBuffer = 0;
    }
}

void TEncryptorDecryptor::EmitPaddedTail(TBlockPadding Padding) {
    if (IsKeyStream(FChaining)) {
        if (FLenBuffer > 0) Emit(*FBuffer, FLenBuffer);
        return;
    }
    Byte* b = FBuffer->Memory();
    // EmitWholeBlocks never leaves a full buffer, so at least one pad byte fits. Data ending on a
    // block boundary gets a whole block of padding, which keeps removal unambiguous. With 13 of 16
    // bytes used, PKCS7 adds 03 03 03 and the bit pad adds 80 00 00.
    const int n = FBlockLen - FLenBuffer;  // 1 .. block length
    if (Padding == TBlockPadding::PKCS7) {
        std::memset(b + FLenBuffer, n, static_cast<std::size_t>(n));
    } else {
        b[FLenBuffer] = 0x80;
        std::memset(b + FLenBuffer + 1, 0, static_cast<std::size_t>(n - 1));
    }
    Emit(*FBuffer, FBlockLen);
}

// Counterpart of EmitPaddedTail: decrypts the held-back block and writes it without its pad. Key
// stream modes carry no pad, so whatever is buffered goes out at full length.
void TEncryptorDecryptor::EmitUnpaddedTail(TBlockPadding Padding) {
    if (IsKeyStream(FChaining)) {
        if (Fis2ndBufferFull) Emit(*F2ndBuffer, FBlockLen);
        if (FLenBuffer > 0) Emit(*FBuffer, FLenBuffer);
        return;
    }
    // Padded ciphertext is at least one block and a whole number of blocks; an empty or cut one
    // raises here.
    CryptoAssert(Fis2ndBufferFull && FLenBuffer == 0, PaddingCorrupted);
    FChainState->Decrypt_Block(*FEmitBuffer, *F2ndBuffer);
    // A pad that does not check out means the ciphertext or the key is wrong,
    // and is refused rather than silently cutting the message short.
    const Byte* b = FEmitBuffer->Memory();
    int keep;
    if (Padding == TBlockPadding::PKCS7) {
        // The last byte gives the pad length, and each pad byte must repeat it. Zero or a value
        // above the block length is refused before the loop could index outside the block. A full
        // block of padding leaves keep at 0.
        const int n = b[FBlockLen - 1];
        bool ok = n >= 1 && n <= FBlockLen;
        for (int i = FBlockLen - n; ok && i < FBlockLen; ++i) ok = b[i] == n;
        CryptoAssert(ok, PaddingCorrupted);
        keep = FBlockLen - n;
    } else {
        // Skips the zeros from the end until the 0x80 marker. In a 16-byte block ending in 80 00
        // 00 the marker is at index 13, so 13 bytes are kept. A block of zeros only ends with i at
        // -1 and is refused.
        int i = FBlockLen - 1;
        while (i >= 0 && b[i] == 0) --i;
        CryptoAssert(i >= 0 && b[i] == 0x80, PaddingCorrupted);
        keep = i;
    }
    FEmissionStream->WriteBuffer(b, keep);
}

// ---------------------------------------------------------------------------
// TNoncibleEncryptor

TNoncibleEncryptor::TNoncibleEncryptor(TSymetricKey& Key, TStream& CipherText, IBlockCipherPtr Cipher,
                                       IBlockChainingModelPtr Chaining, TSetMemStreamProc OnSetIV)
    : TEncryptorDecryptor(true, Key, CipherText, std::move(Cipher), std::move(Chaining)),
      FIVSeedLen(std::min(FBlockLen, 8)),
      FSaltLen(8 - std::min(FBlockLen, 8)),
      FOnSetIV(std::move(OnSetIV)) {
    FIV.SetSize(FBlockLen);
}

TNoncibleEncryptor::~TNoncibleEncryptor() = default;

// The first call with data starts the message: it draws 8 random bytes and writes the part that
// serves as vector in the clear. Empty input does not start a message, so no vector is sent for
// it.
void TNoncibleEncryptor::Encrypt(TStream& Plaintext) {
    Plaintext.SetPosition(0);
    if (Plaintext.Size() > 0 && FDataCount == 0 && !FisAddingSalt) {
        Byte nonce[8];
        TRandomStream::Instance().Read(nonce, 8);
        FIV.SetSize(FBlockLen);
        ZeroFillStream(&FIV);
        std::memcpy(FIV.Memory(), nonce, static_cast<std::size_t>(FIVSeedLen));
        if (FOnSetIV) {
            FOnSetIV(FIV);
            FIV.SetSize(FBlockLen);  // a handler must not change the block length
        }
        FEmissionStream->WriteBuffer(FIV.Memory(), FIVSeedLen);
        // A block under 8 bytes cannot take the whole nonce as vector, so the rest is encrypted as
        // the first message bytes. With 4-byte blocks, 4 bytes are vector and 4 are salt. The flag
        // keeps the nested call from drawing another nonce while FDataCount is still 0.
        if (FSaltLen > 0) {
            FisAddingSalt = true;
            TMemoryStream salt;
            salt.Assign(nonce + FIVSeedLen, static_cast<std::size_t>(FSaltLen));
            Encrypt(salt);
            FisAddingSalt = false;
        }
        BurnMemory(nonce, sizeof nonce);
    }
    AbsorbHoldingBack(Plaintext, FChaining);
}

void TNoncibleEncryptor::End_Encrypt() {
    FinishThenReset([&] { FinishNonceMessage("TNoncibleEncryptor.End_Encrypt - Internal marshalling error."); }, [&] { Reset(); });
}

// Dropping the link is required: the next message has a new vector, and MakeChainState would keep
// an existing link.
void TNoncibleEncryptor::Reset() {
    ResetState();
    FreeChainState();
    ZeroFillStream(&FIV);
    FisAddingSalt = false;
}

// ---------------------------------------------------------------------------
// TNoncibleDecryptor

TNoncibleDecryptor::TNoncibleDecryptor(TSymetricKey& Key, TStream& PlainText, IBlockCipherPtr Cipher,
                                       IBlockChainingModelPtr Chaining)
    : TEncryptorDecryptor(false, Key, PlainText, std::move(Cipher), std::move(Chaining)),
      FIVSeedLen(std::min(FBlockLen, 8)),
      FSaltLen(8 - std::min(FBlockLen, 8)) {
    // Small blocks bring salt at the head of the decrypted data. Output is therefore routed
    // through FSaltAbsorber, set to the same length the encryptor computes.
    if (FSaltLen > 0) {
        FSaltAbsorber = std::make_unique<TDesalinationWriteStream>(&PlainText, FSaltLen);
        FEmissionStream = FSaltAbsorber.get();
    }
}

TNoncibleDecryptor::~TNoncibleDecryptor() = default;

void TNoncibleDecryptor::Decrypt(TStream& Ciphertext) {
    Ciphertext.SetPosition(0);
    // The size of FIV shows how much of the vector has arrived, so it may be split over several
    // calls: with 3 bytes in the first call, the next one reads the other 5. Block data is touched
    // only after it is complete.
    while (FIV.Size() < FIVSeedLen) {
        Byte part[8];
        const std::int64_t n = Ciphertext.Read(part, FIVSeedLen - FIV.Size());
        if (n <= 0) return;
        FIV.Seek(0, rtl::TSeekOrigin::soEnd);
        FIV.WriteBuffer(part, n);
        if (FIV.Size() == FIVSeedLen) FIV.SetSize(FBlockLen);  // the rest of the vector is zero
    }
    AbsorbHoldingBack(Ciphertext, FChaining);
}

void TNoncibleDecryptor::End_Decrypt() {
    FinishThenReset([&] { FinishNonceMessage("TNoncibleDecryptor.End_Encrypt - Internal marshalling error."); }, [&] { Reset(); });
}

// The salt volume has to be set again, because every message brings its own salt.
void TNoncibleDecryptor::Reset() {
    ResetState();
    FreeChainState();
    BurnMemoryStream(&FIV);
    FIVSeedLen = std::min(FBlockLen, 8);
    FSaltLen = 8 - FIVSeedLen;
    if (FSaltAbsorber) FSaltAbsorber->SetSaltVolume(FSaltLen);
}

// ---------------------------------------------------------------------------
// TNoNonceEncryptor / TNoNonceDecryptor

TNoNonceEncryptor::TNoNonceEncryptor(TSymetricKey& Key, TStream& CipherText, IBlockCipherPtr Cipher,
                                     IBlockChainingModelPtr Chaining)
    : TEncryptorDecryptor(true, Key, CipherText, std::move(Cipher), std::move(Chaining)) {
    // The link is made here because EmitWholeBlocks and EmitPaddedTail use it without creating it.
    FIV.SetSize(FBlockLen);
    MakeChainState(FChaining);
}

void TNoNonceEncryptor::Encrypt(TStream& Plaintext) { EmitWholeBlocks(Plaintext); }

void TNoNonceEncryptor::End_Encrypt() {
    FinishThenReset(
        [&] {
            // A message without data stays empty instead of becoming one block of padding;
            // End_Decrypt accepts that same empty form.
            if (FDataCount > 0) EmitPaddedTail(TBlockPadding::BitPad);
        },
        [&] { Reset(); });
}

// The link is rewound rather than freed, since Encrypt expects it to be there for the next
// message.
void TNoNonceEncryptor::Reset() {
    ResetState();
    ZeroFillStream(&FIV);
    FChainState->Reset(FIV);
}

TNoNonceDecryptor::TNoNonceDecryptor(TSymetricKey& Key, TStream& PlainText, IBlockCipherPtr Cipher,
                                     IBlockChainingModelPtr Chaining)
    : TEncryptorDecryptor(false, Key, PlainText, std::move(Cipher), std::move(Chaining)) {
    FIV.SetSize(FBlockLen);
    MakeChainState(FChaining);
}

// The last block carries the pad, so it must be held back until End_Decrypt.
void TNoNonceDecryptor::Decrypt(TStream& Ciphertext) {
    Ciphertext.SetPosition(0);
    AbsorbHoldingBack(Ciphertext, FChaining);
}

void TNoNonceDecryptor::End_Decrypt() {
    FinishThenReset(
        [&] {
            if (FDataCount > 0) EmitUnpaddedTail(TBlockPadding::BitPad);
        },
        [&] { Reset(); });
}

void TNoNonceDecryptor::Reset() {
    ResetState();
    ZeroFillStream(&FIV);
    FChainState->Reset(FIV);
}

// ---------------------------------------------------------------------------
// OpenSSL-compatible pair

namespace {
// Without a given vector FIV is all zeros, which is what the plain Start_ methods pass for modes
// with cfNoIV. A given stream is read from its start; fewer bytes than one block raise, and
// anything beyond the first block is ignored.
void LoadGivenIV(TMemoryStream& FIV, int BlockLen, TStream* IV) {
    FIV.SetSize(BlockLen);
    ZeroFillStream(&FIV);
    if (!IV) return;
    IV->SetPosition(0);
    const std::int64_t n = IV->Read(FIV.Memory(), BlockLen);
    if (n != BlockLen) throw rtl::Exception("TStreamToBlock_Adapter - the initial vector must hold one block.");
}
}  // namespace

TOpenSSLCompatEncryptor::TOpenSSLCompatEncryptor(TSymetricKey& Key, TStream& CipherText, IBlockCipherPtr Cipher,
                                                 IBlockChainingModelPtr Chaining, TStream* IV)
    : TEncryptorDecryptor(true, Key, CipherText, std::move(Cipher), std::move(Chaining)) {
    LoadGivenIV(FIV, FBlockLen, IV);
    MakeChainState(FChaining);
}

void TOpenSSLCompatEncryptor::Encrypt(TStream& Plaintext) { EmitWholeBlocks(Plaintext); }

// Unlike the bit-padding encryptor, this pads an empty message too: in a mode that is not a key
// stream it becomes one block of PKCS7 padding.
void TOpenSSLCompatEncryptor::End_Encrypt() {
    FinishThenReset(
        [&] { EmitPaddedTail(TBlockPadding::PKCS7); },
        [&] { Reset(); });
}

// FIV keeps the loaded vector, so the link starts again from that same value.
void TOpenSSLCompatEncryptor::Reset() {
    ResetState();
    FChainState->Reset(FIV);
}

TOpenSSLCompatDecryptor::TOpenSSLCompatDecryptor(TSymetricKey& Key, TStream& PlainText, IBlockCipherPtr Cipher,
                                                 IBlockChainingModelPtr Chaining, TStream* IV)
    : TEncryptorDecryptor(false, Key, PlainText, std::move(Cipher), std::move(Chaining)) {
    LoadGivenIV(FIV, FBlockLen, IV);
    MakeChainState(FChaining);
}

void TOpenSSLCompatDecryptor::Decrypt(TStream& Ciphertext) {
    Ciphertext.SetPosition(0);
    AbsorbHoldingBack(Ciphertext, FChaining);
}

// There is no exception for empty input: outside key stream modes it raises the padding error,
// since the encryptor always sends at least one block.
void TOpenSSLCompatDecryptor::End_Decrypt() {
    FinishThenReset(
        [&] { EmitUnpaddedTail(TBlockPadding::PKCS7); },
        [&] { Reset(); });
}

void TOpenSSLCompatDecryptor::Reset() {
    ResetState();
    FChainState->Reset(FIV);
}

}  // namespace crypto
