#pragma once
// The stream-to-block adapter "native.StreamToBlock": a stream cipher made from
// a block cipher and a chaining mode. Input may arrive in pieces of any size;
// the output is the same for any split. With an initial-vector mode the output
// is an 8-byte nonce (or the block length, if smaller, with the rest sent as an
// encrypted salt) followed by exactly as many bytes as the message: the last
// full block is held back, a final partial block is closed by ciphertext
// stealing, and a message shorter than one block goes through 8-bit CFB. Modes
// without an initial vector (ECB) pad with 0x80 then zeros. An empty message
// produces no output at all.
//
// Ownership: the registered adapter has neither cipher nor mode; Parameterize
// makes working ones. Encryptors and decryptors borrow the key and the output
// stream (both must outlive them) and wipe their buffers on reset and
// destruction. Corrupt ciphertext raises EAssertionFailed, always.

#include <memory>

#include "crypto/BlockChainingModes.h"
#include "crypto/CryptoFramework.h"
#include "crypto/StreamUtils.h"

namespace crypto {

class TAESBlockCodec;

class TStreamToBlock_Adapter : public IStreamCipherEx2,
                               public IControlObject,
                               public std::enable_shared_from_this<TStreamToBlock_Adapter> {
public:
    TStreamToBlock_Adapter() = default;
    TStreamToBlock_Adapter(IBlockCipherPtr BlockCipher, IBlockChainingModelPtr Chaining,
                           TSymetricEncryptionOptionSet AdvancedOptions, TSetMemStreamProc OnSetIV);

    String DisplayName() override;
    String ProgId() override { return u"native.StreamToBlock"; }
    TAlgorithmicFeatureSet Features() override {
        return {afStar, afOpenSourceSoftware, afBlockAdapter, afDoesNotNeedSalt};
    }
    String DefinitionURL() override { return {}; }
    String WikipediaReference() override { return {}; }
    // The block cipher's; nullptr without one.
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override;
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream& Store) override;
    int SeedByteSize() override { return FBlockCipher ? FBlockCipher->SeedByteSize() : -1; }
    // A new adapter over the block cipher and mode that Params (an
    // IBlockCipherSelector) selects; nullptr when this adapter is already
    // complete or Params selects nothing.
    IStreamCipherPtr Parameterize(IInterface* Params) override;
    std::shared_ptr<IStreamEncryptor> Start_Encrypt(TSymetricKey& Key, TStream& CipherText) override;
    std::shared_ptr<IStreamDecryptor> Start_Decrypt(TSymetricKey& Key, TStream& PlainText) override;
    // Only with optOpenSSL_CompatibilityMode.
    std::shared_ptr<IStreamEncryptor> Start_Encrypt_WithIV(TSymetricKey& Key, TStream& CipherText, TStream& IV) override;
    std::shared_ptr<IStreamDecryptor> Start_Decrypt_WithIV(TSymetricKey& Key, TStream& PlainText, TStream& IV) override;
    IInterface* ControlObject() override;

    IBlockCipherPtr BlockCipher() const { return FBlockCipher; }
    IBlockChainingModelPtr Chaining() const { return FChaining; }

private:
    void NeedCipherAndMode();
    void CheckOpenSSLStart();
    void CheckOpenSSLWithIV();

    IBlockCipherPtr FBlockCipher;
    IBlockChainingModelPtr FChaining;
    TSymetricEncryptionOptionSet FAdvancedOptions;
    TSetMemStreamProc FOnSetIV;
};

// Common base of every encryptor and decryptor: two one-block buffers, the block
// codec and the chain link of the running message.
class TEncryptorDecryptor {
public:
    virtual ~TEncryptorDecryptor();
    TEncryptorDecryptor(const TEncryptorDecryptor&) = delete;
    TEncryptorDecryptor& operator=(const TEncryptorDecryptor&) = delete;

protected:
    TEncryptorDecryptor(bool Encrypting, TSymetricKey& Key, TStream& Output, IBlockCipherPtr Cipher,
                        IBlockChainingModelPtr Chaining);

    // Wipes both block buffers, resets the codec, empties the counts.
    virtual void ResetState();
    // Sets the XOR and byte-mode flags for the mode that ends the message.
    void SetModeFlags(const IBlockChainingModelPtr& Mode);
    void MakeChainState(const IBlockChainingModelPtr& Mode);
    void FreeChainState();
    // Transforms Input into FEmitBuffer through the chain state and writes
    // its first Count bytes out.
    void Emit(TMemoryStream& Input, int Count);
    // Moves input into FBuffer; answers the bytes taken.
    int Fill(TStream& Input);
    // Takes the whole of Input, holding one full block back (in F2ndBuffer).
    void AbsorbHoldingBack(TStream& Input, const IBlockChainingModelPtr& Mode);
    // AbsorbHoldingBack's bulk form for plain CBC over AES from a memory
    // stream, tried while a block is held back and FBuffer is empty: the rest
    // of Input goes through the codec's many-block routine in a few calls and
    // writes, leaving the state the block loop would. Does nothing otherwise.
    void AbsorbCBCRuns(TStream& Input, const IBlockChainingModelPtr& Mode);
    // Closes a message whose last full block is held back and whose partial
    // tail (FLenBuffer bytes) is in FBuffer, by stealing or key stream.
    void FinishHeldBack(const IBlockChainingModelPtr& EndMode, const char* MarshallingError);
    // The end of a message that began with a nonce: nothing for an empty one;
    // a message shorter than a block ends in 8-bit CFB unless the mode is
    // already a key stream.
    void FinishNonceMessage(const char* MarshallingError);

    // The two block paddings of the nonce-less layouts: 0x80 then zeros, and
    // PKCS #7 (n bytes of value n).
    enum class TBlockPadding { BitPad, PKCS7 };
    // Sends the whole blocks of Input as they fill.
    void EmitWholeBlocks(TStream& Input);
    // Ends an encryption: in a block mode the tail in FBuffer is padded to a
    // whole block, in a key-stream mode it is sent as it is.
    void EmitPaddedTail(TBlockPadding Padding);
    // Ends a decryption: in a block mode the held-back block must be the last
    // one and its padding sound (else EAssertionFailed
    // "Invalid ciphertext - block padding is corrupted."); in a key-stream mode
    // whatever is held is sent.
    void EmitUnpaddedTail(TBlockPadding Padding);

    IBlockChainingModelPtr FChaining;
    std::unique_ptr<TMemoryStream> FEmitBuffer;
    std::unique_ptr<TMemoryStream> FBuffer;
    std::unique_ptr<TMemoryStream> F2ndBuffer;
    bool Fis2ndBufferFull = false;
    int FBlockLen;
    TSymetricKey* FKey;
    IBlockCodecPtr FCodec;
    TAESBlockCodec* FAESCodec = nullptr;  // FCodec, when it is AES's own
    IBlockCipherPtr FBlockCipher;
    int FLenBuffer = 0;
    std::unique_ptr<TBlockChainLink> FChainState;
    TMemoryStream FIV;
    std::int64_t FDataCount = 0;
    bool FisAutoXOR = false;
    bool Fis8bitMode = false;
    bool FisEncrypting;
    bool FisShortMessage = true;  // no block has been full yet
    TStream* FEmissionStream;
};

class TNoncibleEncryptor : public TEncryptorDecryptor, public IStreamEncryptor {
public:
    TNoncibleEncryptor(TSymetricKey& Key, TStream& CipherText, IBlockCipherPtr Cipher, IBlockChainingModelPtr Chaining,
                       TSetMemStreamProc OnSetIV);
    ~TNoncibleEncryptor() override;
    void Encrypt(TStream& Plaintext) override;
    void End_Encrypt() override;
    void Reset() override;

private:
    int FIVSeedLen;
    int FSaltLen;
    bool FisAddingSalt = false;
    TSetMemStreamProc FOnSetIV;
};

class TNoncibleDecryptor : public TEncryptorDecryptor, public IStreamDecryptor {
public:
    TNoncibleDecryptor(TSymetricKey& Key, TStream& PlainText, IBlockCipherPtr Cipher, IBlockChainingModelPtr Chaining);
    ~TNoncibleDecryptor() override;
    void Decrypt(TStream& Ciphertext) override;
    void End_Decrypt() override;
    void Reset() override;

private:
    std::unique_ptr<TDesalinationWriteStream> FSaltAbsorber;
    int FIVSeedLen;
    int FSaltLen;
};

class TNoNonceEncryptor : public TEncryptorDecryptor, public IStreamEncryptor {
public:
    TNoNonceEncryptor(TSymetricKey& Key, TStream& CipherText, IBlockCipherPtr Cipher, IBlockChainingModelPtr Chaining);
    void Encrypt(TStream& Plaintext) override;
    void End_Encrypt() override;
    void Reset() override;
};

class TNoNonceDecryptor : public TEncryptorDecryptor, public IStreamDecryptor {
public:
    TNoNonceDecryptor(TSymetricKey& Key, TStream& PlainText, IBlockCipherPtr Cipher, IBlockChainingModelPtr Chaining);
    void Decrypt(TStream& Ciphertext) override;
    // Raises EAssertionFailed "Invalid ciphertext - block padding is corrupted."
    // for a length that is not whole blocks or a last block without valid padding.
    void End_Decrypt() override;
    void Reset() override;
};

// The same layout as "openssl enc": no nonce in the output, a given or zero
// initial vector, and PKCS #7 padding in block modes.
class TOpenSSLCompatEncryptor : public TEncryptorDecryptor, public IStreamEncryptor {
public:
    TOpenSSLCompatEncryptor(TSymetricKey& Key, TStream& CipherText, IBlockCipherPtr Cipher,
                            IBlockChainingModelPtr Chaining, TStream* IV);
    void Encrypt(TStream& Plaintext) override;
    void End_Encrypt() override;
    void Reset() override;
};

class TOpenSSLCompatDecryptor : public TEncryptorDecryptor, public IStreamDecryptor {
public:
    TOpenSSLCompatDecryptor(TSymetricKey& Key, TStream& PlainText, IBlockCipherPtr Cipher,
                            IBlockChainingModelPtr Chaining, TStream* IV);
    void Decrypt(TStream& Ciphertext) override;
    // Raises EAssertionFailed "Invalid ciphertext - block padding is corrupted."
    void End_Decrypt() override;
    void Reset() override;
};

}  // namespace crypto
