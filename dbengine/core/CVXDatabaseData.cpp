/*
 * Keeps the connected sessions and the open table objects of one database, and hands commit and
 * rollback to the page store when one is set. Operations here take the database lock themselves
 * and call one another while holding it, which works only because the lock is re-entrant. Table
 * objects enter the list through AddTableData and leave it through FreeTableData or the
 * destructor.
 */
#include "dbengine/core/CVXDatabaseData.h"

#include <algorithm>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/core/CVXTableData.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

TCVXDatabaseData::TCVXDatabaseData() = default;

TCVXDatabaseData::~TCVXDatabaseData() {
    while (!FTableDataList.empty()) FTableDataList.erase(FTableDataList.begin());
}

void TCVXDatabaseData::ConnectSession(TCVXBaseSession& Session) {
    TCVXDatabaseLock lock(*this);
    FSessionList.push_back(&Session);
    Session.SessionID = 0;
}

void TCVXDatabaseData::DisconnectSession(TCVXBaseSession& Session) {
    TCVXDatabaseLock lock(*this);
    const auto it = std::find(FSessionList.begin(), FSessionList.end(), &Session);
    if (it != FSessionList.end()) FSessionList.erase(it);
}

bool TCVXDatabaseData::FreeIfNoSessionsConnected() {
    TCVXDatabaseLock lock(*this);
    return FSessionList.empty();
}

void TCVXDatabaseData::GetTablesList(rtl::TStringList& List) {
    TCVXDatabaseLock lock(*this);
    for (const auto& table : FTableDataList) List.Add(table->TableName());
}

TCVXTableData* TCVXDatabaseData::FindTableData(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(*this);
    const rtl::String wanted = rtl::UpperCaseW(Cursor.TableName);
    for (const auto& table : FTableDataList)
        if (rtl::UpperCaseEqualsW(table->TableName(), wanted)) return table.get();
    return nullptr;
}

TCVXTableData& TCVXDatabaseData::FindOrCreateTableData(TCVXCursor& Cursor) {
    // Held across search and creation, so two threads opening the same table cannot each add an
    // object for it.
    TCVXDatabaseLock lock(*this);
    if (TCVXTableData* table = FindTableData(Cursor)) return *table;
    return CreateTableData(Cursor);
}

void TCVXDatabaseData::Commit(std::int32_t SessionID, bool DoFlushBuffers) {
    (void)DoFlushBuffers;
    TCVXDatabaseLock lock(*this);
    if (FPageManager) FPageManager->ApplyChanges(SessionID);
}

void TCVXDatabaseData::Rollback(std::int32_t SessionID) {
    TCVXDatabaseLock lock(*this);
    // Must precede the table rollbacks, which rebuild temporary indexes and would otherwise still
    // see the discarded page changes.
    if (FPageManager) FPageManager->CancelChanges(SessionID);
    // Indexing with the size read on each pass stays valid even if the list grows during a table's
    // Rollback.
    for (std::size_t i = 0; i < FTableDataList.size(); ++i) FTableDataList[i]->Rollback(SessionID);
}

bool TCVXDatabaseData::TableExists(const rtl::String& TableName) {
    TCVXDatabaseLock lock(*this);
    rtl::TStringList list;
    GetTablesList(list);
    return std::any_of(list.Items().begin(), list.Items().end(),
                       [&](const rtl::String& name) { return rtl::CompareTextW(name, TableName, true) == 0; });
}

TCVXTableData& TCVXDatabaseData::AddTableData(std::unique_ptr<TCVXTableData> TableData) {
    TCVXDatabaseLock lock(*this);
    FTableDataList.push_back(std::move(TableData));
    // The reference survives later growth of the list, since only the owning pointers move.
    return *FTableDataList.back();
}

void TCVXDatabaseData::FreeTableData(TCVXTableData* TableData) {
    TCVXDatabaseLock lock(*this);
    const auto it = std::find_if(FTableDataList.begin(), FTableDataList.end(),
                                 [TableData](const auto& t) { return t.get() == TableData; });
    // Erasing destroys the table object, so pointers from FindTableData dangle afterwards; a
    // pointer not in the list is ignored.
    if (it != FTableDataList.end()) FTableDataList.erase(it);
}

}  // namespace dbengine
