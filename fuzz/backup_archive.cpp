// The backup archive reader over arbitrary bytes: opening, validating every
// entry and reading each one (sizes and CRCs checked) must never crash, hang
// or read out of bounds, whatever the archive claims.
#include <cstddef>
#include <cstdint>
#include <string>

#include "notebook/logic/BackupArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace notebook::backup;
    std::string error;
    auto reader = TArchiveReader::OpenMemory(data, size, error);
    if (!reader) return 0;
    const bool valid = reader->Validate().Ok();
    std::uint64_t read = 0;
    for (const TArchiveEntry& entry : reader->Entries()) {
        if (entry.Directory) continue;
        reader->ReadEntry(entry, [&](const char*, std::size_t n) {
            read += n;
            return read < (64u << 20);  // a decompression bomb stops here
        }, error);
    }
    (void)valid;
    return 0;
}
