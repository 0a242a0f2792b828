#pragma once
// The base64 stream converter "native.base64": a keyless stream cipher whose
// encryptor turns bytes into base64 text (standard alphabet, "=" padding, no
// line breaks) and whose decryptor turns such text back into bytes.
//
// Output is written in whole groups as the input arrives: every 300 bytes
// become 400 characters at once, the rest waits for End_Encrypt; the decryptor
// likewise turns every 400 characters into 300 bytes. The output stream is
// borrowed and must outlive the working object. Decoding reports no errors:
// characters outside the alphabet decode as the value 255 (as the library's
// base64 routine does) and trailing characters short of a group are dropped.

#include <memory>

#include "crypto/CryptoFramework.h"

namespace crypto {

class TBase64Conv : public IStreamEncryptor, public IStreamDecryptor, public IisBase64Converter {
public:
    explicit TBase64Conv(TStream& OutStream) : FOutStream(&OutStream) {}
    ~TBase64Conv() override;
    TBase64Conv(const TBase64Conv&) = delete;
    TBase64Conv& operator=(const TBase64Conv&) = delete;

    void Encrypt(TStream& Plaintext) override;
    void End_Encrypt() override;
    void Decrypt(TStream& Ciphertext) override;
    void End_Decrypt() override;
    // Wipes and empties the held bytes (either direction).
    void Reset() override;

private:
    // Reads Source into the buffer in groups of GroupBytes; every full buffer
    // is converted and written.
    void Take(TStream& Source, std::int64_t GroupBytes, bool Encoding);
    void Emit(bool Encoding);

    TMemoryStream FInBuffer;
    std::int64_t FInBufferLen = 0;
    TStream* FOutStream;
};

class TBase64Converter : public IStreamCipher, public IisBase64Converter {
public:
    String DisplayName() override { return u"Base64"; }
    String ProgId() override { return u"native.base64"; }
    TAlgorithmicFeatureSet Features() override { return {afOpenSourceSoftware, afConverter}; }
    String DefinitionURL() override { return u"http://www.ietf.org/rfc/rfc4648.txt"; }
    String WikipediaReference() override { return u"Base64"; }
    // Both answer a TDummyKey; the stream is not read.
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override;
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override;
    int SeedByteSize() override { return -1; }
    IStreamCipherPtr Parameterize(IInterface*) override { return nullptr; }
    std::shared_ptr<IStreamEncryptor> Start_Encrypt(TSymetricKey& Key, TStream& CipherText) override;
    std::shared_ptr<IStreamDecryptor> Start_Decrypt(TSymetricKey& Key, TStream& PlainText) override;
};

}  // namespace crypto
