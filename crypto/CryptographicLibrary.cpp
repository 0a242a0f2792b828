/*
 * Keeps lists of stream ciphers, block ciphers, chaining modes and hashes, finds entries by
 * identifier, and builds the names and choice lists a user interface shows. A search runs through
 * the string view of a list, whose index is also the index into the list itself, and then passes
 * to the child libraries. A change to a list by registration, to a property of the custom cipher
 * or to the parent link ends in ProgIdsChanged, which tells the watchers and climbs to the parent.
 * The destroying flag, set first in the destructor, makes lookups and choice lists answer empty
 * while the links are taken down.
 */
#include "crypto/CryptographicLibrary.h"

#include <algorithm>

#include "crypto/StockAlgorithms.h"

namespace crypto {

namespace {

// Identifiers and display names are ASCII in practice; the comparison folds
// ASCII letters only, so it cannot depend on the user's locale.
bool SameId(const String& A, const String& B) { return rtl::SameTextAscii(A, B); }

// Linear search that ignores ASCII case. The collecting methods use it for identifiers and display
// names alike, so two names that differ only in case count as duplicates.
bool ContainsId(const std::vector<String>& List, const String& S) {
    return std::any_of(List.begin(), List.end(), [&](const String& X) { return SameId(X, S); });
}

// The "%d" of a display name stands for a number (key or block size).
String FormatNumber(const String& Name, int Number) {
    String Result = Name;
    const auto Pos = Result.find(u"%d");
    // Only the first "%d" is replaced: "X-%d" with 256 gives "X-256". A name without the mark
    // comes back unchanged.
    if (Pos != String::npos) Result.replace(Pos, 2, rtl::IntToStr(Number));
    return Result;
}

// Name is taken by value and extended in place. The star comes before the longer note, so a name
// with both features reads "X * (not implemented yet!)".
String AppendFeatureMarks(String Name, TAlgorithmicFeatureSet Features) {
    if (Features.Contains(afStar)) Name += u" *";
    if (Features.Contains(afNotImplementedYet)) Name += u" (not implemented yet!)";
    return Name;
}

// Gives a borrowed pointer that stays valid only while some shared_ptr holds the algorithm. An
// index outside the list gives null, which TCryptLibStrings::Get turns into empty text.
template <class P>
ICryptoGraphicAlgorithm* AlgorithmAt(const std::vector<P>& List, int Index) {
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // position.
    if (Index < 0 || Index >= static_cast<int>(List.size())) return nullptr;
    return List[static_cast<std::size_t>(Index)].get();
}

}  // namespace

// ---------------------------------------------------------------------------
// The custom stream cipher's interface object. It outlives the library when a
// caller keeps it, so it reads the properties through a pointer the library
// clears when it goes; from then on it answers like an empty cipher.

class TCryptographicLibrary::TCustomStreamCipherObj : public IStreamCipher {
public:
    explicit TCustomStreamCipherObj(TCustomStreamCipher* Prstnt) : FPrstnt(Prstnt) {}

    String DisplayName() override { return FPrstnt ? FPrstnt->DisplayName() : String(); }
    String ProgId() override { return FPrstnt ? FPrstnt->ProgId() : String(); }
    TAlgorithmicFeatureSet Features() override { return FPrstnt ? FPrstnt->Features() : TAlgorithmicFeatureSet(); }
    String DefinitionURL() override { return {}; }
    String WikipediaReference() override { return {}; }
    // The event is read from the library at each call, so a handler assigned after a caller
    // obtained this cipher still takes effect. Without a handler, or once the library has gone,
    // the answer is null; the two Start methods follow the same pattern.
    std::unique_ptr<TSymetricKey> GenerateKey(TStream& Seed) override {
        TCryptographicLibrary* Lib = FPrstnt ? FPrstnt->FLib : nullptr;
        if (Lib && Lib->OnCustomCipherGenerateKey) return Lib->OnCustomCipherGenerateKey(*Lib, Seed);
        return nullptr;
    }
    std::unique_ptr<TSymetricKey> LoadKeyFromStream(TStream&) override { return nullptr; }
    int SeedByteSize() override { return FPrstnt ? FPrstnt->SeedByteSize() : 0; }
    // Null tells TCipherChoice::Prepare that there is no parameterized variant, and it then uses
    // this object itself.
    IStreamCipherPtr Parameterize(IInterface*) override { return nullptr; }
    std::shared_ptr<IStreamEncryptor> Start_Encrypt(TSymetricKey& Key, TStream& CipherText) override {
        TCryptographicLibrary* Lib = FPrstnt ? FPrstnt->FLib : nullptr;
        if (Lib && Lib->OnCustomCipherStart_Encrypt) return Lib->OnCustomCipherStart_Encrypt(*Lib, Key, CipherText);
        return nullptr;
    }
    std::shared_ptr<IStreamDecryptor> Start_Decrypt(TSymetricKey& Key, TStream& PlainText) override {
        TCryptographicLibrary* Lib = FPrstnt ? FPrstnt->FLib : nullptr;
        if (Lib && Lib->OnCustomCipherStart_Decrypt) return Lib->OnCustomCipherStart_Decrypt(*Lib, Key, PlainText);
        return nullptr;
    }

    TCustomStreamCipher* FPrstnt;
};

// ---------------------------------------------------------------------------
// TCustomStreamCipher

void TCustomStreamCipher::SetDisplayName(const String& Value) {
    // Setting the same value again is not a change and notifies nobody; the other setters keep
    // this rule too.
    if (Value == FDisplayName) return;
    FDisplayName = Value;
    // The argument limits how many libraries the notice may climb through. 100 is well above
    // MaxChainDepth, so a permitted chain is told right up to its top.
    if (FLib) FLib->ProgIdsChanged(100);
}

// An empty identifier switches the custom cipher off: StreamCipherIntfc then skips it and
// GetCipherChoices leaves it out. The comparison here is exact, so a change of case alone counts
// as a change.
void TCustomStreamCipher::SetProgId(const String& Value) {
    if (Value == FProgId) return;
    FProgId = Value;
    if (FLib) FLib->ProgIdsChanged(100);
}

void TCustomStreamCipher::SetFeatures(TAlgorithmicFeatureSet Value) {
    if (Value == FFeatures) return;
    FFeatures = Value;
    if (FLib) FLib->ProgIdsChanged(100);
}

void TCustomStreamCipher::SetSeedByteSize(int Value) {
    if (Value == FSeedByteSize) return;
    FSeedByteSize = Value;
    if (FLib) FLib->ProgIdsChanged(100);
}

// ---------------------------------------------------------------------------
// TCryptLibStrings

int TCryptLibStrings::Count() const { return FLib ? FLib->ViewCount(FReference) : 0; }

String TCryptLibStrings::Get(int Index) const {
    // FLib is null once the library has been destroyed; the view then has a count of 0 and gives
    // empty text.
    ICryptoGraphicAlgorithm* Item = FLib ? FLib->ViewItem(FReference, Index) : nullptr;
    if (!Item) return {};
    // Relies on the order of TCryptoLibStringRef, where identifiers have even values and display
    // names odd ones: cBlockId is 2 and reads ProgId, cBlockName is 3 and reads DisplayName. New
    // enumerators must be added in such pairs.
    return (FReference % 2 == 0) ? Item->ProgId() : Item->DisplayName();
}

int TCryptLibStrings::IndexOf(const String& S) const {
    // The position found is also the position in the library's list. Lookup and Register index the
    // list with it directly, so the view must never skip or reorder entries.
    const int N = Count();
    for (int i = 0; i < N; ++i)
        if (SameId(Get(i), S)) return i;
    return -1;
}

// ---------------------------------------------------------------------------
// TCipherChoice

TCipherChoice::TCipherChoice(IStreamCipherPtr StreamCipher, IBlockCipherPtr BlockCipher)
    : FBlockCipher(std::move(BlockCipher)), FStreamCipher(std::move(StreamCipher)),
      FisBlockCipher(FBlockCipher != nullptr) {}

// Fills the parameterized cipher first, because the display name is computed from it. Until this
// has run, the display name is empty and ParamStreamCipher is null.
void TCipherChoice::Prepare() {
    // This object is passed as the selector, through which the stream cipher can ask for the block
    // cipher of this choice. The cast picks the interface that provides GetBlockCipher and
    // GetChainMode.
    FParamStreamCipher = FStreamCipher ? FStreamCipher->Parameterize(static_cast<IBlockCipherSelector*>(this)) : nullptr;
    // A cipher that returns nothing from Parameterize is used as it is, so the result is null only
    // when no stream cipher was given.
    if (!FParamStreamCipher) FParamStreamCipher = FStreamCipher;
    FDisplayName = TCryptographicLibrary::ComputeCipherDisplayName(FParamStreamCipher, FBlockCipher);
}

void TCipherChoice::GetChoiceParams(String& CipherDisplayName, bool& isBlockCipher, String& StreamCipherId,
                                    String& BlockCipherId) {
    CipherDisplayName = FDisplayName;
    isBlockCipher = FisBlockCipher;
    // The identifiers come from the original ciphers, not the parameterized one, and a part that
    // is absent gives empty text.
    StreamCipherId = FStreamCipher ? FStreamCipher->ProgId() : String();
    BlockCipherId = FBlockCipher ? FBlockCipher->ProgId() : String();
}

// ---------------------------------------------------------------------------
// TCryptographicLibrary: construction and destruction

TCryptographicLibrary::TCryptographicLibrary() {
    // Makes one view for each enumerator, 0 to 7, so FViews can be indexed by the enumerator
    // itself. The views must exist before anything is registered, since Register searches through
    // them.
    for (unsigned r = cStreamId; r <= cHashName; ++r)
        FViews[r] = std::make_unique<TCryptLibStrings>(static_cast<TCryptoLibStringRef>(r), this);
    FCustomStreamCipher = std::make_unique<TCustomStreamCipher>(this);
    // Holds a plain pointer to the property object made just before, so that object has to be
    // created first and the destructor has to clear the pointer.
    FCustomCipherIntf = std::make_shared<TCustomStreamCipherObj>(FCustomStreamCipher.get());
    // Virtual calls from a constructor reach this class's versions only;
    // a subclass that wants other stock content adds it in its own constructor.
    AddStockStreamCiphers();
    AddStockBlockCiphers();
    AddStockHashes();
    AddStockChainModes();
}

TCryptographicLibrary::~TCryptographicLibrary() {
    // Must come before the first notification: a watcher that reacts by looking something up then
    // gets null, or an empty choice list, instead of algorithms from a library that is going away.
    FisDestroying = true;
    // The parent link is still in place here, so the watchers of the ancestors hear of it as well.
    ProgIdsChanged(100);
    try {
        // Removes this library from its parent's child list, after which the old parent sends its
        // own notice with the child already absent.
        SetParentLibrary(nullptr);
    } catch (...) {
        // Detaching never raises; a destructor must not either.
    }
    for (auto& View : FViews) View->FLib = nullptr;
    // Children are not owned: they only lose their parent.
    const auto Children = FChildLibraries;
    // ParentDestroyed only clears the child's pointer. It neither edits FChildLibraries nor sends
    // a notice, so the children stay usable as libraries without a parent.
    for (TCryptographicLibrary* Child : Children) Child->ParentDestroyed(this);
    FChildLibraries.clear();
    // The cast holds because the constructor is the only place that fills FCustomCipherIntf. The
    // pointer must be cleared before FCustomStreamCipher is released, since a caller may still
    // keep the interface object and would otherwise read freed memory.
    static_cast<TCustomStreamCipherObj*>(FCustomCipherIntf.get())->FPrstnt = nullptr;
    FCustomCipherIntf.reset();
    FCustomStreamCipher.reset();
    const auto Watchers = FWatchers;
    // Comes last, when the parent, children and views are already detached. Lookups still answer
    // null here because they test the flag first, but CustomCipher() must not be called any more,
    // as its object has been released. The loop runs over a copy so that a watcher may deregister
    // during the call.
    for (ICryptographicLibraryWatcher* W : Watchers) W->LibraryDestroyed(this);
}

void TCryptographicLibrary::ParentDestroyed(TCryptographicLibrary* Parent) {
    // Our parent is going away: forget it without calling back into it.
    if (FParentLibrary == Parent) FParentLibrary = nullptr;
}

void TCryptographicLibrary::AddStockStreamCiphers() {
    for (auto& A : StockStreamCiphers()) FStreamCiphers.push_back(std::move(A));
}

void TCryptographicLibrary::AddStockBlockCiphers() {
    for (auto& A : StockBlockCiphers()) FBlockCiphers.push_back(std::move(A));
}

void TCryptographicLibrary::AddStockHashes() {
    for (auto& A : StockHashes()) FHashes.push_back(std::move(A));
}

void TCryptographicLibrary::AddStockChainModes() {
    for (auto& A : StockChainModes()) FChainModes.push_back(std::move(A));
}

// ---------------------------------------------------------------------------
// Views

int TCryptographicLibrary::ViewCount(TCryptoLibStringRef Ref) const {
    // Both views of a list share one count. This pairing has to match the one in ViewItem, or an
    // index accepted by Count would read from another list.
    switch (Ref) {
        case cStreamId: case sStreamName: return static_cast<int>(FStreamCiphers.size());
        case cBlockId: case cBlockName: return static_cast<int>(FBlockCiphers.size());
        case cChainId: case cChainName: return static_cast<int>(FChainModes.size());
        case cHashId: case cHashName: return static_cast<int>(FHashes.size());
    }
    return 0;
}

ICryptoGraphicAlgorithm* TCryptographicLibrary::ViewItem(TCryptoLibStringRef Ref, int Index) const {
    switch (Ref) {
        case cStreamId: case sStreamName: return AlgorithmAt(FStreamCiphers, Index);
        case cBlockId: case cBlockName: return AlgorithmAt(FBlockCiphers, Index);
        case cChainId: case cChainName: return AlgorithmAt(FChainModes, Index);
        case cHashId: case cHashName: return AlgorithmAt(FHashes, Index);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Lookup

template <class P>
P TCryptographicLibrary::Lookup(const String& ProgIdx, TCryptoLibStringRef Ref, const std::vector<P>& List,
                                P (TCryptographicLibrary::*Recurse)(const String&)) {
    // A child that is being destroyed also answers null here, so its parent simply goes on to the
    // next child.
    if (FisDestroying) return nullptr;
    // Ref must be the identifier view that belongs to List, because the index found in the view is
    // used on List below.
    const int Idx = FViews[Ref]->IndexOf(ProgIdx);
    if (Idx >= 0) return List[static_cast<std::size_t>(Idx)];
    // Own entries win over those of children, and a child's whole subtree is searched before its
    // next sibling. Calling through the member pointer runs the child's public lookup, so for
    // stream ciphers the child's own custom cipher is tried too.
    for (TCryptographicLibrary* Child : FChildLibraries) {
        P Found = (Child->*Recurse)(ProgIdx);
        if (Found) return Found;
    }
    return nullptr;
}

IStreamCipherPtr TCryptographicLibrary::StreamCipherIntfc(const String& ProgIdx) {
    // Lookup makes the same test, but it is needed here as well because FCustomStreamCipher is
    // already released in the last part of the destructor.
    if (FisDestroying) return nullptr;
    // The custom cipher may shadow a stock identifier, but only when spelt
    // exactly as it was set.
    if (!FCustomStreamCipher->ProgId().empty() && FCustomStreamCipher->ProgId() == ProgIdx)
        return FCustomCipherIntf;
    return Lookup(ProgIdx, cStreamId, FStreamCiphers, &TCryptographicLibrary::StreamCipherIntfc);
}

IBlockCipherPtr TCryptographicLibrary::BlockCipherIntfc(const String& ProgIdx) {
    return Lookup(ProgIdx, cBlockId, FBlockCiphers, &TCryptographicLibrary::BlockCipherIntfc);
}

IBlockChainingModelPtr TCryptographicLibrary::BlockChainingModelIntfc(const String& ProgIdx) {
    return Lookup(ProgIdx, cChainId, FChainModes, &TCryptographicLibrary::BlockChainingModelIntfc);
}

IHashDscPtr TCryptographicLibrary::HashIntfc(const String& ProgIdx) {
    return Lookup(ProgIdx, cHashId, FHashes, &TCryptographicLibrary::HashIntfc);
}

String TCryptographicLibrary::GetStreamCipherDisplayNames(const String& ProgIdx) {
    // The shared_ptr keeps the algorithm alive while its name is read. The name is returned raw,
    // so a "%d" in it is not filled in; the Compute functions do that.
    auto A = StreamCipherIntfc(ProgIdx);
    return A ? A->DisplayName() : String();
}

String TCryptographicLibrary::GetBlockCipherDisplayNames(const String& ProgIdx) {
    auto A = BlockCipherIntfc(ProgIdx);
    return A ? A->DisplayName() : String();
}

String TCryptographicLibrary::GetChainModesDisplayNames(const String& ProgIdx) {
    auto A = BlockChainingModelIntfc(ProgIdx);
    return A ? A->DisplayName() : String();
}

String TCryptographicLibrary::GetHashDisplayNames(const String& ProgIdx) {
    auto A = HashIntfc(ProgIdx);
    return A ? A->DisplayName() : String();
}

// ---------------------------------------------------------------------------
// Registration

template <class P>
void TCryptographicLibrary::Register(std::vector<P>& List, TCryptoLibStringRef Ref, const P& Registrant) {
    if (!Registrant) return;
    // Compares the objects, not their identifiers. Without this early return, registering an
    // object again would move it to the end of the list and send a needless notice.
    if (std::find(List.begin(), List.end(), Registrant) != List.end()) return;
    const int Idx = FViews[Ref]->IndexOf(Registrant->ProgId());
    // The new entry goes to the end and does not take the old position: registering a new "b" in
    // a, b, c gives a, c, b. This shows in the views and in the order of the choice lists.
    if (Idx >= 0) List.erase(List.begin() + Idx);
    List.push_back(Registrant);
    ProgIdsChanged(100);
}

// Removes by object identity, so another object with the same identifier stays registered. The
// notice is sent even when nothing was found.
template <class P>
void TCryptographicLibrary::Deregister(std::vector<P>& List, const P& Registrant) {
    auto It = std::find(List.begin(), List.end(), Registrant);
    if (It != List.end()) List.erase(It);
    ProgIdsChanged(100);
}

void TCryptographicLibrary::RegisterStreamCipher(const IStreamCipherPtr& R) { Register(FStreamCiphers, cStreamId, R); }
void TCryptographicLibrary::DeregisterStreamCipher(const IStreamCipherPtr& R) { Deregister(FStreamCiphers, R); }
void TCryptographicLibrary::RegisterBlockCipher(const IBlockCipherPtr& R) { Register(FBlockCiphers, cBlockId, R); }
void TCryptographicLibrary::DeregisterBlockCipher(const IBlockCipherPtr& R) { Deregister(FBlockCiphers, R); }
void TCryptographicLibrary::RegisterBlockChainingModel(const IBlockChainingModelPtr& R) {
    Register(FChainModes, cChainId, R);
}
void TCryptographicLibrary::DeregisterBlockChainingModel(const IBlockChainingModelPtr& R) {
    Deregister(FChainModes, R);
}
void TCryptographicLibrary::RegisterHash(const IHashDscPtr& R) { Register(FHashes, cHashId, R); }
void TCryptographicLibrary::DeregisterHash(const IHashDscPtr& R) { Deregister(FHashes, R); }

String TCryptographicLibrary::RegisterSimpleBlockTransform(const TSimpleBlockCipherClass& Cls, const String& ProgId1,
                                                           const String& DisplayName1,
                                                           TAlgorithmicFeatureSet Features1, int BlockSizeInBytes1) {
    // Goes through the normal registration, so an existing block cipher with the same identifier
    // is replaced. The identifier returned is the argument, not one read back from the new object.
    RegisterBlockCipher(Cls(ProgId1, DisplayName1, Features1, BlockSizeInBytes1));
    return ProgId1;
}

void TCryptographicLibrary::RegisterWatcher(ICryptographicLibraryWatcher* Registrant) {
    // Duplicates are kept: a watcher registered twice is told twice and has to deregister twice.
    if (Registrant) FWatchers.push_back(Registrant);
}

void TCryptographicLibrary::DegisterWatcher(ICryptographicLibraryWatcher* Registrant) {
    auto It = std::find(FWatchers.begin(), FWatchers.end(), Registrant);
    if (It != FWatchers.end()) FWatchers.erase(It);
}

void TCryptographicLibrary::ProgIdsChanged(int StackLimit) {
    // Ends the climb when the count is used up, which would stop it even if the parent links
    // formed a loop.
    if (StackLimit <= 0) return;
    // A watcher may deregister while it is told.
    const auto Watchers = FWatchers;
    // The pointer is looked up in the live list before it is used, so a watcher that was removed,
    // and perhaps destroyed, earlier in this round is not called. One added during the round is
    // first told at the next change.
    for (ICryptographicLibraryWatcher* W : Watchers)
        if (std::find(FWatchers.begin(), FWatchers.end(), W) != FWatchers.end()) W->NotifyProgIdsChanged();
    if (FParentLibrary) FParentLibrary->ProgIdsChanged(StackLimit - 1);
}

// ---------------------------------------------------------------------------
// Parent and children

namespace {

// Longest line of descendants below L, or -1 when it runs past N levels.
int ChildChainDepth(const TCryptographicLibrary* L, int N) {
    // A library without children has depth 0, one with a child 1, one with a grandchild 2.
    int Result = 0;
    for (const TCryptographicLibrary* Child : L->ChildLibraries()) {
        // N counts the levels still allowed, so the recursion ends even if the child links formed
        // a loop.
        const int C = (N <= 0) ? -1 : ChildChainDepth(Child, N - 1);
        // One branch that is too deep decides the result for the whole tree; -1 must not reach the
        // maximum below, where it would count as depth 0.
        if (C == -1) return -1;
        Result = std::max(Result, C + 1);
    }
    return Result;
}

// Number of ancestors of L, or -1 when there are N or more.
int ParentChainDepth(const TCryptographicLibrary* L, int N) {
    // Starts at -1 because the loop counts L itself first, which leaves a library without a parent
    // at 0.
    int Count = -1;
    for (const TCryptographicLibrary* P = L; P; P = P->ParentLibrary()) {
        if (++Count >= N) return -1;
    }
    return Count;
}

}  // namespace

// Makes both checks before touching any link, so an exception leaves the tree as it was. Only then
// is the library taken out of the old parent and put under the new one. Null just detaches.
void TCryptographicLibrary::SetParentLibrary(TCryptographicLibrary* Value) {
    if (Value == FParentLibrary) return;
    if (Value) {
        int A = ChildChainDepth(this, MaxChainDepth);
        // The extra level is the new link between Value and this library. The -1 has to be kept
        // apart, since adding 1 would turn it into a valid depth of 0.
        if (A != -1) A += 1;
        const int B = ChildChainDepth(Value, MaxChainDepth);
        const int C = ParentChainDepth(Value, MaxChainDepth);
        // The longest line through Value is the deeper of its present descendants and this
        // subtree, plus the ancestors of Value. With two levels below this library A is 3; if
        // Value has no children and 4 ancestors, D is 3 + 4 = 7 and is accepted, while 8 ancestors
        // give 11 and are refused.
        int D = (A == -1 || B == -1) ? -1 : std::max(A, B);
        D = (C == -1 || D == -1) ? -1 : D + C;
        if (D == -1 || D > MaxChainDepth)
            throw rtl::Exception("TCryptographicLibrarys cannot chain more than " +
                                 std::to_string(MaxChainDepth) + " deep.");
        const TCryptographicLibrary* P = Value;
        // Finds this library among Value and its ancestors. Making a direct child the parent
        // passes the depth test but is caught here at the second step, and Value equal to this
        // library at the first. The depth test has already limited Value to 9 ancestors, so 21
        // steps reach the top.
        for (int i = 0; i < 21 && P; ++i, P = P->FParentLibrary) {
            if (P == this || (i > 0 && P == Value))
                throw rtl::Exception("Circular TCryptographicLibrary chaining is prohibited.");
        }
    }
    if (TCryptographicLibrary* Old = FParentLibrary) {
        auto& Siblings = Old->FChildLibraries;
        Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
        // Sent after the removal, so watchers of the old parent that look again no longer find
        // this library's algorithms.
        Old->ProgIdsChanged(100);
        FParentLibrary = nullptr;
    }
    FParentLibrary = Value;
    if (Value) {
        auto& Siblings = Value->FChildLibraries;
        if (std::find(Siblings.begin(), Siblings.end(), this) == Siblings.end()) Siblings.push_back(this);
        // Sent once both directions of the link are set, so watchers of the new parent and its
        // ancestors can already find the added algorithms.
        Value->ProgIdsChanged(100);
    }
}

// ---------------------------------------------------------------------------
// Display names and choice lists

String TCryptographicLibrary::ComputeChainDisplayName(const IBlockChainingModelPtr& Chain) {
    if (!Chain) return {};
    return AppendFeatureMarks(Chain->DisplayName(), Chain->Features());
}

String TCryptographicLibrary::ComputeHashDisplayName(const IHashDscPtr& Hash) {
    if (!Hash) return {};
    String Name = Hash->DisplayName();
    // A hash fills the placeholder with its UpdateSize, which is asked for only when the name has
    // one.
    if (Name.find(u"%d") != String::npos) Name = FormatNumber(Name, Hash->UpdateSize());
    return AppendFeatureMarks(Name, Hash->Features());
}

String TCryptographicLibrary::ComputeCipherDisplayName(const IStreamCipherPtr& SCipher, const IBlockCipherPtr& BCipher) {
    if (!SCipher) return {};
    String Name = SCipher->DisplayName();
    if (Name.empty()) return {};
    // An adapter without a block cipher is treated as a plain stream cipher: it keeps its own
    // features, gets no brackets, and any "%d" stays in the name.
    const bool isBlock = SCipher->Features().Contains(afBlockAdapter) && BCipher;
    TAlgorithmicFeatureSet Features = SCipher->Features();
    if (isBlock) {
        // For a block cipher the marks and the choice of number follow the block cipher's
        // features, not the adapter's.
        Features = BCipher->Features();
        // The block cipher decides which size tells its variants apart. A name "X-%d" with key
        // size 256 and the star feature becomes "[X-256 *]"; a size of 0 or less leaves the
        // placeholder as it is.
        const int Number = Features.Contains(afDisplayNameOnKeySize) ? BCipher->KeySize() : BCipher->BlockSize();
        if (Number > 0 && Name.find(u"%d") != String::npos) Name = FormatNumber(Name, Number);
    }
    Name = AppendFeatureMarks(Name, Features);
    return isBlock ? u"[" + Name + u"]" : Name;
}

// Ids and Ciphers grow together through the recursion. Own entries come before those of children,
// so the first holder of an identifier wins, in the same order in which Lookup searches.
void TCryptographicLibrary::CollectStreamCiphers(std::vector<String>& Ids, std::vector<IStreamCipherPtr>& Ciphers) {
    for (const auto& C : FStreamCiphers) {
        if (!C) continue;
        const String Id = C->ProgId();
        if (ContainsId(Ids, Id)) continue;
        Ids.push_back(Id);
        Ciphers.push_back(C);
    }
    for (TCryptographicLibrary* Child : FChildLibraries) Child->CollectStreamCiphers(Ids, Ciphers);
}

void TCryptographicLibrary::CollectBlockCiphers(std::vector<String>& Ids, std::vector<IBlockCipherPtr>& Ciphers) {
    for (const auto& C : FBlockCiphers) {
        if (!C) continue;
        const String Id = C->ProgId();
        if (ContainsId(Ids, Id)) continue;
        Ids.push_back(Id);
        Ciphers.push_back(C);
    }
    for (TCryptographicLibrary* Child : FChildLibraries) Child->CollectBlockCiphers(Ids, Ciphers);
}

std::vector<ICipherChoicePtr> TCryptographicLibrary::GetCipherChoices() {
    std::vector<ICipherChoicePtr> Result;
    if (FisDestroying) return Result;
    std::vector<String> StreamIds;
    std::vector<IStreamCipherPtr> StreamCiphers;
    // The custom cipher goes in first, so a listed stream cipher with the same identifier, in any
    // case, is dropped by the collection that follows.
    if (!FCustomStreamCipher->ProgId().empty()) {
        StreamIds.push_back(FCustomStreamCipher->ProgId());
        StreamCiphers.push_back(FCustomCipherIntf);
    }
    CollectStreamCiphers(StreamIds, StreamCiphers);
    std::vector<String> BlockIds;
    std::vector<IBlockCipherPtr> BlockCiphers;
    CollectBlockCiphers(BlockIds, BlockCiphers);

    std::vector<String> Names;
    auto Consider = [&](const IStreamCipherPtr& S, const IBlockCipherPtr& B) {
        auto Choice = std::make_shared<TCipherChoice>(S, B);
        Choice->Prepare();
        // Different pairs can produce the same display name; the first one is kept, as a user
        // could not tell them apart.
        if (ContainsId(Names, Choice->DisplayName())) return;
        // This test comes before the name is recorded, so a choice that is skipped does not block
        // a later one with the same name. The cipher is not null here, because null entries were
        // not collected.
        if (Choice->ParamStreamCipher()->Features().Contains(afForRunTimeOnly)) return;
        Names.push_back(Choice->DisplayName());
        Result.push_back(std::move(Choice));
    };
    for (const auto& S : StreamCiphers) {
        if (S->Features().Contains(afBlockAdapter)) {
            // An adapter is offered once for each block cipher: 2 adapters and 3 block ciphers
            // give up to 6 choices. With no block ciphers it is not offered at all.
            for (const auto& B : BlockCiphers) Consider(S, B);
        } else {
            Consider(S, nullptr);
        }
    }
    return Result;
}

// List is a pointer to a member, so the recursion applies the same list to each child in turn. An
// entry is dropped if either its identifier or its display name was already taken, and a dropped
// entry reserves neither.
template <class P>
void TCryptographicLibrary::CollectChoices(std::vector<P> TCryptographicLibrary::*List, std::vector<P>& Result,
                                           std::vector<String>& Ids, std::vector<String>& Names) {
    for (const auto& A : this->*List) {
        if (!A) continue;
        const String Id = A->ProgId();
        const String Name = A->DisplayName();
        if (ContainsId(Ids, Id) || ContainsId(Names, Name) || A->Features().Contains(afForRunTimeOnly)) continue;
        Ids.push_back(Id);
        Names.push_back(Name);
        Result.push_back(A);
    }
    for (TCryptographicLibrary* Child : FChildLibraries) Child->CollectChoices(List, Result, Ids, Names);
}

std::vector<IBlockChainingModelPtr> TCryptographicLibrary::GetChainChoices() {
    std::vector<IBlockChainingModelPtr> Result;
    if (FisDestroying) return Result;
    std::vector<String> Ids, Names;
    CollectChoices(&TCryptographicLibrary::FChainModes, Result, Ids, Names);
    return Result;
}

std::vector<IHashDscPtr> TCryptographicLibrary::GetHashChoices() {
    std::vector<IHashDscPtr> Result;
    if (FisDestroying) return Result;
    std::vector<String> Ids, Names;
    CollectChoices(&TCryptographicLibrary::FHashes, Result, Ids, Names);
    return Result;
}

}  // namespace crypto
