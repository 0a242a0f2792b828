// Fuzzes what the engine does with bytes read from a database file before it
// trusts them: decrypting a page data part with any algorithm byte and
// password, and decoding base64 text. Decryption of any input must succeed
// and encrypt back to the same bytes; an algorithm byte outside the eight
// answers false without raising.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/storage/CVXDecUtil.h"
#include "dbengine/storage/CVXSecurity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto algorithm = static_cast<dbengine::TCVXCryptoAlgorithm>(data[0] % 10);
    const std::size_t pwLen = std::min<std::size_t>(data[1], size - 2);
    const std::string password(reinterpret_cast<const char*>(data + 2), pwLen);
    std::vector<std::uint8_t> page(data + 2 + pwLen, data + size);
    const std::vector<std::uint8_t> original = page;
    const auto n = static_cast<std::int64_t>(page.size());

    const bool ok = dbengine::DecryptPageData(algorithm, page.data(), n, password);
    if (ok != (static_cast<int>(algorithm) < dbengine::CryptoAlgorithmCount)) std::abort();
    if (ok) {
        if (!dbengine::EncryptPageData(algorithm, page.data(), n, password)) std::abort();
        if (page != original) std::abort();
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string bytes = dbengine::CodedTextToBytes(text.data(), static_cast<std::int64_t>(text.size()), 4196);
    if (bytes.size() > text.size()) std::abort();
    return 0;
}
