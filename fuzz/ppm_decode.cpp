// Fuzzes the PPM coder. Even first byte: the rest is a coded block decoded into
// a buffer of the size the next two bytes give (the decoder must stay inside
// it whatever the data). Odd first byte: the rest is plain data that must come
// back unchanged through compression at the level the first byte selects.
// The unit tests cover the deep orders and large model memories.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXPPM.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t mode = data[0];
    if ((mode & 1) == 0) {
        std::int32_t expected = 1 + (data[1] | (data[2] << 8));
        const std::uint8_t* coded = data + 3;
        const std::size_t codedSize = size - 3;
        // Keep the model memory the header asks for small (1 or 2 MiB), so the
        // fuzzer spends its time in the coder, not in taking the model's heap.
        std::uint8_t local[4096];
        if (codedSize >= 4 && codedSize <= sizeof local) {
            std::memcpy(local, coded, codedSize);
            local[0] &= 0x1F;
            local[1] = 0x60;
            local[2] = local[3] = 0;
            coded = local;
        }
        void* out = nullptr;
        try {
            dbengine::PPMDecompressBuffer(coded, static_cast<std::int32_t>(codedSize), out, expected);
        } catch (const rtl::Exception&) {
        }
        std::free(out);
        return 0;
    }
    const int level = 1 + (mode >> 1) % 3;  // levels 1-3: orders 2-4, 2-7 MiB
    const std::uint8_t* plain = data + 1;
    const std::int32_t n = static_cast<std::int32_t>(size - 1);
    void* coded = nullptr;
    dbengine::TCVXCompressedStreamBlockHeader h;
    dbengine::PPMCompressBuffer(plain, n, coded, level, h);
    void* back = nullptr;
    std::int32_t backSize = n;
    dbengine::PPMDecompressBuffer(coded, h.CompressedSize, back, backSize);
    if (backSize != n || std::memcmp(back, plain, static_cast<std::size_t>(n)) != 0) std::abort();
    std::free(coded);
    std::free(back);
    return 0;
}
