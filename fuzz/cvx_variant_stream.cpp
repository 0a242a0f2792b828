// Reads TCVXVariant stream forms (as stored in table metadata) from untrusted
// bytes, then drives every reader of the loaded value: text and number
// accessors, casts into every storage type, comparison and the round trip
// back to the stream form. Engine errors are expected; crashes, sanitizer
// reports and a round trip that changes the bytes are not.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbengine/storage/CVXVariant.h"
#include "platform/rtl/Classes.h"

using namespace dbengine;

namespace {
template <class F>
void Try(F f) {
    try {
        f();
    } catch (const rtl::Exception&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rtl::TMemoryStream in;
    in.Assign(data, size);
    for (int n = 0; n < 4 && in.Position() < in.Size(); ++n) {
        const std::int64_t start = in.Position();
        TCVXVariant v;
        try {
            v.LoadFromStream(in);
        } catch (const rtl::Exception&) {
            return 0;
        }
        // The stream form written back is exactly what was read (a NULL flag
        // is normalised to 255).
        rtl::TMemoryStream out;
        v.SaveToStream(out);
        const std::int64_t used = in.Position() - start;
        if (out.Size() != used) std::abort();
        if (used > 2 && std::memcmp(out.Memory(), data + start, static_cast<std::size_t>(used)) != 0) std::abort();

        Try([&] { (void)v.AsAnsiString(); });
        Try([&] { (void)v.AsWideString(); });
        Try([&] { (void)v.AsInt64(); });
        Try([&] { (void)v.AsDouble(); });
        Try([&] { (void)v.AsExtended(); });
        Try([&] { (void)v.AsBoolean(); });
        Try([&] { (void)v.AsTDateTime(); });
        Try([&] { (void)v.AsVariant(); });
        (void)v.StrLen();
        Try([&] { (void)v.Compare(v, true, true, true); });
        Try([&] {
            TCVXVariant w;
            w.Assign(v, false);
            w.TryToReduceWideStringToAnsiString();
            w.InvertValue();
        });
        for (int t = 0; t < BaseFieldTypeCount; ++t) {
            TCVXVariant c;
            c.Assign(v, true);
            Try([&] { c.Cast(static_cast<TCVXBaseFieldType>(t)); });
            Try([&] { (void)c.Compare(v, false, false, false); });
            Try([&] {
                TCVXVariant a;
                a.Assign(c, true);
                a.Add(v);
            });
            c.SetDataType(static_cast<TCVXBaseFieldType>((t * 7) % BaseFieldTypeCount));
        }
    }
    return 0;
}
