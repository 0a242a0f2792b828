#pragma once
// The eight page-encryption algorithms of a database (each a fixed pair of a
// block cipher and the hash that turns the password into its key), the
// database password, and the routines that encrypt or decrypt one buffer in
// place.
//
// The buffer routines never raise: any failure answers false and the caller
// must not store the buffer then (a page must never reach the file in plain
// text because its encryption failed).

#include <cstdint>
#include <string>
#include <string_view>

#include "dbengine/storage/CVXCipher.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

// TCVXCryptoAlgorithm (craRijndael_128 ... craSquare) is one of the shared
// engine enumerations in CVXTypes.h; it is stored as one byte in the database
// header and in every page header.
constexpr int CryptoAlgorithmCount = 8;

// "Rijndael_128", "Rijndael_256", ...; "" for a value outside the enumeration.
std::string_view CryptoAlgorithmName(TCVXCryptoAlgorithm Algorithm);
// The algorithm named Name (exact spelling); false when there is none.
bool FindCryptoAlgorithm(std::string_view Name, TCVXCryptoAlgorithm& Algorithm);

// The cipher and hash classes of an algorithm; nullptr outside the enumeration.
TCipherClass CryptoAlgorithmCipher(TCVXCryptoAlgorithm Algorithm);
THashClass CryptoAlgorithmHash(TCVXCryptoAlgorithm Algorithm);

// The database password: single-byte text (Windows-1252) and its algorithm.
// The text is wiped when the object goes away.
struct TCVXPassword {
    std::string Password;
    TCVXCryptoAlgorithm CryptoAlgorithm = craRijndael_128;

    TCVXPassword() = default;
    TCVXPassword(std::string Text, TCVXCryptoAlgorithm Algorithm)
        : Password(std::move(Text)), CryptoAlgorithm(Algorithm) {}
    TCVXPassword(const TCVXPassword&) = default;
    TCVXPassword& operator=(const TCVXPassword&) = default;
    ~TCVXPassword() { rtl::WipeString(Password); }
};

// Encrypts or decrypts Size bytes of Buffer in place with the algorithm's
// cipher, keyed from the password through the algorithm's hash, in the
// engine's CTS mode from an initial vector of 0xFF bytes. The output has the
// input's length. False on any failure (unknown algorithm, negative size, a
// cipher error); the buffer's content is then unspecified.
bool EncryptPageData(TCVXCryptoAlgorithm Algorithm, void* Buffer, std::int64_t Size, std::string_view Password);
bool DecryptPageData(TCVXCryptoAlgorithm Algorithm, void* Buffer, std::int64_t Size, std::string_view Password);

}  // namespace dbengine
