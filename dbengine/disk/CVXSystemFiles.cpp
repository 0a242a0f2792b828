/*
 * Reads and writes the files through which a database finds its own contents and counts its
 * connections. The directory and the table list work alike: the stored file is loaded whole into a
 * vector, looked up and changed there, and written back whole, so a change that is not saved is
 * lost on the next load. The sessions file keeps no such copy; the byte locks themselves are its
 * state, and code that takes, drops or counts them runs inside UnderMutex. The first pages held by
 * the directory are what the OpenFile calls of the other two expect.
 */
#include "dbengine/disk/CVXSystemFiles.h"

#include <algorithm>
#include <cstring>

#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// 4500 attempts 20 ms apart ask for about 90 seconds of sleep before an operation on the sessions
// file gives up.
constexpr std::int32_t MutexAttempts = 4500;
constexpr std::int32_t MutexDelayMS = 20;
constexpr std::size_t MaxTableNameLength = 255;

// The stored length is a single byte, so a name is cut to 255 bytes before it is stored or
// compared.
std::string CutName(const std::string& Name) { return Name.substr(0, std::min(Name.size(), MaxTableNameLength)); }

bool SameName(const std::string& A, const std::string& B) { return rtl::UpperCaseA(A) == rtl::UpperCaseA(B); }

}  // namespace

// --- system directory ----------------------------------------------------------------------------

TCVXSystemDirectory::TCVXSystemDirectory(TCVXDiskPageManager& PageManager)
    : FHandle(PageManager, ptFileSystemDirectory) {}

void TCVXSystemDirectory::CreateDirectory() {
    FHandle.CreateFile(SystemSessionID);
    // LoadDirectory opens this fixed page without being told where the directory is, so one that
    // started elsewhere could not be found again.
    if (FHandle.StartPageNo() != SystemDirectoryPageNo)
        throw ECVXException(30392, "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                            {FHandle.StartPageNo(), SystemDirectoryPageNo});
    FItems.clear();
}

void TCVXSystemDirectory::LoadDirectory() {
    FHandle.OpenFile(SystemDirectoryPageNo);
    const std::int32_t size = FHandle.GetSize(SystemSessionID);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(std::max(size, 0)));
    FHandle.ReadFile(SystemSessionID, raw.data(), size);
    FItems.clear();
    // Only whole items are taken: 12 bytes give the items at 0 and 5, and the last 2 bytes are
    // ignored.
    for (std::int32_t i = 0; i + SystemDirectoryItemSize <= size; i += SystemDirectoryItemSize) {
        TLEReader r(raw.data() + i);
        TCVXSystemDirectoryListItem item;
        item.FileID = static_cast<TCVXDBFileType>(r.U8());
        item.FirstPageNo = r.I32();
        FItems.push_back(item);
    }
}

void TCVXSystemDirectory::SaveDirectory() {
    std::vector<std::uint8_t> raw(FItems.size() * SystemDirectoryItemSize);
    TLEWriter w(raw.data());
    for (const auto& item : FItems) {
        w.U8(item.FileID);
        w.I32(item.FirstPageNo);
    }
    FHandle.WriteFile(SystemSessionID, raw.data(), static_cast<std::int32_t>(raw.size()));
}

// Adds the entry in memory only; SaveDirectory stores it. Types are not checked for duplicates,
// and the lookup below returns the first match, so an earlier entry of the same type wins.
void TCVXSystemDirectory::CreateFile(TCVXDBFileType FileType, std::int32_t FirstPageNo) {
    FItems.push_back({FileType, FirstPageNo});
}

std::int32_t TCVXSystemDirectory::GetFileFirstPageNo(TCVXDBFileType FileType) const {
    for (const auto& item : FItems)
        if (item.FileID == FileType) return item.FirstPageNo;
    return -1;
}

// --- sessions file ---------------------------------------------------------------------------------

TCVXActiveSessionsFile::TCVXActiveSessionsFile(TCVXDiskPageManager& PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptActiveSessionList) {}

std::int32_t TCVXActiveSessionsFile::CreateFile(std::int32_t MaxSessionCount) {
    const std::int32_t start = FHandle.CreateFile(MaxSessionCount);
    FHandle.CloseFile();
    return start;
}

void TCVXActiveSessionsFile::OpenFile(std::int32_t StartPageNo) {
    FHandle.OpenFile(StartPageNo);
    // One byte per connection makes the file size the connection limit, so the limit set at
    // creation needs no field of its own.
    FMaxSessionCount = FHandle.FileSize();
}

void TCVXActiveSessionsFile::CloseFile() {
    FHandle.CloseFile();
    FMaxSessionCount = 0;
}

// Operation must return a value, because the result is kept while the mutex is released; lambdas
// with nothing to report return 0. UnlockCode is raised both when the mutex cannot be taken and
// when it cannot be given back.
template <class F>
auto TCVXActiveSessionsFile::UnderMutex(std::int32_t UnlockCode, F&& Operation) {
    bool locked = false;
    for (std::int32_t i = 0; i < MutexAttempts && !locked; ++i) {
        locked = FHandle.LockFile();
        if (!locked) LPageManager.Sleeper().Sleep(MutexDelayMS);
    }
    // Without the mutex nothing is done: a connection byte taken then would
    // stay held by nobody once the failure is raised.
    if (!locked) throw ECVXException(UnlockCode, "Cannot unlock sessions file");
    // Gives the mutex back when Operation throws, as MultiUserConnect does when no byte is free;
    // otherwise the next operations would wait out their attempts.
    struct TRelease {
        TCVXInternalDBDirectAccessFile& File;
        bool Done = false;
        ~TRelease() {
            if (!Done) File.UnlockFile();
        }
    } release{FHandle};
    auto result = Operation();
    // Set before the release below so the destructor does not release a second time, even when
    // that release fails and throws.
    release.Done = true;
    if (!FHandle.UnlockFile()) throw ECVXException(UnlockCode, "Cannot unlock sessions file");
    return result;
}

std::int32_t TCVXActiveSessionsFile::MultiUserConnect() {
    if (!LPageManager.MultiUser()) return 0;
    return UnderMutex(20093, [this] {
        // Bytes are tried from 0 up: with 0 and 1 held elsewhere and 2 free, the session id is 2.
        for (std::int32_t i = 0; i < FMaxSessionCount; ++i)
            if (FHandle.LockByte(i)) return i;
        throw ECVXException(20094,
                            "Cannot connect session. Maximum connections quantity exceeded or database is open in "
                            "single-user mode");
    });
}

void TCVXActiveSessionsFile::MultiUserDisconnect(std::int32_t SessionID) {
    if (!LPageManager.MultiUser()) return;
    UnderMutex(20096, [&] {
        if (SessionID < 0 || SessionID >= FMaxSessionCount || !FHandle.UnlockByte(SessionID))
            throw ECVXException(20095, "Cannot disconnect session");
        return 0;
    });
}

bool TCVXActiveSessionsFile::SingleUserConnect() {
    // Every connection byte at once, or none: a connection of any process
    // holding one of them (or this one holding them already) refuses it.
    return UnderMutex(20240, [this] { return FMaxSessionCount <= 0 || FHandle.LockRegion(0, FMaxSessionCount); });
}

void TCVXActiveSessionsFile::SingleUserDisconnect() {
    UnderMutex(20241, [this] {
        if (FMaxSessionCount > 0) FHandle.UnlockRegion(0, FMaxSessionCount);
        return 0;
    });
}

std::int32_t TCVXActiveSessionsFile::GetDBFileConnectionsCount() {
    return UnderMutex(30484, [this] {
        std::int32_t count = 0;
        // A table nobody holds any byte of is told by one trial lock.
        if (!FHandle.IsRegionLocked(0, FMaxSessionCount)) return count;
        for (std::int32_t i = 0; i < FMaxSessionCount; ++i)
            if (FHandle.IsByteLocked(i)) ++count;
        return count;
    });
}

// --- table list ---------------------------------------------------------------------------------------

void EncodeTableListItem(const TCVXTableListItem& Item, std::uint8_t* Out272) {
    // Layout: length in byte 0, name from byte 1, four 32-bit numbers from 256 to 271. Clearing
    // first leaves zeros after a short name: ABC stores 3, its three letters and 252 zero bytes.
    std::memset(Out272, 0, TableListItemSize);
    const std::string name = CutName(Item.TableName);
    Out272[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(Out272 + 1, name.data(), name.size());
    TLEWriter w(Out272 + 256);
    w.I32(Item.TableID);
    w.I32(Item.MetaDataFilePageNo);
    w.I32(Item.MostUpdatedFilePageNo);
    w.I32(Item.LocksFilePageNo);
}

TCVXTableListItem DecodeTableListItem(const std::uint8_t* In272) {
    TCVXTableListItem item;
    // The length byte cannot exceed 255, so the name ends before offset 256 whatever the item
    // holds.
    item.TableName.assign(reinterpret_cast<const char*>(In272 + 1), In272[0]);
    TLEReader r(In272 + 256);
    item.TableID = r.I32();
    item.MetaDataFilePageNo = r.I32();
    item.MostUpdatedFilePageNo = r.I32();
    item.LocksFilePageNo = r.I32();
    return item;
}

TCVXTableListFile::TCVXTableListFile(TCVXDiskPageManager& PageManager) : FHandle(PageManager, ptTableList) {}

std::int32_t TCVXTableListFile::CreateFile() {
    FHandle.CreateFile(SystemSessionID);
    const std::int32_t start = FHandle.StartPageNo();
    FHandle.CloseFile();
    return start;
}

void TCVXTableListFile::OpenFile(std::int32_t StartPageNo) {
    if (FHandle.IsOpened()) throw ECVXException(30393, "Table list file already opened.");
    FHandle.OpenFile(StartPageNo);
}

void TCVXTableListFile::CloseFile() {
    FHandle.CloseFile();
    FTableList.clear();
}

void TCVXTableListFile::Load() {
    const std::int32_t size = FHandle.GetFileSize(SystemSessionID, true).UncompressedSize;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(std::max(size, 0)));
    FHandle.ReadFile(SystemSessionID, raw.data(), size, true);
    FTableList.clear();
    for (std::int32_t i = 0; i + TableListItemSize <= size; i += TableListItemSize)
        FTableList.push_back(DecodeTableListItem(raw.data() + i));
}

void TCVXTableListFile::Save() {
    std::vector<std::uint8_t> raw(FTableList.size() * TableListItemSize);
    for (std::size_t i = 0; i < FTableList.size(); ++i)
        EncodeTableListItem(FTableList[i], raw.data() + i * TableListItemSize);
    FHandle.WriteFile(SystemSessionID, raw.data(), static_cast<std::int32_t>(raw.size()));
}

std::vector<TCVXTableListItem>::const_iterator TCVXTableListFile::Find(const std::string& TableName) const {
    // Stored names are cut, so the sought name is cut as well; a 300-byte name then finds its own
    // entry, and two names that differ only after byte 255 count as the same table.
    const std::string name = CutName(TableName);
    return std::find_if(FTableList.begin(), FTableList.end(),
                        [&](const TCVXTableListItem& item) { return SameName(item.TableName, name); });
}

bool TCVXTableListFile::TableExists(const std::string& TableName) const { return Find(TableName) != FTableList.end(); }

void TCVXTableListFile::AddTable(std::int32_t TableID, const std::string& TableName, std::int32_t MetadataFilePageNo,
                                 std::int32_t MostUpdatedFilePageNo, std::int32_t LocksFilePageNo) {
    if (TableExists(TableName))
        throw ECVXException(30395, "Cannot create table. Table '%s' already exists", {TableName});
    FTableList.push_back({CutName(TableName), TableID, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo});
}

TCVXTableListItem TCVXTableListFile::OpenTable(const std::string& TableName) const {
    const auto it = Find(TableName);
    if (it == FTableList.end()) throw ECVXException(30396, "Table '%s' not exists.", {TableName});
    return *it;
}

void TCVXTableListFile::RemoveTable(const std::string& TableName) {
    const auto it = Find(TableName);
    if (it == FTableList.end()) throw ECVXException(30405, "Table '%s' not exists.", {TableName});
    // Removes the list entry only; the table's own files, whose first pages it names, are not
    // touched here.
    FTableList.erase(it);
}

void TCVXTableListFile::RenameTable(const std::string& TableName, const std::string& NewTableName) {
    const auto it = Find(TableName);
    if (it == FTableList.end()) throw ECVXException(30397, "Table '%s' not exists.", {TableName});
    FTableList[static_cast<std::size_t>(it - FTableList.begin())].TableName = CutName(NewTableName);
}

std::vector<std::string> TCVXTableListFile::GetTablesList() {
    // Replaces the list in memory with the stored one, so the names are those last saved and
    // pending changes are gone after the call.
    Load();
    std::vector<std::string> names;
    for (const auto& item : FTableList) names.push_back(item.TableName);
    return names;
}

}  // namespace dbengine
