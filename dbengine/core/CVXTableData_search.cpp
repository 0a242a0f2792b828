// The search of a table object: records of a restricted view, Locate and
// FindKey, and the record bitmap that keeps a view's visible records.

#include <cstring>

#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

TCVXRecordBitmap& TCVXTableData::CursorBitmap(TCVXCursor& Cursor) {
    if (!Cursor.RecordBitmap) Cursor.RecordBitmap = std::make_unique<TCVXRecordBitmap>(this);
    return *Cursor.RecordBitmap;
}

bool TCVXTableData::IsRecordInView(TCVXCursor& Cursor) {
    return RecordInView(Cursor, Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID);
}

bool TCVXTableData::RecordInView(TCVXCursor& Cursor, const std::uint8_t* RecordBuffer,
                                 const TCVXPageItemID& RecordID) {
    const TCVXFieldDefs& fields = FFieldManager->FieldDefs();
    if (Cursor.IsRangeApplied() && Cursor.IsIndexApplied()) {
        TCVXIndex& index = FIndexManager->OpenIndex(Cursor.IndexID);
        if (Cursor.RangeStartBuffer) {
            const int c = index.CompareRecordBuffersByIndex(RecordBuffer, Cursor.RangeStartBuffer,
                                                            Cursor.RangeStartKeyFieldCount);
            if (Cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
        }
        if (Cursor.RangeEndBuffer) {
            const int c =
                index.CompareRecordBuffersByIndex(RecordBuffer, Cursor.RangeEndBuffer, Cursor.RangeEndKeyFieldCount);
            if (Cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
        }
    }
    if (Cursor.FilterExpression && !Cursor.FilterExpression->Matches(fields, RecordBuffer)) return false;
    if (Cursor.SQLFilterExpression && !Cursor.SQLFilterExpression->Matches(fields, RecordBuffer)) return false;
    if (Cursor.FilterRecord) {
        // The callback sees the record in the cursor's layout, with its id as bookmark.
        const std::int32_t size = std::max(Cursor.RecordBufferSize, FRecordManager->RecordBufferSize);
        TCVXRecordBuffer copy(size);
        std::memcpy(copy.Data(), RecordBuffer, static_cast<std::size_t>(FRecordManager->RecordBufferSize));
        if (Cursor.BookmarkOffset > 0 && Cursor.BookmarkOffset + 6 <= size)
            std::memcpy(copy.Data() + Cursor.BookmarkOffset, &RecordID, 6);
        const bool keep = Cursor.FilterRecord(copy.Data(), Cursor.Dataset);
        ClearBlobsCacheInRecordBuffer(copy.Data());
        if (!keep) return false;
    }
    return true;
}

bool TCVXTableData::RecordMatches(TCVXCursor& Cursor, const std::uint8_t* RecordBuffer,
                                  const TCVXPageItemID& RecordID, ICVXRecordCondition* SearchExpression,
                                  const TCVXScanSearchCondition* KeyCondition, bool GoForward) {
    if (KeyCondition) {
        TCVXIndex& index = FIndexManager->OpenIndex(KeyCondition->IndexID);
        const int c = index.CompareRecordBuffersByIndex(
            RecordBuffer, static_cast<const std::uint8_t*>(KeyCondition->KeyRecordBuffer), KeyCondition->KeyFieldCount);
        if (!SearchConditionHolds(KeyCondition->Condition, c)) return false;
    }
    if (SearchExpression && !SearchExpression->Matches(FFieldManager->FieldDefs(), RecordBuffer)) return false;
    if (Cursor.IsDistinctApplied() && Cursor.DistinctRecordBuffer && Cursor.IsIndexApplied() &&
        !Cursor.FirstPosition && !Cursor.LastPosition) {
        // The next distinct value lies beyond the one the cursor stands on.
        const int c = FIndexManager->OpenIndex(Cursor.IndexID)
                          .CompareRecordBuffersByIndex(RecordBuffer, Cursor.DistinctRecordBuffer,
                                                       Cursor.DistinctFieldCount);
        if (GoForward ? c <= 0 : c >= 0) return false;
    }
    return RecordInView(Cursor, RecordBuffer, RecordID);
}

bool TCVXTableData::FindInBitmap(TCVXCursor& Cursor, TCVXRecordBitmap& Bitmap, TCVXPageItemID& RecordID,
                                 bool GoForward, bool Restart) {
    if (!Bitmap.IndexBased()) return Bitmap.FindRecord(Restart, GoForward, Cursor.CurrentRecordID, RecordID);
    const std::int32_t sessionID = Cursor.Session ? Cursor.Session->SessionID : -2;
    TCVXIndex& index = FIndexManager->OpenIndex(Cursor.IndexID);
    std::unique_ptr<TCVXIndexPosition> current;
    if (!Restart) {
        TCVXRecordBuffer scratch(FRecordManager->RecordBufferSize);
        if (ReadRecord(sessionID, Cursor.CurrentRecordID, scratch.Data()) != grrOK) return false;
        current = index.CreateIndexPosition();
        if (!index.GetIndexPosition(sessionID, Cursor.CurrentRecordID, scratch.Data(), *current)) return false;
    }
    std::unique_ptr<TCVXIndexPosition> found = index.CreateIndexPosition();
    if (!Bitmap.FindRecord(Restart, GoForward, current.get(), *found, Cursor.IndexID)) return false;
    index.GetRecordIDByIndexPosition(sessionID, *found, RecordID);
    return true;
}

bool TCVXTableData::FindMatchingRecord(TCVXCursor& Cursor, ICVXRecordCondition* SearchExpression, bool FillBitmap,
                                       TCVXRecordBitmap* Bitmap, TCVXPageItemID& RecordID, bool GoForward,
                                       bool Restart, const TCVXScanSearchCondition* KeyCondition) {
    TCVXDatabaseLock lock(FDatabaseData);
    if (KeyCondition && KeyCondition->IndexID == -1)
        throw ECVXException(20258,
                            "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    if (rm.RecordCount == 0) return false;
    if (Bitmap) {
        // A bitmap of another order (the cursor changed its index) is as stale as an outdated one.
        if (FillBitmap || Bitmap->Outdated() || Bitmap->IndexBased() != Cursor.IsIndexApplied())
            Bitmap->Reset(Cursor.IsIndexApplied());
        if (Bitmap->Active()) return FindInBitmap(Cursor, *Bitmap, RecordID, GoForward, Restart);
    }

    // Walk the records in the cursor's order from the start (end) or from the
    // cursor's record, each into a scratch buffer.
    const std::int32_t sessionID = Cursor.Session ? Cursor.Session->SessionID : -2;
    TCVXRecordBuffer scratch(rm.RecordBufferSize);
    TCVXIndexPositionCache positionCache;
    TCVXNavigationInfo nav;
    nav.IndexID = Cursor.IndexID;
    nav.RecordBuffer = scratch.Data();
    if (Restart) {
        nav.FirstPosition = GoForward;
        nav.LastPosition = !GoForward;
    } else {
        nav.RecordID = Cursor.CurrentRecordID;
        nav.FirstPosition = Cursor.FirstPosition;
        nav.LastPosition = Cursor.LastPosition;
    }
    TCVXIndex* index = Cursor.IsIndexApplied() ? &FIndexManager->OpenIndex(Cursor.IndexID) : nullptr;
    std::unique_ptr<TCVXIndexPosition> position = index && FillBitmap ? index->CreateIndexPosition() : nullptr;
    for (;;) {
        nav.GetRecordMode = GoForward ? grmNext : grmPrior;
        if (index)
            FIndexManager->GetRecordBuffer(sessionID, nav, &positionCache, rm.TableState);
        else
            rm.GetRecordBuffer(sessionID, nav);
        if (nav.GetRecordResult != grrOK) break;
        if (!RecordMatches(Cursor, scratch.Data(), nav.RecordID, SearchExpression, KeyCondition, GoForward)) continue;
        if (!FillBitmap) {
            RecordID = nav.RecordID;
            return true;
        }
        if (index) {
            if (index->GetIndexPosition(sessionID, nav.RecordID, scratch.Data(), *position))
                Bitmap->ShowRecord(Cursor.IndexID, *position);
        } else {
            Bitmap->ShowRecord(nav.RecordID);
        }
    }
    if (FillBitmap && Bitmap) {
        Bitmap->SetActive(true);
        if (Restart && index && Cursor.IsDistinctApplied())
            index->ApplyDistinctToRecordBitmap(sessionID, *Bitmap, Cursor.DistinctFieldCount);
    }
    return false;
}

void TCVXTableData::RefreshRecordBitmap(TCVXCursor& Cursor) {
    TCVXRecordBitmap& bitmap = CursorBitmap(Cursor);
    const bool stale = bitmap.Outdated() || bitmap.IndexBased() != Cursor.IsIndexApplied();
    if ((bitmap.Active() && stale) || (!bitmap.Active() && Cursor.IsViewRestricted())) BuildRecordBitmap(Cursor);
}

void TCVXTableData::BuildRecordBitmap(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXRecordBitmap& bitmap = CursorBitmap(Cursor);
    bitmap.Clear();
    bitmap.SetSize(GetRecordBitmapSize(Cursor.Session ? Cursor.Session->SessionID : -2));
    if (CheckedRecordManager(10015).RecordCount == 0) return;
    const TCVXCursorPosition saved = Cursor.SavePosition();
    std::uint8_t* const distinct = Cursor.DistinctRecordBuffer;
    Cursor.DistinctRecordBuffer = nullptr;
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
    try {
        TCVXPageItemID unused;
        FindMatchingRecord(Cursor, nullptr, true, &bitmap, unused, true, true, nullptr);
    } catch (...) {
        Cursor.DistinctRecordBuffer = distinct;
        Cursor.RestorePosition(saved);
        throw;
    }
    Cursor.DistinctRecordBuffer = distinct;
    Cursor.RestorePosition(saved);
}

}  // namespace dbengine
