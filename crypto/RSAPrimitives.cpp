/*
 * Implements RSA with OAEP padding for encryption and PSS padding for signatures, plus the
 * wrapping of a symmetric key in a series of OAEP blocks. Data runs from byte buffers through
 * padding and masking into a big number, through one modular power, and back to bytes of fixed
 * length; decryption and verification run the same path in reverse. Both paddings share one SHA-1
 * helper and one mask generator, so a change to either alters ciphertexts and signatures alike.
 * The shared state is the hash descriptor, the digest length and the empty-label hash, each set up
 * once on first use. The signature functions answer 0 for success, 1 for failure and 2 when the
 * progress delegate aborted.
 */
#include "crypto/RSAPrimitives.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "crypto/SHA1.h"
#include "crypto/SimpleHash.h"
#include "crypto/StreamUtils.h"
#include "platform/rtl/BinaryIO.h"

namespace crypto {

namespace {

using TWipedBytes = std::vector<Byte, TWipingAllocator<Byte>>;

// All hashing is SHA-1 through the library's hash front end. The descriptor
// holds no state, so one instance serves every hash.
const IHashDscPtr& Sha1Dsc() {
    static const IHashDscPtr dsc = std::make_shared<TSHA1>();
    return dsc;
}

// Copies the digest out, so the result stays valid after the hasher is destroyed.
TWipedBytes DigestOf(TSimpleHash& h) {
    TMemoryStream& digest = h.GetDigestStream();
    return TWipedBytes(digest.Memory(), digest.Memory() + digest.Size());
}

TWipedBytes Sha1(const Byte* p, std::size_t n) {
    TSimpleHash h;
    h.SetHashDsc(Sha1Dsc());
    h.Begin_Hash();
    if (n > 0) h.UpdateMemory(p, static_cast<std::int64_t>(n));
    h.End_Hash();
    return DigestOf(h);
}

// Hashes Message from its start; false when the progress delegate aborted.
bool DigestDocument(TStream& Message, const TOnHashProgress& OnProgress, TWipedBytes& Digest) {
    // Declared before the hasher because the lambda below holds a reference to it; it must outlive
    // every progress call.
    const TDocumentProgressMonitor monitor(OnProgress);
    TSimpleHash h;
    h.SetHashDsc(Sha1Dsc());
    h.SetOnHashProgress([&monitor](void* Sender, std::int64_t Count) { return monitor.OnHashProgress(Sender, Count); });
    h.DigestStream(Message);
    if (h.GetHashAborted()) return false;
    Digest = DigestOf(h);
    return true;
}

// ---------------------------------------------------------------------------

const TWipedBytes& EmptyLabelHash() {
    // OAEP is used here without a label, so this one hash heads every data block: encryption
    // writes it and decryption compares against it.
    static std::once_flag once;
    static TWipedBytes hash;
    std::call_once(once, [] { hash = Sha1(nullptr, 0); });
    return hash;
}

// Rounds up to whole bytes: a 1024-bit n gives 128, a 1025-bit n gives 129.
int ByteLengthOf(const THugeCardinal& n) { return (n.BitLength() + 7) / 8; }

// Concatenates SHA-1(counter, seed) for counter 0, 1, 2 and so on, and cuts the last digest to
// fit. For Length 107 and 20-byte digests, five rounds give 100 bytes and the sixth gives 7. A
// Length of zero or less yields an empty mask.
TWipedBytes MaskBytes(const Byte* seed, std::size_t seedLen, int Length) {
    TWipedBytes mask;
    mask.reserve(static_cast<std::size_t>(std::max(Length, 0)));
    for (std::uint32_t c = 0; static_cast<int>(mask.size()) < Length; ++c) {
        TSimpleHash h;
        h.SetHashDsc(Sha1Dsc());
        h.Begin_Hash();
        Byte counter[4];
        // The counter is hashed little-endian and ahead of the seed. Masking and unmasking both
        // come through here, so changing the byte order or the position would make existing
        // ciphertexts and signatures unreadable.
        rtl::StoreLE32(counter, c);
        h.UpdateMemory(counter, 4);
        for (std::size_t off = 0; off < seedLen; off += 100)
            h.UpdateMemory(seed + off, static_cast<std::int64_t>(std::min<std::size_t>(100, seedLen - off)));
        h.End_Hash();
        const auto digest = DigestOf(h);
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(Length) - mask.size(), digest.size());
        mask.insert(mask.end(), digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return mask;
}

TWipedBytes MemoryOf(TMemoryStream& s) {
    return TWipedBytes(s.Memory(), s.Memory() + s.Size());
}

// Applying the same mask twice restores the data, which is why the encoding and decoding sides can
// share this. Bytes beyond the shorter buffer stay as they are.
void XorInto(TWipedBytes& target, const TWipedBytes& mask) {
    for (std::size_t i = 0; i < target.size() && i < mask.size(); ++i) target[i] ^= mask[i];
}

void RandomBytes(Byte* p, std::size_t n) {
    if (n > 0) TRandomStream::Instance().ReadBuffer(p, static_cast<std::int64_t>(n));
}

// Numbers read from outside decode into a wiped memory stream first.
THugeCardinalPtr NumberFromBytes(const TWipedBytes& bytes, const THugeCardinal& n) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // OS2IP measures from the current position to the end, so without this rewind it would see
    // zero bytes left and raise.
    s.SetPosition(0);
    THugeCardinalPtr x;
    if (!OS2IP(s, static_cast<int>(bytes.size()), x, n.BitLength(), n.Pool())) return nullptr;
    return x;
}

bool NumberToBytes(const THugeCardinal& x, int Length, TWipedBytes& out) {
    TMemoryStream s;
    if (!I2OSP(x, Length, s)) return false;
    out = MemoryOf(s);
    return true;
}

// Replaces x with the result in place. Callers treat false as a failed operation and must not use
// x afterwards.
bool PrivatePower(THugeCardinal& x, const THugeCardinal& d, const THugeCardinal& n, const TRSACRTNumbers& CRT) {
    return x.PowerMod_WithChineseRemainderAlgorithm(d, n, CRT.FactorP, CRT.FactorQ, CRT.ExponentModFactorP,
                                                    CRT.ExponentModFactorQ, CRT.InverseQ);
}

}  // namespace

// DigestSize counts bits, so SHA-1's 160 becomes 20 bytes.
int HashLength() {
    static const int length = Sha1Dsc()->DigestSize() / 8;
    return length;
}

// Writes X big-endian in exactly Length bytes. A number that needs more bytes is refused before
// anything is written, so the stream is untouched on that failure.
bool I2OSP(const THugeCardinal& X, int Length, TStream& Stream) {
    if (Length < 0 || (X.BitLength() + 7) / 8 > Length) return false;
    if (Length > 0) X.StreamOut(BigEndien, Stream, Length);
    return true;
}

bool OS2IP(TStream& Stream, int Length, THugeCardinalPtr& X, int MaxBits, TMemoryStreamPoolRef Pool) {
    X.reset();
    // The number must take up the whole rest of the stream. A mismatch raises, while a failure
    // during decoding below is answered with false and an empty X, so callers have to allow for
    // both.
    if (Stream.Size() - Stream.Position() != Length) throw rtl::Exception("OS2IP wrong parameter");
    try {
        X = THugeCardinal::CreateFromStreamIn(MaxBits, BigEndien, Stream, std::move(Pool));
        return true;
    } catch (const std::exception&) {
        X.reset();
        return false;
    }
}

// Stream form of MaskBytes: it uses the whole of Seed whatever its position, and returns the mask
// rewound for reading.
std::unique_ptr<TMemoryStream> MaskGeneration(TMemoryStream& Seed, int Length) {
    auto mask = std::make_unique<TMemoryStream>();
    if (Length <= 0) return mask;
    const auto bytes = MaskBytes(Seed.Memory(), static_cast<std::size_t>(Seed.Size()), Length);
    mask->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    mask->SetPosition(0);
    return mask;
}

// One block loses two digests and two bytes to padding: a 1024-bit n leaves 128 - 40 - 2 = 86
// bytes. The result is 0 for a modulus too small to carry a message.
int MaxOAEPMessageLength(const THugeCardinal& n) { return std::max(0, ByteLengthOf(n) - 2 * HashLength() - 2); }

bool RSAES_OAEP_ENCRYPT(const THugeCardinal& n, const THugeCardinal& e, TMemoryStream& Message,
                        TMemoryStream& Ciphertext) {
    Ciphertext.SetSize(0);
    const int mLen = static_cast<int>(Message.Size());
    const int k = ByteLengthOf(n);
    const int hLen = HashLength();
    // The second test is needed because an empty message passes the first even when the modulus
    // cannot hold the padding.
    if (mLen > MaxOAEPMessageLength(n) || k < 2 * hLen + 2) return false;

    // DB = lHash ‖ PS ‖ 01 ‖ M
    TWipedBytes db(EmptyLabelHash());
    // Extends the label hash with k - mLen - 2 * hLen - 2 zeros. With k 128 and a 16-byte message
    // that is 70, so the block ends up 20 + 70 + 1 + 16 = 107 bytes, which is k - hLen - 1.
    db.resize(static_cast<std::size_t>(k - mLen - 2 * hLen - 2 + hLen), 0);
    db.push_back(1);
    db.insert(db.end(), Message.Memory(), Message.Memory() + mLen);

    TWipedBytes seed(static_cast<std::size_t>(hLen));
    RandomBytes(seed.data(), seed.size());
    TWipedBytes maskedDB = db;
    // The order matters: the data block is masked from the random seed first, then the seed from
    // the masked block. Decryption has to undo these two steps in reverse.
    XorInto(maskedDB, MaskBytes(seed.data(), seed.size(), k - hLen - 1));
    TWipedBytes maskedSeed = seed;
    XorInto(maskedSeed, MaskBytes(maskedDB.data(), maskedDB.size(), hLen));

    // The leading zero byte keeps the encoded number below n, whose top byte is not zero; the
    // comparison below confirms it.
    TWipedBytes em{0};
    em.insert(em.end(), maskedSeed.begin(), maskedSeed.end());
    em.insert(em.end(), maskedDB.begin(), maskedDB.end());
    auto m = NumberFromBytes(em, n);
    if (!m || m->Compare(n) != rLessThan) throw rtl::Exception("RSAES_OAEP_ENCRYPT internal error.");
    m->PowerMod(e, n);
    if (!I2OSP(*m, k, Ciphertext)) throw rtl::Exception("RSAES_OAEP_ENCRYPT internal error.");
    return true;
}

bool RSAES_OAEP_DECRYPT(const THugeCardinal& d, const THugeCardinal& n, TMemoryStream& Ciphertext,
                        const TRSACRTNumbers& CRT, TMemoryStream& Message) {
    Message.SetSize(0);
    const int k = ByteLengthOf(n);
    const int hLen = HashLength();
    // The lower bound on k also guarantees that the slices taken from em further down stay within
    // its k bytes.
    if (Ciphertext.Size() != k || k < 2 * hLen + 2) return false;
    TWipedBytes em;
    try {
        Ciphertext.SetPosition(0);
        THugeCardinalPtr c;
        if (!OS2IP(Ciphertext, k, c, n.BitLength(), n.Pool())) return false;
        if (!PrivatePower(*c, d, n, CRT)) return false;
        if (!NumberToBytes(*c, k, em)) return false;
    } catch (const std::exception&) {
        return false;
    }

    TWipedBytes seed(em.begin() + 1, em.begin() + 1 + hLen);
    TWipedBytes db(em.begin() + 1 + hLen, em.end());
    // The seed must be recovered first, since the mask for the data block is derived from the
    // unmasked seed.
    XorInto(seed, MaskBytes(db.data(), db.size(), hLen));
    XorInto(db, MaskBytes(seed.data(), seed.size(), k - hLen - 1));

    // Every check is evaluated before the answer is formed, so that the time taken
    // does not tell which one failed.
    const auto& lHash = EmptyLabelHash();
    unsigned bad = em[0];
    for (int i = 0; i < hLen; ++i) bad |= db[static_cast<std::size_t>(i)] ^ lHash[static_cast<std::size_t>(i)];
    // Finds the first 01 after the label hash. Zeros before it are padding, any other value there
    // marks the block as bad, and bytes after the first nonzero one are message and no longer
    // examined. If looking is still true at the end, there was no separator.
    std::size_t one = 0;
    bool looking = true;
    for (std::size_t i = static_cast<std::size_t>(hLen); i < db.size(); ++i) {
        const bool isOne = db[i] == 1, isZero = db[i] == 0;
        if (looking && isOne) one = i;
        if (looking && !isZero && !isOne) bad |= 1;
        if (!isZero) looking = false;
    }
    // A separator in the last position, meaning an empty message, is refused as well.
    if (looking || one + 1 >= db.size()) bad |= 1;
    if (bad != 0) return false;
    Message.WriteBuffer(db.data() + one + 1, static_cast<std::int64_t>(db.size() - one - 1));
    return true;
}

// Writes a 32-bit little-endian length of the saved key, then one OAEP block per piece of it. With
// a 1024-bit n, a 100-byte key is split into 86 and 14 bytes and takes 4 + 2 * 128 = 260 bytes. On
// a null result Ciphertext may already hold the length and some blocks, so the caller must discard
// that output.
std::unique_ptr<TSymetricKey> WrapSymmetricKey(const THugeCardinal& n, const THugeCardinal& e, TStream& Ciphertext,
                                               IBlockCipher& BlockCipher) {
    TMemoryStream seed;
    seed.SetSize(std::max(BlockCipher.SeedByteSize(), 0));
    RandomFillStream(&seed);
    seed.SetPosition(0);
    auto key = BlockCipher.GenerateKey(seed);
    if (!key) return nullptr;
    // The saved key overwrites the seed in the same stream. Cutting the size at the end position
    // drops seed bytes left over when the seed was longer than the key, which would otherwise be
    // counted in L.
    seed.SetPosition(0);
    key->SaveToStream(seed);
    seed.SetSize(seed.Position());
    const std::int32_t L = static_cast<std::int32_t>(seed.Size());
    rtl::TBinaryWriter(Ciphertext).WriteI32(L);

    const int b = MaxOAEPMessageLength(n);
    int left = L, offset = 0, blocks = 0;
    bool failed = false;
    while (left > 0 && b > 0) {
        const int chunk = std::min(left, b);
        TMemoryStream piece, block;
        piece.WriteBuffer(seed.Memory() + offset, chunk);
        if (!RSAES_OAEP_ENCRYPT(n, e, piece, block)) {
            failed = true;
            break;
        }
        Ciphertext.WriteBuffer(block.Memory(), block.Size());
        ++blocks;
        offset += chunk;
        left -= chunk;
    }
    if (blocks == 0 || failed) {
        key->Burn();
        return nullptr;
    }
    return key;
}

// Reverses WrapSymmetricKey, reading from the current position of Ciphertext. A short stream, a
// bad block or an exception gives null, without telling which it was.
std::unique_ptr<TSymetricKey> UnwrapSymmetricKey(const THugeCardinal& d, const THugeCardinal& n,
                                                 const TRSACRTNumbers& CRT, IBlockCipher& BlockCipher,
                                                 TStream& Ciphertext) {
    try {
        Byte lengthBytes[4];
        if (Ciphertext.Read(lengthBytes, 4) != 4) return nullptr;
        std::int32_t left = static_cast<std::int32_t>(rtl::LoadLE32(lengthBytes));
        const int b = MaxOAEPMessageLength(n);
        const int k = ByteLengthOf(n);
        TMemoryStream collected;
        while (left > 0 && b > 0) {
            TMemoryStream block, message;
            block.SetSize(k);
            if (Ciphertext.Read(block.Memory(), k) != k) return nullptr;
            if (!RSAES_OAEP_DECRYPT(d, n, block, CRT, message)) return nullptr;
            // Each block must carry exactly the piece size that wrapping would have chosen: full
            // blocks first, then the remainder.
            if (message.Size() != std::min(left, b)) return nullptr;
            collected.WriteBuffer(message.Memory(), message.Size());
            left -= static_cast<std::int32_t>(message.Size());
        }
        // Catches a modulus too small to hold any message, where the loop never ran, and a length
        // that was zero or negative.
        if (left > 0 || collected.Size() == 0) return nullptr;
        collected.SetPosition(0);
        return BlockCipher.LoadKeyFromStream(collected);
    } catch (const std::exception&) {
        return nullptr;
    }
}

int EMSA_PSS_ENCODE(TStream& Message, int EmBits, int SaltLength, const TOnHashProgress& OnProgress, TStream& EM) {
    const int hLen = HashLength();
    const int emLen = (EmBits + 7) / 8;
    TWipedBytes mHash;
    // The document is hashed before the size check, so an abort is reported as 2 even when the key
    // is too small.
    if (!DigestDocument(Message, OnProgress, mHash)) return 2;
    if (SaltLength < 0 || emLen < SaltLength + hLen + 2) return 1;

    // The hash that gets signed covers eight zero bytes, the document digest and the salt;
    // verification must rebuild exactly this sequence.
    TWipedBytes mPrime(8, 0);
    mPrime.insert(mPrime.end(), mHash.begin(), mHash.end());
    TWipedBytes salt(static_cast<std::size_t>(SaltLength));
    RandomBytes(salt.data(), salt.size());
    mPrime.insert(mPrime.end(), salt.begin(), salt.end());
    const auto H = Sha1(mPrime.data(), mPrime.size());

    // For EmBits 1023 and a 20-byte salt, emLen is 128: 86 zeros, the 01 byte and the salt make
    // 107 bytes, and H and the final BC byte complete the 128.
    TWipedBytes maskedDB(static_cast<std::size_t>(emLen - SaltLength - hLen - 2), 0);
    maskedDB.push_back(1);
    maskedDB.insert(maskedDB.end(), salt.begin(), salt.end());
    XorInto(maskedDB, MaskBytes(H.data(), H.size(), emLen - hLen - 1));
    // Clearing the unused top bits keeps the encoded number below 2^EmBits, and so below n when
    // EmBits is one less than n's bit length. EmBits 1023 clears one bit (mask 7F); EmBits 1024
    // clears none.
    const int clear = 8 * emLen - EmBits;
    CryptoAssert(clear <= 8, "EMSA_PSS_ENCODE - too many leading bits to clear.");
    if (!maskedDB.empty()) maskedDB[0] &= static_cast<Byte>(0xFF >> clear);

    EM.WriteBuffer(maskedDB.data(), static_cast<std::int64_t>(maskedDB.size()));
    EM.WriteBuffer(H.data(), static_cast<std::int64_t>(H.size()));
    const Byte bc = 0xBC;
    EM.WriteBuffer(&bc, 1);
    return 0;
}

int EMSA_PSS_VERIFY(TStream& Message, int EmBits, int SaltLength, const TOnHashProgress& OnProgress, TStream& EM) {
    const int hLen = HashLength();
    TWipedBytes mHash;
    if (!DigestDocument(Message, OnProgress, mHash)) return 2;
    const int emLen = (EmBits + 7) / 8;
    if (SaltLength < 0 || emLen < hLen + SaltLength + 2) return 1;

    TWipedBytes maskedDB(static_cast<std::size_t>(emLen - hLen - 1));
    TWipedBytes H(static_cast<std::size_t>(hLen));
    Byte last = 0;
    // Needed because the caller has just written EM and its position is at the end.
    EM.SetPosition(0);
    if (EM.Read(maskedDB.data(), static_cast<std::int64_t>(maskedDB.size())) !=
            static_cast<std::int64_t>(maskedDB.size()) ||
        EM.Read(H.data(), hLen) != hLen || EM.Read(&last, 1) != 1 || last != 0xBC)
        return 1;
    const int clear = 8 * emLen - EmBits;
    if (clear < 0 || clear > 8) return 1;
    const Byte keep = static_cast<Byte>(0xFF >> clear);
    // The encoder left these top bits zero, so a set bit means the block was not produced by it.
    // After unmasking they hold stray mask bits, which is why they are cleared again below.
    if (!maskedDB.empty() && (maskedDB[0] & ~keep) != 0) return 1;

    TWipedBytes db = maskedDB;
    XorInto(db, MaskBytes(H.data(), H.size(), emLen - hLen - 1));
    if (!db.empty()) db[0] &= keep;
    // Index of the 01 separator; the salt is whatever follows it. The size check above keeps this
    // index inside db.
    const std::size_t zeros = static_cast<std::size_t>(emLen - hLen - SaltLength - 2);
    for (std::size_t i = 0; i < zeros; ++i)
        if (db[i] != 0) return 1;
    if (db[zeros] != 1) return 1;

    TWipedBytes mPrime(8, 0);
    mPrime.insert(mPrime.end(), mHash.begin(), mHash.end());
    mPrime.insert(mPrime.end(), db.begin() + static_cast<std::ptrdiff_t>(zeros + 1), db.end());
    return Sha1(mPrime.data(), mPrime.size()) == H ? 0 : 1;
}

// Uses a digest-sized salt where it fits and a shorter one for small keys: a 320-bit n has emLen
// 40, leaving 18 bytes. Signing and verifying both call this, so the length is not stored with the
// signature and the two must stay in step.
int PSSSaltLength(const THugeCardinal& n) {
    const int emLen = (n.BitLength() - 1 + 7) / 8;
    return std::max(0, std::min(HashLength(), emLen - HashLength() - 2));
}

int RSASSA_PSS_SIGN(const THugeCardinal& d, const THugeCardinal& n, TStream& Message, const TRSACRTNumbers& CRT,
                    const TOnHashProgress& OnProgress, TStream& Signature) {
    const int emBits = n.BitLength() - 1;
    // Can be one byte less than the signature: a 1025-bit n gives an emLen of 128 but a 129-byte
    // signature, so the two lengths are not interchangeable.
    const int emLen = (emBits + 7) / 8;
    TMemoryStream em;
    const int encoded = EMSA_PSS_ENCODE(Message, emBits, PSSSaltLength(n), OnProgress, em);
    if (encoded == 2) return 2;
    if (encoded != 0) return 1;
    try {
        em.SetPosition(0);
        THugeCardinalPtr m;
        if (!OS2IP(em, emLen, m, n.BitLength(), n.Pool())) return 1;
        if (!PrivatePower(*m, d, n, CRT)) return 1;
        return I2OSP(*m, ByteLengthOf(n), Signature) ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

int RSASSA_PSS_VERIFY(const THugeCardinal& n, const THugeCardinal& e, TStream& Message,
                      const TOnHashProgress& OnProgress, TStream& Signature) {
    const int k = ByteLengthOf(n);
    const int emBits = n.BitLength() - 1;
    const int emLen = (emBits + 7) / 8;
    THugeCardinalPtr s;
    if (!OS2IP(Signature, k, s, n.BitLength(), n.Pool())) return 1;  // raises for a wrong length
    TMemoryStream em;
    try {
        // A value of n or more would reduce to the same result as a smaller one, so without this
        // check one signature could be accepted in several forms.
        if (s->Compare(n) != rLessThan) return 1;
        s->PowerMod(e, n);
        // Fails when the recovered number does not fit in emLen bytes, which already shows that
        // the signature does not match.
        if (!I2OSP(*s, emLen, em)) return 1;
    } catch (const std::exception&) {
        return 1;
    }
    const int verified = EMSA_PSS_VERIFY(Message, emBits, PSSSaltLength(n), OnProgress, em);
    if (verified == 2) return 2;
    return verified == 0 ? 0 : 1;
}

}  // namespace crypto
