#pragma once
// The RSA operations of the cipher library in the shape of PKCS #1 v2.1 (RFC 3447):
// octet-string conversions, a mask generation function, OAEP encryption and
// decryption, wrapping a symmetric key into RSA blocks, and PSS signatures.
//
// Not interoperable with other PKCS #1 tools: the mask generation function puts
// a little-endian counter before the seed (MGF1 appends a big-endian one), so
// ciphertexts and signatures only round-trip inside this library. All hashing is
// SHA-1; all randomness comes from TRandomStream. Temporary numbers and streams
// are wiped and freed on every path. Only "OS2IP wrong parameter" and the OAEP
// "internal error." are raised; other failures are a false or non-zero answer.

#include <cstdint>
#include <functional>
#include <memory>

#include "crypto/CryptoFramework.h"
#include "crypto/HugeCardinal.h"
#include "crypto/SimpleHash.h"

namespace crypto {

// Installed as the hash progress event while a document is hashed: answers the
// delegate's result, or true when there is none.
class TDocumentProgressMonitor {
public:
    explicit TDocumentProgressMonitor(TOnHashProgress Delegate1) : FDelegate(std::move(Delegate1)) {}
    bool OnHashProgress(void* Sender, std::int64_t CountBytesProcessed) const {
        return FDelegate ? FDelegate(Sender, CountBytesProcessed) : true;
    }

private:
    TOnHashProgress FDelegate;
};

// The private-key numbers for the Chinese-remainder form; any of them missing
// means the plain exponentiation with d.
struct TRSACRTNumbers {
    const THugeCardinal* FactorP = nullptr;
    const THugeCardinal* FactorQ = nullptr;
    const THugeCardinal* ExponentModFactorP = nullptr;
    const THugeCardinal* ExponentModFactorQ = nullptr;
    const THugeCardinal* InverseQ = nullptr;
};

// The SHA-1 digest size in bytes (20).
int HashLength();

// X big-endian in exactly Length bytes; false when X needs more.
bool I2OSP(const THugeCardinal& X, int Length, TStream& Stream);
// X from exactly Length big-endian bytes. Raises "OS2IP wrong parameter" when the
// bytes left in Stream are not Length; false (X null) when they do not fit MaxBits.
bool OS2IP(TStream& Stream, int Length, THugeCardinalPtr& X, int MaxBits, TMemoryStreamPoolRef Pool);

// Length bytes: SHA-1(c as 4 little-endian bytes ‖ Seed) for c = 0, 1, ...
std::unique_ptr<TMemoryStream> MaskGeneration(TMemoryStream& Seed, int Length);

// max(0, k − 2 × 20 − 2) with k the byte length of n.
int MaxOAEPMessageLength(const THugeCardinal& n);

// Ciphertext := the k-byte encryption of the whole of Message; false (Ciphertext
// empty) when Message is too long.
bool RSAES_OAEP_ENCRYPT(const THugeCardinal& n, const THugeCardinal& e, TMemoryStream& Message,
                        TMemoryStream& Ciphertext);
// Message := the plaintext of a k-byte Ciphertext; false for anything that does
// not decode (an empty message never decodes).
bool RSAES_OAEP_DECRYPT(const THugeCardinal& d, const THugeCardinal& n, TMemoryStream& Ciphertext,
                        const TRSACRTNumbers& CRT, TMemoryStream& Message);

// Generates a fresh key of BlockCipher, appends it wrapped (length, OAEP blocks)
// to Ciphertext and answers it; null when the key cannot be wrapped.
std::unique_ptr<TSymetricKey> WrapSymmetricKey(const THugeCardinal& n, const THugeCardinal& e, TStream& Ciphertext,
                                               IBlockCipher& BlockCipher);
// Reads a wrapped key from the position of Ciphertext; null on any failure.
std::unique_ptr<TSymetricKey> UnwrapSymmetricKey(const THugeCardinal& d, const THugeCardinal& n,
                                                 const TRSACRTNumbers& CRT, IBlockCipher& BlockCipher,
                                                 TStream& Ciphertext);

// PSS results: 0 done / consistent, 1 encoding error / inconsistent, 2 aborted.
int EMSA_PSS_ENCODE(TStream& Message, int EmBits, int SaltLength, const TOnHashProgress& OnProgress,
                    TStream& EM);
int EMSA_PSS_VERIFY(TStream& Message, int EmBits, int SaltLength, const TOnHashProgress& OnProgress,
                    TStream& EM);
// The salt length both signature operations use for a modulus n.
int PSSSaltLength(const THugeCardinal& n);

// Signature results: 0 signed / valid, 1 failed / invalid, 2 aborted.
int RSASSA_PSS_SIGN(const THugeCardinal& d, const THugeCardinal& n, TStream& Message, const TRSACRTNumbers& CRT,
                    const TOnHashProgress& OnProgress, TStream& Signature);
// Reads k bytes of Signature from its position ("OS2IP wrong parameter" when a
// different number of bytes is left).
int RSASSA_PSS_VERIFY(const THugeCardinal& n, const THugeCardinal& e, TStream& Message,
                      const TOnHashProgress& OnProgress, TStream& Signature);

}  // namespace crypto
