/*
 * Computes message digests, uses them to key block ciphers, and encrypts or decrypts buffers in
 * place or from source to destination. A hash runs Init, Calc and Done in that order, after which
 * its digest can be read as text or as key bytes. A cipher takes its key through Init or InitKey;
 * coding calls then go through CodeCore, which picks the routine for the current mode. FFeedback
 * carries the chain from call to call, FVector holds its starting value, and Done returns the
 * chain to that start. The page cipher wraps one keyed cipher behind a lock, and a registry finds
 * cipher classes by name.
 */
#include "dbengine/storage/CVXCipher.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/rtl/ByteOrder.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Classes.h"

namespace dbengine {

// ---------------------------------------------------------------------------
// Hash framework

void THash::SelfTest() const { throw rtl::Exception("Not implemented 14"); }

// Reads the digest bytes as they stand, so Done must have run; before that, DigestKey does not yet
// hold the result.
std::string THash::DigestStr(int Format) {
    return BytesToCodedText(reinterpret_cast<const char*>(DigestKey()), DigestKeySize(), Format);
}

void THash::CodeChunk(void* Buffer, std::int64_t Size, TPAction Action) {
    if (Action == paWipe) throw rtl::Exception("Not implemented 12");
    // Hashing happens only when the caller asks for paCalc and the object has that action enabled.
    // The chunk goes on to the base class in either case, with its bytes unchanged.
    if (Action == paCalc && (Actions() & PActionBit(paCalc))) Calc(Buffer, Size);
    TProtection::CodeChunk(Buffer, Size, Action);
}

std::string CalcHashBuffer(THashClass HashClass, const void* Data, std::int64_t Size, int Format) {
    std::unique_ptr<THash> h = HashClass();
    h->Init();
    h->Calc(Data, Size);
    h->Done();
    return h->DigestStr(Format);
}

std::string CalcHashString(THashClass HashClass, std::string_view Text, int Format) {
    return CalcHashBuffer(HashClass, Text.data(), static_cast<std::int64_t>(Text.size()), Format);
}

// A negative Size means the whole stream from position 0; otherwise Size bytes are read from the
// current position. The data goes through a 4096-byte buffer: 10000 bytes are hashed as 4096, 4096
// and 1808, and the progress callback sees 4096, 8192 and 10000 of 10000.
std::string CalcHashStream(THashClass HashClass, rtl::TStream& Stream, std::int64_t Size, int Format) {
    std::unique_ptr<THash> h = HashClass();
    h->Init();
    if (Size < 0) {
        Stream.SetPosition(0);
        Size = Stream.Size();
    }
    const std::int64_t total = Size;
    std::vector<std::uint8_t> buffer(4096);
    while (Size > 0) {
        const std::int64_t n = std::min<std::int64_t>(Size, 4096);
        Stream.ReadBuffer(buffer.data(), n);
        h->Calc(buffer.data(), n);
        Size -= n;
        if (ProtectionProgress) ProtectionProgress(h.get(), total - Size, total);
    }
    // The buffer still holds the last piece of the hashed data, so it is cleared before its memory
    // is released.
    rtl::SecureZero(buffer.data(), buffer.size());
    h->Done();
    return h->DigestStr(Format);
}

std::string CalcHashFile(THashClass HashClass, const std::filesystem::path& FileName, int Format) {
    rtl::TFileStream file(FileName, rtl::fmOpenRead);
    return CalcHashStream(HashClass, file, -1, Format);
}

// ---------------------------------------------------------------------------
// MD4 family

namespace {

// Message word order and rotations of the two RIPEMD lines, rounds 1-4.
constexpr std::uint8_t kRL[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                                  7, 4, 13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                                  3, 10, 14, 4, 9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                                  1, 9, 11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2};
// Word order of the right line. Both lines read the same 16 message words, and each row of 16
// entries uses every word once.
constexpr std::uint8_t kRR[64] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                  6,  11, 3,  7,  0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                  15, 5,  1,  3,  7,  14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                  8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
// Left-rotation counts, indexed by step like the word orders; kSL goes with kRL and kSR with kRR.
// Changing a single entry changes every digest, and with it every key derived from one.
constexpr std::uint8_t kSL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                  7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                  11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr std::uint8_t kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                  9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                  9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
// Additive constants, indexed by round (step / 16). The left line adds nothing in its first round,
// the right line nothing in its last.
constexpr std::uint32_t kKL[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr std::uint32_t kKR[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

// Round function on registers B, C and D. The left line passes its round number and the right line
// passes 3 - round, so the two lines go through the same four functions in opposite order.
inline std::uint32_t RipeF(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    default: return (x & z) | (y & ~z);
    }
}

// One step of a RIPEMD line on registers r[0..3] = A, B, C, D.
inline void RipeStep(std::uint32_t* r, std::uint32_t f, std::uint32_t x, std::uint32_t k, int s) {
    // The new value depends on the old A, so it is computed before the registers move; it then
    // becomes B. After four steps every register is back in its own slot, which is why the block
    // functions can add r[0..3] straight to the digest after a multiple of four steps.
    const std::uint32_t t = ROL(r[0] + f + x + k, static_cast<unsigned>(s));
    r[0] = r[3];
    r[3] = r[2];
    r[2] = r[1];
    r[1] = t;
}

}  // namespace

// During this constructor Init reaches THash_MD4::InitialDigest even when a derived hash is being
// built. Callers such as CalcHashBuffer and InitKey therefore call Init again before they feed
// data.
THash_MD4::THash_MD4() { Init(); }

THash_MD4::~THash_MD4() {
    rtl::SecureZero(FDigest, sizeof FDigest);
    rtl::SecureZero(FDigestBytes, sizeof FDigestBytes);
    rtl::SecureZero(FBuffer, sizeof FBuffer);
}

void THash_MD4::InitialDigest() {
    FDigest[0] = 0x67452301u;
    FDigest[1] = 0xEFCDAB89u;
    FDigest[2] = 0x98BADCFEu;
    FDigest[3] = 0x10325476u;
    // The upper four words stay zero for the 128-bit hashes, because their HashBlock touches only
    // words 0 to 3. Done still stores all eight.
    FDigest[4] = FDigest[5] = FDigest[6] = FDigest[7] = 0;
}

void THash_RipeMD256::InitialDigest() {
    // The base call sets the left line's four words and zeroes the rest, so it must come before
    // the assignments for the right line.
    THash_MD4::InitialDigest();
    FDigest[4] = 0x76543210u;
    FDigest[5] = 0xFEDCBA98u;
    FDigest[6] = 0x89ABCDEFu;
    FDigest[7] = 0x01234567u;
}

void THash_MD4::Init() {
    FCount = 0;
    std::memset(FBuffer, 0, sizeof FBuffer);
    std::memset(FDigestBytes, 0, sizeof FDigestBytes);
    InitialDigest();
}

// Collects input in FBuffer and hashes it whenever 64 bytes are complete, so the digest does not
// depend on how the data is split over calls. With 60 bytes pending and 10 new ones, 4 complete
// the block and the other 6 start the next.
void THash_MD4::Calc(const void* Data, std::int64_t Size) {
    if (Size <= 0) return;
    const auto* p = static_cast<const std::uint8_t*>(Data);
    while (Size > 0) {
        const std::uint32_t used = FCount % 64;
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(64 - used, Size));
        std::memcpy(FBuffer + used, p, n);
        FCount += n;
        p += n;
        Size -= n;
        if (used + n == 64) HashBlock(FBuffer);
    }
}

// Pads the message and writes the digest bytes. Calc never leaves a full block pending, so used is
// at most 63 and there is room for the 0x80 marker. FCount and FDigest are not reset here, so Init
// must run before the object hashes another message.
void THash_MD4::Done() {
    const std::uint32_t used = FCount % 64;
    FBuffer[used] = 0x80;
    std::memset(FBuffer + used + 1, 0, 63 - used);
    // The length field needs the last 8 bytes of a block. With 55 bytes pending, the marker lands
    // at 55 and the length still fits; with 56 the marker takes byte 56, so this block is hashed
    // as it is and the length goes into an extra one.
    if (used >= 56) {
        HashBlock(FBuffer);
        std::memset(FBuffer, 0, 64);
    }
    // FCount counts bytes; the shift by 3 turns it into the bit count that the padding stores.
    rtl::StoreLE32(FBuffer + 56, FCount << 3);
    rtl::StoreLE32(FBuffer + 60, 0);
    HashBlock(FBuffer);
    for (int i = 0; i < 8; ++i) rtl::StoreLE32(FDigestBytes + 4 * i, FDigest[i]);
    std::memset(FBuffer, 0, sizeof FBuffer);
}

// MD4 compression: three rounds of 16 steps over the same 16 words, each round with its own mixing
// function, word order and set of four rotations. Working on copies keeps the old digest available
// for the final addition.
void THash_MD4::HashBlock(const std::uint8_t* Block) {
    std::uint32_t X[16];
    for (int i = 0; i < 16; ++i) X[i] = rtl::LoadLE32(Block + 4 * i);
    std::uint32_t r[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
    // Registers rotate (a, b, c, d) -> (d, a, b, c) after each step.
    auto step = [&](std::uint32_t f, std::uint32_t x, std::uint32_t k, unsigned s) {
        const std::uint32_t t = ROL(r[0] + f + x + k, s);
        r[0] = r[3];
        r[3] = r[2];
        r[2] = r[1];
        r[1] = t;
    };
    static constexpr unsigned s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
    static constexpr std::uint8_t o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr std::uint8_t o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) step((r[1] & r[2]) | (~r[1] & r[3]), X[i], 0, s1[i % 4]);
    for (int i = 0; i < 16; ++i)
        step((r[1] & r[2]) | (r[1] & r[3]) | (r[2] & r[3]), X[o2[i]], 0x5A827999u, s2[i % 4]);
    for (int i = 0; i < 16; ++i) step(r[1] ^ r[2] ^ r[3], X[o3[i]], 0x6ED9EBA1u, s3[i % 4]);
    for (int i = 0; i < 4; ++i) FDigest[i] += r[i];
    rtl::SecureZero(X, sizeof X);
}

// Runs two independent lines of 64 steps from the same starting digest, then merges both into the
// four digest words.
void THash_RipeMD128::HashBlock(const std::uint8_t* Block) {
    std::uint32_t X[16];
    for (int i = 0; i < 16; ++i) X[i] = rtl::LoadLE32(Block + 4 * i);
    std::uint32_t l[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
    std::uint32_t r[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
    for (int j = 0; j < 64; ++j) {
        const int round = j / 16;
        RipeStep(l, RipeF(round, l[1], l[2], l[3]), X[kRL[j]], kKL[round], kSL[j]);
        RipeStep(r, RipeF(3 - round, r[1], r[2], r[3]), X[kRR[j]], kKR[round], kSR[j]);
    }
    // Each new word adds an old digest word, a left register and a right register, all from
    // different positions. The value for word 0 waits in t because word 0 is still needed for word
    // 3.
    const std::uint32_t t = FDigest[1] + l[2] + r[3];
    FDigest[1] = FDigest[2] + l[3] + r[0];
    FDigest[2] = FDigest[3] + l[0] + r[1];
    FDigest[3] = FDigest[0] + l[1] + r[2];
    FDigest[0] = t;
    rtl::SecureZero(X, sizeof X);
}

// Runs the same two lines as the 128-bit version, but each starts from its own half of the digest
// and is added back to that half. Only the register exchange after each round makes the halves
// depend on each other.
void THash_RipeMD256::HashBlock(const std::uint8_t* Block) {
    std::uint32_t X[16];
    for (int i = 0; i < 16; ++i) X[i] = rtl::LoadLE32(Block + 4 * i);
    std::uint32_t l[4] = {FDigest[0], FDigest[1], FDigest[2], FDigest[3]};
    std::uint32_t r[4] = {FDigest[4], FDigest[5], FDigest[6], FDigest[7]};
    for (int j = 0; j < 64; ++j) {
        const int round = j / 16;
        RipeStep(l, RipeF(round, l[1], l[2], l[3]), X[kRL[j]], kKL[round], kSL[j]);
        RipeStep(r, RipeF(3 - round, r[1], r[2], r[3]), X[kRR[j]], kKR[round], kSR[j]);
        // After each round one register is exchanged between the lines:
        // A after the first, then B, C and D.
        if (j % 16 == 15) std::swap(l[round], r[round]);
    }
    for (int i = 0; i < 4; ++i) {
        FDigest[i] += l[i];
        FDigest[4 + i] += r[i];
    }
    rtl::SecureZero(X, sizeof X);
}

void THash_MD4::TestVector() const { throw rtl::Exception("THash_MD4.TestVector not implemented 28"); }
void THash_RipeMD128::TestVector() const { throw rtl::Exception("THash_RipeMD128.TestVector not implemented 30"); }
void THash_RipeMD256::TestVector() const { throw rtl::Exception("THash_RipeMD256.TestVector not implemented 31"); }

// ---------------------------------------------------------------------------
// Cipher framework

TCipher::TCipher(int BufSize, int KeySize, int UserSize)
    : FKeySize(KeySize), FBufSize(BufSize), FUserSize(UserSize),
      FBuffer(static_cast<std::size_t>(BufSize)), FVector(static_cast<std::size_t>(BufSize)),
      FFeedback(static_cast<std::size_t>(BufSize)) {}

TCipher::~TCipher() {
    // SecureZero is used because a compiler may drop a plain memset on memory that is about to be
    // released.
    rtl::SecureZero(FBuffer.data(), FBuffer.size());
    rtl::SecureZero(FVector.data(), FVector.size());
    rtl::SecureZero(FFeedback.data(), FFeedback.size());
}

void TCipher::Protect() {
    // The order of the values matters: the last pass leaves FVector and FFeedback filled with
    // 0xFF, and Init builds its default vector from that state.
    for (std::uint8_t v : {std::uint8_t(0xAA), std::uint8_t(0x55), std::uint8_t(0xFF)}) {
        std::memset(FVector.data(), v, FVector.size());
        std::memset(FFeedback.data(), v, FFeedback.size());
    }
    std::memset(FBuffer.data(), 0xAA, FBuffer.size());
    std::memset(FBuffer.data(), 0x55, FBuffer.size());
    rtl::SecureZero(FBuffer.data(), FBuffer.size());
    auto* schedule = static_cast<std::uint8_t*>(Schedule());
    std::memset(schedule, 0xAA, ScheduleSize());
    std::memset(schedule, 0x55, ScheduleSize());
    rtl::SecureZero(schedule, ScheduleSize());
    // Clearing the flags marks the key as gone, so Init has to set its own flag after calling
    // Protect.
    FFlags = 0;
}

// A different class drops the existing hash object, and the next call to Hash creates the new one.
// A key that is already set up stays in force until InitKey runs again.
void TCipher::SetHashClass(THashClass Value) {
    if (Value != FHashClass) {
        FHash.reset();
        FHashClass = Value;
    }
}

// Creates the hash on first use and keeps it for later keys. Without a chosen class it falls back
// to THash_RipeMD256.
THash& TCipher::Hash() {
    if (!FHash) FHash = FHashClass ? FHashClass() : std::make_unique<THash_RipeMD256>();
    return *FHash;
}

// Sets up the key and the starting vector. The order is fixed: copy the inputs, wipe the old state
// with Protect, build the schedule, then settle the vector, which may need the new schedule.
void TCipher::Init(const void* Key, int Size, const void* IVector) {
    // A key longer than the cipher takes is cut, not refused.
    if (Size > FKeySize) Size = FKeySize;
    if (Size < 0) Size = 0;
    // Keep a copy: the key may live in a buffer this object wipes.
    std::uint8_t key[64] = {};
    if (Size > 0) std::memcpy(key, Key, static_cast<std::size_t>(Size));
    // The vector buffer itself as the initial vector means "as Protect left
    // it": one block of 0xFF bytes. That is what every page operation uses.
    const bool ownVector = IVector == FVector.data();
    std::vector<std::uint8_t> iv;
    // A vector supplied from outside must be FBufSize bytes long. It is copied before Protect,
    // which would overwrite it if the pointer led into this object's own buffers.
    if (IVector && !ownVector)
        iv.assign(static_cast<const std::uint8_t*>(IVector), static_cast<const std::uint8_t*>(IVector) + FBufSize);
    Protect();
    SetupKey(key, Size);
    rtl::SecureZero(key, sizeof key);
    // Without a vector, the 0xFF block left by Protect is encrypted under the new key and becomes
    // the vector, so it differs from key to key.
    if (!IVector) EncryptBlock(FVector.data());
    else if (!ownVector) std::memcpy(FVector.data(), iv.data(), iv.size());
    FFeedback = FVector;
    FFlags |= 2;
}

// Derives the key by hashing the text, so a password of any length gives a key of fixed size. The
// shorter of digest and cipher key size is used: a 32-byte digest for a cipher that takes 16 bytes
// supplies its first 16.
void TCipher::InitKey(std::string_view Key, const void* IVector) {
    THash& h = Hash();
    h.Init();
    h.Calc(Key.data(), static_cast<std::int64_t>(Key.size()));
    h.Done();
    const int size = std::min(h.DigestKeySize(), FKeySize);
    Init(h.DigestKey(), size, IVector);
    // Leave no trace of the derived key in the hash object.
    EncodeBuffer(h.DigestKey(), h.DigestKey(), h.DigestKeySize());
    // Encoding the digest may have advanced the feedback; this puts it back so that the first real
    // buffer starts from the vector.
    Done();
    FFlags |= 1;
}

// Ends a chain: the final feedback is kept in FBuffer and the feedback returns to the vector. When
// the two are already equal nothing happens, so a second call in a row does not overwrite the
// value kept by the first.
void TCipher::Done() {
    if (std::memcmp(FFeedback.data(), FVector.data(), FVector.size()) != 0) {
        FBuffer = FFeedback;
        FFeedback = FVector;
    }
}

void TCipher::CheckInitialized() const {
    if (!Initialized()) {
        std::string text;
        TryFormatEngineText("%s is not initialized call Init() or InitKey() before.",
                            std::vector<TCVXFormatArg>{ClassName()}, text);
        throw ECipherException(3, text);
    }
}

// Codes the bytes left after the last whole block; Size must be below FBufSize. The encrypted
// feedback serves as a key stream, so the length is kept and the same routine both encodes and
// decodes. That works because both directions reach the tail with the same feedback.
void TCipher::CodeTail(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Size) {
    std::memcpy(FBuffer.data(), FFeedback.data(), FFeedback.size());
    EncryptBlock(FBuffer.data());
    for (std::int64_t i = 0; i < Size; ++i) Dest[i] = Source[i] ^ FBuffer[static_cast<std::size_t>(i)];
    XORBuffers(FFeedback.data(), FBuffer.data(), FBufSize, FFeedback.data());
}

// Folds data into FFeedback and writes no output, so the caller's destination stays untouched. The
// accumulated value moves to FBuffer when Done closes the chain.
void TCipher::MacUpdate(const std::uint8_t* Source, std::int64_t Size) {
    const int B = FBufSize;
    std::uint8_t* F = FFeedback.data();
    std::uint8_t* T = FBuffer.data();
    if (FMode == cmCFBMAC) {
        for (std::int64_t i = 0; i < Size; ++i) {
            std::memcpy(T, F, static_cast<std::size_t>(B));
            EncryptBlock(T);
            const std::uint8_t c = Source[i] ^ T[0];
            // The feedback acts as a shift register: the oldest byte drops out at the front and
            // the new one enters at the end.
            std::memmove(F, F + 1, static_cast<std::size_t>(B - 1));
            F[B - 1] = c;
        }
        return;
    }
    while (Size >= B) {
        XORBuffers(Source, F, B, T);
        EncryptBlock(T);
        if (FMode == cmCTSMAC) XORBuffers(F, T, B, F);
        else std::memcpy(F, T, static_cast<std::size_t>(B));
        Source += B;
        Size -= B;
    }
    if (Size > 0) {
        std::memcpy(T, F, static_cast<std::size_t>(B));
        EncryptBlock(T);
        XORBuffers(F, T, B, F);
    }
}

// Runs one block encryption for every byte and uses only the first byte of the result. Encrypting
// matters for cmCFB alone, where the ciphertext byte is fed back; in cmOFB the key stream feeds
// itself and both directions are identical.
void TCipher::CodeBytewise(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Size, bool Encrypting) {
    const int B = FBufSize;
    std::uint8_t* F = FFeedback.data();
    std::uint8_t* T = FBuffer.data();
    for (std::int64_t i = 0; i < Size; ++i) {
        std::memcpy(T, F, static_cast<std::size_t>(B));
        EncryptBlock(T);
        const std::uint8_t out = Source[i] ^ T[0];
        // Taken before Dest[i] is written, because when coding in place that write replaces the
        // ciphertext byte.
        const std::uint8_t c = Encrypting ? out : Source[i];  // the ciphertext byte
        std::memmove(F, F + 1, static_cast<std::size_t>(B - 1));
        F[B - 1] = FMode == cmCFB ? c : T[0];
        Dest[i] = out;
    }
}

// Codes whole blocks independently of each other and of the feedback, directly in Dest; memmove
// allows Source and Dest to be the same buffer.
void TCipher::CodeECB(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Size, bool Encrypting) {
    const int B = FBufSize;
    std::uint8_t* T = FBuffer.data();
    while (Size >= B) {
        std::memmove(Dest, Source, static_cast<std::size_t>(B));
        if (Encrypting) EncryptBlock(Dest);
        else DecryptBlock(Dest);
        Source += B;
        Dest += B;
        Size -= B;
    }
    if (Size > 0) {
        // Not invertible: a decoded tail is treated exactly as when encrypting.
        std::memcpy(T, Source, static_cast<std::size_t>(Size));
        EncryptBlock(T);
        std::memcpy(Dest, T, static_cast<std::size_t>(Size));
    }
}

void TCipher::CodeCore(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Size, bool Encrypting) {
    const int B = FBufSize;
    switch (FMode) {
    case cmCTSMAC:
    case cmCBCMAC:
    case cmCFBMAC:
        MacUpdate(Source, Size);
        return;
    case cmCFB:
    case cmOFB:
        CodeBytewise(Source, Dest, Size, Encrypting);
        return;
    case cmECB:
        CodeECB(Source, Dest, Size, Encrypting);
        return;
    case cmCTS:
    case cmCBC: {
        // With 16-byte blocks, 40 bytes give two chained blocks and an 8-byte tail; 10 bytes give
        // no block and only a tail.
        const std::int64_t blocks = Size / B;
        if (blocks > 0) {
            if (Encrypting) EncodeChain(Source, Dest, blocks, FFeedback.data(), FMode == cmCTS);
            else DecodeChain(Source, Dest, blocks, FFeedback.data(), FMode == cmCTS);
        }
        if (Size % B > 0) CodeTail(Source + blocks * B, Dest + blocks * B, Size % B);
        return;
    }
    }
}

// Mixes each block with the feedback before encrypting it. In cbc form the feedback becomes the
// last ciphertext block; with Cts it is the running XOR of the starting value and all ciphertext
// blocks so far. The work is done in FBuffer, so Source and Dest may be the same.
void TCipher::EncodeChain(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Blocks,
                          std::uint8_t* Feedback, bool Cts) {
    const int B = FBufSize;
    std::uint8_t* T = FBuffer.data();
    for (; Blocks > 0; --Blocks) {
        XORBuffers(Source, Feedback, B, T);
        EncryptBlock(T);
        std::memcpy(Dest, T, static_cast<std::size_t>(B));
        if (Cts) XORBuffers(Feedback, T, B, Feedback);
        else std::memcpy(Feedback, T, static_cast<std::size_t>(B));
        Source += B;
        Dest += B;
    }
}

void TCipher::DecodeChain(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Blocks,
                          std::uint8_t* Feedback, bool Cts) {
    const int B = FBufSize;
    std::uint8_t* T = FBuffer.data();
    std::vector<std::uint8_t> c(static_cast<std::size_t>(B));
    for (; Blocks > 0; --Blocks) {
        // The ciphertext is kept aside because the feedback needs it after Dest has been written,
        // and in place that write destroys the source block.
        std::memcpy(c.data(), Source, static_cast<std::size_t>(B));
        std::memcpy(T, Source, static_cast<std::size_t>(B));
        DecryptBlock(T);
        XORBuffers(T, Feedback, B, Dest);
        if (Cts) XORBuffers(Feedback, c.data(), B, Feedback);
        else std::memcpy(Feedback, c.data(), static_cast<std::size_t>(B));
        Source += B;
        Dest += B;
    }
    rtl::SecureZero(c.data(), c.size());
}

// Gives buffer i its own FBufSize bytes of Feedbacks, starting at i * FBufSize, so no chain
// influences another.
void TCipher::EncodeChains(std::uint8_t* const* Buffers, int Count, std::int64_t Blocks, std::uint8_t* Feedbacks,
                           bool Cts) {
    for (int i = 0; i < Count; ++i) EncodeChain(Buffers[i], Buffers[i], Blocks, Feedbacks + std::size_t(i) * FBufSize, Cts);
}

// Encrypts several buffers of equal size in place, each as a chain of its own from the vector,
// with the same result as separate EncodeBuffer calls with Done between them.
void TCipher::EncodeBuffers(std::uint8_t* const* Buffers, int Count, std::int64_t Size) {
    CheckInitialized();
    if (Count <= 0 || Size <= 0) return;
    if (FMode != cmCTS && FMode != cmCBC) {
        for (int i = 0; i < Count; ++i) {
            // Restarts the chain, so that a buffer does not continue from the one before it.
            Done();
            EncodeBuffer(Buffers[i], Buffers[i], Size);
        }
        Done();
        return;
    }
    const int B = FBufSize;
    const std::int64_t blocks = Size / B;
    std::vector<std::uint8_t> feedbacks(static_cast<std::size_t>(Count) * B);
    for (int i = 0; i < Count; ++i) std::memcpy(feedbacks.data() + std::size_t(i) * B, FVector.data(), std::size_t(B));
    if (blocks > 0) EncodeChains(Buffers, Count, blocks, feedbacks.data(), FMode == cmCTS);
    if (Size % B > 0) {
        for (int i = 0; i < Count; ++i) {
            // CodeTail works on FFeedback, so the state that this buffer's blocks ended with is
            // loaded first.
            std::memcpy(FFeedback.data(), feedbacks.data() + std::size_t(i) * B, std::size_t(B));
            CodeTail(Buffers[i] + blocks * B, Buffers[i] + blocks * B, Size % B);
        }
    } else {
        // Leaves the last buffer's chain value in place, so that Done stores the same FBuffer as
        // it would after coding the buffers one by one.
        std::memcpy(FFeedback.data(), feedbacks.data() + std::size_t(Count - 1) * B, std::size_t(B));
    }
    rtl::SecureZero(feedbacks.data(), feedbacks.size());
    Done();
}

void TCipher::EncodeBuffer(const void* Source, void* Dest, std::int64_t DataSize) {
    CheckInitialized();
    if (DataSize <= 0) return;
    CodeCore(static_cast<const std::uint8_t*>(Source), static_cast<std::uint8_t*>(Dest), DataSize, true);
}

void TCipher::DecodeBuffer(const void* Source, void* Dest, std::int64_t DataSize) {
    CheckInitialized();
    if (DataSize <= 0) return;
    CodeCore(static_cast<const std::uint8_t*>(Source), static_cast<std::uint8_t*>(Dest), DataSize, false);
}

// Closes whatever chain is still open, so a new run of chunks starts from the vector.
void TCipher::BeginCoding(TPAction Action) {
    Done();
    TProtection::BeginCoding(Action);
}

void TCipher::EndCoding(TPAction Action) {
    Done();
    TProtection::EndCoding(Action);
}

// Codes the chunk in place, then hands the changed bytes to the base class. The chain continues
// between chunks, but a partial block is coded as a tail at once: with 16-byte blocks, 20 + 20
// bytes give a different result than 40 in one call. Decoding must therefore use the same chunk
// sizes.
void TCipher::CodeChunk(void* Buffer, std::int64_t Size, TPAction Action) {
    if (Action == paWipe) throw rtl::Exception("Not implemented 12");
    if (Actions() & PActionBit(Action)) {
        if (Action == paEncode) EncodeBuffer(Buffer, Buffer, Size);
        else if (Action == paDecode) DecodeBuffer(Buffer, Buffer, Size);
    }
    TProtection::CodeChunk(Buffer, Size, Action);
}

// ---------------------------------------------------------------------------
// Page cipher keyed once

TCVXPageCipher::TCVXPageCipher(TCipherClass CipherClass, THashClass HashClass, std::string_view Password) {
    if (!CipherClass || !HashClass) throw ECipherException(3, "No cipher or hash class for the page cipher");
    FCipher = CipherClass();
    FCipher->SetHashClass(HashClass);
    FCipher->SetMode(cmCTS);
    // The cipher's own vector buffer is the initial vector: after the key
    // setup wiped it, it is one block of 0xFF bytes.
    FCipher->InitKey(Password, FCipher->Vector());
}

// Codes one page as a complete chain, so pages can be handled in any order. Null pointers are
// accepted only with Size 0, and every exception becomes false; Dest may then be partly written.
bool TCVXPageCipher::Code(const void* Source, void* Dest, std::int64_t Size, bool Encrypting) noexcept {
    if (Size < 0 || (Size > 0 && (!Source || !Dest))) return false;
    try {
        // The single cipher object has one feedback and one work buffer, so two threads coding at
        // once would mix their chains.
        std::lock_guard<std::mutex> lock(FLock);
        // Back to the initial vector, in case an earlier call stopped midway.
        FCipher->Done();
        if (Encrypting) FCipher->EncodeBuffer(Source, Dest, Size);
        else FCipher->DecodeBuffer(Source, Dest, Size);
        FCipher->Done();
        return true;
    } catch (...) {
        return false;
    }
}

bool TCVXPageCipher::Encrypt(void* Buffer, std::int64_t Size) noexcept { return Code(Buffer, Buffer, Size, true); }

bool TCVXPageCipher::EncryptMany(std::uint8_t* const* Buffers, int Count, std::int64_t Size) noexcept {
    if (Size < 0 || Count < 0 || (Count > 0 && Size > 0 && !Buffers)) return false;
    // All pointers are checked before the first page is touched, so a null entry fails the call
    // without leaving some pages encrypted.
    for (int i = 0; i < Count && Size > 0; ++i)
        if (!Buffers[i]) return false;
    try {
        std::lock_guard<std::mutex> lock(FLock);
        FCipher->Done();
        FCipher->EncodeBuffers(Buffers, Count, Size);
        FCipher->Done();
        return true;
    } catch (...) {
        return false;
    }
}
bool TCVXPageCipher::Decrypt(void* Buffer, std::int64_t Size) noexcept { return Code(Buffer, Buffer, Size, false); }

bool TCVXPageCipher::DecryptFrom(const void* Source, void* Dest, std::int64_t Size) noexcept {
    return Code(Source, Dest, Size, false);
}

// ---------------------------------------------------------------------------
// Registry of named ciphers

namespace {
struct TCipherEntry {
    TCipherClass Class;
    std::string Name, Description;
};
// The lock and the list are function-local statics, created on first use, so registration also
// works from static initializers in other source files.
std::mutex& RegistryLock() {
    static std::mutex m;
    return m;
}
std::vector<TCipherEntry>& Registry() {
    static std::vector<TCipherEntry> list;
    return list;
}
}  // namespace

// Adds a cipher class, or replaces the name and description of one already listed while keeping
// its place in the list.
void RegisterCipherClass(TCipherClass CipherClass, std::string Name, std::string Description) {
    if (Name.empty()) {
        // An empty name is derived from the class name by dropping a leading T and everything up
        // to the first underscore: "TCipher_Demo" gives "Demo", and "TDemo" gives "Demo" as well.
        // An instance is created just to ask for that name, before the lock is taken.
        std::string cls = CipherClass()->ClassName();
        if (!cls.empty() && cls[0] == 'T') cls.erase(0, 1);
        const std::size_t u = cls.find('_');
        Name = u == std::string::npos ? cls : cls.substr(u + 1);
    }
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto& list = Registry();
    for (auto& e : list)
        if (e.Class == CipherClass) {
            e = {CipherClass, std::move(Name), std::move(Description)};
            return;
        }
    list.push_back({CipherClass, std::move(Name), std::move(Description)});
}

std::vector<std::string> CipherNames() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    std::vector<std::string> out;
    for (const auto& e : Registry()) out.push_back(e.Name + "=" + e.Description);
    return out;
}

// The comparison is exact, including case. Names are not forced to be unique; if two classes share
// one, the class earlier in the list is returned. An unknown name gives nullptr, so the caller
// must check before creating a cipher.
TCipherClass FindCipherClass(std::string_view Name) {
    std::lock_guard<std::mutex> lock(RegistryLock());
    for (const auto& e : Registry())
        if (e.Name == Name) return e.Class;
    return nullptr;
}

}  // namespace dbengine
