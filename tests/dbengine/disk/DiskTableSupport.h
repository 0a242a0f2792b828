#pragma once
// A table "Notes" of a database in the in-memory file system, reached as the
// engine core reaches it: a session connected to the disk database object, a
// cursor, and the disk table object the database object makes for it.
// Columns: ID INTEGER, NAME VARCHAR(20), DATA BLOB (zlib, mode 1), with the
// index BYNAME on NAME and, when asked, BYID on ID. Every file operation goes
// through a fault-injecting file system (Faults).

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "tests/dbengine/core/CoreTestSupport.h"
#include "tests/dbengine/disk/DiskSessionSupport.h"
#include "tests/dbengine/disk/DiskTestSupport.h"

namespace disktest {

using Bytes = std::vector<std::uint8_t>;
// id -> (name, BLOB value; empty for NULL)
using TNotesContent = std::map<std::int32_t, std::pair<std::string, Bytes>>;

// Compressible bytes of a pattern.
inline Bytes PatternBytes(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * seed) >> 3);
    return b;
}

// Bytes that do not compress.
inline Bytes NoiseBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 r(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(r());
    return b;
}

class TNotesDatabase {
public:
    // The database lies in the in-memory file system Fs, or in Base under
    // FileName when given; Create makes a new one.
    explicit TNotesDatabase(std::uint16_t PageSize = 4096, ICVXFileSystem* Base = nullptr,
                            std::filesystem::path Name = "db", bool Create = true)
        : Faults(Base ? *Base : Fs), FileName(std::move(Name)) {
        InstallBTreeIndexFactory();
        if (!Create) return;
        TCVXDiskDatabaseData create(Faults, FileName, Sleeper);
        create.FMaxSessionCount = 4;
        create.FPageSize = PageSize;
        create.CreateDatabase();
    }
    TNotesDatabase(const TNotesDatabase&) = delete;
    TNotesDatabase& operator=(const TNotesDatabase&) = delete;
    ~TNotesDatabase() {
        // A test that stopped half-way: nothing may be left pointing into the objects.
        Cursor.reset();
        Disk.reset();
    }

    // Connects, makes the table object through the database object and a cursor over it.
    void Connect(bool MultiUser = true) {
        Disk = std::make_unique<TCVXDiskDatabaseData>(Faults, FileName, Sleeper);
        DiskSession.MultiUser = MultiUser;
        Disk->ConnectSession(DiskSession);
        Cursor = std::make_unique<TCVXCursor>();
        Cursor->TableName = u"Notes";
        Cursor->Session = &DiskSession;
        Table = static_cast<TCVXDiskTableData*>(&Disk->FindOrCreateTableData(*Cursor));
    }
    void Disconnect() {
        if (Cursor && Cursor->IsOpen) Close();
        Cursor.reset();
        Disk->DisconnectSession(DiskSession);
        Disk.reset();
    }
    void Open() {
        Table->OpenTable(*Cursor);
        Cursor->IsOpen = true;
        Cursor->FieldDefs.Assign(Table->FieldManager()->FieldDefs());
        Cursor->IndexDefs.Assign(Table->IndexManager()->IndexDefs());
        Table->InitCursorRecordSize(*Cursor);
        Cursor->BookmarkOffset = Cursor->RecordSize;
        Cursor->RecordBufferSize = Cursor->RecordSize + 7;
        Current.assign(static_cast<std::size_t>(Cursor->RecordBufferSize), 0);
        Cursor->CurrentRecordBuffer = Current.data();
    }
    void Close() {
        Table->CloseTable(*Cursor);
        Cursor->IsOpen = false;
    }
    void CreateNotes(bool IndexOnId = false) {
        TCVXFieldDefs fields;
        coretest::AddField(fields, "ID", aftInteger);
        coretest::AddField(fields, "NAME", aftString, 20);
        TCVXFieldDef& blob = coretest::AddField(fields, "DATA", aftBlob);
        blob.BLOBCompressionAlgorithm = acaZLIB;
        blob.BLOBCompressionMode = 1;
        TCVXIndexDefs indexes;
        AddIndex(indexes, "BYNAME", u"NAME");
        if (IndexOnId) AddIndex(indexes, "BYID", u"ID");
        Table->CreateTable(Cursor.get(), fields, indexes, TCVXConstraintDefs());
    }
    const TCVXFieldDefs& Fields() const { return Table->FieldManager()->FieldDefs(); }

    // The cursor's buffer holds the record; a BLOB given goes in through a
    // BLOB stream (an empty one makes the field NULL).
    void SetRecord(std::int32_t Id, const std::string& Name, const Bytes* Blob) {
        auto r = coretest::NullRecord(Fields(), Cursor->RecordBufferSize - Fields().GetMemoryRecordBufferSize());
        std::memcpy(Current.data(), r.data(), r.size());
        SetFieldNull(Current.data(), 0, false);
        std::memcpy(Current.data() + Fields().GetDef(0).MemoryOffset, &Id, 4);
        SetFieldNull(Current.data(), 1, false);
        std::memcpy(Current.data() + Fields().GetDef(1).MemoryOffset, Name.c_str(), Name.size() + 1);
        if (Blob) {
            auto stream = Table->InternalCreateBlobStream(*Cursor, true, 2, bomWrite);
            stream->Write(Blob->data(), static_cast<std::int64_t>(Blob->size()));
            Table->WriteBLOBFieldToRecordBuffer(*Cursor, 2, *stream);
        }
    }
    // Changes the name and, when given, the BLOB of the record in the buffer.
    void EditRecord(const std::string& Name, const Bytes* Blob) {
        std::memset(Current.data() + Fields().GetDef(1).MemoryOffset, 0, 21);
        std::memcpy(Current.data() + Fields().GetDef(1).MemoryOffset, Name.c_str(), Name.size() + 1);
        if (Blob) {
            auto stream = Table->InternalCreateBlobStream(*Cursor, false, 2, bomWrite);
            stream->Write(Blob->data(), static_cast<std::int64_t>(Blob->size()));
            Table->WriteBLOBFieldToRecordBuffer(*Cursor, 2, *stream);
        }
    }
    std::int32_t IdOf() const {
        std::int32_t v;
        std::memcpy(&v, Current.data() + Fields().GetDef(0).MemoryOffset, 4);
        return v;
    }
    std::string NameOf() const {
        return reinterpret_cast<const char*>(Current.data() + Fields().GetDef(1).MemoryOffset);
    }
    Bytes BlobOf() {
        if (IsFieldNull(Current.data(), 2)) return {};
        auto stream = Table->InternalCreateBlobStream(*Cursor, false, 2, bomRead);
        Bytes b(static_cast<std::size_t>(stream->Size()));
        stream->Read(b.data(), static_cast<std::int64_t>(b.size()));
        Table->ClearBLOBFieldInRecordBuffer(Current.data(), 2);
        return b;
    }
    // Places the cursor on the record with the id (physical order); False when none.
    bool Find(std::int32_t Id) {
        Cursor->SetIndexName(u"");
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        while (Table->GetRecordBuffer(*Cursor, grmNext) == grrOK)
            if (IdOf() == Id) return true;
        return false;
    }
    // Every record in the order of the index (physical order for ""); the
    // names or ids met go to Order when given.
    TNotesContent ReadAll(const char16_t* IndexName = u"", std::vector<std::string>* Order = nullptr,
                          bool WithBlobs = true) {
        TNotesContent all;
        Cursor->SetIndexName(IndexName);
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        while (Table->GetRecordBuffer(*Cursor, grmNext) == grrOK) {
            all[IdOf()] = {NameOf(), WithBlobs ? BlobOf() : Bytes()};
            if (Order) Order->push_back(std::u16string(IndexName) == u"BYID" ? std::to_string(IdOf()) : NameOf());
        }
        Cursor->SetIndexName(u"");
        return all;
    }

    TCVXMemoryFileSystem Fs;
    TFaultFileSystem Faults;
    std::filesystem::path FileName;
    // Lock waits (all in vain once the file system has stopped) cost no time.
    TCountingSleeper Sleeper;
    std::unique_ptr<TCVXDiskDatabaseData> Disk;
    TDiskTestSession DiskSession;
    std::unique_ptr<TCVXCursor> Cursor;
    TCVXDiskTableData* Table = nullptr;
    Bytes Current;

private:
    static void AddIndex(TCVXIndexDefs& Indexes, const std::string& Name, const char16_t* Column) {
        coretest::AddIndex(Indexes, Name, Column);
    }
};

}  // namespace disktest
