/*
 * Hybrid encryption: the message goes through a symmetric codec, AES-256 in CBC mode, under a key
 * that the public-key half makes for each message. The encryptor asks for that key on the first
 * non-empty input; the decryptor first gathers the wrapped key from the head of the ciphertext,
 * unwraps it, then passes the rest to the same kind of codec. Derived classes supply the wrapping.
 * Both directions use FBytesProcessed to tell whether a message is under way, so each message must
 * be closed with its End call or Reset. Key pairs store and copy their two halves, and the engine
 * picks the half each operation needs.
 */
#include "crypto/AsymmetricCipher.h"

#include <algorithm>

#include "crypto/AES.h"
#include "crypto/BlockChainingModes.h"
#include "crypto/StreamToBlock.h"

namespace crypto {

// ---------------------------------------------------------------------------
// Key pairs

void TAsymetricKeyPair::SaveToStream(TStream& Stream) { StoreToStream(Stream, {partPublic, partPrivate}); }

void TAsymetricKeyPair::Burn() {
    if (FPublicPart) FPublicPart->Burn();
    if (FPrivatePart) FPrivatePart->Burn();
}

// A part that exists but reports itself empty counts as missing, the same test StoreToStream uses
// for its presence byte.
TKeyStoragePartSet TAsymetricKeyPair::HasParts() {
    TKeyStoragePartSet parts;
    if (FPublicPart && !FPublicPart->isEmpty()) parts.Include(partPublic);
    if (FPrivatePart && !FPrivatePart->isEmpty()) parts.Include(partPrivate);
    return parts;
}

// Layout: for each requested part, public before private, one presence byte (1 or 0), followed by
// the part's own data when it is 1. Parts not requested leave no trace, so a reader must be given
// the same set.
void TAsymetricKeyPair::StoreToStream(TStream& Store, TKeyStoragePartSet Parts) {
    for (TKeyStoragePart part : {partPublic, partPrivate}) {
        if (!Parts.Contains(part)) continue;
        TAsymtricKeyPart* p = part == partPublic ? FPublicPart.get() : FPrivatePart.get();
        const Byte present = (p && !p->isEmpty()) ? 1 : 0;
        Store.WriteBuffer(&present, 1);
        if (present) p->SaveToStream(Store);
    }
}

// True when nothing requested is missing: asking for both parts of a pair that has only the public
// one leaves partPrivate over, hence false.
bool TAsymetricKeyPair::Can_StoreToStream(TKeyStoragePartSet Parts) { return (Parts - HasParts()).Empty(); }

// Copies by a round trip through a memory stream. Saving and loading get the same part set,
// because the stream doesn't say which parts it holds.
std::unique_ptr<TAsymetricKeyPair> TAsymetricKeyPair::Clone() {
    auto copy = CreateEmpty();
    const TKeyStoragePartSet parts = HasParts();
    TMemoryStream store;
    StoreToStream(store, parts);
    store.SetPosition(0);
    copy->LoadFromStream(store, parts);
    return copy;
}

unsigned TAsymetricKeyPair::NominalKeyBitLength() {
    if (FPublicPart) return FPublicPart->NominalKeyBitLength();
    if (FPrivatePart) return FPrivatePart->NominalKeyBitLength();
    return 0;
}

// ---------------------------------------------------------------------------
// The symmetric half

TAsymetricEncDec::TAsymetricEncDec() : FSymetricCodecObj(std::make_shared<TSimpleCodec>()) {
    // A plain pointer into the object that FSymetricCodecObj keeps alive; it is valid only as long
    // as that member is.
    FSymetricCodec = FSymetricCodecObj.get();
    FSymetricCodec->SetStreamCipher(std::make_shared<TStreamToBlock_Adapter>());
    FSymetricCodec->SetBlockCipher(std::make_shared<TAES>(256));
    FSymetricCodec->SetChainMode(std::make_shared<TCBC>());
}

TAsymetricEncDec::~TAsymetricEncDec() {
    if (FSymetricCodecObj) FSymetricCodecObj->Burn(true);
}

void TAsymetricEncDec::Reset() {
    // A codec that never received a key has nothing to reset (and says so loudly).
    if (FSymetricCodec->GetMode() != cmUnitialized) FSymetricCodec->Reset();
    FBytesProcessed = 0;
}

namespace {

// Hands the bytes left in Source to Process: straight from a memory stream's
// buffer (its position then moves to the end), otherwise in pieces of 256 bytes.
template <class F>
void ForEachPiece(TStream& Source, F&& Process) {
    // Counts from the current position, not from the start, so callers choose where the input
    // begins.
    const std::int64_t left = Source.Size() - Source.Position();
    if (left <= 0) return;
    if (auto* memory = dynamic_cast<TMemoryStream*>(&Source)) {
        const std::int64_t pos = memory->Position();
        memory->SetPosition(memory->Size());
        Process(memory->Memory() + pos, left);
        return;
    }
    Byte piece[256];
    for (;;) {
        // A read may return fewer bytes than asked, so Process gets the actual count. With full
        // reads, 600 bytes arrive as 256, 256 and 88.
        const std::int64_t got = Source.Read(piece, sizeof piece);
        if (got <= 0) break;
        Process(piece, got);
    }
    rtl::SecureZero(piece, sizeof piece);
}

}  // namespace

void TAsymetricEncryptor::Encrypt(TStream& Plaintext) {
    const std::int64_t left = Plaintext.Size() - Plaintext.Position();
    if (left <= 0) return;
    // A zero count marks the start of a message and gets a fresh key. The count must therefore
    // grow only after this test, and empty input returns above without starting anything.
    if (FBytesProcessed == 0) {
        FSymetricCodec->InitFromKey(GenerateSymetricKey());
        FSymetricCodec->Begin_EncryptMemory(*FCipherText);
    }
    FBytesProcessed += static_cast<std::uint64_t>(left);
    ForEachPiece(Plaintext, [this](const Byte* p, std::int64_t n) { FSymetricCodec->EncryptMemory(p, n); });
}

void TAsymetricEncryptor::End_Encrypt() {
    // With no input the codec was never begun, so there is nothing to finish. Zeroing the count
    // makes the next Encrypt start a new message.
    if (FBytesProcessed > 0) FSymetricCodec->End_EncryptMemory();
    FBytesProcessed = 0;
}

void TAsymetricDecryptor::Reset() {
    TAsymetricEncDec::Reset();
    FHead.Clear();
    FKeyLoaded = false;
}

// Takes ciphertext in pieces of any size. Until the wrapped key is complete they pile up in FHead;
// after that they go directly to the codec.
void TAsymetricDecryptor::Feed(const Byte* Data, std::int64_t Count) {
    if (!FKeyLoaded) {
        FHead.SetPosition(FHead.Size());
        FHead.WriteBuffer(Data, Count);
        const std::int64_t need = WrappedKeyLength(FHead);
        // A negative length means it can't be told yet from the bytes so far; either way, wait for
        // more input.
        if (need < 0 || FHead.Size() < need) return;
        FHead.SetPosition(0);
        FSymetricCodec->InitFromKey(LoadSymetricKey(FHead));
        FKeyLoaded = true;
        FSymetricCodec->Begin_DecryptMemory(*FPlainText);
        // The piece that completes the key may also carry message bytes. If need is 260 and pieces
        // are 256 bytes, the first only waits; the second brings FHead to 512, and the 252 bytes
        // from offset 260 are decrypted here, before FHead is cleared.
        const std::int64_t rest = FHead.Size() - need;
        if (rest > 0) FSymetricCodec->DecryptMemory(FHead.Memory() + need, rest);
        FHead.Clear();
        return;
    }
    FSymetricCodec->DecryptMemory(Data, Count);
}

void TAsymetricDecryptor::Decrypt(TStream& Ciphertext) {
    const std::int64_t left = Ciphertext.Size() - Ciphertext.Position();
    if (left <= 0) return;
    FBytesProcessed += static_cast<std::uint64_t>(left);
    ForEachPiece(Ciphertext, [this](const Byte* p, std::int64_t n) { Feed(p, n); });
}

void TAsymetricDecryptor::End_Decrypt() {
    // Worked out before the fields below are cleared; the exception comes last, so the decryptor
    // is ready for another message even when it is raised.
    const bool cutShort = FBytesProcessed > 0 && !FKeyLoaded;
    if (FKeyLoaded) FSymetricCodec->End_DecryptMemory();
    FBytesProcessed = 0;
    FHead.Clear();
    FKeyLoaded = false;
    // A ciphertext that ends inside its wrapped key must not pass for an empty message.
    if (cutShort) throw rtl::Exception("TAsymetricDecryptor.End_Decrypt - Ciphertext too short.");
}

// ---------------------------------------------------------------------------
// Engine

std::shared_ptr<IStreamEncryptor> TAsymetric_Engine::Start_Encrypt(TSymetricKey& Key, TStream& CipherText) {
    // A key that isn't a pair, or lacks its public part, gives nullptr rather than an exception,
    // so callers must check. Start_Decrypt does the same for the private part.
    auto* pair = dynamic_cast<TAsymetricKeyPair*>(&Key);
    if (!pair || !pair->PublicPart()) return nullptr;
    return EncryptorClass(*pair->PublicPart(), CipherText);
}

std::shared_ptr<IStreamDecryptor> TAsymetric_Engine::Start_Decrypt(TSymetricKey& Key, TStream& PlainText) {
    auto* pair = dynamic_cast<TAsymetricKeyPair*>(&Key);
    if (!pair || !pair->PrivatePart()) return nullptr;
    return DecryptorClass(*pair->PrivatePart(), PlainText);
}

void TAsymetric_Engine::Sign(TStream& Document, TStream& Signature, TAsymtricKeyPart& PrivatePart,
                             void* ProgressSender, const TOnEncDecProgress& ProgressEvent, bool& wasAborted) {
    wasAborted = false;
    // Signing runs on the private half, so it borrows the decryptor, with the document in the
    // place of its plaintext stream. Whatever Signature held before is discarded.
    auto decryptor = DecryptorClass(PrivatePart, Document);
    Document.SetPosition(0);
    Signature.SetSize(0);
    Signature.SetPosition(0);
    decryptor->Sign(Signature, ProgressSender ? ProgressSender : this, ProgressEvent, wasAborted);
}

bool TAsymetric_Engine::VerifySignature(TStream& Document, TStream& Signature, TAsymtricKeyPart& PublicPart,
                                        void* ProgressSender, const TOnEncDecProgress& ProgressEvent,
                                        bool& wasAborted) {
    wasAborted = false;
    Signature.SetPosition(0);
    // The mirror of Sign: the public half's encryptor, with the signature as its ciphertext
    // stream. Both streams are read from their start, wherever the caller left them.
    auto encryptor = EncryptorClass(PublicPart, Signature);
    Document.SetPosition(0);
    return encryptor->VerifySignature(Document, ProgressSender ? ProgressSender : this, ProgressEvent, wasAborted);
}

}  // namespace crypto
