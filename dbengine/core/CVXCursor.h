#pragma once
// The engine's view of one open table for one session, as the table object
// sees it: definitions, position, the current record and the buffers of
// edits, keys and DISTINCT, the key range and the filters that restrict the
// view, the record bitmap of a restricted view and the cached index position.
// The record operations a dataset drives (open, post, delete, BLOB streams)
// belong to the cursor implementation built on this class.
//
// Ownership: the definitions, the record bitmap, the position cache and the
// dataset filter are the cursor's; the record, key and range buffers, the
// session and the SQL filter belong to the caller and must outlive their use.
// Position: before the first record (FirstPosition), after the last
// (LastPosition), or on CurrentRecordID.

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/core/CVXIndex.h"
#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXBaseSession;
class TCVXRecordBitmap;

// A condition evaluated on a memory record of the table (a dataset filter, an
// SQL filter, the search of Locate). The SQL engine supplies it over its
// expressions; the engine only asks it.
class ICVXRecordCondition {
public:
    virtual ~ICVXRecordCondition() = default;
    virtual bool Matches(const TCVXFieldDefs& FieldDefs, const std::uint8_t* RecordBuffer) = 0;
    // The expression the search asks for index scan conditions and takes the
    // parts a chosen index range guarantees out of; nullptr for a condition
    // that has none (it is then only evaluated).
    virtual ICVXExpression* ScanExpression() { return nullptr; }
    // True while every part was taken out for an index range scan: the
    // condition then holds for every record the scan meets.
    virtual bool IsEmpty() const { return false; }
};

// The dataset's record filter: the record (in the cursor's buffer layout,
// with its record id as bookmark) and the dataset; True keeps the record.
using TCVXFilterRecordEvent = std::function<bool(const std::uint8_t* RecordBuffer, void* Dataset)>;

struct TCVXCursorPosition {
    bool FirstPosition = true;
    bool LastPosition = false;
    TCVXPageItemID CurrentRecordID{-1, 0};
};

class TCVXCursor {
public:
    TCVXCursor();
    virtual ~TCVXCursor();
    TCVXCursor(const TCVXCursor&) = delete;
    TCVXCursor& operator=(const TCVXCursor&) = delete;

    // Stores the name and takes the object id of the index definition of that
    // name (case ignored), or -1.
    void SetIndexName(const rtl::String& Name);
    const rtl::String& IndexName() const { return FIndexName; }

    bool IsIndexApplied() const { return IndexID != -1; }
    bool IsDistinctApplied() const { return DistinctFieldCount > 0; }
    bool IsFilterApplied() const { return FilterExpression || FilterRecord || SQLFilterExpression; }
    bool IsRangeApplied() const { return RangeStartBuffer || RangeEndBuffer; }
    bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }

    TCVXCursorPosition SavePosition() const { return {FirstPosition, LastPosition, CurrentRecordID}; }
    void RestorePosition(const TCVXCursorPosition& Position);

    // The buffers stay the caller's; the record bitmap is rebuilt on next use.
    void ApplyRange(const std::uint8_t* StartBuffer, const std::uint8_t* EndBuffer, std::int32_t StartKeyFieldCount,
                    std::int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive);
    void ResetRange();
    // Clears the record bitmap so that the next scan rebuilds it.
    void DisableRecordBitmap();

    rtl::String TableName;
    std::int32_t IndexID = -1;
    bool ReadOnly = false;
    bool Exclusive = false;
    bool InMemory = false;
    bool Temporary = false;
    bool DisableTempFiles = false;
    TCVXBaseSession* Session = nullptr;
    bool IsOpen = false;

    std::uint8_t* CurrentRecordBuffer = nullptr;
    std::uint8_t* DistinctRecordBuffer = nullptr;
    std::uint8_t* EditRecordBuffer = nullptr;

    TCVXConstraintDefs ConstraintDefs;
    TCVXFieldDefs FieldDefs;
    TCVXIndexDefs IndexDefs;
    TCVXFieldDefs VisibleFieldDefs;

    std::unique_ptr<TCVXRecordBitmap> RecordBitmap;
    TCVXIndexPositionCache IndexPositionCache;

    bool InBatchUpdate = false;
    bool IsRepairing = false;
    std::int32_t ErrorCode = 0;
    rtl::String ErrorMessage;

    // Layout of the cursor's record buffers: the memory record, then at
    // BookmarkOffset the 6-byte record id and a flag byte.
    std::int32_t RecordBufferSize = 0;
    std::int32_t RecordSize = 0;
    std::int32_t KeyBufferSize = 0;
    std::int32_t KeyOffset = 0;
    std::int32_t KeyFieldCount = 0;
    std::int32_t FieldValuesOffset = 0;
    std::int32_t CalculatedFieldsOffset = 0;
    std::int32_t BookmarkOffset = 0;

    std::unique_ptr<ICVXRecordCondition> FilterExpression;
    ICVXRecordCondition* SQLFilterExpression = nullptr;
    TCVXFilterRecordEvent FilterRecord;
    void* Dataset = nullptr;

    std::uint8_t* KeyBuffer = nullptr;
    const std::uint8_t* RangeStartBuffer = nullptr;
    const std::uint8_t* RangeEndBuffer = nullptr;
    bool RangeStartExclusive = false;
    bool RangeEndExclusive = false;
    std::int32_t RangeStartKeyFieldCount = 0;
    std::int32_t RangeEndKeyFieldCount = 0;
    std::int32_t DistinctFieldCount = 0;

    TCVXPageItemID CurrentRecordID{-1, 0};
    bool FirstPosition = true;
    bool LastPosition = false;

private:
    rtl::String FIndexName;
};

}  // namespace dbengine
