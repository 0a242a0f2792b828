/*
 * Keeps one table's field definitions and, from them, converts records between the disk and memory
 * layouts, fills in defaults and auto-increment values, and moves single fields to and from a
 * caller's buffer. Loading the definitions computes the offsets, makes two conversion plans from
 * them and then resets the auto-increment array, so stored last values have to be loaded after the
 * definitions. Record conversions replay the plans and fall back to walking the fields when no
 * plan fits. On insert a NULL auto-increment field draws the next value, while a given value may
 * raise the last one; a change made either way is also recorded in the session, if there is one.
 * The code takes no lock, so callers must serialize changes to the last values and the
 * definitions.
 */
#include "dbengine/core/CVXFieldManager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "dbengine/core/CVXSession.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "dbengine/storage/CVXVariant.h"

namespace dbengine {

namespace {

constexpr std::int32_t MostUpdatedErrorCode = 30404;

// The last number reported is what was left in the buffer from Offset, or 0 when Offset lies past
// the end, so the unsigned subtraction cannot wrap. With Offset 10, Size 16 and Count 12 it
// reports 6.
[[noreturn]] void MostUpdatedError(std::size_t Offset, std::size_t Size, std::size_t Count, bool Reading) {
    if (Reading)
        throw ECVXException(MostUpdatedErrorCode,
                            "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                            {Offset, Size, Count, Offset < Size ? Size - Offset : 0});
    throw ECVXException(MostUpdatedErrorCode,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        {Offset, Size, Count, Offset < Size ? Size - Offset : 0});
}

// Builds the number from the lowest byte up, so the result does not depend on the machine's byte
// order: the bytes 34 12 give 0x1234. Bytes must not exceed 8, or the shift would pass the width
// of v. The upper bits stay zero, so a caller that wants a sign has to cast the result to the
// signed type of that width.
std::uint64_t LoadLE(const std::uint8_t* p, int Bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < Bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// A whole number of T's width stored little-endian: one load where the
// machine's order is the stored one (index walks read a key with this at
// every entry they compare).
template <class T>
T LoadLEAs(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        T v;
        // A memcpy rather than a pointer cast, because fields follow the null bitmap without
        // regard to alignment and p may be any address.
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return static_cast<T>(LoadLE(p, static_cast<int>(sizeof(T))));
    }
}

// Bits above the given width are dropped, so the caller must know that the value fits. A negative
// number cast to unsigned keeps its two's complement form: -1 in 2 bytes is FF FF.
void StoreLE(std::uint8_t* p, std::uint64_t v, int Bytes) {
    for (int i = 0; i < Bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The counterpart of LoadLEAs: one store where the machine's order is the
// stored one (the counters are written with every inserted or deleted row).
template <class T>
void StoreLEAs(std::uint8_t* p, T v) {
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, &v, sizeof v);
    else
        StoreLE(p, static_cast<std::uint64_t>(v), static_cast<int>(sizeof(T)));
}

std::string FieldNameText(const TCVXFieldDef& Def) { return rtl::U8(rtl::AnsiToUnicode(Def.Name())); }

// Writes a value into a field of a memory record: cast to the field's type on
// a copy, then at most MemoryDataSize bytes.
void WriteValueToField(const TCVXVariant& Value, const TCVXFieldDef& Def, std::uint8_t* RecordBuffer,
                       std::int32_t FieldNo) {
    // Cast changes the variant in place, and Value may be the definition's own default or an
    // expression's result, both of which are needed again for the next record.
    TCVXVariant v;
    v.Assign(Value, true);
    if (v.DataType() != Def.BaseFieldType) v.Cast(Def.BaseFieldType);
    std::uint8_t* field = RecordBuffer + Def.MemoryOffset;
    // Cleared first so that a value shorter than the field leaves no bytes of an earlier value
    // behind it.
    std::memset(field, 0, static_cast<std::size_t>(Def.MemoryDataSize));
    // The null bit is cleared only when the copy reports success; otherwise the field is left
    // zeroed with its null bit as it was.
    if (v.CopyDataToAddress(field, Def.MemoryDataSize)) SetFieldNull(RecordBuffer, FieldNo, false);
}

}  // namespace

// The type chosen for the load decides the sign before the result widens to 64 bits: the byte FF
// reads as -1 for bftSignedInt8 and as 255 for bftUnsignedInt8.
std::int64_t ReadIntegerField(TCVXBaseFieldType BaseType, const std::uint8_t* Data) {
    switch (BaseType) {
        case bftSignedInt8: return static_cast<std::int8_t>(Data[0]);
        case bftSignedInt16: return LoadLEAs<std::int16_t>(Data);
        case bftSignedInt32: return LoadLEAs<std::int32_t>(Data);
        case bftSignedInt64: return LoadLEAs<std::int64_t>(Data);
        case bftUnsignedInt8: return Data[0];
        case bftUnsignedInt16: return LoadLEAs<std::uint16_t>(Data);
        case bftUnsignedInt32: return LoadLEAs<std::uint32_t>(Data);
        default: return 0;
    }
}

std::int32_t WriteIntegerField(TCVXBaseFieldType BaseType, std::uint8_t* Data, std::int64_t Value) {
    std::int32_t width = 0;
    // Signed and unsigned types of one width share a case because their low bytes are the same in
    // two's complement; only reading has to tell them apart.
    switch (BaseType) {
        case bftSignedInt8:
        case bftUnsignedInt8: width = 1; break;
        case bftSignedInt16:
        case bftUnsignedInt16: width = 2; break;
        case bftSignedInt32:
        case bftUnsignedInt32: width = 4; break;
        case bftSignedInt64: width = 8; break;
        default: return 0;
    }
    const auto bits = static_cast<std::uint64_t>(Value);
    for (std::int32_t i = 0; i < width; ++i) Data[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return width;
}

// --- TCVXBaseFieldManager ----------------------------------------------------------

TCVXBaseFieldManager::TCVXBaseFieldManager(TCVXTableData* TableData)
    : FFieldDefs(std::make_unique<TCVXFieldDefs>()), FTableData(TableData) {}

TCVXBaseFieldManager::~TCVXBaseFieldManager() = default;

// The order matters: the offsets are computed from the loaded definitions, and the auto-increment
// array takes its length and initial values from them. Last values held before this call are lost.
void TCVXBaseFieldManager::LoadMetadata(rtl::TStream& Stream) {
    FFieldDefs->LoadFromStream(Stream);
    RecalcFieldOffsets();
    InitLastAutoIncValues();
}

void TCVXBaseFieldManager::SaveMetadata(rtl::TStream& Stream) const { FFieldDefs->SaveToStream(Stream); }

void TCVXBaseFieldManager::LoadMostUpdated(std::span<const std::uint8_t> Buf, std::size_t& Offset) {
    // Offset is compared with the size first, since Buf.size() - Offset would wrap to a huge
    // number if Offset were larger.
    if (Offset > Buf.size() || Buf.size() - Offset < 4) MostUpdatedError(Offset, Buf.size(), 4, true);
    const auto count = static_cast<std::int32_t>(LoadLE(Buf.data() + Offset, 4));
    // The remaining bytes are divided by 8 instead of multiplying the stored count, so a huge
    // count cannot overflow the test. With 20 bytes from Offset, (20 - 4) / 8 = 2, so a count of 2
    // passes and 3 is refused. A negative count is caught before it is cast to an unsigned size.
    if (count < 0 || (Buf.size() - Offset - 4) / 8 < static_cast<std::size_t>(count))
        MostUpdatedError(Offset + 4, Buf.size(), count < 0 ? 0 : 8 * static_cast<std::size_t>(count), true);
    // Filled as a local array and moved into the member only when complete, so a failed allocation
    // also leaves the old values in place.
    std::vector<std::int64_t> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int64_t>(LoadLE(Buf.data() + Offset + 4 + 8 * i, 8));
    FLastAutoIncValues = std::move(values);
    // MostUpdatedSize reads the member's length, so this has to come after the move: with 2 values
    // loaded, Offset advances by 4 + 8 * 2 = 20.
    Offset += MostUpdatedSize();
}

void TCVXBaseFieldManager::SaveMostUpdated(std::span<std::uint8_t> Buf, std::size_t& Offset) const {
    // The whole block is measured before anything is written, so a buffer that is too small is
    // left untouched and Offset does not move.
    const std::size_t need = MostUpdatedSize();
    if (Offset > Buf.size() || Buf.size() - Offset < need) MostUpdatedError(Offset, Buf.size(), need, false);
    std::uint8_t* out = Buf.data() + Offset;
    StoreLEAs(out, static_cast<std::uint32_t>(FLastAutoIncValues.size()));
    for (std::size_t i = 0; i < FLastAutoIncValues.size(); ++i)
        StoreLEAs(out + 4 + 8 * i, static_cast<std::uint64_t>(FLastAutoIncValues[i]));
    Offset += need;
}

// The initial value is stored as the last value given, and CalculateNextAutoinc adds the increment
// before it returns. An initial value of 100 with an increment of 10 therefore makes 110 the first
// number handed out.
void TCVXBaseFieldManager::InitLastAutoIncValues() {
    FLastAutoIncValues.assign(static_cast<std::size_t>(FFieldDefs->Count()), 0);
    for (std::int32_t i = 0; i < FFieldDefs->Count(); ++i) {
        const TCVXFieldDef& d = FFieldDefs->GetDef(i);
        if (IsAutoincAdvancedFieldType(d.AdvancedFieldType))
            FLastAutoIncValues[static_cast<std::size_t>(i)] = d.AutoincInitialValue;
    }
    NoteAutoincFields();
}

void TCVXBaseFieldManager::NoteAutoincFields() {
    FAutoincFields.clear();
    const std::int32_t count = FFieldDefs->Count();
    for (std::int32_t i = 0; i < count; ++i)
        if (IsAutoincAdvancedFieldType(FFieldDefs->GetDef(i).AdvancedFieldType)) FAutoincFields.push_back(i);
    // ApplyAutoincsToRecordBuffer compares this count with the current one to see whether the list
    // is stale. A change that keeps the number of definitions goes unnoticed there and needs
    // InitLastAutoIncValues, which also resets the values.
    FAutoincFieldsOf = count;
}

namespace {
// Works out how the null bitmap and each field's stored bytes go from one
// layout's offsets to the other's, target bytes no field fills being zero:
// Copy is called with (from, to, size) and Zero with (to, size), in the order
// they are to be done. Fields that lie back to back in both layouts (all of
// them when the table has no BLOB) are copied as one run.
template <class SourceOffset, class TargetOffset, class TargetSizeOf, class CopyF, class ZeroF>
void PlanRecordConversion(const TCVXFieldDefs& Defs, SourceOffset FromOffset, TargetOffset ToOffset,
                          TargetSizeOf ToSize, CopyF&& Copy, ZeroF&& Zero) {
    const std::int32_t bitmap = Defs.GetNullBitmapSize();
    const std::int32_t count = Defs.Count();
    // Grows by each field's size in the target layout and ends as the full record length, which
    // tells how many bytes are left to zero after the last run.
    std::int32_t targetSize = bitmap;
    std::int32_t filled = 0;  // target bytes [0, filled) are written
    // The bitmap is the first run, as both layouts start with it at offset 0; fields that follow
    // it directly in both layouts join that run.
    std::int32_t runFrom = 0, runTo = 0, runSize = bitmap;
    bool ordered = true;
    // Emits the pending run, preceded by zeros for any gap before it. A run that starts below
    // filled would go back over written bytes, so it clears ordered instead; from then on flush
    // emits nothing and the fallback at the end takes over.
    const auto flush = [&] {
        if (runTo < filled) ordered = false;
        if (!ordered || runSize == 0) return;
        if (runTo > filled) Zero(filled, runTo - filled);
        Copy(runFrom, runTo, runSize);
        filled = runTo + runSize;
    };
    for (std::int32_t i = 0; i < count; ++i) {
        const TCVXFieldDef& d = Defs.GetDef(i);
        targetSize += ToSize(d);
        const std::int32_t from = FromOffset(d), to = ToOffset(d);
        // Take a 1-byte bitmap, a 4-byte integer, a BLOB with 6 bytes on disk and, say, 8 in
        // memory, and another 4-byte integer. From disk to memory the first three form one run of
        // 11 bytes; the last field goes from 11 to 13 and breaks it. The steps are copy 11 bytes,
        // zero 2 bytes at 11, then copy 4 bytes from 11 to 13, which fills the record's 17 bytes.
        if (from == runFrom + runSize && to == runTo + runSize) {
            // The disk size counts in both directions, because those are the bytes both layouts
            // have. What a field has beyond them in memory becomes a gap that is zeroed.
            runSize += d.DiskDataSize;
            continue;
        }
        flush();
        runFrom = from;
        runTo = to;
        runSize = d.DiskDataSize;
    }
    flush();
    if (ordered) {
        if (targetSize > filled) Zero(filled, targetSize - filled);
        return;
    }
    // Offsets out of list order: field by field over a cleared target (what
    // was done before this was found is done over).
    Zero(0, targetSize);
    // The bitmap has to be copied again here, since the clearing just before wiped it along with
    // the rest.
    Copy(0, 0, bitmap);
    for (std::int32_t i = 0; i < count; ++i) {
        const TCVXFieldDef& d = Defs.GetDef(i);
        Copy(FromOffset(d), ToOffset(d), d.DiskDataSize);
    }
}

// Converts a record as PlanRecordConversion plans it, planning as it goes.
template <class SourceOffset, class TargetOffset, class TargetSizeOf>
void ConvertRecord(const TCVXFieldDefs& Defs, const std::uint8_t* Source, std::uint8_t* Target,
                   SourceOffset FromOffset, TargetOffset ToOffset, TargetSizeOf ToSize) {
    // Uses the same planner as MakeConversionPlan, but its callbacks act at once instead of noting
    // steps, so both ways give the same bytes for the same offsets. Source and Target must not
    // overlap, as memcpy does the copying.
    PlanRecordConversion(
        Defs, FromOffset, ToOffset, ToSize,
        [&](std::int32_t From, std::int32_t To, std::int32_t Size) {
            std::memcpy(Target + To, Source + From, static_cast<std::size_t>(Size));
        },
        [&](std::int32_t To, std::int32_t Size) { std::memset(Target + To, 0, static_cast<std::size_t>(Size)); });
}
// Function objects (not function pointers), so that the walk inlines them.
constexpr auto DiskOffsetOf = [](const TCVXFieldDef& d) { return d.DiskOffset; };
constexpr auto MemoryOffsetOf = [](const TCVXFieldDef& d) { return d.MemoryOffset; };
constexpr auto DiskSizeOf = [](const TCVXFieldDef& d) { return d.DiskDataSize; };
constexpr auto MemorySizeOf = [](const TCVXFieldDef& d) { return d.MemoryDataSize; };

template <class SourceOffset, class TargetOffset, class TargetSizeOf>
void MakeConversionPlan(const TCVXFieldDefs& Defs, SourceOffset FromOffset, TargetOffset ToOffset,
                        TargetSizeOf ToSize, TCVXBaseFieldManager::TConversionPlan& Plan) {
    // Steps of an earlier layout must go, because the callbacks only append.
    Plan.Steps.clear();
    PlanRecordConversion(
        Defs, FromOffset, ToOffset, ToSize,
        [&](std::int32_t From, std::int32_t To, std::int32_t Size) { Plan.Steps.push_back({From, To, Size}); },
        [&](std::int32_t To, std::int32_t Size) { Plan.Steps.push_back({-1, To, Size}); });
    Plan.FieldCount = Defs.Count();
    Plan.Made = true;
}

// The steps must run in their stored order: a plan for offsets out of list order may begin with
// copies that a later step clears and does over. No length is checked, so both buffers must hold a
// full record of their layout.
void RunConversionPlan(const TCVXBaseFieldManager::TConversionPlan& Plan, const std::uint8_t* Source,
                       std::uint8_t* Target) {
    for (const TCVXBaseFieldManager::TConversionStep& step : Plan.Steps) {
        if (step.From < 0)
            std::memset(Target + step.To, 0, static_cast<std::size_t>(step.Size));
        else
            std::memcpy(Target + step.To, Source + step.From, static_cast<std::size_t>(step.Size));
    }
}
}  // namespace

void TCVXBaseFieldManager::RecalcFieldOffsets() {
    // This has to run first, since both plans are built from the offsets it sets.
    FFieldDefs->RecalcFieldOffsets();
    // The last size function belongs to the target layout: the memory size when filling a memory
    // record, the disk size on the way back. Mixing them up would zero too few bytes or run past
    // the record's end.
    MakeConversionPlan(*FFieldDefs, DiskOffsetOf, MemoryOffsetOf, MemorySizeOf, FDiskToMemory);
    MakeConversionPlan(*FFieldDefs, MemoryOffsetOf, DiskOffsetOf, DiskSizeOf, FMemoryToDisk);
    // Counts calls, not single plans: the two plans made here add one together.
    ++ConversionPlansMade;
    // Called after every change of the definitions (loaded, copied, laid out anew).
    if (FTableData) FTableData->DefinitionsChanged();
}

void TCVXBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const std::uint8_t* DiskRecordBuffer,
                                                             std::uint8_t* MemRecordBuffer) const {
    // The plan is passed over before RecalcFieldOffsets has first run and when fields were added
    // or removed since; the record is then converted from the offsets the definitions hold at that
    // moment.
    if (FDiskToMemory.Made && FDiskToMemory.FieldCount == FFieldDefs->Count())
        RunConversionPlan(FDiskToMemory, DiskRecordBuffer, MemRecordBuffer);
    else
        ConvertRecord(*FFieldDefs, DiskRecordBuffer, MemRecordBuffer, DiskOffsetOf, MemoryOffsetOf, MemorySizeOf);
}

void TCVXBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const std::uint8_t* MemRecordBuffer,
                                                             std::uint8_t* DiskRecordBuffer) const {
    if (FMemoryToDisk.Made && FMemoryToDisk.FieldCount == FFieldDefs->Count())
        RunConversionPlan(FMemoryToDisk, MemRecordBuffer, DiskRecordBuffer);
    else
        ConvertRecord(*FFieldDefs, MemRecordBuffer, DiskRecordBuffer, MemoryOffsetOf, DiskOffsetOf, DiskSizeOf);
}

bool TCVXBaseFieldManager::CompareRecordBuffers(const std::uint8_t* RecordBuffer1,
                                                const std::uint8_t* RecordBuffer2) const {
    // Both buffers are memory records. The bitmaps go first, so records that differ in which
    // fields are NULL are told apart without walking the fields.
    if (std::memcmp(RecordBuffer1, RecordBuffer2, static_cast<std::size_t>(FFieldDefs->GetNullBitmapSize())) != 0)
        return false;
    for (std::int32_t i = 0; i < FFieldDefs->Count(); ++i) {
        const TCVXFieldDef& d = FFieldDefs->GetDef(i);
        // Only the bytes that would reach the disk are compared, so whatever a field keeps beyond
        // them in memory does not make two records differ.
        if (std::memcmp(RecordBuffer1 + d.MemoryOffset, RecordBuffer2 + d.MemoryOffset,
                        static_cast<std::size_t>(d.DiskDataSize)) != 0)
            return false;
    }
    return true;
}

bool TCVXBaseFieldManager::BlobFieldsPresent() const {
    ++FBlobPresenceChecks;
    for (std::int32_t i = 0; i < FFieldDefs->Count(); ++i) {
        const TCVXFieldDef& d = FFieldDefs->GetDef(i);
        if (!IsBLOBFieldType(d.BaseFieldType)) continue;
        // The check is made before answering true, so a caller that gets true knows that the first
        // BLOB field has a block size other than 0.
        if (d.BLOBBlockSize == 0)
            throw ECVXException(10421, "BLOB block size should be > 0 for field %s", {FieldNameText(d)});
        return true;
    }
    return false;
}

void TCVXBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TCVXBaseSession* Session, std::uint8_t* RecordBuffer) {
    (void)Session;
    const std::int32_t count = FFieldDefs->Count();
    for (std::int32_t i = 0; i < count; ++i) {
        const TCVXFieldDef& d = FFieldDefs->GetDef(i);
        // A field skipped here keeps both its bytes and its null bit. The other fields are
        // overwritten without a look at what they hold, so defaults belong in the record before
        // the caller's own values.
        if (IsBLOBFieldType(d.BaseFieldType) || d.DefaultValue().IsNull()) continue;
        if (ICVXExpression* expr = d.DefaultValueExpr()) {
            const TCVXVariant* value = expr->GetValue(true);
            // An expression that yields no value or NULL leaves the field as it was, just like a
            // missing default.
            if (!value || value->IsNull()) continue;
            WriteValueToField(*value, d, RecordBuffer, i);
        } else {
            WriteValueToField(d.DefaultValue(), d, RecordBuffer, i);
        }
    }
}

void TCVXBaseFieldManager::ApplyAutoincsToRecordBuffer(TCVXBaseSession* Session, std::uint8_t* RecordBuffer) {
    // Runs for every inserted record: only the autoinc fields are visited.
    if (FAutoincFieldsOf != FFieldDefs->Count()) NoteAutoincFields();
    for (const std::int32_t i : FAutoincFields) {
        const TCVXFieldDef& d = FFieldDefs->GetDef(i);
        std::uint8_t* field = RecordBuffer + d.MemoryOffset;
        // The null bit decides, not the bytes: a field holding 0 that is not NULL counts as given
        // and draws no number.
        if (IsFieldNull(RecordBuffer, i)) {
            const std::int64_t next = GetNextAutoinc(Session, i);
            // The width is capped at 8 because StoreLE cannot shift further. Dropping the upper
            // bytes loses nothing, as CalculateNextAutoinc keeps the number within the field's
            // type.
            StoreLE(field, static_cast<std::uint64_t>(next), std::min(d.MemoryDataSize, 8));
            SetFieldNull(RecordBuffer, i, false);
        } else {
            UpdateLastAutoinc(Session, i, ReadIntegerField(d.BaseFieldType, field));
        }
    }
}

std::int64_t TCVXBaseFieldManager::CalculateNextAutoinc(std::int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FFieldDefs->Count())
        throw ECVXException(30402, "Field #%d not found", {FieldNo});
    // Checked apart from the field count, because LoadMostUpdated takes the array's length from
    // the stored count, which may be smaller than the number of fields.
    if (static_cast<std::size_t>(FieldNo) >= FLastAutoIncValues.size())
        throw ECVXException(30403, "Field #%d not found", {FieldNo});
    const TCVXFieldDef& d = FFieldDefs->GetDef(FieldNo);
    // A reference into the array, so assigning to last changes the table's stored value.
    std::int64_t& last = FLastAutoIncValues[static_cast<std::size_t>(FieldNo)];

    std::int64_t typeMin = INT64_MIN, typeMax = INT64_MAX;
    GetIntegerTypeRange(d.BaseFieldType, typeMin, typeMax);
    // A declared maximum of 0 means none, and one beyond the type's range is cut to it: if the
    // type ends at 127, a maximum of 200 acts as 127. An increment of 0 is likewise taken as 1.
    const std::int64_t maxValue = d.AutoincMaxValue != 0 ? std::min(d.AutoincMaxValue, typeMax) : typeMax;
    const std::int64_t increment = d.AutoincIncrement != 0 ? d.AutoincIncrement : 1;

    std::int64_t next = 0;
    // The compiler builtin reports the overflow instead of causing it, as a plain signed addition
    // past 64 bits would be undefined. The lower bound in the next test matters for negative
    // increments.
    const bool overflow = __builtin_add_overflow(last, increment, &next);
    if (!overflow && next >= typeMin && next <= maxValue) {
        last = next;
        return last;
    }
    // With a last value of 9, an increment of 3 and a maximum of 10, next is 12: it is stored and
    // refused, and the following call tries 15. If the addition itself overflowed, last stays put
    // and the same addition overflows again.
    if (!d.AutoincCycled) {
        // The last value stays advanced, so every later call is refused too.
        if (!overflow) last = next;
        throw ECVXException(20160, "Autoinc max value exceeded for field '%s'", {FieldNameText(d)});
    }
    // A cycle restarts at the minimum itself, without adding the increment: minimum 1, maximum 10
    // and increment 3 go from 10 to 1. The inner max keeps the upper bound from falling below the
    // lower one, which std::clamp does not allow.
    last = std::clamp(d.AutoincMinValue, typeMin, std::max(typeMin, maxValue));
    return last;
}

void TCVXBaseFieldManager::RecordSequenceValue(TCVXBaseSession* Session, std::int32_t FieldNo, std::int64_t Value) {
    if (!Session) return;
    auto object = std::make_unique<TCVXSessionNamedObjectSequenceValue>(FFieldDefs->GetDef(FieldNo).ObjectID);
    object->Value = Value;
    Session->SetObject(std::move(object));
}

std::int64_t TCVXBaseFieldManager::GetNextAutoinc(TCVXBaseSession* Session, std::int32_t FieldNo) {
    // Computed first, so when the number is refused by an exception the session records nothing.
    const std::int64_t value = CalculateNextAutoinc(FieldNo);
    RecordSequenceValue(Session, FieldNo, value);
    return value;
}

std::int64_t TCVXBaseFieldManager::GetLastAutoinc(TCVXBaseSession* Session, std::int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FFieldDefs->Count())
        throw ECVXException(30402, "Field #%d not found", {FieldNo});
    const TCVXFieldDef& d = FFieldDefs->GetDef(FieldNo);
    if (Session) {
        // The session's own value comes before the table's, which another session may have moved
        // on. An object of another kind under this id makes the cast give null and is treated as
        // absent.
        if (const auto* o = dynamic_cast<const TCVXSessionNamedObjectSequenceValue*>(Session->GetObjectByID(d.ObjectID)))
            return o->Value;
        if (Session->MultiUser)
            throw ECVXException(30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                                {FieldNameText(d)});
    }
    if (!IsAutoincAdvancedFieldType(d.AdvancedFieldType) ||
        static_cast<std::size_t>(FieldNo) >= FLastAutoIncValues.size())
        return 0;
    return FLastAutoIncValues[static_cast<std::size_t>(FieldNo)];
}

void TCVXBaseFieldManager::UpdateLastAutoinc(TCVXBaseSession* Session, std::int32_t FieldNo,
                                             std::int64_t InsertedValue) {
    if (FieldNo < 0 || static_cast<std::size_t>(FieldNo) >= FLastAutoIncValues.size() ||
        FieldNo >= FFieldDefs->Count())
        throw ECVXException(30403, "Field #%d not found", {FieldNo});
    std::int64_t& last = FLastAutoIncValues[static_cast<std::size_t>(FieldNo)];
    // A value equal to or below the last one changes neither the table nor the session. With a
    // last value of 10, inserting 7 leaves the next number at 11 for an increment of 1.
    if (InsertedValue <= last) return;
    last = InsertedValue;
    RecordSequenceValue(Session, FieldNo, InsertedValue);
}

// --- Field access -------------------------------------------------------------------

bool GetRecordFieldData(std::int32_t FieldNo, const TCVXFieldDefs& FieldDefs, void* Buffer,
                        const std::uint8_t* RecordBuffer) {
    if (FieldNo < 0 || FieldNo >= FieldDefs.Count())
        throw ECVXException(10000, "Invalid field number - FieldNo = %d, FieldCount = %d", {FieldNo, FieldDefs.Count()});
    if (!RecordBuffer) throw ECVXException(10003, "Nil pointer occured");
    if (IsFieldNull(RecordBuffer, FieldNo)) return false;
    // Comes after the null test, so a call without a buffer still gets the right answer for a NULL
    // field.
    if (!Buffer) return true;
    const TCVXFieldDef& d = FieldDefs.GetDef(FieldNo);
    if (IsBLOBAdvancedFieldType(d.AdvancedFieldType)) return true;
    const std::uint8_t* field = RecordBuffer + d.MemoryOffset;
    // Buffer must have room for the widened format: 2 bytes for Shortint, 8 for Cardinal, Single
    // and Extended, and MemoryDataSize for the rest. The copies use memcpy because neither side
    // need be aligned.
    switch (d.AdvancedFieldType) {
        case aftShortint: {
            // Goes through a signed 8-bit type so that the sign carries over: the byte FE becomes
            // -2, not 254.
            const std::int16_t v = static_cast<std::int8_t>(field[0]);
            std::memcpy(Buffer, &v, sizeof v);
            break;
        }
        case aftCardinal: {
            // LoadLE leaves the upper half zero, so FF FF FF FF becomes 4294967295 and not -1.
            const std::int64_t v = static_cast<std::int64_t>(LoadLE(field, 4));
            std::memcpy(Buffer, &v, sizeof v);
            break;
        }
        case aftSingle: {
            float f;
            std::memcpy(&f, field, sizeof f);
            const double v = f;
            std::memcpy(Buffer, &v, sizeof v);
            break;
        }
        case aftExtended: {
            const double v = static_cast<double>(ExtendedToLongDouble(field));
            std::memcpy(Buffer, &v, sizeof v);
            break;
        }
        default:
            std::memcpy(Buffer, field, static_cast<std::size_t>(d.MemoryDataSize));
    }
    return true;
}

void SetRecordFieldData(std::int32_t FieldNo, const TCVXFieldDefs& FieldDefs, const void* Buffer,
                        std::uint8_t* RecordBuffer) {
    if (FieldNo < 0 || FieldNo >= FieldDefs.Count())
        throw ECVXException(10004, "Invalid field number - FieldNo = %d, FieldCount = %d", {FieldNo, FieldDefs.Count()});
    if (!RecordBuffer) throw ECVXException(10003, "Nil pointer occured");
    const TCVXFieldDef& d = FieldDefs.GetDef(FieldNo);
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    bool empty = in == nullptr;
    // A wide character ends the text only when both of its bytes are zero, since one zero byte is
    // part of many characters: 41 00 is the letter A.
    if (!empty && IsStringAdvancedFieldType(d.AdvancedFieldType))
        empty = IsWideStringAdvancedFieldType(d.AdvancedFieldType) ? (in[0] == 0 && in[1] == 0) : in[0] == 0;
    if (empty) {
        SetFieldNull(RecordBuffer, FieldNo, true);
        return;
    }
    SetFieldNull(RecordBuffer, FieldNo, false);
    std::uint8_t* field = RecordBuffer + d.MemoryOffset;
    switch (d.AdvancedFieldType) {
        case aftShortint: field[0] = in[0]; break;  // the low byte of the 16-bit value
        case aftCardinal: std::memcpy(field, in, 4); break;  // the low half of the 64-bit value
        case aftSingle: {
            double v;
            std::memcpy(&v, in, sizeof v);
            const float f = static_cast<float>(v);
            std::memcpy(field, &f, sizeof f);
            break;
        }
        case aftExtended: {
            double v;
            std::memcpy(&v, in, sizeof v);
            LongDoubleToExtended(v, field);
            break;
        }
        default:
            if (IsStringAdvancedFieldType(d.AdvancedFieldType)) {
                // Text is read up to its terminator only; the rest of the field is zeroed.
                const std::size_t unit = IsWideStringAdvancedFieldType(d.AdvancedFieldType) ? 2 : 1;
                // The loop stops one unit short of room, so the zeroed field keeps a terminator
                // even when the text is cut. A wide field of 22 bytes has room for 11 units and
                // takes at most 10 characters.
                const std::size_t room = static_cast<std::size_t>(d.MemoryDataSize) / unit;
                std::size_t n = 0;
                while (n + 1 < room && (in[n * unit] != 0 || (unit == 2 && in[n * unit + 1] != 0))) ++n;
                // Buffer must not point into this same field, as the clearing would wipe the text
                // before it is copied.
                std::memset(field, 0, static_cast<std::size_t>(d.MemoryDataSize));
                std::memcpy(field, in, n * unit);
            } else {
                std::memcpy(field, in, static_cast<std::size_t>(d.MemoryDataSize));
            }
    }
}

bool BuffersEqual(const void* Buffer1, const void* Buffer2, std::int32_t Count) {
    if (!Buffer1) throw ECVXException(10122, "Nil pointer occured");
    if (!Buffer2) throw ECVXException(10123, "Nil pointer occured");
    // A Count of 0 or less means equal, and the test also keeps a negative number from turning
    // into a huge size. Both pointers are checked even then.
    return Count <= 0 || std::memcmp(Buffer1, Buffer2, static_cast<std::size_t>(Count)) == 0;
}

}  // namespace dbengine
