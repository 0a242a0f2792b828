// The asymmetric frame's own pieces: the base stored form of a key pair.
#include "crypto/AsymmetricCipher.h"

#include <gtest/gtest.h>

#include "tests/crypto/HugeCardinalTestUtil.h"

using namespace crypto;
using namespace crypto_test;

namespace {

// A key part that stores a fixed text, for the frame's own stored form.
class TTextPart : public TAsymtricKeyPart {
public:
    explicit TTextPart(std::string Text1) : FText(std::move(Text1)) {}
    // Eight bits a character, so "ABCD" counts as 32.
    unsigned NominalKeyBitLength() override { return 8 * static_cast<unsigned>(FText.size()); }
    void SaveToStream(TStream& Store) override { Store.WriteBuffer(FText.data(), static_cast<std::int64_t>(FText.size())); }
    void LoadFromStream(TStream&) override {}
    // An empty text stands for a missing part, which the frame stores as the single byte 00.
    bool isEmpty() override { return FText.empty(); }
    void Burn() override { FText.clear(); }
    std::string FText;
};

// Supplies the two parts and leaves storing, HasParts and Burn to the base class, which is what
// the test is about.
class TTextPair : public TAsymetricKeyPair {
public:
    TTextPair(std::string Public, std::string Private) {
        FPublicPart = std::make_unique<TTextPart>(std::move(Public));
        FPrivatePart = std::make_unique<TTextPart>(std::move(Private));
    }
    // Both parts exist but are empty, so the frame never meets a null part here.
    std::unique_ptr<TAsymetricKeyPair> CreateEmpty() override { return std::make_unique<TTextPair>("", ""); }
    void LoadFromStream(TStream&, TKeyStoragePartSet) override {}
};

}  // namespace

TEST(AsymetricKeyPair, FrameStoresAPresenceByteBeforeEachPart) {
    struct Case {
        std::string pub, priv;
        TKeyStoragePartSet parts;
        std::string stored;  // hexadecimal
        // The parts the pair holds, whatever was asked for: the second row stores the private part
        // alone, yet has both.
        TKeyStoragePartSet has;
    };
    const std::vector<Case> table = {
        {"AB", "xyz", {partPublic, partPrivate}, "01" "4142" "01" "78797A", {partPublic, partPrivate}},
        {"AB", "xyz", {partPrivate}, "01" "78797A", {partPublic, partPrivate}},
        {"AB", "", {partPublic, partPrivate}, "01" "4142" "00", {partPublic}},
        {"", "", {partPublic}, "00", {}},
    };
    for (const auto& c : table) {
        TTextPair pair(c.pub, c.priv);
        rtl::TMemoryStream s;
        pair.StoreToStream(s, c.parts);
        EXPECT_EQ(BytesHex(s), c.stored) << c.pub << "/" << c.priv;
        EXPECT_EQ(pair.HasParts(), c.has);
        // Storing counts as possible when no requested part is missing. The third row asks for
        // both parts but has just the public one, so the answer is false, although StoreToStream
        // still writes 00 for the gap.
        EXPECT_EQ(pair.Can_StoreToStream(c.parts), (c.parts - c.has).Empty());
    }
    TTextPair pair("ABCD", "x");
    // Taken from the public part alone: 4 characters give 32, where the private "x" would give 8.
    EXPECT_EQ(pair.NominalKeyBitLength(), 32u);
    pair.Burn();
    EXPECT_TRUE(pair.HasParts().Empty());
}
