/*
 * Encrypts and decrypts buffers in place by pairing a block cipher with a password hash. One
 * constant table holds the name, cipher factory and hash factory of each algorithm, and the
 * look-up functions read their answers from it. Both page routines go through CodePage, which
 * builds a new cipher object for each call, so no chaining state passes from one buffer to the
 * next.
 */
#include "dbengine/storage/CVXSecurity.h"

#include <array>

namespace dbengine {

namespace {

struct TAlgorithmRow {
    std::string_view Name;
    TCipherClass Cipher;
    THashClass Hash;
};

// Indexed directly by the enumeration value, so the rows must stay in its order. The 128 and 256
// variants of Rijndael and Twofish share a cipher class and differ only in the hash.
const std::array<TAlgorithmRow, CryptoAlgorithmCount>& Rows() {
    static const std::array<TAlgorithmRow, CryptoAlgorithmCount> rows = {{
        {"Rijndael_128", &MakeCipher<TCipher_Rijndael>, &MakeHash<THash_RipeMD128>},
        {"Rijndael_256", &MakeCipher<TCipher_Rijndael>, &MakeHash<THash_RipeMD256>},
        {"DES_Single", &MakeCipher<TCipher_1DES>, &MakeHash<THash_RipeMD128>},
        {"DES_Triple", &MakeCipher<TCipher_3TDES>, &MakeHash<THash_RipeMD128>},
        {"Blowfish", &MakeCipher<TCipher_Blowfish>, &MakeHash<THash_RipeMD256>},
        {"Twofish_128", &MakeCipher<TCipher_Twofish>, &MakeHash<THash_RipeMD128>},
        {"Twofish_256", &MakeCipher<TCipher_Twofish>, &MakeHash<THash_RipeMD256>},
        {"Square", &MakeCipher<TCipher_Square>, &MakeHash<THash_RipeMD128>},
    }};
    return rows;
}

bool CodePage(TCVXCryptoAlgorithm Algorithm, void* Buffer, std::int64_t Size, std::string_view Password,
              bool Encrypt) noexcept {
    try {
        // A null Buffer is accepted only with Size 0.
        if (static_cast<int>(Algorithm) >= CryptoAlgorithmCount || Size < 0 || (Size > 0 && !Buffer)) return false;
        const TAlgorithmRow& row = Rows()[Algorithm];
        std::unique_ptr<TCipher> cipher = row.Cipher();
        // The hash class has to be in place before InitKey, which derives the key from the
        // password.
        cipher->SetHashClass(row.Hash);
        cipher->SetMode(cmCTS);
        // The cipher's own vector buffer is the initial vector: after the key
        // setup wiped it, it is one block of 0xFF bytes.
        cipher->InitKey(Password, cipher->Vector());
        if (Encrypt) cipher->EncodeBuffer(Buffer, Buffer, Size);
        else cipher->DecodeBuffer(Buffer, Buffer, Size);
        return true;
    } catch (...) {
        // The function is noexcept, so an exception that got past this point would end the
        // program.
        return false;
    }
}

}  // namespace

std::string_view CryptoAlgorithmName(TCVXCryptoAlgorithm Algorithm) {
    if (static_cast<int>(Algorithm) >= CryptoAlgorithmCount) return {};
    return Rows()[Algorithm].Name;
}

// Algorithm is left untouched when no row matches, so callers must look at the result before using
// it.
bool FindCryptoAlgorithm(std::string_view Name, TCVXCryptoAlgorithm& Algorithm) {
    for (int i = 0; i < CryptoAlgorithmCount; ++i)
        if (Rows()[static_cast<std::size_t>(i)].Name == Name) {
            Algorithm = static_cast<TCVXCryptoAlgorithm>(i);
            return true;
        }
    return false;
}

TCipherClass CryptoAlgorithmCipher(TCVXCryptoAlgorithm Algorithm) {
    return static_cast<int>(Algorithm) < CryptoAlgorithmCount ? Rows()[Algorithm].Cipher : nullptr;
}

THashClass CryptoAlgorithmHash(TCVXCryptoAlgorithm Algorithm) {
    return static_cast<int>(Algorithm) < CryptoAlgorithmCount ? Rows()[Algorithm].Hash : nullptr;
}

bool EncryptPageData(TCVXCryptoAlgorithm Algorithm, void* Buffer, std::int64_t Size, std::string_view Password) {
    return CodePage(Algorithm, Buffer, Size, Password, true);
}

bool DecryptPageData(TCVXCryptoAlgorithm Algorithm, void* Buffer, std::int64_t Size, std::string_view Password) {
    return CodePage(Algorithm, Buffer, Size, Password, false);
}

}  // namespace dbengine
