#pragma once
// TCryptographicLibrary: the registry through which the cipher library finds
// its algorithms. Four lists (stream ciphers, block ciphers, chaining modes,
// hashes) are filled with the stock algorithms at construction, in a fixed
// order (StockAlgorithms.cpp); lookups go by identifier ("native.AES-256",
// case-insensitive) and fall through to child libraries, depth first.
//
// Ownership: the library holds its algorithms through shared_ptr; callers that
// keep an algorithm keep it alive. Parent and child links, watchers and string
// views are borrowed pointers: a library detaches its parent and children and
// tells its watchers (LibraryDestroyed) when it is destroyed, so nobody is left
// pointing at it. Not thread-safe; the note routines look their three
// algorithms up in one once and keep only those.
//
// Errors: a chain of libraries deeper than 10 or a circular chain raises
// rtl::Exception and leaves the parent unchanged. An unknown identifier is no
// error: lookups answer nullptr and display-name readers the empty text.

#include <functional>
#include <memory>
#include <vector>

#include "crypto/CryptoFramework.h"

namespace crypto {

class TCryptographicLibrary;

// Told whenever the set of identifiers seen through a library changes (its own
// lists, the custom cipher, or a child's).
class ICryptographicLibraryWatcher : public virtual IInterface {
public:
    virtual void NotifyProgIdsChanged() = 0;
    // The library is being destroyed: drop every pointer to it. (Stands in for
    // the component framework's free notification.)
    virtual void LibraryDestroyed(TCryptographicLibrary* /*Lib*/) {}
};

// Which list a string view mirrors and whether it shows identifiers or
// display names. The second value's lower-case "s" is historical.
enum TCryptoLibStringRef : unsigned {
    cStreamId,
    sStreamName,
    cBlockId,
    cBlockName,
    cChainId,
    cChainName,
    cHashId,
    cHashName,
};

// A read-only view of one library list: item i is read from the library every
// time, so the view always mirrors the list in registration order. The write
// operations exist for callers written against a string list and do nothing.
class TCryptLibStrings {
public:
    TCryptLibStrings(TCryptoLibStringRef Reference, TCryptographicLibrary* Lib)
        : FReference(Reference), FLib(Lib) {}
    TCryptLibStrings(const TCryptLibStrings&) = delete;
    TCryptLibStrings& operator=(const TCryptLibStrings&) = delete;

    int Count() const;
    String Get(int Index) const;  // empty text out of range
    String operator[](int Index) const { return Get(Index); }
    // Case-insensitive, first match in registration order; -1 when absent.
    int IndexOf(const String& S) const;
    void Clear() {}
    void Delete(int) {}
    void Insert(int, const String&) {}

    TCryptoLibStringRef Reference() const { return FReference; }

private:
    friend class TCryptographicLibrary;
    TCryptoLibStringRef FReference;
    TCryptographicLibrary* FLib;  // cleared when the library goes
};

// The one stream cipher a program can define without writing a class: its
// answers come from these properties and its work from the library's events.
// Changing a property tells the library's watchers.
class TCustomStreamCipher {
public:
    explicit TCustomStreamCipher(TCryptographicLibrary* Lib) : FLib(Lib) {}
    TCustomStreamCipher(const TCustomStreamCipher&) = delete;
    TCustomStreamCipher& operator=(const TCustomStreamCipher&) = delete;

    const String& DisplayName() const { return FDisplayName; }
    const String& ProgId() const { return FProgId; }
    TAlgorithmicFeatureSet Features() const { return FFeatures; }
    int SeedByteSize() const { return FSeedByteSize; }
    void SetDisplayName(const String& Value);
    void SetProgId(const String& Value);
    void SetFeatures(TAlgorithmicFeatureSet Value);
    void SetSeedByteSize(int Value);

private:
    friend class TCryptographicLibrary;
    TCryptographicLibrary* FLib;
    String FDisplayName;
    String FProgId;
    TAlgorithmicFeatureSet FFeatures;
    int FSeedByteSize = 0;
};

using TOnGenerateKeyFunc = std::function<std::unique_ptr<TSymetricKey>(TCryptographicLibrary& Lib, TStream& Seed)>;
using TOnStart_EncryptFunc = std::function<std::shared_ptr<IStreamEncryptor>(
    TCryptographicLibrary& Lib, TSymetricKey& Key, TStream& CipherText)>;
using TOnStart_DecryptFunc = std::function<std::shared_ptr<IStreamDecryptor>(
    TCryptographicLibrary& Lib, TSymetricKey& Key, TStream& PlainText)>;

// One entry of the choice list a user interface offers.
class ICipherChoice : public virtual IInterface {
public:
    virtual void GetChoiceParams(String& CipherDisplayName, bool& isBlockCipher, String& StreamCipherId,
                                 String& BlockCipherId) = 0;
};

class TCipherChoice : public IBlockCipherSelector, public ICipherChoice {
public:
    TCipherChoice(IStreamCipherPtr StreamCipher, IBlockCipherPtr BlockCipher);
    IBlockCipherPtr GetBlockCipher() override { return FBlockCipher; }
    IBlockChainingModelPtr GetChainMode() override { return nullptr; }
    void GetChoiceParams(String& CipherDisplayName, bool& isBlockCipher, String& StreamCipherId,
                         String& BlockCipherId) override;

    // Computes the parameterized cipher and the display name; called once the
    // object is owned by a shared_ptr (Parameterize may keep the selector).
    void Prepare();
    const String& DisplayName() const { return FDisplayName; }
    const IStreamCipherPtr& ParamStreamCipher() const { return FParamStreamCipher; }

private:
    IBlockCipherPtr FBlockCipher;
    IStreamCipherPtr FStreamCipher;
    IStreamCipherPtr FParamStreamCipher;
    String FDisplayName;
    bool FisBlockCipher;
};
using ICipherChoicePtr = std::shared_ptr<TCipherChoice>;

class TCryptographicLibrary : public TCFDx_BaseNonVisualComponent {
public:
    static constexpr int MaxChainDepth = 10;

    // Registers the stock algorithms (through the four AddStock operations).
    TCryptographicLibrary();
    virtual ~TCryptographicLibrary();
    TCryptographicLibrary(const TCryptographicLibrary&) = delete;
    TCryptographicLibrary& operator=(const TCryptographicLibrary&) = delete;

    // Lookup by identifier: this library, then the children depth first.
    // Stream ciphers first check the custom cipher's identifier, case-sensitively.
    IStreamCipherPtr StreamCipherIntfc(const String& ProgIdx);
    IBlockCipherPtr BlockCipherIntfc(const String& ProgIdx);
    IBlockChainingModelPtr BlockChainingModelIntfc(const String& ProgIdx);
    IHashDscPtr HashIntfc(const String& ProgIdx);

    String GetStreamCipherDisplayNames(const String& ProgIdx);
    String GetBlockCipherDisplayNames(const String& ProgIdx);
    String GetChainModesDisplayNames(const String& ProgIdx);
    String GetHashDisplayNames(const String& ProgIdx);

    // A registration replaces an entry of the same identifier (case-insensitive)
    // and appends; the very same object twice changes nothing.
    void RegisterStreamCipher(const IStreamCipherPtr& Registrant);
    void DeregisterStreamCipher(const IStreamCipherPtr& Registrant);
    void RegisterBlockCipher(const IBlockCipherPtr& Registrant);
    void DeregisterBlockCipher(const IBlockCipherPtr& Registrant);
    void RegisterBlockChainingModel(const IBlockChainingModelPtr& Registrant);
    void DeregisterBlockChainingModel(const IBlockChainingModelPtr& Registrant);
    void RegisterHash(const IHashDscPtr& Registrant);
    void DeregisterHash(const IHashDscPtr& Registrant);

    // Cls makes the simple block cipher from the four values; answers ProgId1.
    using TSimpleBlockCipherClass = std::function<std::shared_ptr<TSimpleBlockCipher>(
        const String& ProgId1, const String& DisplayName1, TAlgorithmicFeatureSet Features1,
        int BlockSizeInBytes1)>;
    String RegisterSimpleBlockTransform(const TSimpleBlockCipherClass& Cls, const String& ProgId1,
                                        const String& DisplayName1, TAlgorithmicFeatureSet Features1,
                                        int BlockSizeInBytes1);

    // The watcher is borrowed; it must deregister before it goes away.
    void RegisterWatcher(ICryptographicLibraryWatcher* Registrant);
    void DegisterWatcher(ICryptographicLibraryWatcher* Registrant);

    // Choice lists for a user interface, without duplicates and without
    // run-time-only algorithms. Empty while the library is being destroyed.
    std::vector<ICipherChoicePtr> GetCipherChoices();
    std::vector<IBlockChainingModelPtr> GetChainChoices();
    std::vector<IHashDscPtr> GetHashChoices();

    static String ComputeCipherDisplayName(const IStreamCipherPtr& SCipher, const IBlockCipherPtr& BCipher);
    static String ComputeChainDisplayName(const IBlockChainingModelPtr& Chain);
    static String ComputeHashDisplayName(const IHashDscPtr& Hash);

    // Tells the watchers, then the parent (StackLimit - 1), while StackLimit > 0.
    virtual void ProgIdsChanged(int StackLimit);

    TCryptographicLibrary* ParentLibrary() const { return FParentLibrary; }
    // Raises on a chain deeper than MaxChainDepth or a circular one.
    void SetParentLibrary(TCryptographicLibrary* Value);
    const std::vector<TCryptographicLibrary*>& ChildLibraries() const { return FChildLibraries; }

    TCustomStreamCipher& CustomCipher() { return *FCustomStreamCipher; }
    TOnGenerateKeyFunc OnCustomCipherGenerateKey;
    TOnStart_EncryptFunc OnCustomCipherStart_Encrypt;
    TOnStart_DecryptFunc OnCustomCipherStart_Decrypt;

    const TCryptLibStrings& StreamCiphers_ByProgId() const { return *FViews[cStreamId]; }
    const TCryptLibStrings& StreamCiphers_ByDisplayName() const { return *FViews[sStreamName]; }
    const TCryptLibStrings& BlockCiphers_ByProgId() const { return *FViews[cBlockId]; }
    const TCryptLibStrings& BlockCiphers_ByDisplayName() const { return *FViews[cBlockName]; }
    const TCryptLibStrings& ChainModes_ByProgId() const { return *FViews[cChainId]; }
    const TCryptLibStrings& ChainModes_ByDisplayName() const { return *FViews[cChainName]; }
    const TCryptLibStrings& Hashs_ByProgId() const { return *FViews[cHashId]; }
    const TCryptLibStrings& Hashs_ByDisplayName() const { return *FViews[cHashName]; }

    const std::vector<IStreamCipherPtr>& StreamCiphers() const { return FStreamCiphers; }
    const std::vector<IBlockCipherPtr>& BlockCiphers() const { return FBlockCiphers; }
    const std::vector<IBlockChainingModelPtr>& ChainModes() const { return FChainModes; }
    const std::vector<IHashDscPtr>& Hashes() const { return FHashes; }

protected:
    // Each appends fresh stock instances, with no duplicate test and no
    // notification. A subclass may register more (or fewer).
    virtual void AddStockStreamCiphers();
    virtual void AddStockBlockCiphers();
    virtual void AddStockHashes();
    virtual void AddStockChainModes();

private:
    friend class TCryptLibStrings;
    friend class TCustomStreamCipher;
    class TCustomStreamCipherObj;

    // The algorithm behind item Index of the list a view mirrors, or null.
    ICryptoGraphicAlgorithm* ViewItem(TCryptoLibStringRef Ref, int Index) const;
    int ViewCount(TCryptoLibStringRef Ref) const;

    template <class P>
    P Lookup(const String& ProgIdx, TCryptoLibStringRef Ref, const std::vector<P>& List,
             P (TCryptographicLibrary::*Recurse)(const String&));
    template <class P>
    void Register(std::vector<P>& List, TCryptoLibStringRef Ref, const P& Registrant);
    template <class P>
    void Deregister(std::vector<P>& List, const P& Registrant);

    void CollectStreamCiphers(std::vector<String>& Ids, std::vector<IStreamCipherPtr>& Ciphers);
    void CollectBlockCiphers(std::vector<String>& Ids, std::vector<IBlockCipherPtr>& Ciphers);
    template <class P>
    void CollectChoices(std::vector<P> TCryptographicLibrary::*List, std::vector<P>& Result,
                        std::vector<String>& Ids, std::vector<String>& Names);
    void ParentDestroyed(TCryptographicLibrary* Parent);

    std::vector<IStreamCipherPtr> FStreamCiphers;
    std::vector<IBlockCipherPtr> FBlockCiphers;
    std::vector<IBlockChainingModelPtr> FChainModes;
    std::vector<IHashDscPtr> FHashes;
    std::unique_ptr<TCryptLibStrings> FViews[8];
    std::unique_ptr<TCustomStreamCipher> FCustomStreamCipher;
    IStreamCipherPtr FCustomCipherIntf;
    std::vector<ICryptographicLibraryWatcher*> FWatchers;
    bool FisDestroying = false;
    TCryptographicLibrary* FParentLibrary = nullptr;
    std::vector<TCryptographicLibrary*> FChildLibraries;
};

}  // namespace crypto
