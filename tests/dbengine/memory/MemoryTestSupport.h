#pragma once
// Fixtures of the memory and temporary engines' tests: a table with a cursor
// over it (ID INTEGER, NAME VARCHAR(20), DATA BLOB with zlib, optionally an
// index on NAME), the free-memory figure the budgets are taken from, and the
// raw bytes of a temporary file.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXMemory.h"
#include "platform/rtl/TempFiles.h"
#include "tests/dbengine/core/CoreTestSupport.h"

namespace memtest {

using namespace dbengine;
using Bytes = std::vector<std::uint8_t>;

inline Bytes Pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * seed + (i >> 7)) & 0xFF);
    return b;
}

// Sets the free memory the engine sees for the life of the object.
class TFreeMemory {
public:
    explicit TFreeMemory(std::int64_t Bytes) {
        MemoryManager().SetFreeSystemMemorySource([Bytes] { return Bytes; });
    }
    ~TFreeMemory() { MemoryManager().SetFreeSystemMemorySource({}); }
    TFreeMemory(const TFreeMemory&) = delete;
    TFreeMemory& operator=(const TFreeMemory&) = delete;
};

inline std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    std::vector<std::uint8_t> out;
    if (!f) return out;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

inline bool Contains(const std::vector<std::uint8_t>& Hay, const std::string& Needle) {
    return std::search(Hay.begin(), Hay.end(), Needle.begin(), Needle.end()) != Hay.end();
}

// A table of Database with one cursor, driven the way a dataset drives it.
class TTableDriver {
public:
    TTableDriver(TCVXDatabaseData& Database, const rtl::String& TableName, TCVXBaseSession* Session)
        : Db(Database) {
        Cursor.TableName = TableName;
        Cursor.Session = Session;
        Table = &Db.FindOrCreateTableData(Cursor);
    }
    // ID INTEGER, NAME VARCHAR(20), DATA BLOB (zlib); an index on NAME when asked.
    void Create(bool WithIndex, const TCVXConstraintDefs* Constraints = nullptr) {
        TCVXFieldDefs fields;
        coretest::AddField(fields, "ID", aftInteger);
        coretest::AddField(fields, "NAME", aftString, 20);
        TCVXFieldDef& blob = coretest::AddField(fields, "DATA", aftBlob);
        blob.BLOBCompressionAlgorithm = acaZLIB;
        blob.BLOBCompressionMode = 1;
        blob.BLOBBlockSize = 4096;
        TCVXIndexDefs indexes;
        if (WithIndex) {
            TCVXIndexDef& byName = indexes.AddCreated();
            byName.SetName("BYNAME");
            byName.AssignByNames(coretest::List({u"NAME"}), coretest::List({u"ASC"}), coretest::List({u"CASE"}));
        }
        const TCVXConstraintDefs none;
        Table->CreateTable(&Cursor, fields, indexes, Constraints ? *Constraints : none);
        Open();
    }
    void Open() {
        Table->OpenTable(Cursor);
        Cursor.IsOpen = true;
        Cursor.FieldDefs.Assign(Table->FieldManager()->FieldDefs());
        Cursor.IndexDefs.Assign(Table->IndexManager()->IndexDefs());
        Table->InitCursorRecordSize(Cursor);
        Cursor.BookmarkOffset = Cursor.RecordSize;
        Cursor.RecordBufferSize = Cursor.RecordSize + 7;
        Current.assign(static_cast<std::size_t>(Cursor.RecordBufferSize), 0);
        Cursor.CurrentRecordBuffer = Current.data();
    }
    void Close() {
        if (!Cursor.IsOpen) return;
        Table->CloseTable(Cursor);
        Cursor.IsOpen = false;
    }
    const TCVXFieldDefs& Fields() const { return Table->FieldManager()->FieldDefs(); }
    // Fills the current buffer; a BLOB goes through a value stream.
    void SetRecord(std::int32_t Id, const std::string& Name, const Bytes* Blob = nullptr) {
        std::fill(Current.begin(), Current.end(), 0);
        for (std::int32_t i = 0; i < 3; ++i) SetFieldNull(Current.data(), i, true);
        coretest::SetInt(Fields(), Current.data(), 0, Id);
        coretest::SetText(Fields(), Current.data(), 1, Name);
        if (Blob) WriteBlob(*Blob);
    }
    void WriteBlob(const Bytes& Blob) {
        auto stream = Table->InternalCreateBlobStream(Cursor, true, 2, bomWrite);
        if (!Blob.empty()) stream->Write(Blob.data(), static_cast<std::int64_t>(Blob.size()));
        static_cast<TCVXStream&>(*stream).SetModified(true);
        Table->WriteBLOBFieldToRecordBuffer(Cursor, 2, *stream);
    }
    bool Insert(std::int32_t Id, const std::string& Name, const Bytes* Blob = nullptr) {
        SetRecord(Id, Name, Blob);
        return Table->InsertRecord(Cursor);
    }
    std::int32_t Id() const { return coretest::GetInt(Fields(), Current.data(), 0); }
    std::string Name() const { return coretest::GetText(Fields(), Current.data(), 1); }
    Bytes Blob() {
        if (IsFieldNull(Current.data(), 2)) return {};
        auto stream = Table->InternalCreateBlobStream(Cursor, false, 2, bomRead);
        Bytes b(static_cast<std::size_t>(stream->Size()));
        if (!b.empty()) stream->Read(b.data(), static_cast<std::int64_t>(b.size()));
        return b;
    }
    void First() {
        Cursor.FirstPosition = true;
        Cursor.LastPosition = false;
    }
    // Ids in the cursor's order from the first record.
    std::vector<std::int32_t> Ids() {
        std::vector<std::int32_t> ids;
        First();
        while (Table->GetRecordBuffer(Cursor, grmNext) == grrOK) ids.push_back(Id());
        return ids;
    }

    TCVXDatabaseData& Db;
    TCVXCursor Cursor;
    TCVXTableData* Table = nullptr;
    std::vector<std::uint8_t> Current;
};

// Values cut through a read-write stream of the current buffer, on a block
// boundary and off it, and grown again after a cut, must be stored as writing
// the resulting bytes afresh stores them: the same bytes read back, and the
// same stored form (block count and stored size in the direct form), with
// nothing of the blocks cut off. DATA's blocks are 4096 bytes.
inline void ExpectCutValuesStoredAsWritten(TTableDriver& T) {
    struct TCut {
        std::int64_t To;
        std::size_t Append;
    };
    const TCut cuts[] = {{4096, 0}, {8192, 0}, {5000, 0}, {4096, 60}, {8192, 5000}, {0, 0}};
    const Bytes whole = Pattern(3 * 4096 + 700, 13), tail = Pattern(5000, 29);
    auto storedForm = [&](std::int64_t& NumBlocks) {
        TCVXPartialTemporaryBLOBDescriptor d;
        std::uint8_t* data = nullptr;
        T.Table->GetDirectBlobData(T.Cursor, 2, T.Current.data(), d, data);
        const std::vector<std::uint8_t> bytes(data, data + (data ? d.CompressedSize : 0));
        T.Table->FreeDirectBlobData(T.Cursor, 2, T.Current.data(), d, data);
        NumBlocks = d.NumBlocks;
        return bytes;
    };
    for (const TCut& c : cuts) {
        SCOPED_TRACE("cut to " + std::to_string(c.To) + ", then " + std::to_string(c.Append) + " bytes");
        Bytes expected(whole.begin(), whole.begin() + c.To);
        expected.insert(expected.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(c.Append));
        T.SetRecord(1, "fresh", &expected);
        std::int64_t freshBlocks = 0;
        const std::vector<std::uint8_t> fresh = storedForm(freshBlocks);

        T.SetRecord(1, "cut", &whole);
        {
            auto stream = T.Table->InternalCreateBlobStream(T.Cursor, false, 2, bomReadWrite);
            stream->SetSize(c.To);
            stream->Seek(0, rtl::TSeekOrigin::soEnd);
            if (c.Append > 0) stream->Write(tail.data(), static_cast<std::int64_t>(c.Append));
            static_cast<TCVXStream&>(*stream).SetModified(true);
            T.Table->WriteBLOBFieldToRecordBuffer(T.Cursor, 2, *stream);
        }
        EXPECT_EQ(T.Blob(), expected);
        std::int64_t cutBlocks = 0;
        const std::vector<std::uint8_t> stored = storedForm(cutBlocks);
        EXPECT_EQ(cutBlocks, freshBlocks);
        EXPECT_EQ(stored.size(), fresh.size()) << "the stored form keeps no cut-off block";
        EXPECT_TRUE(stored == fresh);
    }
}

}  // namespace memtest
