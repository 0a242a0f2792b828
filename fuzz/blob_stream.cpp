// Fuzzes the reader of stored BLOB values: the first 32 bytes are the value's
// descriptor (as the BLOB owner keeps it), the rest is the underlying stream.
// Opening and reading must fail cleanly or return at most the value's size;
// cutting the value and writing on from its end must keep it readable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"

using namespace dbengine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kBLOBDescriptorSize + 1) return 0;
    TCVXBLOBDescriptor d = DecodeBLOBDescriptor(data);
    const bool repair = (data[31] & 1) != 0;
    // Stay within what a fuzzing process may allocate: blocks up to 4 MiB,
    // start positions inside the stream, the algorithms that exist.
    d.BlockSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(d.BlockSize) % (4u << 20));
    d.CompressionAlgorithm = static_cast<TCVXCompressionAlgorithm>(d.CompressionAlgorithm % 4);
    const std::size_t storeSize = size - kBLOBDescriptorSize;
    d.StartPosition = static_cast<std::int64_t>(static_cast<std::uint64_t>(d.StartPosition) % storeSize);
    if (d.CompressionAlgorithm == acaNone && d.UncompressedSize < 0) d.UncompressedSize = 0;

    TCVXMemoryStream store;
    store.WriteBuffer(data + kBLOBDescriptorSize, static_cast<std::int64_t>(storeSize));
    try {
        TCVXCompressedBLOBStream blob(store, d, false, repair);
        const std::int64_t valueSize = blob.Size();
        std::vector<std::uint8_t> buf(65536);
        std::int64_t total = 0;
        for (int i = 0; i < 64; ++i) {
            const std::int64_t n = blob.Read(buf.data(), static_cast<std::int64_t>(buf.size()));
            if (n <= 0) break;
            total += n;
        }
        if (d.CompressionAlgorithm != acaNone && total > valueSize) __builtin_trap();
        if (d.CompressionAlgorithm != acaNone && valueSize > 0 && valueSize < (8 << 20)) {
            blob.SetSize(valueSize / 2);
            blob.Seek(0, rtl::TSeekOrigin::soEnd);
            (void)blob.Write("appended", 8);
            blob.Seek(-8, rtl::TSeekOrigin::soEnd);
            std::vector<std::uint8_t> tail(8);
            if (blob.Read(tail.data(), 8) != 8 || std::memcmp(tail.data(), "appended", 8) != 0) __builtin_trap();
            // Stored, the value reads back through its descriptor as the
            // stream read it.
            const TCVXBLOBDescriptor stored = blob.BLOBDescriptor();
            TCVXCompressedBLOBStream again(store, stored, false, false);
            if (again.Size() != blob.Size()) __builtin_trap();
            again.Seek(-8, rtl::TSeekOrigin::soEnd);
            if (again.Read(tail.data(), 8) != 8 || std::memcmp(tail.data(), "appended", 8) != 0) __builtin_trap();
        }
    } catch (const ECVXException&) {
    } catch (const rtl::Exception&) {
    }
    return 0;
}
