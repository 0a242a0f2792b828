/*
 * Builds a block cipher from a derived class's one-block transform, using keys exactly as long as
 * the block. A key read from a stream is lent to a block codec, which copies each input block into
 * its own buffer, has the cipher transform it and writes the result out. The codec shares
 * ownership of the cipher but merely borrows the key.
 */
#include "crypto/CryptoFramework.h"

namespace crypto {

void TSimpleBlockCipherKey::SaveToStream(TStream& Stream) {
    Stream.WriteBuffer(FKeyData.data(), static_cast<std::int64_t>(FKeyData.size()));
}

void TSimpleBlockCipherKey::Burn() {
    if (!FKeyData.empty()) rtl::SecureZero(FKeyData.data(), FKeyData.size());
}

TSimpleBlockCipher::TSimpleBlockCipher(String ProgId1, String DisplayName1, TAlgorithmicFeatureSet Features1,
                                       int BlockSizeInBytes1)
    : FProgId(std::move(ProgId1)),
      FDisplayName(std::move(DisplayName1)),
      FFeatures(Features1),
      FBlockSizeInBytes(BlockSizeInBytes1) {
    // Sizes are later cast to std::size_t, where -1 would become a huge length.
    if (BlockSizeInBytes1 <= 0) throw rtl::Exception("TSimpleBlockCipher.Create - Invalid block size.");
}

std::unique_ptr<TSymetricKey> TSimpleBlockCipher::GenerateKey(TStream& Seed) { return LoadKeyFromStream(Seed); }

std::unique_ptr<TSymetricKey> TSimpleBlockCipher::LoadKeyFromStream(TStream& Store) {
    auto key = std::make_unique<TSimpleBlockCipherKey>();
    key->FKeyData.resize(static_cast<std::size_t>(FBlockSizeInBytes));
    Store.ReadBuffer(key->FKeyData.data(), FBlockSizeInBytes);
    return key;
}

IBlockCodecPtr TSimpleBlockCipher::MakeBlockCodec(TSymetricKey& Key) {
    auto* key = dynamic_cast<TSimpleBlockCipherKey*>(&Key);
    if (!key) throw rtl::Exception("TSimpleBlockCipher.MakeBlockCodec - Wrong key type.");
    // shared_from_this needs the cipher to be held by a std::shared_ptr already; otherwise it
    // throws std::bad_weak_ptr.
    return std::make_shared<TSimpleBlockCipherCodec>(shared_from_this(), *key);
}

// Members initialise in declaration order, so FBuffer takes its size from Cipher before FCipher
// moves it away.
TSimpleBlockCipherCodec::TSimpleBlockCipherCodec(std::shared_ptr<TSimpleBlockCipher> Cipher,
                                                 TSimpleBlockCipherKey& Key)
    : FKey(&Key), FBuffer(static_cast<std::size_t>(Cipher->SeedByteSize()), 0), FCipher(std::move(Cipher)) {}

void TSimpleBlockCipherCodec::Run(TMemoryStream& Source, TMemoryStream& Target, bool doEncrypt) {
    Source.SetPosition(0);
    Target.SetPosition(0);
    Source.ReadBuffer(FBuffer.data(), static_cast<std::int64_t>(FBuffer.size()));
    TBytes output;
    FCipher->Transform(FBuffer, *FKey, output, doEncrypt);
    Target.WriteBuffer(output.data(), static_cast<std::int64_t>(output.size()));
    // The local copy of the result may be plaintext, so it is zeroed before its memory is
    // released.
    if (!output.empty()) rtl::SecureZero(output.data(), output.size());
}

void TSimpleBlockCipherCodec::Encrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    Run(Plaintext, Ciphertext, true);
}

void TSimpleBlockCipherCodec::Decrypt_Block(TMemoryStream& Plaintext, TMemoryStream& Ciphertext) {
    // Source and target swap here: the ciphertext is read and the plaintext written.
    Run(Ciphertext, Plaintext, false);
}

void TSimpleBlockCipherCodec::Burn() {
    if (!FBuffer.empty()) rtl::SecureZero(FBuffer.data(), FBuffer.size());
}

}  // namespace crypto
