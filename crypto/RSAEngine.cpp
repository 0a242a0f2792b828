/*
 * Keeps an RSA key pair as shared big numbers, stores and loads it as a stream of counted numbers,
 * and passes the numbers to the wrapping and signature routines. The pair and its two parts point
 * at the same number objects: LinkParts copies the pointers from the pair to the parts,
 * TakeFromParts brings them back. Whatever changes a pointer on one side must run the matching
 * one, or the two sides drift apart and CheckLinkage raises. Encryptor and decryptor work on one
 * part each, take what they need from it and do nothing useful when a number is missing. The
 * engine creates pairs, generated or loaded, and the codecs for them.
 */
#include "crypto/RSAEngine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "crypto/HugeCardinalUtils.h"
#include "crypto/StreamUtils.h"
#include "platform/rtl/BinaryIO.h"

namespace crypto {

// "N", a line feed and "Keyring3".
const std::array<Byte, 10> RSAKeyStreamMarker = {'N', 0x0A, 'K', 'e', 'y', 'r', 'i', 'n', 'g', '3'};

namespace {

// The version written, and the highest one LoadWithFlags accepts.
constexpr std::uint32_t KeyStreamVersion = 1;
// The bit order is also the order of the numbers in the stream. LoadWithFlags relies on both, so a
// new flag must be a higher bit and its numbers must come last.
constexpr Byte FlagN = 1, FlagE = 2, FlagD = 4, FlagCRT = 8;
const char* const BadFormat = "Invalid or unrecognised format for RSA key";
const char* const MissingPart = "Error Message";
const char* const LinkageError = "TRSAKeyPair linkage error.";

// Present stays false when the stream has no marker; Version and Flags then mean nothing.
struct THeader {
    bool Present = false;
    std::uint32_t Version = 0;
    Byte Flags = 0;
};

// Reads the marker, version and flags. Without a marker, or when only peeking,
// the stream is moved back to where it was.
THeader ReadHeader(TStream& Store, bool Peek) {
    THeader h;
    Byte marker[RSAKeyStreamMarker.size()];
    // A short stream may give fewer bytes than asked for, so the way back is measured by what was
    // really read, not by the marker's size.
    const std::int64_t got = Store.Read(marker, sizeof marker);
    if (got != static_cast<std::int64_t>(sizeof marker) ||
        std::memcmp(marker, RSAKeyStreamMarker.data(), sizeof marker) != 0) {
        Store.Seek(-got, rtl::TSeekOrigin::soCurrent);
        return h;
    }
    rtl::TBinaryReader reader(Store);
    h.Version = reader.ReadU32();
    h.Flags = reader.ReadU8();
    h.Present = true;
    // Ten marker bytes, four of version and one of flags: 15 bytes back, so that the next
    // ReadHeader finds the marker again.
    if (Peek) Store.Seek(-static_cast<std::int64_t>(sizeof marker + 5), rtl::TSeekOrigin::soCurrent);
    return h;
}

void WriteHeader(TStream& Store, Byte Flags) {
    Store.WriteBuffer(RSAKeyStreamMarker.data(), RSAKeyStreamMarker.size());
    rtl::TBinaryWriter writer(Store);
    writer.WriteU32(KeyStreamVersion);
    writer.WriteU8(Flags);
}

// One stored number; raises rtl::EReadError when the stream is shorter than its count.
THugeCardinalPtr ReadNumber(TStream& Stream, const TMemoryStreamPoolRef& Pool) {
    // The count is in bytes, but the number is created from a length in bits held in an int. The
    // second limit below, 268435447 with a 32-bit int, keeps 8 * L from overflowing.
    const std::uint32_t L = rtl::TBinaryReader(Stream).ReadU32();
    // The count comes from outside: check it against what is there before
    // allocating anything for it.
    if (L > static_cast<std::uint64_t>(std::max<std::int64_t>(0, Stream.Size() - Stream.Position())) ||
        L > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 8 - 8))
        throw rtl::EReadError("Stream read error");
    TMemoryStream bytes;
    bytes.SetSize(L);
    Stream.ReadBuffer(bytes.Memory(), L);
    bytes.SetPosition(0);
    return THugeCardinal::CreateFromStreamIn(static_cast<int>(8 * L), LittleEndien, bytes, Pool);
}

// Zero and null both become an empty pointer, so the rest of the code has a single test for a
// number that is not there.
IHugeCardinalWrapPtr Wrap(THugeCardinalPtr X) {
    if (!X || X->isZero()) return nullptr;
    return std::make_shared<THugeCardinalWrap>(std::move(X));
}

// The pointer is borrowed from the wrapper and is valid only while that wrapper lives.
const THugeCardinal* ValueOf(const IHugeCardinalWrapPtr& X) { return IsMissing(X) ? nullptr : &X->Value(); }

}  // namespace

// ---------------------------------------------------------------------------
// Key parts

unsigned TRSAKeyPart::NominalKeyBitLength() {
    if (IsMissing(F_RSA_n)) return 0;
    // Rounded up to whole bytes, because a modulus may have leading zero bits: 2047 bits give 2054
    // / 8 * 8 = 2048, and 2048 stays 2048.
    return static_cast<unsigned>((F_RSA_n->Value().BitLength() + 7) / 8 * 8);
}

void TRSAKeyPart::Burn() {
    // The modulus object is shared, so burning it here also burns it for the pair and the other
    // part.
    if (F_RSA_n) F_RSA_n->Burn();
}

void TRSAKeyPart::StoreWithFlags(TStream& Store, Byte Flags) {
    WriteHeader(Store, Flags);
    if (!FOwner) return;
    // The order n, e, d, CRT is the stream format and must match the loop in LoadWithFlags. The
    // flags may name numbers this part does not hold; the virtual Store methods fetch them from
    // the other part.
    if (Flags & FlagN) FOwner->StoreNumber(F_RSA_n, Store);
    if (Flags & FlagE) StoreE(Store);
    if (Flags & FlagD) StoreD(Store);
    if (Flags & FlagCRT) StoreCRT(Store);
}

void TRSAKeyPart::SaveToStream(TStream& Store) {
    Byte flags = FlagN;
    AddPartFlags(flags);
    StoreWithFlags(Store, flags);
}

void TRSAKeyPart::LoadWithFlags(TStream& Store, Byte Wanted) {
    const THeader header = ReadHeader(Store, false);
    Byte toRead = FlagN, stored = FlagN;
    if (header.Present) {
        if (header.Version == 0 || header.Version > KeyStreamVersion) throw rtl::Exception(BadFormat);
        // Checked before any number is replaced, so a stream lacking a wanted part leaves the key
        // as it was. CRT numbers are not in the list because they are optional.
        for (Byte bit : {FlagN, FlagE, FlagD})
            if ((Wanted & bit) && !(header.Flags & bit)) throw rtl::Exception(MissingPart);
        // CRT numbers are taken whenever private data is wanted and the stream has them, even if
        // not asked for. Wanted 7 (n, e, d) with stored flags 15 gives 7, then 15; with stored
        // flags 7 it stays 7.
        toRead = Wanted & static_cast<Byte>(~FlagCRT);
        if ((Wanted & (FlagD | FlagCRT)) && (header.Flags & FlagCRT)) toRead |= FlagCRT;
        stored = header.Flags;
    }
    // The numbers follow each other in flag order. One that is stored but not
    // wanted is read past, so that the next wanted number is not taken from its
    // place (a full pair loaded for its private part alone still has e stored
    // between n and d).
    for (Byte bit : {FlagN, FlagE, FlagD, FlagCRT}) {
        // The mask drops the bits below the current one. With toRead 3 (n and e), at FlagD it is 3
        // & ~3 = 0, so the loop ends and the stream stays just after e.
        if (!(toRead & ~(bit - 1))) break;  // nothing wanted from here on
        if (!(stored & bit)) continue;
        if (!(toRead & bit)) {
            // A number's length is known only from its count, so it is parsed to get past it, then
            // burned because it may be secret.
            for (int i = 0, count = bit == FlagCRT ? 5 : 1; i < count; ++i) ReadNumber(Store, nullptr)->Burn();
            continue;
        }
        switch (bit) {
            case FlagN:
                if (FOwner) {
                    // LoadNumber refuses a reference that is already filled and would then read
                    // nothing, leaving the stream in the wrong place. The other Load methods reset
                    // first for the same reason.
                    F_RSA_n.reset();
                    FOwner->LoadNumber(Store, F_RSA_n);
                }
                break;
            case FlagE: LoadE(Store); break;
            case FlagD: LoadD(Store); break;
            default: LoadCRT(Store); break;
        }
    }
}

void TRSAKeyPart::LoadFromStream(TStream& Store) {
    // After loading, the new n is in this part only, while the other part still has the former
    // one. That is why this part is passed to TakeFromParts as the source of n.
    Byte wanted = FlagN;
    AddPartFlags(wanted);
    LoadWithFlags(Store, wanted);
    // The pair and both parts must go on sharing one modulus.
    if (FOwner) FOwner->TakeFromParts(*this);
}

void TRSA_PublicKeyPart::Burn() {
    TRSAKeyPart::Burn();
    if (F_RSA_e) F_RSA_e->Burn();
}

void TRSA_PublicKeyPart::StoreE(TStream& Stream) {
    if (FOwner) FOwner->StoreNumber(F_RSA_e, Stream);
}
// The public part holds no private numbers and passes such calls through the owner to the private
// part. This lets one StoreWithFlags or LoadWithFlags call on either part handle a whole pair.
void TRSA_PublicKeyPart::StoreD(TStream& Stream) {
    if (FOwner) FOwner->Private().StoreD(Stream);
}
void TRSA_PublicKeyPart::StoreCRT(TStream& Stream) {
    if (FOwner) FOwner->Private().StoreCRT(Stream);
}
void TRSA_PublicKeyPart::LoadE(TStream& Stream) {
    F_RSA_e.reset();
    if (FOwner) FOwner->LoadNumber(Stream, F_RSA_e);
}
void TRSA_PublicKeyPart::LoadD(TStream& Stream) {
    if (FOwner) FOwner->Private().LoadD(Stream);
}
void TRSA_PublicKeyPart::LoadCRT(TStream& Stream) {
    if (FOwner) FOwner->Private().LoadCRT(Stream);
}

void TRSA_PrivateKeyPart::Burn() {
    TRSAKeyPart::Burn();
    if (F_RSA_d) F_RSA_d->Burn();
}

void TRSA_PrivateKeyPart::AddPartFlags(Byte& Flags) {
    Flags |= FlagD;
    // qinv alone decides whether the five CRT numbers are stored. A private part with it gives 1 +
    // 4 + 8 = 13, without it 5.
    if (!IsMissing(F_RSA_qinv)) Flags |= FlagD | FlagCRT;
}

void TRSA_PrivateKeyPart::StoreE(TStream& Stream) {
    if (FOwner) FOwner->Public().StoreE(Stream);
}
void TRSA_PrivateKeyPart::StoreD(TStream& Stream) {
    if (FOwner) FOwner->StoreNumber(F_RSA_d, Stream);
}
void TRSA_PrivateKeyPart::StoreCRT(TStream& Stream) {
    if (!FOwner) return;
    // Five numbers are written whatever is missing, since StoreNumber writes a zero count for an
    // absent one. LoadCRT must read them in this same order.
    for (auto* x : {&F_RSA_p, &F_RSA_q, &F_RSA_dp, &F_RSA_dq, &F_RSA_qinv}) FOwner->StoreNumber(*x, Stream);
}
void TRSA_PrivateKeyPart::LoadE(TStream& Stream) {
    if (FOwner) FOwner->Public().LoadE(Stream);
}
void TRSA_PrivateKeyPart::LoadD(TStream& Stream) {
    F_RSA_d.reset();
    if (FOwner) FOwner->LoadNumber(Stream, F_RSA_d);
}
void TRSA_PrivateKeyPart::LoadCRT(TStream& Stream) {
    if (!FOwner) return;
    for (auto* x : {&F_RSA_p, &F_RSA_q, &F_RSA_dp, &F_RSA_dq, &F_RSA_qinv}) {
        x->reset();
        FOwner->LoadNumber(Stream, *x);
    }
}

TRSACRTNumbers TRSA_PrivateKeyPart::CRT() const {
    // Borrowed pointers, null for a missing number; they must not be kept after the part's numbers
    // are replaced or released.
    return {ValueOf(F_RSA_p), ValueOf(F_RSA_q), ValueOf(F_RSA_dp), ValueOf(F_RSA_dq), ValueOf(F_RSA_qinv)};
}

// ---------------------------------------------------------------------------
// Key pair

TRSAKeyPair::TRSAKeyPair() : FPool(NewMemoryStreamPool()) {
    FPublicPart = std::make_unique<TRSA_PublicKeyPart>();
    FPrivatePart = std::make_unique<TRSA_PrivateKeyPart>();
    // There are no numbers to share yet; this call gives the parts their owner, without which
    // their Store and Load methods have nowhere to go.
    LinkParts();
}

TRSAKeyPair::~TRSAKeyPair() {
    // Clearing the pair's pointers and then linking clears the parts' pointers too, so the numbers
    // are let go while the pool still exists.
    for (auto* x : {&F_RSA_n, &F_RSA_d, &F_RSA_e, &F_RSA_p, &F_RSA_q, &F_RSA_dp, &F_RSA_dq, &F_RSA_qinv}) x->reset();
    LinkParts();
}

std::unique_ptr<TAsymetricKeyPair> TRSAKeyPair::CreateEmpty() { return std::make_unique<TRSAKeyPair>(); }

void TRSAKeyPair::Burn() {
    for (auto* x : {&F_RSA_n, &F_RSA_d, &F_RSA_e, &F_RSA_p, &F_RSA_q, &F_RSA_dp, &F_RSA_dq, &F_RSA_qinv}) {
        // Burned before the pointer is dropped, because other holders may keep the object alive.
        // LinkParts then empties the parts, unlike a part's own Burn, which leaves its pointers in
        // place.
        if (*x) (*x)->Burn();
        x->reset();
    }
    LinkParts();
}

// Overwrites whatever the parts hold with the pair's pointers. Numbers loaded into a part must go
// through TakeFromParts first or they are lost here.
void TRSAKeyPair::LinkParts() {
    auto* pub = dynamic_cast<TRSA_PublicKeyPart*>(FPublicPart.get());
    auto* priv = dynamic_cast<TRSA_PrivateKeyPart*>(FPrivatePart.get());
    if (!pub || !priv) throw rtl::Exception(LinkageError);
    pub->FOwner = this;
    pub->F_RSA_n = F_RSA_n;
    pub->F_RSA_e = F_RSA_e;
    priv->FOwner = this;
    priv->F_RSA_n = F_RSA_n;
    priv->F_RSA_d = F_RSA_d;
    priv->F_RSA_p = F_RSA_p;
    priv->F_RSA_q = F_RSA_q;
    priv->F_RSA_dp = F_RSA_dp;
    priv->F_RSA_dq = F_RSA_dq;
    priv->F_RSA_qinv = F_RSA_qinv;
}

void TRSAKeyPair::CheckLinkage() {
    auto* pub = dynamic_cast<TRSA_PublicKeyPart*>(FPublicPart.get());
    auto* priv = dynamic_cast<TRSA_PrivateKeyPart*>(FPrivatePart.get());
    // Compares pointers, not values: two equal numbers in separate wrappers count as broken
    // linkage, since burning one would not burn the other.
    const bool ok = pub && priv && pub->FOwner == this && priv->FOwner == this && pub->F_RSA_n == F_RSA_n &&
                    pub->F_RSA_e == F_RSA_e && priv->F_RSA_n == F_RSA_n && priv->F_RSA_d == F_RSA_d &&
                    priv->F_RSA_p == F_RSA_p && priv->F_RSA_q == F_RSA_q && priv->F_RSA_dp == F_RSA_dp &&
                    priv->F_RSA_dq == F_RSA_dq && priv->F_RSA_qinv == F_RSA_qinv;
    if (!ok) throw rtl::Exception(LinkageError);
}

void TRSAKeyPair::TakeFromParts(TRSAKeyPart& NSource) {
    // n exists in both parts, so the caller names the one with the current value. The other
    // numbers each belong to a single part and need no choice.
    F_RSA_n = NSource.F_RSA_n;
    F_RSA_e = Public().F_RSA_e;
    F_RSA_d = Private().F_RSA_d;
    F_RSA_p = Private().F_RSA_p;
    F_RSA_q = Private().F_RSA_q;
    F_RSA_dp = Private().F_RSA_dp;
    F_RSA_dq = Private().F_RSA_dq;
    F_RSA_qinv = Private().F_RSA_qinv;
    LinkParts();
}

void TRSAKeyPair::StoreNumber(const IHugeCardinalWrapPtr& Number, TStream& Stream) {
    // The fewest whole bytes that hold the value: 65537 has 17 bits, (17 + 7) / 8 = 3, so a count
    // of 3 and the bytes 01 00 01. A missing number is a zero count with no bytes after it.
    const int L = IsMissing(Number) ? 0 : (Number->Value().BitLength() + 7) / 8;
    rtl::TBinaryWriter(Stream).WriteI32(L);
    if (L > 0) Number->Value().StreamOut(LittleEndien, Stream, L);
}

bool TRSAKeyPair::LoadNumber(TStream& Stream, IHugeCardinalWrapPtr& Reference) {
    // False means nothing was read and the stream has not moved. True does not promise a number: a
    // stored zero leaves Reference empty.
    if (Reference) return false;
    Reference = Wrap(ReadNumber(Stream, FPool));
    return true;
}

void TRSAKeyPair::StoreToStream(TStream& Store, TKeyStoragePartSet Parts) {
    // An empty set stores the header alone, with flags 0. Otherwise n goes along with either part,
    // as neither is usable without it.
    Byte flags = Parts.Empty() ? 0 : FlagN;
    if (Parts.Contains(partPublic)) Public().AddPartFlags(flags);
    if (Parts.Contains(partPrivate)) Private().AddPartFlags(flags);
    Public().StoreWithFlags(Store, flags);
}

void TRSAKeyPair::LoadFromStream(TStream& Store, TKeyStoragePartSet Parts) {
    // Only peeked at, because LoadWithFlags reads the header again for itself.
    const THeader header = ReadHeader(Store, true);
    if (!Parts.Empty()) {
        F_RSA_n.reset();
        Public().F_RSA_n.reset();
        Private().F_RSA_n.reset();
    }
    if (Parts.Contains(partPublic)) {
        F_RSA_e.reset();
        Public().F_RSA_e.reset();
    }
    if (Parts.Contains(partPrivate)) {
        // The CRT numbers go too, even if the stream has none: old primes left beside a new
        // modulus would not belong to it.
        for (auto* x : {&F_RSA_d, &F_RSA_p, &F_RSA_q, &F_RSA_dp, &F_RSA_dq, &F_RSA_qinv}) x->reset();
        auto& priv = Private();
        for (auto* x : {&priv.F_RSA_d, &priv.F_RSA_p, &priv.F_RSA_q, &priv.F_RSA_dp, &priv.F_RSA_dq, &priv.F_RSA_qinv})
            x->reset();
    }
    if (header.Present) {
        Byte wanted = Parts.Empty() ? 0 : FlagN;
        if (Parts.Contains(partPublic)) wanted |= FlagE;
        if (Parts.Contains(partPrivate)) wanted |= FlagD;
        // With nothing wanted, the stream stays in front of the marker.
        if (wanted != 0) {
            Public().LoadWithFlags(Store, wanted);
            // The numbers were loaded into the parts. Without this step the LinkParts below would
            // overwrite them with the pair's emptied pointers.
            TakeFromParts(Public());
        }
    } else {
        // Without a header nothing tells which numbers are there, so Parts must be the same set
        // the stream was stored with. These go straight into the pair, and LinkParts hands them to
        // the parts.
        if (!Parts.Empty()) LoadNumber(Store, F_RSA_n);
        if (Parts.Contains(partPublic)) LoadNumber(Store, F_RSA_e);
        if (Parts.Contains(partPrivate)) LoadNumber(Store, F_RSA_d);
    }
    LinkParts();
    CheckLinkage();
}

// ---------------------------------------------------------------------------
// Encryptor and decryptor

namespace {

// The progress event of a signature, seen as a hash progress delegate.
TOnHashProgress Monitor(void* Sender, const TOnEncDecProgress& Event) {
    // The event is copied into the delegate and gets the caller's Sender in place of the hash's
    // own. With no event the answer is true, so hashing goes on.
    return [Sender, Event](void*, std::int64_t Count) { return Event ? Event(Sender, Count) : true; };
}

}  // namespace

std::unique_ptr<TSymetricKey> TRSA_Encryptor::GenerateSymetricKey() {
    auto* part = dynamic_cast<TRSA_PublicKeyPart*>(FPublicKey);
    if (!part) throw rtl::Exception("Invalid class typecast");
    // A key part of the wrong type raises, but an incomplete key gives null, which the caller must
    // check for.
    if (IsMissing(part->F_RSA_n) || IsMissing(part->F_RSA_e)) return nullptr;
    auto cipher = FSymetricCodec->GetBlockCipher();
    return WrapSymmetricKey(part->F_RSA_n->Value(), part->F_RSA_e->Value(), *FCipherText, *cipher);
}

bool TRSA_Encryptor::VerifySignature(TStream& Document, void* ProgressSender, const TOnEncDecProgress& ProgressEvent,
                                     bool& wasAborted) {
    wasAborted = false;
    auto* part = dynamic_cast<TRSA_PublicKeyPart*>(FPublicKey);
    if (!part || IsMissing(part->F_RSA_n) || IsMissing(part->F_RSA_e)) return false;
    try {
        const int result = RSASSA_PSS_VERIFY(part->F_RSA_n->Value(), part->F_RSA_e->Value(), Document,
                                             Monitor(ProgressSender, ProgressEvent), *FCipherText);
        // 0 is a valid signature and 2 an abort by the progress event; both an abort and a bad
        // signature return false, so only wasAborted tells them apart.
        wasAborted = result == 2;
        return result == 0;
    } catch (const rtl::Exception&) {
        // A signature of the wrong length is simply not a valid signature here.
        return false;
    }
}

TRSA_PrivateKeyPart& TRSA_Decryptor::Part() {
    auto* part = dynamic_cast<TRSA_PrivateKeyPart*>(FPrivateKey);
    if (!part) throw rtl::Exception("Invalid class typecast");
    return *part;
}

std::unique_ptr<TSymetricKey> TRSA_Decryptor::LoadSymetricKey(TStream& Ciphertext) {
    auto& part = Part();
    if (IsMissing(part.F_RSA_n) || IsMissing(part.F_RSA_d)) return nullptr;
    auto cipher = FSymetricCodec->GetBlockCipher();
    return UnwrapSymmetricKey(part.F_RSA_d->Value(), part.F_RSA_n->Value(), part.CRT(), *cipher, Ciphertext);
}

std::int64_t TRSA_Decryptor::WrappedKeyLength(TMemoryStream& Head) {
    // -1 means the four-byte count has not fully arrived yet, so the caller needs more data before
    // asking again.
    if (Head.Size() < 4) return -1;
    const Byte* p = Head.Memory();
    const std::int32_t L = static_cast<std::int32_t>(rtl::LoadLE32(p));
    auto& part = Part();
    // Answering 4, the count alone, lets the caller go on to an attempt that fails instead of
    // waiting for more bytes.
    if (IsMissing(part.F_RSA_n)) return 4;
    const THugeCardinal& n = part.F_RSA_n->Value();
    const std::int64_t b = MaxOAEPMessageLength(n);
    const std::int64_t k = (n.BitLength() + 7) / 8;
    // No stored symmetric key comes near 64 KiB; a larger count is garbage and
    // fails at once instead of holding back the whole ciphertext.
    if (L <= 0 || b == 0 || L > 65536) return 4;
    // The key is cut into pieces of at most b bytes, each encrypted to k bytes. With k = 256 and b
    // = 214, L = 32 needs one block, 4 + 256 = 260 bytes; L = 215 needs two, 516. The check above
    // keeps b = 0 out of the division.
    return 4 + (L + b - 1) / b * k;
}

void TRSA_Decryptor::Sign(TStream& Signature, void* ProgressSender, const TOnEncDecProgress& ProgressEvent,
                          bool& wasAborted) {
    wasAborted = false;
    auto& part = Part();
    // Without n or d nothing is written and wasAborted stays false, so the caller cannot take that
    // flag alone as proof of a signature.
    if (IsMissing(part.F_RSA_n) || IsMissing(part.F_RSA_d)) return;
    const int result = RSASSA_PSS_SIGN(part.F_RSA_d->Value(), part.F_RSA_n->Value(), *FPlainText, part.CRT(),
                                       Monitor(ProgressSender, ProgressEvent), Signature);
    wasAborted = result == 2;
}

// ---------------------------------------------------------------------------
// Engine

std::unique_ptr<TSymetricKey> TRSA_Engine::LoadKeyFromStream(TStream& Store) {
    // Both parts are requested, so a stream whose header lacks e or d raises instead of giving
    // half a key.
    return CreateFromStream(Store, {partPublic, partPrivate});
}

std::unique_ptr<TAsymetricKeyPair> TRSA_Engine::KeyPairClass() { return std::make_unique<TRSAKeyPair>(); }

std::shared_ptr<TAsymetricEncryptor> TRSA_Engine::EncryptorClass(TAsymtricKeyPart& Key, TStream& CipherText) {
    return std::make_shared<TRSA_Encryptor>(Key, CipherText);
}

std::shared_ptr<TAsymetricDecryptor> TRSA_Engine::DecryptorClass(TAsymtricKeyPart& Key, TStream& PlainText) {
    return std::make_shared<TRSA_Decryptor>(Key, PlainText);
}

std::unique_ptr<TAsymetricKeyPair> TRSA_Engine::CreateFromStream(TStream& Store, TKeyStoragePartSet Parts) {
    auto pair = KeyPairClass();
    pair->LoadFromStream(Store, Parts);
    return pair;
}

void TRSA_Engine::GenerateAsymetricKeyPair(unsigned KeySizeInBits, void* /*ProgressSender*/,
                                           const TGenerateAsymetricKeyPairProgress& ProgressEvent,
                                           std::unique_ptr<TSymetricKey>& KeyPair, bool& wasAborted) {
    auto owned = std::make_unique<TRSAKeyPair>();
    TRSAKeyPair& pair = *owned;
    // The count of candidates examined, reported with every exponentiation step.
    int numbersTested = 0;
    // numbersTested is captured by reference: the generator updates it while running, and each
    // report shows the current count.
    const TProgress onProgress = [&](THugeCardinal* Sender, std::int64_t, std::int64_t, bool& doAbort) {
        if (ProgressEvent) ProgressEvent(Sender, numbersTested, doAbort);
    };
    THugeCardinalPtr n, e, inverseQ, dq, dp, q, p, lambda, d;
    GenerateRSANumbers(static_cast<int>(KeySizeInBits), n, e, wasAborted, numbersTested, pair.FPool, 5, nullptr,
                       onProgress, inverseQ, dq, dp, q, p, lambda, d, 65537);
    // After an abort the caller still receives a pair, but an empty one, so wasAborted must be
    // checked before using it.
    if (!wasAborted) {
        pair.F_RSA_n = Wrap(std::move(n));
        pair.F_RSA_e = Wrap(std::move(e));
        pair.F_RSA_d = Wrap(std::move(d));
        pair.F_RSA_p = Wrap(std::move(p));
        pair.F_RSA_q = Wrap(std::move(q));
        pair.F_RSA_dp = Wrap(std::move(dp));
        pair.F_RSA_dq = Wrap(std::move(dq));
        pair.F_RSA_qinv = Wrap(std::move(inverseQ));
        // The wrappers were set in the pair only; without linking, the parts would still look
        // empty to the codecs.
        pair.LinkParts();
    }
    // lambda is not kept in the pair, and together with e it would give away d, so it is burned
    // here, after an abort as well.
    if (lambda) lambda->Burn();
    KeyPair = std::move(owned);
}

}  // namespace crypto
