// Feeds arbitrary bytes to the RSA key-stream reader. The first byte chooses the
// parts wanted (bits 0 and 1) and whether a single part reads the rest; the
// remaining bytes are the key stream. Every input must either load or fail with
// the library's exception; whatever loaded must store and load again to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/RSAEngine.h"

using namespace crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    TKeyStoragePartSet parts;
    if (data[0] & 1) parts.Include(partPublic);
    if (data[0] & 2) parts.Include(partPrivate);
    rtl::TMemoryStream in;
    if (size > 1) in.WriteBuffer(data + 1, static_cast<std::int64_t>(size - 1));
    in.SetPosition(0);
    try {
        if (data[0] & 4) {
            TRSAKeyPair pair;
            TAsymtricKeyPart* part = (data[0] & 8) ? pair.PrivatePart() : pair.PublicPart();
            part->LoadFromStream(in);
            pair.CheckLinkage();
            return 0;
        }
        TRSA_Engine engine;
        auto key = engine.CreateFromStream(in, parts);
        auto& pair = dynamic_cast<TRSAKeyPair&>(*key);
        const TKeyStoragePartSet has = pair.HasParts();
        rtl::TMemoryStream once;
        pair.StoreToStream(once, has);
        once.SetPosition(0);
        auto again = engine.CreateFromStream(once, has);
        rtl::TMemoryStream twice;
        dynamic_cast<TRSAKeyPair&>(*again).StoreToStream(twice, has);
        if (once.Size() != twice.Size() || once.Bytes() != twice.Bytes()) std::abort();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
