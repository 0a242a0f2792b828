#include "crypto/SHA2.h"

#include <gtest/gtest.h>

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

namespace {

// Plain FIPS 180-4 padding over the engine, independent of the hashers.
std::string EngineDigest(TSHA2FamilyMember m, const Bytes& msg) {
    const bool wide = !(m == TSHA2FamilyMember::SHA_224 || m == TSHA2FamilyMember::SHA_256);
    const std::size_t block = wide ? 128 : 64, lenBytes = wide ? 16 : 8;
    Bytes data(msg);
    data.push_back(0x80);
    while (data.size() % block != block - lenBytes) data.push_back(0);
    const std::uint64_t bits = msg.size() * 8ull;
    for (std::size_t i = 0; i < lenBytes; ++i)
        data.push_back(i >= lenBytes - 8 ? static_cast<std::uint8_t>(bits >> (8 * (lenBytes - 1 - i))) : 0);
    Bytes out;
    if (!wide) {
        std::uint32_t H[8];
        SHA2_InitialHash(m, H);
        for (std::size_t off = 0; off < data.size(); off += block) SHA256_Compress(H, data.data() + off);
        for (std::uint32_t w : H)
            for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    } else {
        std::uint64_t H[8];
        SHA2_InitialHash(m, H);
        for (std::size_t off = 0; off < data.size(); off += block) SHA512_Compress(H, data.data() + off);
        for (std::uint64_t w : H)
            for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    const std::size_t digestBytes = m == TSHA2FamilyMember::SHA_224 || m == TSHA2FamilyMember::SHA_512_224 ? 28
                                    : m == TSHA2FamilyMember::SHA_348                                    ? 48
                                    : m == TSHA2FamilyMember::SHA_512                                    ? 64
                                                                                                         : 32;
    out.resize(digestBytes);
    return ToHex(out);
}

}  // namespace

// FIPS 180-4 examples ("abc") for every member, against hashlib.
TEST(SHA2Engine, CompressionAndInitialValuesAgreeWithHashlib) {
    const std::pair<TSHA2FamilyMember, const char*> members[] = {
        {TSHA2FamilyMember::SHA_224, "sha224"},         {TSHA2FamilyMember::SHA_256, "sha256"},
        {TSHA2FamilyMember::SHA_348, "sha384"},         {TSHA2FamilyMember::SHA_512, "sha512"},
        {TSHA2FamilyMember::SHA_512_224, "sha512_224"}, {TSHA2FamilyMember::SHA_512_256, "sha512_256"},
    };
    std::vector<std::pair<std::string, Bytes>> requests;
    for (const auto& [m, name] : members) requests.push_back({name, Ascii("abc")});
    const auto expected = PythonDigests(requests);
    ASSERT_EQ(expected.size(), requests.size()) << "python3 hashlib failed";
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].first);
        EXPECT_EQ(EngineDigest(members[i].first, Ascii("abc")), expected[i]);
    }
    EXPECT_EQ(EngineDigest(TSHA2FamilyMember::SHA_256, Ascii("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
