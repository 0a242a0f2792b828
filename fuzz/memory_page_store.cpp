// Fuzzes the reader of the memory page store's stream form (a store saved to
// a stream and loaded back). Loading must fail cleanly or give a store whose
// pages read back, take new pages and save again to a stream that loads.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dbengine/memory/CVXMemoryEngine.h"
#include "dbengine/storage/CVXExcept.h"

using namespace dbengine;

namespace {
class TStore : public TCVXMemoryPageManager {
public:
    void Exercise() {
        for (std::int32_t no = 0; no < AllocatedPageCount() && no < 8; ++no) {
            if (!IsAllocated(no)) continue;
            TCVXPage* p = GetPage(0, no, 255);
            PutPage(p);
        }
        TCVXPage* added = AddPage(0, 0);
        std::memset(added->PageData(), 0x5A, 16);
        PutPage(added);
        ApplyChanges(0);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TCVXMemoryStream in;
    in.WriteBuffer(data, static_cast<std::int64_t>(size));
    in.Seek(0, rtl::TSeekOrigin::soBeginning);
    TStore store;
    try {
        store.LoadFromStream(in);
    } catch (const ECVXException&) {
        return 0;
    }
    store.Exercise();
    TCVXMemoryStream out;
    store.SaveToStream(out);
    out.Seek(0, rtl::TSeekOrigin::soBeginning);
    TStore again;
    again.LoadFromStream(out);
    return 0;
}
