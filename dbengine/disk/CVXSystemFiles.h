#pragma once
// The database's own internal files:
// - TCVXSystemDirectory: page 2, a transacted file of 5-byte items
//   {file type, first page} naming where the sessions file and the table list
//   start.
// - TCVXActiveSessionsFile: a direct file of one byte per possible connection.
//   A multi-user connection holds the lock of its byte (its session id); a
//   single-user connection holds them all. A connection is only ever taken by
//   a granted byte lock, so the slot of a process that died is free exactly
//   when the system has dropped its lock, and never while it lives. Every
//   operation runs under the file's mutex; when the mutex cannot be had the
//   operation changes nothing and fails with its "Cannot unlock sessions
//   file" code.
// - TCVXTableListFile: a transacted file of 272-byte items (name, table id and
//   the first pages of the table's metadata, most-updated and locks files).
//   Names compare without regard to case. Changes stay in memory until Save.
//
// Ownership: each borrows the disk page manager; the caller serialises access.

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/disk/CVXInternalFile.h"

namespace dbengine {

enum TCVXDBFileType : std::uint8_t { dbftUnknown = 0, dbftTablesList = 1, dbftActiveSessionsList = 2 };

constexpr std::int32_t SystemDirectoryPageNo = 2;
constexpr std::int32_t SystemDirectoryItemSize = 5;
constexpr std::int32_t TableListItemSize = 272;

struct TCVXSystemDirectoryListItem {
    TCVXDBFileType FileID = dbftUnknown;
    std::int32_t FirstPageNo = -1;
};

class TCVXSystemDirectory {
public:
    explicit TCVXSystemDirectory(TCVXDiskPageManager& PageManager);
    // For the system session; the file must start on page 2 (30392).
    void CreateDirectory();
    void LoadDirectory();
    void SaveDirectory();
    void CreateFile(TCVXDBFileType FileType, std::int32_t FirstPageNo);
    std::int32_t GetFileFirstPageNo(TCVXDBFileType FileType) const;
    const std::vector<TCVXSystemDirectoryListItem>& Items() const { return FItems; }

private:
    TCVXInternalDBTransactedAccessFile FHandle;
    std::vector<TCVXSystemDirectoryListItem> FItems;
};

class TCVXActiveSessionsFile {
public:
    explicit TCVXActiveSessionsFile(TCVXDiskPageManager& PageManager);
    // The start page of a new file of MaxSessionCount bytes; the object stays closed.
    std::int32_t CreateFile(std::int32_t MaxSessionCount);
    void OpenFile(std::int32_t StartPageNo);
    void CloseFile();
    // The lowest free connection byte, now held (0 at once outside
    // multi-user mode); 20094 when none is free.
    std::int32_t MultiUserConnect();
    void MultiUserDisconnect(std::int32_t SessionID);
    // True when no connection byte was held by anyone; then all are held.
    bool SingleUserConnect();
    void SingleUserDisconnect();
    // The connection bytes held now, by any process (this one included).
    std::int32_t GetDBFileConnectionsCount();
    std::int32_t MaxSessionCount() const { return FMaxSessionCount; }
    bool IsOpened() const { return FHandle.IsOpened(); }

private:
    // Runs Operation under the file mutex (4500 attempts, 20 ms apart).
    template <class F>
    auto UnderMutex(std::int32_t UnlockCode, F&& Operation);

    TCVXDiskPageManager& LPageManager;
    TCVXInternalDBDirectAccessFile FHandle;
    std::int32_t FMaxSessionCount = 0;
};

struct TCVXTableListItem {
    std::string TableName;  // single-byte text, at most 255 bytes
    std::int32_t TableID = 0;
    std::int32_t MetaDataFilePageNo = -1;
    std::int32_t MostUpdatedFilePageNo = -1;
    std::int32_t LocksFilePageNo = -1;
};
void EncodeTableListItem(const TCVXTableListItem& Item, std::uint8_t* Out272);
TCVXTableListItem DecodeTableListItem(const std::uint8_t* In272);

class TCVXTableListFile {
public:
    explicit TCVXTableListFile(TCVXDiskPageManager& PageManager);
    // The start page of a new list for the system session; the object stays closed.
    std::int32_t CreateFile();
    void OpenFile(std::int32_t StartPageNo);  // 30393 when one is open
    void CloseFile();
    void Load();
    void Save();
    void AddTable(std::int32_t TableID, const std::string& TableName, std::int32_t MetadataFilePageNo,
                  std::int32_t MostUpdatedFilePageNo, std::int32_t LocksFilePageNo);
    // 30396 when the name is not in the list.
    TCVXTableListItem OpenTable(const std::string& TableName) const;
    void RemoveTable(const std::string& TableName);
    void RenameTable(const std::string& TableName, const std::string& NewTableName);
    bool TableExists(const std::string& TableName) const;
    std::vector<std::string> GetTablesList();
    const std::vector<TCVXTableListItem>& Items() const { return FTableList; }
    std::int32_t StartPageNo() const { return FHandle.StartPageNo(); }

private:
    std::vector<TCVXTableListItem>::const_iterator Find(const std::string& TableName) const;

    TCVXInternalDBTransactedAccessFile FHandle;
    std::vector<TCVXTableListItem> FTableList;
};

}  // namespace dbengine
