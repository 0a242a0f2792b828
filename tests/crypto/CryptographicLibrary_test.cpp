/*
 * Tests the algorithm registry: lookup by id, registration, string views, the custom cipher,
 * parent and child libraries, and the lists of choices with their display names. Most tests fill a
 * library emptied of its stock content with small fakes, then compare object identity, names or
 * the number of notices a watcher received. The last test uses a stock library instead and checks
 * the order of its content. Watchers are registered as plain pointers, so one that dies before its
 * library must be taken off first.
 */
#include "crypto/CryptographicLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace crypto;
using rtl::String;

// Minimal algorithms: only the answers the registry reads. The naming part is
// the same for every kind.
template <class Interface>
class TFakeNamed : public Interface {
public:
    // The fields are public and set once here, so a test decides each answer the registry will
    // read.
    TFakeNamed(String Id, String Name, TAlgorithmicFeatureSet F) : FId(std::move(Id)), FName(std::move(Name)), FF(F) {}
    String DisplayName() override { return FName; }
    String ProgId() override { return FId; }
    TAlgorithmicFeatureSet Features() override { return FF; }
    String DefinitionURL() override { return {}; }
    String WikipediaReference() override { return {}; }

    String FId, FName;
    TAlgorithmicFeatureSet FF;
};

// Stands in for both plain stream ciphers and the block adapter; the afBlockAdapter flag decides
// which of the two it plays.
class TFakeStreamCipher : public TFakeNamed<IStreamCipher> {
public:
    TFakeStreamCipher(String Id, String Name, TAlgorithmicFeatureSet F = {}) : TFakeNamed(std::move(Id), std::move(Name), F) {}
    std::unique_ptr<TSymetricKey> GenerateKey(TStream&) override { return nullptr; }
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream&) override { return nullptr; }
    int SeedByteSize() override { return -1; }
    IStreamCipherPtr Parameterize(IInterface* Params) override {
        // A block adapter takes its display name from the chosen block cipher.
        if (!FF.Contains(afBlockAdapter)) return nullptr;
        // dynamic_cast on a null Params gives null, so a call without parameters ends in the null
        // return below, as does a selector that has no block cipher.
        auto* Sel = dynamic_cast<IBlockCipherSelector*>(Params);
        if (!Sel || !Sel->GetBlockCipher()) return nullptr;
        // The copy keeps id and features but takes the block cipher's name unexpanded, for example
        // AES-%d. Filling in the size and adding the brackets is left to the library's display
        // name code.
        return std::make_shared<TFakeStreamCipher>(FId, Sel->GetBlockCipher()->DisplayName(), FF);
    }
    std::shared_ptr<IStreamEncryptor> Start_Encrypt(TSymetricKey&, TStream&) override { return nullptr; }
    std::shared_ptr<IStreamDecryptor> Start_Decrypt(TSymetricKey&, TStream&) override { return nullptr; }
};

class TFakeBlockCipher : public TFakeNamed<IBlockCipher> {
public:
    TFakeBlockCipher(String Id, String Name, int KeyBits, TAlgorithmicFeatureSet F = {})
        : TFakeNamed(std::move(Id), std::move(Name), F), FKeyBits(KeyBits) {}
    std::unique_ptr<TSymetricKey> GenerateKey(TStream&) override { return nullptr; }
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream&) override { return nullptr; }
    // Fixed at 128 whatever the key size, so a displayed number shows which of the two sizes it
    // came from.
    int BlockSize() override { return 128; }
    int KeySize() override { return FKeyBits; }
    // Key sizes are in bits and seeds in bytes: 192 bits give 24.
    int SeedByteSize() override { return FKeyBits / 8; }
    IBlockCodecPtr MakeBlockCodec(TSymetricKey&) override { return nullptr; }
    TBytes SelfTest_Key() override { return {}; }
    TBytes SelfTest_Plaintext() override { return {}; }
    TBytes SelfTest_Ciphertext() override { return {}; }

    int FKeyBits;
};

class TFakeChain : public TFakeNamed<IBlockChainingModel> {
public:
    TFakeChain(String Id, String Name, TAlgorithmicFeatureSet F = {}) : TFakeNamed(std::move(Id), std::move(Name), F) {}
    // The registry never makes links.
    std::unique_ptr<TBlockChainLink> NewEncryptLink(TSymetricKey&, TMemoryStream&, const IBlockCodecPtr&) override {
        // Throwing makes an unexpected call fail the test at once, where a null link might go
        // unnoticed.
        throw rtl::Exception("not a real mode");
    }
    std::unique_ptr<TBlockChainLink> NewDecryptLink(TSymetricKey&, TMemoryStream&, const IBlockCodecPtr&) override {
        throw rtl::Exception("not a real mode");
    }
    TChainingFeatureSet ChainFeatures() override { return {}; }
};

class TFakeHash : public TFakeNamed<IHashDsc> {
public:
    TFakeHash(String Id, String Name, TAlgorithmicFeatureSet F = {}) : TFakeNamed(std::move(Id), std::move(Name), F) {}
    // Digest and update size differ on purpose of the display name test, which can then tell that
    // %d is filled with 512 and not 160.
    int DigestSize() override { return 160; }
    int UpdateSize() override { return 512; }
    IHasherPtr MakeHasher(IInterface*) override { return nullptr; }
};

// A library without stock content, so each test states exactly what it holds.
class TEmptyLibrary : public TCryptographicLibrary {
public:
    // Each loop walks a copy of the list, because deregistering removes entries from the list
    // itself and would upset a loop running over it. The copy also holds a reference to each
    // algorithm while it is being removed.
    TEmptyLibrary() {
        for (auto S : std::vector<IStreamCipherPtr>(StreamCiphers())) DeregisterStreamCipher(S);
        for (auto B : std::vector<IBlockCipherPtr>(BlockCiphers())) DeregisterBlockCipher(B);
        for (auto C : std::vector<IBlockChainingModelPtr>(ChainModes())) DeregisterBlockChainingModel(C);
        for (auto H : std::vector<IHashDscPtr>(Hashes())) DeregisterHash(H);
    }
};

// Counts change notices and remembers which library announced its end. By the time a test looks at
// Destroyed the library is gone, so the pointer may be compared but not dereferenced.
class TCountingWatcher : public ICryptographicLibraryWatcher {
public:
    void NotifyProgIdsChanged() override { ++Count; }
    void LibraryDestroyed(TCryptographicLibrary* Lib) override { Destroyed = Lib; }
    int Count = 0;
    TCryptographicLibrary* Destroyed = nullptr;
};

// Copies a view into a vector through Count and the index operator, so a comparison covers both
// spelling and order.
std::vector<String> Items(const TCryptLibStrings& View) {
    std::vector<String> R;
    for (int i = 0; i < View.Count(); ++i) R.push_back(View[i]);
    return R;
}

TEST(CryptographicLibraryTest, LookupIgnoresCaseAndUnknownIdsGiveNothing) {
    TEmptyLibrary Lib;
    auto Aes = std::make_shared<TFakeBlockCipher>(u"native.AES-256", u"AES-%d", 256);
    auto Cbc = std::make_shared<TFakeChain>(u"native.CBC", u"CBC");
    auto Sha = std::make_shared<TFakeHash>(u"native.hash.SHA-1", u"SHA-1");
    auto Adapter = std::make_shared<TFakeStreamCipher>(u"native.StreamToBlock", u"Block mode");
    Lib.RegisterBlockCipher(Aes);
    Lib.RegisterBlockChainingModel(Cbc);
    Lib.RegisterHash(Sha);
    Lib.RegisterStreamCipher(Adapter);

    struct Case { const char16_t* Id; bool Found; };
    // A differently cased id matches, while native.AES-25, a mere prefix of a registered id, and
    // the empty id do not.
    for (const Case& C : {Case{u"native.AES-256", true}, Case{u"NATIVE.aes-256", true}, Case{u"native.AES-25", false},
                          Case{u"", false}}) {
        EXPECT_EQ(Lib.BlockCipherIntfc(C.Id) == Aes, C.Found) << rtl::U8(C.Id);
    }
    EXPECT_EQ(Lib.BlockChainingModelIntfc(u"Native.Cbc"), Cbc);
    EXPECT_EQ(Lib.HashIntfc(u"NATIVE.HASH.SHA-1"), Sha);
    EXPECT_EQ(Lib.StreamCipherIntfc(u"native.streamtoblock"), Adapter);
    EXPECT_EQ(Lib.BlockCipherIntfc(u"native.CBC"), nullptr);  // lists do not mix

    // This lookup returns the registered name as it stands: %d is not replaced by the key size. An
    // unknown id gives an empty string, as the last check shows.
    EXPECT_EQ(Lib.GetBlockCipherDisplayNames(u"native.aes-256"), u"AES-%d");
    EXPECT_EQ(Lib.GetChainModesDisplayNames(u"native.CBC"), u"CBC");
    EXPECT_EQ(Lib.GetHashDisplayNames(u"native.hash.SHA-1"), u"SHA-1");
    EXPECT_EQ(Lib.GetStreamCipherDisplayNames(u"nothing"), u"");
}

TEST(CryptographicLibraryTest, RegistrationReplacesSameIdAndIgnoresSameObject) {
    TEmptyLibrary Lib;
    TCountingWatcher W;
    Lib.RegisterWatcher(&W);
    auto Des = std::make_shared<TFakeBlockCipher>(u"native.DES", u"DES", 64);
    auto Bf = std::make_shared<TFakeBlockCipher>(u"native.Blowfish", u"Blowfish", 128);
    Lib.RegisterBlockCipher(Des);
    Lib.RegisterBlockCipher(Bf);
    // One notice per registration, so the counts below show exactly which later calls changed
    // something.
    EXPECT_EQ(W.Count, 2);

    Lib.RegisterBlockCipher(Des);  // the very same object: nothing happens
    EXPECT_EQ(W.Count, 2);
    EXPECT_EQ(Items(Lib.BlockCiphers_ByProgId()), (std::vector<String>{u"native.DES", u"native.Blowfish"}));

    // The id differs from the first one in case alone, which is enough to count as the same id and
    // replace the entry.
    auto Des2 = std::make_shared<TFakeBlockCipher>(u"NATIVE.des", u"My DES", 64);
    Lib.RegisterBlockCipher(Des2);  // replaces the old entry, appended at the end
    // A replacement sends a single notice, not one for the removal and another for the addition.
    EXPECT_EQ(W.Count, 3);
    EXPECT_EQ(Items(Lib.BlockCiphers_ByProgId()), (std::vector<String>{u"native.Blowfish", u"NATIVE.des"}));
    EXPECT_EQ(Items(Lib.BlockCiphers_ByDisplayName()), (std::vector<String>{u"Blowfish", u"My DES"}));
    // The old spelling now finds the new object, so the replaced one is no longer reachable by id.
    EXPECT_EQ(Lib.BlockCipherIntfc(u"native.DES"), Des2);

    Lib.DeregisterBlockCipher(Bf);
    EXPECT_EQ(W.Count, 4);
    EXPECT_EQ(Lib.BlockCiphers_ByProgId().Count(), 1);
    // With Blowfish gone, My DES moves from index 1 to 0, and IndexOf finds it despite the
    // different case.
    EXPECT_EQ(Lib.BlockCiphers_ByDisplayName().IndexOf(u"my des"), 0);
    // After this the library must not call W again, so the next registration leaves the count at
    // 4.
    Lib.DegisterWatcher(&W);
    Lib.RegisterBlockCipher(Bf);
    EXPECT_EQ(W.Count, 4);
}

TEST(CryptographicLibraryTest, ViewsMirrorTheListsAndIgnoreWrites) {
    TEmptyLibrary Lib;
    Lib.RegisterHash(std::make_shared<TFakeHash>(u"h.one", u"One"));
    Lib.RegisterHash(std::make_shared<TFakeHash>(u"h.two", u"Two"));
    // The library hands out a const view; the cast is there to reach the writing methods, which
    // must leave the registry's content alone.
    auto& View = const_cast<TCryptLibStrings&>(Lib.Hashs_ByDisplayName());
    View.Clear();
    View.Delete(0);
    View.Insert(0, u"Zero");
    EXPECT_EQ(Items(View), (std::vector<String>{u"One", u"Two"}));
    Lib.RegisterHash(std::make_shared<TFakeHash>(u"h.three", u"Three"));
    // The view was fetched before h.three was registered and still shows it, so it reads the
    // library's list live and is not a snapshot.
    EXPECT_EQ(View.Count(), 3);
    EXPECT_EQ(View.IndexOf(u"THREE"), 2);
    EXPECT_EQ(View.IndexOf(u"four"), -1);
    // An index past the end, here 7 with three entries, answers an empty string and does not
    // throw.
    EXPECT_EQ(View[7], u"");
}

TEST(CryptographicLibraryTest, CustomCipherShadowsOnlyAnExactlySpeltId) {
    TEmptyLibrary Lib;
    auto Adapter = std::make_shared<TFakeStreamCipher>(u"native.StreamToBlock", u"Block mode");
    Lib.RegisterStreamCipher(Adapter);
    TCountingWatcher W;
    Lib.RegisterWatcher(&W);

    // Gives the custom cipher the id of an already registered cipher, to see which of them a
    // lookup prefers.
    Lib.CustomCipher().SetProgId(u"native.StreamToBlock");
    EXPECT_EQ(W.Count, 1);
    Lib.CustomCipher().SetProgId(u"native.StreamToBlock");  // unchanged: no notice
    EXPECT_EQ(W.Count, 1);
    Lib.CustomCipher().SetDisplayName(u"Mine");
    Lib.CustomCipher().SetSeedByteSize(12);
    Lib.CustomCipher().SetFeatures({afStar});
    // One notice for the id and one each for name, seed size and features make 4; setting the same
    // id again added none.
    EXPECT_EQ(W.Count, 4);

    IStreamCipherPtr Custom = Lib.StreamCipherIntfc(u"native.StreamToBlock");
    ASSERT_NE(Custom, nullptr);
    EXPECT_NE(Custom, Adapter);
    EXPECT_EQ(Custom->DisplayName(), u"Mine");
    EXPECT_EQ(Custom->SeedByteSize(), 12);
    EXPECT_TRUE(Custom->Features().Contains(afStar));
    // The custom id is compared with case, the registered ids without. This spelling therefore
    // misses the custom cipher and falls through to the adapter.
    EXPECT_EQ(Lib.StreamCipherIntfc(u"NATIVE.StreamToBlock"), Adapter);

    // Its work comes from the library's events; without them it answers nothing.
    rtl::TMemoryStream Seed, Out;
    EXPECT_EQ(Custom->GenerateKey(Seed), nullptr);
    bool Called = false;
    // The handler receives the library that owns the cipher; comparing addresses proves it is this
    // one and not a copy.
    Lib.OnCustomCipherGenerateKey = [&](TCryptographicLibrary& L, TStream&) -> std::unique_ptr<TSymetricKey> {
        Called = (&L == &Lib);
        return std::make_unique<TDummyKey>();
    };
    EXPECT_NE(Custom->GenerateKey(Seed), nullptr);
    EXPECT_TRUE(Called);
    TDummyKey Key;
    // Each operation has an event of its own: assigning the one for key generation leaves starting
    // an encryption and parameterizing without an answer.
    EXPECT_EQ(Custom->Start_Encrypt(Key, Out), nullptr);
    EXPECT_EQ(Custom->Parameterize(nullptr), nullptr);
    // W is declared after Lib and is destroyed first. Left registered, it would be called by Lib's
    // destructor, which still notifies its watchers.
    Lib.DegisterWatcher(&W);
}

TEST(CryptographicLibraryTest, LookupFallsThroughToChildrenDepthFirst) {
    TEmptyLibrary Parent, Child1, Child2, Grandchild;
    Child1.SetParentLibrary(&Parent);
    Child2.SetParentLibrary(&Parent);
    Grandchild.SetParentLibrary(&Child1);

    auto InChild2 = std::make_shared<TFakeBlockCipher>(u"x.shared", u"From child 2", 128);
    auto InGrandchild = std::make_shared<TFakeBlockCipher>(u"x.shared", u"From grandchild", 128);
    auto OnlyChild2 = std::make_shared<TFakeHash>(u"x.hash", u"H");
    // Child 2 registers first, yet the grandchild's cipher is found below, so the search follows
    // the tree and not the time of registration.
    Child2.RegisterBlockCipher(InChild2);
    Grandchild.RegisterBlockCipher(InGrandchild);
    Child2.RegisterHash(OnlyChild2);

    // Child 1's line (with the grandchild) is searched before child 2.
    EXPECT_EQ(Parent.BlockCipherIntfc(u"X.SHARED"), InGrandchild);
    EXPECT_EQ(Parent.HashIntfc(u"x.hash"), OnlyChild2);
    EXPECT_EQ(Child1.HashIntfc(u"x.hash"), nullptr);  // never upwards or sideways
    // Display names use the same lookup; the views show this library only.
    EXPECT_EQ(Parent.GetBlockCipherDisplayNames(u"x.shared"), u"From grandchild");
    // Lookup by id reaches into child libraries but a view does not, so a name that was just found
    // can be missing here.
    EXPECT_EQ(Parent.BlockCiphers_ByDisplayName().IndexOf(u"From grandchild"), -1);

    // A child's change reaches the parent's watchers.
    TCountingWatcher W;
    Parent.RegisterWatcher(&W);
    Grandchild.RegisterHash(std::make_shared<TFakeHash>(u"x.other", u"O"));
    // The change passes from the grandchild through Child1 to Parent, and it arrives as one
    // notice, not one per level.
    EXPECT_EQ(W.Count, 1);
    Parent.DegisterWatcher(&W);
}

TEST(CryptographicLibraryTest, ChainsDeeperThanTenAndCirclesAreRefused) {
    std::vector<std::unique_ptr<TEmptyLibrary>> Line;
    for (int i = 0; i < 12; ++i) Line.push_back(std::make_unique<TEmptyLibrary>());
    // Links libraries 0 to 10 into one line: eleven libraries joined by ten links, the deepest
    // that is allowed.
    for (int i = 1; i <= 10; ++i) EXPECT_NO_THROW(Line[i]->SetParentLibrary(Line[i - 1].get())) << i;

    // An eleventh link is one too many, whether added below or above the line.
    try {
        Line[11]->SetParentLibrary(Line[10].get());
        // This line is reached when no exception came. FAIL leaves the test function at once, so
        // the checks after it do not run.
        FAIL() << "depth accepted";
    } catch (const rtl::Exception& E) {
        EXPECT_STREQ(E.what(), "TCryptographicLibrarys cannot chain more than 10 deep.");
    }
    // A refused call must leave the library unattached, not half linked.
    EXPECT_EQ(Line[11]->ParentLibrary(), nullptr);
    // Line[11] stands alone, so nothing above it counts. The ten links below Line[0] plus the new
    // one make eleven, so the check has to measure the depth beneath a library as well as above
    // it.
    EXPECT_THROW(Line[0]->SetParentLibrary(Line[11].get()), rtl::Exception);
    EXPECT_EQ(Line[0]->ParentLibrary(), nullptr);

    TEmptyLibrary A, B, C;
    B.SetParentLibrary(&A);
    C.SetParentLibrary(&B);
    // A under its own grandchild; C as its own parent.
    for (TCryptographicLibrary* Self : {static_cast<TCryptographicLibrary*>(&A), static_cast<TCryptographicLibrary*>(&C)}) {
        try {
            Self->SetParentLibrary(&C);
            FAIL() << "circle accepted";
        } catch (const rtl::Exception& E) {
            EXPECT_STREQ(E.what(), "Circular TCryptographicLibrary chaining is prohibited.");
        }
    }
    EXPECT_EQ(A.ParentLibrary(), nullptr);
    // The refused call also keeps the parent C had before.
    EXPECT_EQ(C.ParentLibrary(), &B);
}

TEST(CryptographicLibraryTest, ReparentingMovesTheChild) {
    TEmptyLibrary P1, P2, Child;
    TCountingWatcher W1;
    P1.RegisterWatcher(&W1);
    Child.SetParentLibrary(&P1);
    EXPECT_EQ(W1.Count, 1);
    Child.SetParentLibrary(&P2);
    // Attaching gave the first notice, leaving gives the second, because the ids visible through
    // P1 change both times.
    EXPECT_EQ(W1.Count, 2);  // the old parent is told too
    EXPECT_TRUE(P1.ChildLibraries().empty());
    ASSERT_EQ(P2.ChildLibraries().size(), 1u);
    EXPECT_EQ(P2.ChildLibraries()[0], &Child);
    P1.DegisterWatcher(&W1);
}

TEST(CryptographicLibraryTest, DestroyingDetachesParentChildrenAndWatchers) {
    // Child, Grandparent, W and Custom are declared outside the inner block so that they outlive
    // Parent, which stands between them in the tree.
    TEmptyLibrary Child, Grandparent;
    TCountingWatcher W;
    IStreamCipherPtr Custom;
    {
        TEmptyLibrary Parent;
        Parent.SetParentLibrary(&Grandparent);
        Child.SetParentLibrary(&Parent);
        Parent.RegisterWatcher(&W);
        Parent.CustomCipher().SetProgId(u"my.cipher");
        // Keeps a shared pointer to the custom cipher beyond the end of its library, for the
        // checks at the end.
        Custom = Parent.StreamCipherIntfc(u"my.cipher");
    }
    // Without this reset the child would hold a pointer to a destroyed parent, and the
    // grandparent's list would hold the same one.
    EXPECT_EQ(Child.ParentLibrary(), nullptr);
    EXPECT_TRUE(Grandparent.ChildLibraries().empty());
    EXPECT_NE(W.Destroyed, nullptr);
    // Just a lower bound: setting the custom id gives one notice, and the test leaves open whether
    // tearing down adds more.
    EXPECT_GE(W.Count, 1);
    // A custom cipher kept beyond its library answers as an empty one.
    ASSERT_NE(Custom, nullptr);
    // The id was my.cipher while Parent lived. An empty answer shows that the cipher no longer
    // reaches for its library, and key generation gives null in the same way.
    EXPECT_EQ(Custom->ProgId(), u"");
    rtl::TMemoryStream Seed;
    EXPECT_EQ(Custom->GenerateKey(Seed), nullptr);
}

TEST(CryptographicLibraryTest, DisplayNamesOfChoices) {
    const TAlgorithmicFeatureSet None;
    // The adapter already carries the name it would have after Parameterize, while the block
    // ciphers are all called x. No x in the results shows that the name comes from the stream
    // cipher, and size and marks from the block cipher.
    auto Adapter = std::make_shared<TFakeStreamCipher>(u"a", u"AES-%d", TAlgorithmicFeatureSet{afBlockAdapter});
    auto Plain = std::make_shared<TFakeStreamCipher>(u"p", u"Plain %d", TAlgorithmicFeatureSet{afStar});
    auto Aes192 = std::make_shared<TFakeBlockCipher>(u"b", u"x", 192, TAlgorithmicFeatureSet{afDisplayNameOnKeySize});
    // Shares the key size flag with Aes192 but adds afStar, which puts the star inside the
    // brackets.
    auto Aes256Star = std::make_shared<TFakeBlockCipher>(u"b", u"x", 256, TAlgorithmicFeatureSet{afDisplayNameOnKeySize, afStar});
    auto BlockSized = std::make_shared<TFakeBlockCipher>(u"b", u"x", 192, None);
    auto Unfinished = std::make_shared<TFakeBlockCipher>(u"b", u"x", 64, TAlgorithmicFeatureSet{afNotImplementedYet});

    struct Case { IStreamCipherPtr S; IBlockCipherPtr B; String Expected; };
    // The name gets brackets and a number when an adapter meets a block cipher. An adapter alone
    // keeps its raw AES-%d, and an empty name stays empty even though its cipher has a star.
    const Case Cases[] = {
        {Adapter, Aes192, u"[AES-192]"},                    // key size, not the 128-bit block
        {Adapter, Aes256Star, u"[AES-256 *]"},
        {Adapter, BlockSized, u"[AES-128]"},                // block size without the flag
        {Adapter, Unfinished, u"[AES-128 (not implemented yet!)]"},
        {Adapter, nullptr, u"AES-%d"},
        {Plain, Aes192, u"Plain %d *"},                     // not an adapter: block cipher ignored
        {nullptr, Aes192, u""},
        {std::make_shared<TFakeStreamCipher>(u"e", u"", TAlgorithmicFeatureSet{afStar}), nullptr, u""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(TCryptographicLibrary::ComputeCipherDisplayName(C.S, C.B), C.Expected) << rtl::U8(C.Expected);

    // With both flags set the star comes first and the note about missing implementation second.
    EXPECT_EQ(TCryptographicLibrary::ComputeChainDisplayName(
                  std::make_shared<TFakeChain>(u"c", u"CBC", TAlgorithmicFeatureSet{afStar, afNotImplementedYet})),
              u"CBC * (not implemented yet!)");
    EXPECT_EQ(TCryptographicLibrary::ComputeChainDisplayName(nullptr), u"");
    // %d is filled with the update size, 512 in the fake, and not with the digest size of 160.
    EXPECT_EQ(TCryptographicLibrary::ComputeHashDisplayName(std::make_shared<TFakeHash>(u"h", u"Hash-%d")),
              u"Hash-512");
    EXPECT_EQ(TCryptographicLibrary::ComputeHashDisplayName(nullptr), u"");
}

TEST(CryptographicLibraryTest, CipherChoicesPairTheAdapterWithEveryBlockCipherOnce) {
    TEmptyLibrary Lib, Child;
    Child.SetParentLibrary(&Lib);
    Lib.RegisterStreamCipher(std::make_shared<TFakeStreamCipher>(u"native.StreamToBlock", u"Block mode",
                                                                 TAlgorithmicFeatureSet{afBlockAdapter}));
    // Not an adapter, so it is listed once by its own name and not paired with block ciphers.
    Lib.RegisterStreamCipher(std::make_shared<TFakeStreamCipher>(u"native.base64", u"Base64"));
    Lib.RegisterStreamCipher(std::make_shared<TFakeStreamCipher>(u"hidden", u"Hidden",
                                                                 TAlgorithmicFeatureSet{afForRunTimeOnly}));
    Lib.RegisterBlockCipher(std::make_shared<TFakeBlockCipher>(u"native.AES-128", u"AES-%d", 128,
                                                               TAlgorithmicFeatureSet{afDisplayNameOnKeySize}));
    Lib.RegisterBlockCipher(std::make_shared<TFakeBlockCipher>(u"native.AES-192", u"AES-%d", 192,
                                                               TAlgorithmicFeatureSet{afDisplayNameOnKeySize}));
    // Same id in the child: skipped. Same display name under another id: dropped.
    Child.RegisterBlockCipher(std::make_shared<TFakeBlockCipher>(u"NATIVE.aes-128", u"Other", 128));
    // Its id is new, but key size 192 turns the name into [AES-192], which the parent's own cipher
    // already uses.
    Child.RegisterBlockCipher(std::make_shared<TFakeBlockCipher>(u"copy.AES-192", u"AES-%d", 192,
                                                                 TAlgorithmicFeatureSet{afDisplayNameOnKeySize}));
    // Registered in the child alone, yet it is paired with the parent's adapter, so children add
    // to the block ciphers on offer.
    Child.RegisterBlockCipher(std::make_shared<TFakeBlockCipher>(u"native.Twofish", u"Twofish", 256));
    // Matches native.base64 when case is ignored, so the parent's entry stays and Base64 again
    // does not show up.
    Child.RegisterStreamCipher(std::make_shared<TFakeStreamCipher>(u"NATIVE.BASE64", u"Base64 again"));
    Lib.CustomCipher().SetProgId(u"custom");
    Lib.CustomCipher().SetDisplayName(u"Custom");

    std::vector<String> Names, Streams, Blocks;
    for (const auto& C : Lib.GetCipherChoices()) {
        String Name, S, B;
        bool isBlock = false;
        C->GetChoiceParams(Name, isBlock, S, B);
        // The flag and the block cipher id must agree: a choice without a block cipher leaves the
        // id empty.
        EXPECT_EQ(isBlock, !B.empty());
        if (isBlock) {
            EXPECT_EQ(C->GetBlockCipher()->ProgId(), B);
        }
        // A choice settles the cipher alone; the chaining mode is picked separately, so none is
        // offered here.
        EXPECT_EQ(C->GetChainMode(), nullptr);
        Names.push_back(Name);
        Streams.push_back(S);
        Blocks.push_back(B);
    }
    // The custom cipher leads, the adapter's pairs follow in block cipher order with the child's
    // last, and Base64 closes the list. Hidden is left out for its afForRunTimeOnly flag, and the
    // name Block mode gives way to the paired names.
    EXPECT_EQ(Names, (std::vector<String>{u"Custom", u"[AES-128]", u"[AES-192]", u"[Twofish]", u"Base64"}));
    EXPECT_EQ(Streams, (std::vector<String>{u"custom", u"native.StreamToBlock", u"native.StreamToBlock",
                                            u"native.StreamToBlock", u"native.base64"}));
    EXPECT_EQ(Blocks, (std::vector<String>{u"", u"native.AES-128", u"native.AES-192", u"native.Twofish", u""}));
}

TEST(CryptographicLibraryTest, ChainAndHashChoicesSkipDuplicatesAndRunTimeOnly) {
    TEmptyLibrary Lib, Child;
    Child.SetParentLibrary(&Lib);
    Lib.RegisterBlockChainingModel(std::make_shared<TFakeChain>(u"native.ECB", u"ECB"));
    Lib.RegisterBlockChainingModel(std::make_shared<TFakeChain>(u"native.CBC", u"CBC"));
    Lib.RegisterBlockChainingModel(std::make_shared<TFakeChain>(u"test.only", u"Test", TAlgorithmicFeatureSet{afForRunTimeOnly}));
    Child.RegisterBlockChainingModel(std::make_shared<TFakeChain>(u"NATIVE.CBC", u"Other CBC"));   // same id
    // The id is new but ecb equals ECB when case is ignored, so names are compared without case as
    // ids are.
    Child.RegisterBlockChainingModel(std::make_shared<TFakeChain>(u"child.ECB", u"ecb"));          // same name
    Child.RegisterBlockChainingModel(std::make_shared<TFakeChain>(u"child.XTS", u"XTS"));
    std::vector<String> Ids;
    for (const auto& C : Lib.GetChainChoices()) Ids.push_back(C->ProgId());
    EXPECT_EQ(Ids, (std::vector<String>{u"native.ECB", u"native.CBC", u"child.XTS"}));

    // The child registers h.1 before the parent does; the id still appears once in the choices.
    Child.RegisterHash(std::make_shared<TFakeHash>(u"h.1", u"One"));
    Lib.RegisterHash(std::make_shared<TFakeHash>(u"h.1", u"One"));
    Ids.clear();
    for (const auto& H : Lib.GetHashChoices()) Ids.push_back(H->ProgId());
    EXPECT_EQ(Ids, (std::vector<String>{u"h.1"}));
}

// ---------------------------------------------------------------------------
// Stock content

// Each present identifier stands in the fixed registration order (algorithms
// still missing from the build may be absent, but never out of place).
void ExpectInOrder(const TCryptLibStrings& View, const std::vector<String>& Order) {
    // First position in Order that may still match. It moves forward only, which is what enforces
    // the order.
    std::size_t Next = 0;
    for (int i = 0; i < View.Count(); ++i) {
        const String Id = View[i];
        std::size_t At = Next;
        while (At < Order.size() && Order[At] != Id) ++At;
        // If Blowfish, position 6 of eight, came before DES, position 3, the search for DES would
        // start at 7 and run off the end at 8. ASSERT_LT leaves this helper alone; the calling
        // test goes on.
        ASSERT_LT(At, Order.size()) << rtl::U8(Id) << " unknown or out of order";
        // Stepping past the match also makes a second copy of the same id fail.
        Next = At + 1;
    }
}

TEST(CryptographicLibraryStockTest, StockAlgorithmsComeInTheirFixedOrder) {
    TCryptographicLibrary Lib;
    ExpectInOrder(Lib.StreamCiphers_ByProgId(), {u"native.StreamToBlock", u"native.base64", u"native.RSA",
                                                 u"native.XXTEA.Large.Littleend"});
    ExpectInOrder(Lib.BlockCiphers_ByProgId(), {u"native.AES-128", u"native.AES-192", u"native.AES-256", u"native.DES",
                                                u"native.3DES.2", u"native.3DES.1", u"native.Blowfish", u"native.Twofish"});
    ExpectInOrder(Lib.Hashs_ByProgId(), {u"native.hash.SHA-1", u"native.hash.SHA-224", u"native.hash.SHA-256",
                                         u"native.hash.SHA-384", u"native.hash.SHA-512", u"native.hash.SHA-512/224",
                                         u"native.hash.SHA-512/256", u"native.hash.MD5"});
    const std::vector<String> Modes = {u"native.ECB", u"native.CBC", u"native.CFB", u"native.OFB",
                                       u"native.CTR", u"native.CFB-8bit", u"native.PCBC"};
    // Compared as a whole, unlike the lists above: all seven modes must be present, with nothing
    // added.
    EXPECT_EQ(Items(Lib.ChainModes_ByProgId()), Modes);
    // What the notebook's own files need is always there.
    for (const char16_t* Id : {u"native.AES-128", u"native.AES-192", u"native.AES-256"})
        EXPECT_NE(Lib.BlockCipherIntfc(Id), nullptr) << rtl::U8(Id);
    EXPECT_NE(Lib.HashIntfc(u"native.hash.SHA-1"), nullptr);
    EXPECT_EQ(Lib.BlockCipherIntfc(u"NATIVE.aes-256")->KeySize(), 256);
    // Choices: the block-adapter pairs first, AES named by key size, then the
    // other stream ciphers; no name twice.
    std::vector<String> Names;
    for (const auto& C : Lib.GetCipherChoices()) Names.push_back(C->DisplayName());
    // Guards the range below, which takes the first three names and would run past the end of a
    // shorter list.
    ASSERT_GE(Names.size(), 4u);
    EXPECT_EQ(std::vector<String>(Names.begin(), Names.begin() + 3),
              (std::vector<String>{u"[AES-128]", u"[AES-192]", u"[AES-256 *]"}));
    const auto Base64 = std::find(Names.begin(), Names.end(), u"Base64");
    ASSERT_NE(Base64, Names.end());
    for (auto It = Names.begin(); It != Names.end(); ++It) {
        // Bracketed names mark adapter pairs, so each name before Base64 must start with a bracket
        // and none from Base64 on may. front() needs a name that is not empty.
        EXPECT_EQ(It < Base64, It->front() == u'[') << rtl::U8(*It);
        EXPECT_EQ(std::count(Names.begin(), Names.end(), *It), 1) << rtl::U8(*It);
    }
    // Every library gets instances of its own.
    TCryptographicLibrary Other;
    // The pointers are compared, not the ids: both libraries know AES-256, but through separate
    // objects.
    EXPECT_NE(Lib.BlockCipherIntfc(u"native.AES-256"), Other.BlockCipherIntfc(u"native.AES-256"));
}

}  // namespace
