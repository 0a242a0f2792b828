#pragma once
// The cursor a query hands to its caller: it reads the result table of the
// tree's top node and owns the tree (or, for a tree the query keeps, the node
// that holds the result table), so the table goes when the cursor does.
//
// A prepared query whose tree runs again takes the cursor back when the
// caller closes it (TCVXSQLUnion::KeepResultCursor): the table is emptied at
// once, and the next run stores its rows in that table and hands over the
// same cursor, its definitions as they were (CVXKeptTree.cpp).

#include <cstdint>
#include <memory>

#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXRelOperators.h"

namespace dbengine {

class TCVXQueryResultCursor : public TCVXLocalCursor {
public:
    ~TCVXQueryResultCursor() override {
        try {
            if (TableData) CloseTable();
        } catch (...) {
        }
        Tree.reset();
    }
    // Before the first record of a table emptied and filled again, nothing
    // of the caller's reading left (position, record bitmap, index place),
    // and the record size as handed over (the caller adds its calculated
    // fields to it when it opens).
    void ReadAgain() {
        RecordBufferSize = HandedRecordBufferSize;
        FirstPosition = true;
        LastPosition = false;
        CurrentRecordID = TCVXPageItemID{-1, 0};
        FoundKeyRun = -1;
        IndexPositionCache.IndexID = -1;
        DisableRecordBitmap();
        ErrorCode = 0;
        ErrorMessage.clear();
    }

    std::unique_ptr<TCVXAO> Tree;
    std::int32_t HandedRecordBufferSize = 0;
    // The handover of a kept tree's result this cursor came from (0: none):
    // the query takes back only the cursor of its last handover.
    std::uint64_t Handover = 0;
};

}  // namespace dbengine
