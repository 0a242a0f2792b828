/*
 * Chains single cipher blocks into a message by mixing each one with a running value, FCV, that
 * starts as the initial vector. A mode descriptor makes a link, and the link then handles blocks
 * strictly in message order, since every mode but ECB updates FCV as it goes. CBC and PCBC run the
 * data itself through the cipher, while the CFB, OFB and CTR links encrypt FCV to get a key stream
 * and so use the cipher's forward direction even to decrypt. Work buffers hold whatever a later
 * step needs after its source has been overwritten.
 */
#include "crypto/BlockChainingModes.h"

#include <cstring>

#include "crypto/StreamUtils.h"

namespace crypto {

namespace {

// Dest[0..n) ^= Src[0..n) on the first block of two streams.
void XorBlock(TMemoryStream& Dest, TMemoryStream& Src, int n) {
    // The loop below works on raw memory, so both streams must already hold n bytes; unlike
    // CopyBlock, this never grows Dest.
    CryptoAssert(Dest.Size() >= n && Src.Size() >= n, "TBlockChainLink - block buffer too short.");
    Byte* d = Dest.Memory();
    const Byte* s = Src.Memory();
    for (int i = 0; i < n; ++i) d[i] ^= s[i];
}

// Dest's first block := Src's first block.
void CopyBlock(TMemoryStream& Dest, TMemoryStream& Src, int n) {
    CryptoAssert(Src.Size() >= n, "TBlockChainLink - block buffer too short.");
    // Grows a short Dest but never shrinks a longer one; only its first n bytes are replaced.
    if (Dest.Size() < n) Dest.SetSize(n);
    std::memmove(Dest.Memory(), Src.Memory(), static_cast<std::size_t>(n));
}

std::unique_ptr<TMemoryStream> BlockOf(int n) {
    auto m = std::make_unique<TMemoryStream>();
    m->SetSize(n);
    return m;
}

// The CFB links write key stream into the output before they read the input, so one shared buffer
// would lose the data before the XOR.
void RequireDistinct(const TMemoryStream& a, const TMemoryStream& b) {
    CryptoAssert(&a != &b, "TBlockChainLink - plaintext and ciphertext must be distinct buffers.");
}

const char16_t* const Sp80038A = u"http://csrc.nist.gov/publications/nistpubs/800-38a/sp800-38a.pdf";

}  // namespace

// ---------------------------------------------------------------------------
// TBlockChainLink

TBlockChainLink::TBlockChainLink(TSymetricKey& Key, TMemoryStream& IV, IBlockCodecPtr Cipher)
    : FKey(&Key), FCV(CloneMemoryStream(IV)), FCipher(std::move(Cipher)) {
    // BlockLen() is the size of FCV, so the IV given here also fixes the block length: a 16-byte
    // IV means 16-byte blocks.
    FCV->SetPosition(0);
}

TBlockChainLink::TBlockChainLink(const TBlockChainLink& Source)
    : FKey(Source.FKey), FCV(CloneMemoryStream(*Source.FCV)), FCipher(Source.FCipher) {}

TBlockChainLink::~TBlockChainLink() { BurnMemoryStream(FCV.get()); }

void TBlockChainLink::Burn() {
    ZeroFillStream(FCV.get());
    FKey = nullptr;
}

void TBlockChainLink::Reset(TMemoryStream& IV) {
    CopyMemoryStream(IV, *FCV);
    FCV->SetPosition(0);
}

// ---------------------------------------------------------------------------
// ECB

std::unique_ptr<TBlockChainLink> TECBLink::Clone() { return std::unique_ptr<TBlockChainLink>(new TECBLink(*this)); }

// FCV takes no part here, so blocks are independent and equal plaintext blocks give equal
// ciphertext blocks under one key.
void TECBLink::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    FCipher->Encrypt_Block(Plaintext, Ciphertext);
}

void TECBLink::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    FCipher->Decrypt_Block(Plaintext, Ciphertext);
}

// ---------------------------------------------------------------------------
// CBC

TCBCLink::TCBCLink(TSymetricKey& Key, TMemoryStream& IV, IBlockCodecPtr Cipher, bool Decrypting)
    : TBlockChainLink(Key, IV, std::move(Cipher)) {
    if (Decrypting) FNextCV = BlockOf(BlockLen());
}

// The saved block is copied only if the source has one; an encrypting link may have none.
TCBCLink::TCBCLink(const TCBCLink& Source) : TBlockChainLink(Source) {
    if (Source.FNextCV) FNextCV = CloneMemoryStream(*Source.FNextCV);
}

// The copy constructor is protected, so make_unique could not reach it; a member calling new can.
std::unique_ptr<TBlockChainLink> TCBCLink::Clone() { return std::unique_ptr<TBlockChainLink>(new TCBCLink(*this)); }

void TCBCLink::Burn() {
    TBlockChainLink::Burn();
    ZeroFillStream(FNextCV.get());
}

// Computes C = E(P xor FCV). The XOR is done inside FCV, which is about to be replaced anyway, so
// the caller's plaintext stays unchanged.
void TCBCLink::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    const int n = BlockLen();
    XorBlock(*FCV, Plaintext, n);
    FCipher->Encrypt_Block(*FCV, Ciphertext);
    CopyBlock(*FCV, Ciphertext, n);
}

// Computes P = D(C) xor FCV, then makes C the new FCV. With one byte shown, D(C) = 5A and FCV = 0F
// give P = 55.
void TCBCLink::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    const int n = BlockLen();
    // Lets a link made for encryption decrypt as well, by creating the buffer on first use.
    if (!FNextCV) FNextCV = BlockOf(n);
    // Saves the ciphertext before the codec runs, because FCV must keep the previous block until
    // the XOR below has used it.
    CopyBlock(*FNextCV, Ciphertext, n);
    FCipher->Decrypt_Block(Plaintext, Ciphertext);
    XorBlock(Plaintext, *FCV, n);
    CopyBlock(*FCV, *FNextCV, n);
}

// ---------------------------------------------------------------------------
// PCBC

TPCBCLink::TPCBCLink(TSymetricKey& Key, TMemoryStream& IV, IBlockCodecPtr Cipher)
    : TBlockChainLink(Key, IV, std::move(Cipher)), FSourceCopy(BlockOf(BlockLen())) {}

// FSourceCopy is refilled at the start of every block, so a clone needs only a buffer of the right
// size, not its contents.
TPCBCLink::TPCBCLink(const TPCBCLink& Source) : TBlockChainLink(Source), FSourceCopy(BlockOf(BlockLen())) {}

std::unique_ptr<TBlockChainLink> TPCBCLink::Clone() { return std::unique_ptr<TBlockChainLink>(new TPCBCLink(*this)); }

void TPCBCLink::Burn() {
    TBlockChainLink::Burn();
    ZeroFillStream(FSourceCopy.get());
}

// Computes C = E(P xor FCV), then sets FCV to P xor C. With one byte shown, P = 33 and FCV = 0F
// encrypt 3C; if that gives C = A1, the next FCV is 92.
void TPCBCLink::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    const int n = BlockLen();
    CopyBlock(*FSourceCopy, Plaintext, n);
    XorBlock(*FCV, Plaintext, n);
    FCipher->Encrypt_Block(*FCV, Ciphertext);
    CopyBlock(*FCV, *FSourceCopy, n);
    XorBlock(*FCV, Ciphertext, n);
}

void TPCBCLink::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    const int n = BlockLen();
    CopyBlock(*FSourceCopy, Ciphertext, n);
    FCipher->Decrypt_Block(Plaintext, Ciphertext);
    // Must come before the last XOR, which needs the finished plaintext. Continuing the encryption
    // example, 3C xor 0F = 33, and A1 xor 33 = 92, the same FCV the encrypting side reached.
    XorBlock(Plaintext, *FCV, n);
    CopyBlock(*FCV, *FSourceCopy, n);
    XorBlock(*FCV, Plaintext, n);
}

// ---------------------------------------------------------------------------
// CFB (whole blocks)

std::unique_ptr<TBlockChainLink> TCFB_BlockLink::Clone() {
    return std::unique_ptr<TBlockChainLink>(new TCFB_BlockLink(*this));
}

// Computes C = E(FCV) xor P, building the result in Ciphertext; the finished ciphertext block
// becomes the next FCV.
void TCFB_BlockLink::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    RequireDistinct(Plaintext, Ciphertext);
    const int n = BlockLen();
    FCipher->Encrypt_Block(*FCV, Ciphertext);
    XorBlock(Ciphertext, Plaintext, n);
    CopyBlock(*FCV, Ciphertext, n);
}

void TCFB_BlockLink::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    RequireDistinct(Plaintext, Ciphertext);
    const int n = BlockLen();
    // Uses the forward cipher, since decrypting must recreate the same key stream that was XORed
    // in. FCV then takes the ciphertext, not the plaintext, to stay in step with the encrypting
    // side.
    FCipher->Encrypt_Block(*FCV, Plaintext);
    XorBlock(Plaintext, Ciphertext, n);
    CopyBlock(*FCV, Ciphertext, n);
}

// ---------------------------------------------------------------------------
// CFB 8-bit

TCFB_8BitLink::TCFB_8BitLink(TSymetricKey& Key, TMemoryStream& IV, IBlockCodecPtr Cipher)
    : TBlockChainLink(Key, IV, std::move(Cipher)), FTemp(BlockOf(BlockLen())), FBlockSize_Minus1(BlockLen() - 1) {}

TCFB_8BitLink::TCFB_8BitLink(const TCFB_8BitLink& Source)
    : TBlockChainLink(Source), FTemp(BlockOf(BlockLen())), FBlockSize_Minus1(Source.FBlockSize_Minus1) {}

std::unique_ptr<TBlockChainLink> TCFB_8BitLink::Clone() {
    return std::unique_ptr<TBlockChainLink>(new TCFB_8BitLink(*this));
}

void TCFB_8BitLink::Burn() {
    TBlockChainLink::Burn();
    ZeroFillStream(FTemp.get());
}

// Drops the oldest byte and appends the new one: with a 4-byte block, 10 20 30 40 and cipher byte
// 99 become 20 30 40 99. The ranges overlap, hence memmove.
void TCFB_8BitLink::Shift(Byte CipherByte) {
    Byte* v = FCV->Memory();
    std::memmove(v, v + 1, static_cast<std::size_t>(FBlockSize_Minus1));
    v[FBlockSize_Minus1] = CipherByte;
}

// Spends one whole block encryption per data byte and uses only the first byte of the result.
void TCFB_8BitLink::Encrypt_8bit(Byte Plaintext, Byte& Ciphertext) {
    FCipher->Encrypt_Block(*FCV, *FTemp);
    Ciphertext = Plaintext ^ FTemp->Memory()[0];
    Shift(Ciphertext);
}

void TCFB_8BitLink::Decrypt_8bit(Byte& Plaintext, Byte Ciphertext) {
    FCipher->Encrypt_Block(*FCV, *FTemp);
    Plaintext = Ciphertext ^ FTemp->Memory()[0];
    // Both directions shift in the ciphertext byte, which keeps their registers equal; shifting in
    // the plaintext here would break every following byte.
    Shift(Ciphertext);
}

// ---------------------------------------------------------------------------
// OFB and CTR

std::unique_ptr<TBlockChainLink> TOFBLink::Clone() { return std::unique_ptr<TBlockChainLink>(new TOFBLink(*this)); }

void TOFBLink::Encrypt_Block(TMemoryStream&, TMemoryStream& Ciphertext) {
    FCipher->Encrypt_Block(*FCV, Ciphertext);
    // Saves the key stream block as the next FCV before returning, so a caller that then XORs data
    // into Ciphertext does not disturb the chain.
    CopyBlock(*FCV, Ciphertext, BlockLen());
}

void TOFBLink::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream&) {
    FCipher->Encrypt_Block(*FCV, Plaintext);
    CopyBlock(*FCV, Plaintext, BlockLen());
}

std::unique_ptr<TBlockChainLink> TCTRLink::Clone() { return std::unique_ptr<TBlockChainLink>(new TCTRLink(*this)); }

// Encrypts the counter before raising it, so the first block of key stream comes from the initial
// vector unchanged.
void TCTRLink::Step(TMemoryStream& Output) {
    FCipher->Encrypt_Block(*FCV, Output);
    // Only the first 8 bytes count, little-endian, whatever the block length.
    Byte* v = FCV->Memory();
    // Keeps the carry inside FCV when a block is shorter than 8 bytes.
    const int counterBytes = BlockLen() < 8 ? BlockLen() : 8;
    // Stops at the first byte that does not wrap to zero: FF FF 05 becomes 00 00 06. If all
    // counter bytes are FF, they return to zero and the carry is dropped.
    for (int i = 0; i < counterBytes; ++i)
        if (++v[i] != 0) break;
}

void TCTRLink::Encrypt_Block(TMemoryStream&, TMemoryStream& Ciphertext) { Step(Ciphertext); }
void TCTRLink::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream&) { Step(Plaintext); }

// ---------------------------------------------------------------------------
// Descriptors

String TECB::DefinitionURL() { return String(Sp80038A) + u"#6.1"; }
String TECB::WikipediaReference() { return u"Block_cipher_modes_of_operation#Electronic_codebook_.28ECB.29"; }

String TCBC::DefinitionURL() { return String(Sp80038A) + u"#6.2"; }
String TCBC::WikipediaReference() { return u"Block_cipher_modes_of_operation#Cipher-block_chaining_.28CBC.29"; }
std::unique_ptr<TBlockChainLink> TCBC::NewEncryptLink(TSymetricKey& Key, TMemoryStream& IV, const IBlockCodecPtr& Cipher) {
    // The flag only decides whether the buffer for the saved ciphertext block is made up front;
    // encryption does not need it.
    return std::make_unique<TCBCLink>(Key, IV, Cipher, false);
}
std::unique_ptr<TBlockChainLink> TCBC::NewDecryptLink(TSymetricKey& Key, TMemoryStream& IV, const IBlockCodecPtr& Cipher) {
    return std::make_unique<TCBCLink>(Key, IV, Cipher, true);
}

// This mode overrides no DefinitionURL, so it returns the empty string of TChainingModeBase.
String TPCBC::WikipediaReference() {
    return u"Block_cipher_modes_of_operation#Propagating_cipher-block_chaining_.28PCBC.29";
}

String TCFB_Block::DefinitionURL() { return String(Sp80038A) + u"#6.3"; }
String TCFB_Block::WikipediaReference() { return u"Block_cipher_modes_of_operation#Cipher_feedback_.28CFB.29"; }

String TCFB_8Bit::DefinitionURL() { return String(Sp80038A) + u"#6.3"; }
String TCFB_8Bit::WikipediaReference() { return u"Block_cipher_modes_of_operation#Cipher_feedback_.28CFB.29"; }

String TOFB::DefinitionURL() { return String(Sp80038A) + u"#6.4"; }
String TOFB::WikipediaReference() { return u"Block_cipher_modes_of_operation#Output_feedback_.28OFB.29"; }

String TCTR::DefinitionURL() { return String(Sp80038A) + u"#6.5"; }
String TCTR::WikipediaReference() { return u"Block_cipher_modes_of_operation#Counter_.28CTR.29"; }

std::vector<IBlockChainingModelPtr> NewStockChainingModes() {
    return {std::make_shared<TECB>(), std::make_shared<TCBC>(),    std::make_shared<TCFB_Block>(),
            std::make_shared<TOFB>(), std::make_shared<TCTR>(),    std::make_shared<TCFB_8Bit>(),
            std::make_shared<TPCBC>()};
}

}  // namespace crypto
