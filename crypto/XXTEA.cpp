#include "crypto/XXTEA.h"

#include <algorithm>

#include "platform/rtl/SysUtils.h"

namespace crypto {

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

inline std::uint32_t Mx(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::size_t p, std::uint32_t e,
                        const TXXTEAKey& k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

}  // namespace

void XXTEA_Encrypt(const TXXTEAKey& k, const std::uint32_t* plaintext, std::uint32_t* v, std::size_t n) {
    if (n < 2) throw rtl::Exception("Plaintext too short");
    if (plaintext != v) std::copy(plaintext, plaintext + n, v);
    std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
    std::uint32_t sum = 0, z = v[n - 1];
    while (rounds-- > 0) {
        sum += kDelta;
        const std::uint32_t e = (sum >> 2) & 3;
        for (std::size_t p = 0; p < n; ++p) {
            const std::uint32_t y = v[(p + 1) % n];
            v[p] += Mx(sum, y, z, p, e, k);
            z = v[p];
        }
    }
}

void XXTEA_Decrypt(const TXXTEAKey& k, const std::uint32_t* ciphertext, std::uint32_t* v, std::size_t n) {
    if (n < 2) throw rtl::Exception("Ciphertext too short");
    if (ciphertext != v) std::copy(ciphertext, ciphertext + n, v);
    std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
    std::uint32_t sum = rounds * kDelta;
    std::uint32_t y = v[0];
    while (rounds-- > 0) {
        const std::uint32_t e = (sum >> 2) & 3;
        for (std::size_t p = n; p-- > 0;) {
            const std::uint32_t z = v[(p + n - 1) % n];
            v[p] -= Mx(sum, y, z, p, e, k);
            y = v[p];
        }
        sum -= kDelta;
    }
}

}  // namespace crypto
