#include "dbengine/core/CVXCursor.h"

#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXSession.h"

namespace dbengine {

TCVXCursor::TCVXCursor() = default;

TCVXCursor::~TCVXCursor() = default;

void TCVXCursor::SetIndexName(const rtl::String& Name) {
    FIndexName = Name;
    const TCVXIndexDef* def = IndexDefs.GetIndexDefByName(rtl::UnicodeToAnsi(Name));
    IndexID = def ? def->ObjectID : -1;
}

void TCVXCursor::RestorePosition(const TCVXCursorPosition& Position) {
    FirstPosition = Position.FirstPosition;
    LastPosition = Position.LastPosition;
    CurrentRecordID = Position.CurrentRecordID;
}

void TCVXCursor::ApplyRange(const std::uint8_t* StartBuffer, const std::uint8_t* EndBuffer,
                            std::int32_t StartKeyFieldCount, std::int32_t EndKeyFieldCount, bool StartExclusive,
                            bool EndExclusive) {
    RangeStartBuffer = StartBuffer;
    RangeEndBuffer = EndBuffer;
    RangeStartKeyFieldCount = StartKeyFieldCount;
    RangeEndKeyFieldCount = EndKeyFieldCount;
    RangeStartExclusive = StartExclusive;
    RangeEndExclusive = EndExclusive;
    DisableRecordBitmap();
}

void TCVXCursor::ResetRange() {
    RangeStartBuffer = nullptr;
    RangeEndBuffer = nullptr;
    DisableRecordBitmap();
}

void TCVXCursor::DisableRecordBitmap() {
    if (RecordBitmap) RecordBitmap->Clear();
}

}  // namespace dbengine
