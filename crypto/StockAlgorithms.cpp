// The one place that lists the library's stock algorithms.
//
// To add an algorithm: include its header and add one push_back at its slot
// below, keeping the order of the slots (each marked with the identifier that
// belongs there). Every call must make fresh instances: a library owns what it
// is given and several libraries exist at once.

#include "crypto/StockAlgorithms.h"

#include "crypto/AES.h"
#include "crypto/Base64Converter.h"
#include "crypto/BlockChainingModes.h"
#include "crypto/Blowfish.h"
#include "crypto/DES.h"
#include "crypto/MD5.h"
#include "crypto/RSAEngine.h"
#include "crypto/SHA1.h"
#include "crypto/SHA2.h"
#include "crypto/StreamToBlock.h"
#include "crypto/Twofish.h"
#include "crypto/XXTEA.h"

namespace crypto {

std::vector<IStreamCipherPtr> StockStreamCiphers() {
    std::vector<IStreamCipherPtr> List;
    // "native.StreamToBlock"          (display name "Block mode")
    List.push_back(std::make_shared<TStreamToBlock_Adapter>());
    // "native.base64"                 ("Base64")
    List.push_back(std::make_shared<TBase64Converter>());
    // "native.RSA"                    ("RSA public key encryption system")
    List.push_back(std::make_shared<TRSA_Engine>());
    // "native.XXTEA.Large.Littleend"  ("XXTEA (large block; little-endien)")
    List.push_back(std::make_shared<TXXTEA_LargeBlock>());
    return List;
}

std::vector<IBlockCipherPtr> StockBlockCiphers() {
    std::vector<IBlockCipherPtr> List;
    List.push_back(std::make_shared<TAES>(128));  // "native.AES-128"
    List.push_back(std::make_shared<TAES>(192));  // "native.AES-192"
    List.push_back(std::make_shared<TAES>(256));  // "native.AES-256"
    // "native.DES"
    List.push_back(std::make_shared<TDES>());
    // "native.3DES.2"                 ("3DES (Keying option 2)")
    List.push_back(std::make_shared<T3DES>());
    // "native.3DES.1"                 ("3DES (Keying option 1)")
    List.push_back(std::make_shared<T3DES_KO1>());
    // "native.Blowfish"
    List.push_back(std::make_shared<TBlowFish>());
    // "native.Twofish"
    List.push_back(std::make_shared<TTwoFish>());
    return List;
}

std::vector<IHashDscPtr> StockHashes() {
    std::vector<IHashDscPtr> List;
    List.push_back(std::make_shared<TSHA1>());  // "native.hash.SHA-1"
    // "native.hash.SHA-224", "native.hash.SHA-256", "native.hash.SHA-384",
    // "native.hash.SHA-512", "native.hash.SHA-512/224", "native.hash.SHA-512/256"
    for (TSHA2FamilyMember m : {TSHA2FamilyMember::SHA_224, TSHA2FamilyMember::SHA_256, TSHA2FamilyMember::SHA_348,
                                TSHA2FamilyMember::SHA_512, TSHA2FamilyMember::SHA_512_224,
                                TSHA2FamilyMember::SHA_512_256})
        List.push_back(std::make_shared<TSHA2>(m));
    // "native.hash.MD5"
    List.push_back(std::make_shared<TMD5>());
    return List;
}

std::vector<IBlockChainingModelPtr> StockChainModes() {
    std::vector<IBlockChainingModelPtr> List;
    // "native.ECB", "native.CBC", "native.CFB", "native.OFB", "native.CTR",
    // "native.CFB-8bit", "native.PCBC", in this order
    for (auto& M : NewStockChainingModes()) List.push_back(std::move(M));
    return List;
}

}  // namespace crypto
