// Fuzzes the readers of table metadata (field, index and constraint
// definitions). The first byte chooses the list, the rest is its stored form.
// Reading must fail with an engine exception or succeed; what was read must
// write out and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMetadata.h"

using namespace dbengine;

namespace {

std::unique_ptr<TCVXMetaObjectDefs> MakeList(std::uint8_t kind) {
    switch (kind % 3) {
        case 0: return std::make_unique<TCVXFieldDefs>();
        case 1: return std::make_unique<TCVXIndexDefs>();
        default: return std::make_unique<TCVXConstraintDefs>();
    }
}

void SaveBytes(const TCVXMetaObjectDefs& list, TCVXMemoryStream& out) {
    list.SaveToStream(out);
    out.SetPosition(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    auto list = MakeList(data[0]);
    TCVXMemoryStream in;
    if (size > 1) in.WriteBuffer(data + 1, static_cast<std::int64_t>(size - 1));
    in.SetPosition(0);
    try {
        list->LoadFromStream(in);
    } catch (const rtl::Exception&) {
        return 0;  // ECVXException and the value layer's own failures
    }
    TCVXMemoryStream first, second;
    SaveBytes(*list, first);
    auto again = MakeList(data[0]);
    again->LoadFromStream(first);
    SaveBytes(*again, second);
    if (first.Size() != second.Size() ||
        std::memcmp(first.Buffer(), second.Buffer(), static_cast<std::size_t>(first.Size())) != 0)
        std::abort();
    return 0;
}
