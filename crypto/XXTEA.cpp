/*
 * Implements the XXTEA block cipher over two or more 32-bit words and a stream cipher on top of
 * it. Encryptor and decryptor each buffer input until its length decides the form: a short message
 * becomes one XXTEA block at the End call, a long one goes to a chained cipher with a fixed block
 * size, for which the codec acts as selector. Random bytes are added to every non-empty message
 * and dropped again on decryption. A message runs from Start through its Encrypt or Decrypt calls
 * to the End call, which resets the codec for another.
 */
#include "crypto/XXTEA.h"

#include <algorithm>
#include <cstring>

#include "crypto/BlockChainingModes.h"
#include "crypto/CipherSupport.h"
#include "crypto/StreamToBlock.h"
#include "crypto/StreamUtils.h"
#include "platform/rtl/SysUtils.h"

namespace crypto {

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

// Mixes a word's right neighbour y and left neighbour z with the round sum and one key word. Both
// p & 3 and e lie in 0 to 3, so their XOR is a valid key index: p = 5 and e = 2 pick k[3].
inline std::uint32_t Mx(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::size_t p, std::uint32_t e,
                        const TXXTEAKey& k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

}  // namespace

// Works in place on v, copying the input there first unless both pointers are equal. Buffers that
// overlap only in part are not allowed for.
void XXTEA_Encrypt(const TXXTEAKey& k, const std::uint32_t* plaintext, std::uint32_t* v, std::size_t n) {
    // Rejects n = 0 before it reaches the division and v[n - 1] below, and n = 1, where a word
    // would be its own neighbour.
    CryptoAssert(n >= 2, "Plaintext too short");
    if (plaintext != v) std::copy(plaintext, plaintext + n, v);
    // Fewer words get more rounds, so that each word is still mixed often enough: n = 2 gives 32,
    // n = 4 gives 19, and the 53 words of a long-mode block give 6.
    std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
    std::uint32_t sum = 0, z = v[n - 1];
    while (rounds-- > 0) {
        sum += kDelta;
        const std::uint32_t e = (sum >> 2) & 3;
        for (std::size_t p = 0; p < n; ++p) {
            // The last word wraps round to v[0], which this round has already changed. Decryption
            // depends on that order.
            const std::uint32_t y = v[(p + 1) % n];
            v[p] += Mx(sum, y, z, p, e, k);
            z = v[p];
        }
    }
}

void XXTEA_Decrypt(const TXXTEAKey& k, const std::uint32_t* ciphertext, std::uint32_t* v, std::size_t n) {
    CryptoAssert(n >= 2, "Ciphertext too short");
    if (ciphertext != v) std::copy(ciphertext, ciphertext + n, v);
    std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
    // Starts from the value sum had in the last encryption round, modulo 2^32, and steps down from
    // there.
    std::uint32_t sum = rounds * kDelta;
    std::uint32_t y = v[0];
    while (rounds-- > 0) {
        const std::uint32_t e = (sum >> 2) & 3;
        // Tests p before lowering it, so the body sees n - 1 down to 0 and the unsigned index
        // never has to go negative.
        for (std::size_t p = n; p-- > 0;) {
            // Adding n before subtracting 1 keeps the index from underflowing at p = 0, where it
            // gives n - 1.
            const std::uint32_t z = v[(p + n - 1) % n];
            v[p] -= Mx(sum, y, z, p, e, k);
            y = v[p];
        }
        sum -= kDelta;
    }
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kShortLimit = 200;     // messages below this are one XXTEA block
// The two forms are told apart by length alone. The longest short message, 199 bytes, encrypts to
// 208, while the shortest long one has 200 + 12 = 212 bytes even before chaining. Changing any of
// these four constants must keep that gap.
constexpr int kLongBlockBytes = 212; // block of the long mode; also the decryptor's threshold
constexpr int kLongTail = 12;        // random bytes appended to a long message
constexpr int kShortTail = 8;        // random bytes appended to a short message


// Hands count bytes to the running encryptor or decryptor as a stream of their
// own (the adapter reads its input stream from position 0).
void PassRest(const Byte* data, std::int64_t count, IStreamEncryptor* enc, IStreamDecryptor* dec) {
    // Callers set one of enc and dec and pass null for the other. A count of zero returns before a
    // stream is built.
    if (count <= 0) return;
    TMemoryStream piece;
    piece.Assign(data, static_cast<std::size_t>(count));
    if (enc) enc->Encrypt(piece);
    if (dec) dec->Decrypt(piece);
    piece.Clear();
}

// The rest of Source from its position on.
TBytes ReadRest(TStream& Source) {
    TBytes out;
    Byte chunk[1024];
    for (;;) {
        const std::int64_t got = Source.Read(chunk, sizeof chunk);
        if (got <= 0) break;
        out.insert(out.end(), chunk, chunk + got);
        // A read that doesn't fill the chunk is taken as the end of Source.
        if (got < static_cast<std::int64_t>(sizeof chunk)) break;
    }
    BurnMemory(chunk, sizeof chunk);
    return out;
}

}  // namespace

// --- key

std::unique_ptr<TXXTEA_LE_Key> TXXTEA_LE_Key::ReadFrom(TStream& Source) {
    // Serves new keys and stored ones alike, taking 16 bytes from the current position of Source.
    // Loading them as little-endian words makes the key the same on any host, and SaveToStream
    // writes the same bytes back.
    auto key = std::make_unique<TXXTEA_LE_Key>();
    Byte b[16];
    Source.ReadBuffer(b, 16);
    for (int i = 0; i < 4; ++i) key->FNativeKey[i] = rtl::LoadLE32(b + 4 * i);
    BurnMemory(b, sizeof b);
    return key;
}

void TXXTEA_LE_Key::SaveToStream(TStream& Stream) {
    Byte b[16];
    for (int i = 0; i < 4; ++i) rtl::StoreLE32(b + 4 * i, FNativeKey[i]);
    Stream.WriteBuffer(b, 16);
    BurnMemory(b, sizeof b);
}

void TXXTEA_LE_Key::Burn() { BurnMemory(FNativeKey, sizeof FNativeKey); }

// --- block cipher for the adapter

IBlockCodecPtr TXXTEA_Block::MakeBlockCodec(TSymetricKey& Key) {
    return std::make_shared<TXXTEA_BlockCodec>(FBlockSize, KeyOfType<TXXTEA_LE_Key>(Key, "TXXTEA_Block"));
}

// The size comes in bits and must be a multiple of 32 to fill whole words: 1696 bits make 212
// bytes and 53 words.
TXXTEA_BlockCodec::TXXTEA_BlockCodec(int BlockSizeInBits, TXXTEA_LE_Key& Key)
    : FBlockSize_InBytes(BlockSizeInBits / 8),
      FKey(&Key),
      FPlaintext_Longs(static_cast<std::size_t>(BlockSizeInBits / 32)),
      FCiphertext_Longs(static_cast<std::size_t>(BlockSizeInBits / 32)) {}

// Moves the block through the two word vectors instead of casting the stream memory, which settles
// byte order and alignment. The input is fully loaded before BlockTarget is called.
void TXXTEA_BlockCodec::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    const Byte* in = BlockSource(Plaintext, FBlockSize_InBytes);
    for (std::size_t i = 0; i < FPlaintext_Longs.size(); ++i) FPlaintext_Longs[i] = rtl::LoadLE32(in + 4 * i);
    XXTEA_Encrypt(FKey->FNativeKey, FPlaintext_Longs.data(), FCiphertext_Longs.data(), FCiphertext_Longs.size());
    Byte* out = BlockTarget(Ciphertext, FBlockSize_InBytes);
    for (std::size_t i = 0; i < FCiphertext_Longs.size(); ++i) rtl::StoreLE32(out + 4 * i, FCiphertext_Longs[i]);
}

void TXXTEA_BlockCodec::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    const Byte* in = BlockSource(Ciphertext, FBlockSize_InBytes);
    for (std::size_t i = 0; i < FCiphertext_Longs.size(); ++i) FCiphertext_Longs[i] = rtl::LoadLE32(in + 4 * i);
    XXTEA_Decrypt(FKey->FNativeKey, FCiphertext_Longs.data(), FPlaintext_Longs.data(), FPlaintext_Longs.size());
    Byte* out = BlockTarget(Plaintext, FBlockSize_InBytes);
    for (std::size_t i = 0; i < FPlaintext_Longs.size(); ++i) rtl::StoreLE32(out + 4 * i, FPlaintext_Longs[i]);
}

// Wipes the words but keeps the vectors at their length, because that length is the word count for
// the next block.
void TXXTEA_BlockCodec::Reset() {
    if (!FPlaintext_Longs.empty()) BurnMemory(FPlaintext_Longs.data(), FPlaintext_Longs.size() * 4);
    if (!FCiphertext_Longs.empty()) BurnMemory(FCiphertext_Longs.data(), FCiphertext_Longs.size() * 4);
}

// --- abbreviating stream

TAbbrieviatingStream::TAbbrieviatingStream(TStream& OutputStream, int ClipAmount)
    : FOutputStream(&OutputStream), FClipAmount(ClipAmount), FBuffer(static_cast<std::size_t>(ClipAmount + 1024)) {}

TAbbrieviatingStream::~TAbbrieviatingStream() { EndStreaming(); }

// Passes data on while holding back the last FClipAmount bytes, since any of them may turn out to
// be the tail. With a clip of 12, a first write of 20 bytes sends 8 on and holds 12. The result
// counts bytes accepted, held ones included, not bytes that reached the output.
std::int64_t TAbbrieviatingStream::Write(const void* Buffer, std::int64_t Count) {
    const Byte* src = static_cast<const Byte*>(Buffer);
    std::int64_t taken = 0;
    // The buffer is empty once EndStreaming has run, so a later write takes nothing and returns 0.
    while (taken < Count && !FBuffer.empty()) {
        const std::int64_t room = static_cast<std::int64_t>(FBuffer.size()) - FBufLen;
        const std::int64_t n = std::min(room, Count - taken);
        if (n <= 0) break;
        std::memcpy(FBuffer.data() + FBufLen, src + taken, static_cast<std::size_t>(n));
        FBufLen += static_cast<int>(n);
        taken += n;
        if (FBufLen > FClipAmount) {
            const int excess = FBufLen - FClipAmount;
            const std::int64_t written = FOutputStream->Write(FBuffer.data(), excess);
            // Limits the answer to 0 through excess, so a negative result from the output counts
            // as nothing written.
            const int done = static_cast<int>(std::clamp<std::int64_t>(written, 0, excess));
            // The ranges can overlap, hence memmove.
            std::memmove(FBuffer.data(), FBuffer.data() + done, static_cast<std::size_t>(FBufLen - done));
            FBufLen -= done;
            // An output that takes less ends the write; what it refused stays held.
            if (done < excess) break;
        }
    }
    return taken;
}

// Wipes the held bytes without writing them, which is how the random tail gets removed. A second
// call, such as the destructor's, finds nothing left to do.
void TAbbrieviatingStream::EndStreaming() {
    if (!FBuffer.empty()) BurnMemory(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
    FBufLen = 0;
}

// --- the stream cipher

std::unique_ptr<TSymetricKey> TXXTEA_LargeBlock::GenerateKey(TStream& Seed) { return TXXTEA_LE_Key::ReadFrom(Seed); }

std::unique_ptr<TSymetricKey> TXXTEA_LargeBlock::LoadKeyFromStream(TStream& Store) {
    return TXXTEA_LE_Key::ReadFrom(Store);
}

// Answers a new cipher that uses the selector's chaining mode and leaves this one as it is. Null
// comes back if a mode is already set, if Params is no selector, or if it offers no mode. The
// selector's block cipher is not consulted.
IStreamCipherPtr TXXTEA_LargeBlock::Parameterize(IInterface* Params) {
    if (FChaining) return nullptr;
    auto* selector = dynamic_cast<IBlockCipherSelector*>(Params);
    if (!selector) return nullptr;
    IBlockChainingModelPtr mode = selector->GetChainMode();
    if (!mode) return nullptr;
    return std::make_shared<TXXTEA_LargeBlock>(std::move(mode));
}

// The encryptor keeps the address of CipherText, so that stream must outlive it. The cipher itself
// must already be owned by a shared_ptr.
std::shared_ptr<IStreamEncryptor> TXXTEA_LargeBlock::Start_Encrypt(TSymetricKey& Key, TStream& CipherText) {
    return std::make_shared<TXXTEA_LargeBlock_LE_Encryptor>(shared_from_this(),
                                                            KeyOfType<TXXTEA_LE_Key>(Key, "TXXTEA_LargeBlock"),
                                                            CipherText);
}

std::shared_ptr<IStreamDecryptor> TXXTEA_LargeBlock::Start_Decrypt(TSymetricKey& Key, TStream& PlainText) {
    return std::make_shared<TXXTEA_LargeBlock_LE_Decryptor>(shared_from_this(),
                                                            KeyOfType<TXXTEA_LE_Key>(Key, "TXXTEA_LargeBlock"),
                                                            PlainText);
}

// --- shared by both directions

IBlockCipherPtr TXXTEA_LargeBlock_LE_Codec::GetBlockCipher() {
    // The block size is given in bits: 8 * 212 = 1696.
    return std::make_shared<TXXTEA_Block>(8 * kLongBlockBytes);
}

IBlockChainingModelPtr TXXTEA_LargeBlock_LE_Codec::GetChainMode() {
    // CBC is the default when Parameterize has not supplied a mode.
    return FOwner->Chaining() ? FOwner->Chaining() : std::make_shared<TCBC>();
}

// The adapter asks this object for the block cipher and chaining mode through the selector
// interface. The adapter is a local, and only the cipher it returns is kept.
void TXXTEA_LargeBlock_LE_Codec::SelectFixedCipher() {
    TStreamToBlock_Adapter adapter;
    FFixedCipher = adapter.Parameterize(static_cast<IBlockCipherSelector*>(this));
}

// --- encryptor

TXXTEA_LargeBlock_LE_Encryptor::TXXTEA_LargeBlock_LE_Encryptor(std::shared_ptr<TXXTEA_LargeBlock> Owner,
                                                               TXXTEA_LE_Key& Key, TStream& CipherText)
    : TXXTEA_LargeBlock_LE_Codec(std::move(Owner), Key), FCipherText(&CipherText) {}

TXXTEA_LargeBlock_LE_Encryptor::~TXXTEA_LargeBlock_LE_Encryptor() { Reset(); }

// The buffered bytes are the start of the message, so they must go through the new encryptor
// before the buffer is wiped and before any later input. Clearing FisBuffering then sends later
// calls straight to it.
void TXXTEA_LargeBlock_LE_Encryptor::StartLongMode() {
    SelectFixedCipher();
    FFixedEnc = FFixedCipher->Start_Encrypt(*FKey, *FCipherText);
    PassRest(FBuffer, FBufLen, FFixedEnc.get(), nullptr);
    BurnMemory(FBuffer, sizeof FBuffer);
    FBufLen = 0;
    FisBuffering = false;
}

void TXXTEA_LargeBlock_LE_Encryptor::Encrypt(TStream& Plaintext) {
    if (!FisBuffering) {
        FFixedEnc->Encrypt(Plaintext);
        return;
    }
    Plaintext.SetPosition(0);
    // Reads only as much as the buffer lacks. After calls of 150 and 100 bytes, the second fills
    // the last 50 places, long mode starts, and the other 50 bytes follow through ReadRest.
    const std::int64_t got = Plaintext.Read(FBuffer + FBufLen, kShortLimit - FBufLen);
    FBufLen += static_cast<int>(std::max<std::int64_t>(got, 0));
    if (FBufLen < kShortLimit) return;
    StartLongMode();
    TBytes rest = ReadRest(Plaintext);
    PassRest(rest.data(), static_cast<std::int64_t>(rest.size()), FFixedEnc.get(), nullptr);
    if (!rest.empty()) BurnMemory(rest.data(), rest.size());
}

void TXXTEA_LargeBlock_LE_Encryptor::End_Encrypt() {
    if (!FisBuffering) {
        Byte tail[kLongTail];
        // The tail has to go in before the inner End_Encrypt closes the message, so that it is
        // encrypted as its last 12 bytes.
        TRandomStream::Instance().Read(tail, kLongTail);
        PassRest(tail, kLongTail, FFixedEnc.get(), nullptr);
        BurnMemory(tail, sizeof tail);
        FFixedEnc->End_Encrypt();
    } else if (FBufLen > 0) {
        const int L = FBufLen;
        // The pad is 1 to 4 bytes, never 0, so the last pad byte can always tell its length. For L
        // = 5, b = 3 and m = 8 / 4 + 2 = 4 words, the last two holding random bytes. An empty
        // message doesn't get here and writes nothing.
        const int b = 4 - L % 4;
        const int m = (L + b) / 4 + 2;
        Byte block[kShortLimit + 4 + kShortTail];
        std::memcpy(block, FBuffer, static_cast<std::size_t>(L));
        std::memset(block + L, b, static_cast<std::size_t>(b));
        TRandomStream::Instance().Read(block + L + b, kShortTail);
        std::vector<std::uint32_t> words(static_cast<std::size_t>(m));
        for (int i = 0; i < m; ++i) words[static_cast<std::size_t>(i)] = rtl::LoadLE32(block + 4 * i);
        XXTEA_Encrypt(FKey->FNativeKey, words.data(), words.data(), words.size());
        for (int i = 0; i < m; ++i) rtl::StoreLE32(block + 4 * i, words[static_cast<std::size_t>(i)]);
        FCipherText->WriteBuffer(block, 4 * m);
        BurnMemory(block, sizeof block);
        BurnMemory(words.data(), words.size() * 4);
    }
    Reset();
}

void TXXTEA_LargeBlock_LE_Encryptor::Reset() {
    BurnMemory(FBuffer, sizeof FBuffer);
    FBufLen = 0;
    FisBuffering = true;
    FFixedEnc.reset();
    FFixedCipher.reset();
}

// --- decryptor

TXXTEA_LargeBlock_LE_Decryptor::TXXTEA_LargeBlock_LE_Decryptor(std::shared_ptr<TXXTEA_LargeBlock> Owner,
                                                               TXXTEA_LE_Key& Key, TStream& PlainText)
    : TXXTEA_LargeBlock_LE_Codec(std::move(Owner), Key), FPlainText(&PlainText) {}

TXXTEA_LargeBlock_LE_Decryptor::~TXXTEA_LargeBlock_LE_Decryptor() { Reset(); }

// The clipping stream must exist before Start_Decrypt, which takes it as the output in place of
// FPlainText.
void TXXTEA_LargeBlock_LE_Decryptor::StartLongMode() {
    SelectFixedCipher();
    FOutputBuffer = std::make_unique<TAbbrieviatingStream>(*FPlainText, kLongTail);
    FFixedDec = FFixedCipher->Start_Decrypt(*FKey, *FOutputBuffer);
    PassRest(FBuffer, FBufLen, nullptr, FFixedDec.get());
    BurnMemory(FBuffer, sizeof FBuffer);
    FBufLen = 0;
    FisBuffering = false;
}

void TXXTEA_LargeBlock_LE_Decryptor::Decrypt(TStream& Ciphertext) {
    if (!FisBuffering) {
        FFixedDec->Decrypt(Ciphertext);
        return;
    }
    Ciphertext.SetPosition(0);
    const std::int64_t got = Ciphertext.Read(FBuffer + FBufLen, kLongBlockBytes - FBufLen);
    FBufLen += static_cast<int>(std::max<std::int64_t>(got, 0));
    // Below 212 bytes this may still be a short message, so nothing is decrypted until more input
    // or End_Decrypt arrives.
    if (FBufLen < kLongBlockBytes) return;
    StartLongMode();
    const TBytes rest = ReadRest(Ciphertext);
    PassRest(rest.data(), static_cast<std::int64_t>(rest.size()), nullptr, FFixedDec.get());
}

void TXXTEA_LargeBlock_LE_Decryptor::End_Decrypt() {
    if (!FisBuffering) {
        // The inner decryptor must finish first, so that its last plaintext reaches FOutputBuffer.
        // Only then are the 12 bytes still held there the random tail.
        FFixedDec->End_Decrypt();
        FOutputBuffer->EndStreaming();
        FOutputBuffer.reset();
    } else if (FBufLen > 0) {
        const int n = FBufLen / 4;
        std::vector<std::uint32_t> words(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) words[static_cast<std::size_t>(i)] = rtl::LoadLE32(FBuffer + 4 * i);
        // Fewer than two words can't be an XXTEA block. L then comes out as 0 below, and nothing
        // is written.
        if (n >= 2) {
            XXTEA_Decrypt(FKey->FNativeKey, words.data(), words.data(), words.size());
            for (int i = 0; i < n; ++i) rtl::StoreLE32(FBuffer + 4 * i, words[static_cast<std::size_t>(i)]);
        }
        // Undoes the layout from the back: 16 bytes less 8 random ones leave L = 8, the pad byte
        // at index 7 says 3, and 5 bytes of message remain. A pad count above L gives no output
        // instead of a negative length.
        int L = std::max(FBufLen - kShortTail, 0);
        const int b = L > 0 ? FBuffer[L - 1] : 0;
        L = b > L ? 0 : L - b;
        if (L > 0) FPlainText->WriteBuffer(FBuffer, L);
        if (!words.empty()) BurnMemory(words.data(), words.size() * 4);
    }
    Reset();
}

// Returns to buffering with an empty buffer. The destructor comes here too, so a message dropped
// before End_Decrypt loses its buffered bytes.
void TXXTEA_LargeBlock_LE_Decryptor::Reset() {
    BurnMemory(FBuffer, sizeof FBuffer);
    FBufLen = 0;
    FisBuffering = true;
    FFixedDec.reset();
    FFixedCipher.reset();
    FOutputBuffer.reset();
}

}  // namespace crypto
