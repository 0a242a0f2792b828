/*
 * Pins the byte layout in which field, index and constraint definitions are stored, and checks the
 * lookups and offsets built on them. A golden stream test fills a definition list, spells out the
 * expected bytes in a TGolden and compares them with what Saved returns. The same bytes are loaded
 * into a second list and saved again, and ExpectTruncationCodes cuts them at every byte to see
 * that the reader reports the field it was in. The other tests cover damaged streams, names at the
 * length limit, record layout, name matching, copying and index search.
 */
#include "dbengine/storage/CVXMetadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds expected stream bytes field by field, remembering which read code
// each byte belongs to, so that a truncation at any byte can be checked
// against the code of the field it cuts.
struct TGolden {
    Bytes bytes;
    // Grows in step with bytes: entry i is the code expected when the stream ends just before byte
    // i.
    std::vector<std::int32_t> codeAt;

    // All bytes of one field get the same code, so a cut before the field and a cut inside it are
    // expected to fail alike. Returning the builder lets calls be chained in stream order.
    TGolden& Field(std::initializer_list<std::uint8_t> b, std::int32_t readCode) {
        for (auto x : b) {
            bytes.push_back(x);
            codeAt.push_back(readCode);
        }
        return *this;
    }
    TGolden& Text(const std::string& s, std::int32_t readCode) {
        for (char c : s) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            codeAt.push_back(readCode);
        }
        return *this;
    }
    // Low byte first: 300 becomes 2C 01 00 00 and -1 becomes FF FF FF FF. The cast to unsigned
    // makes the shifts work on the plain bit pattern.
    TGolden& I32(std::int32_t v, std::int32_t readCode) {
        const auto u = static_cast<std::uint32_t>(v);
        return Field({static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                      static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)},
                     readCode);
    }
    // The low half goes before the high half, both under the same code: -2 gives FE followed by
    // seven bytes of FF.
    TGolden& I64(std::int64_t v, std::int32_t readCode) {
        const auto u = static_cast<std::uint64_t>(v);
        I32(static_cast<std::int32_t>(u & 0xFFFFFFFF), readCode);
        return I32(static_cast<std::int32_t>(u >> 32), readCode);
    }
    // The base form: length byte, name, object id.
    TGolden& Base(const std::string& name, std::int32_t id) {
        // The length takes a single byte, so a name of more than 255 characters cannot be
        // expressed in this form.
        Field({static_cast<std::uint8_t>(name.size())}, 10166);
        Text(name, 10167);
        return I32(id, 10169);
    }
    // A null value is two bytes, type 0 and the mark 255, with nothing after them. A set value has
    // the mark 0 and goes on with a four-byte size and the data.
    TGolden& NullVariant() { return Field({0}, 10183).Field({255}, 10184); }
};

// The stream is local to this function, so its bytes are copied out before it is destroyed.
Bytes Saved(const std::function<void(rtl::TStream&)>& save) {
    TCVXMemoryStream s;
    save(s);
    const auto* p = static_cast<const std::uint8_t*>(s.Buffer());
    return Bytes(p, p + s.Size());
}

// Loading every strict prefix of the golden stream fails with the code of the
// field the cut falls into.
void ExpectTruncationCodes(const TGolden& g, const std::function<void(rtl::TStream&)>& load) {
    // The number of bytes kept is also the index of the first missing byte, whose code is the
    // expected one. With a leading four-byte count, cuts 0 to 3 expect the count's code and cut 4
    // that of the next field. The full length is left out because it has to load.
    for (std::size_t cut = 0; cut < g.bytes.size(); ++cut) {
        TCVXMemoryStream s;
        if (cut > 0) s.WriteBuffer(g.bytes.data(), static_cast<std::int64_t>(cut));
        // Writing leaves the position at the end, so without this step the load would start behind
        // the data.
        s.SetPosition(0);
        EXPECT_EQ(CodeOf([&] { load(s); }), g.codeAt[cut]) << "cut at byte " << cut;
    }
}

}  // namespace

TEST(FieldDefStream, GoldenBytesRoundTripAndTruncationCodes) {
    TCVXFieldDefs defs;
    // This reference is used again after the second definition is added, so the list must not move
    // its definitions when it grows.
    TCVXFieldDef& day = defs.AddCreated();
    day.SetName("Day");
    day.ObjectID = 7;
    day.SetFieldDefDataType(bftDate, 0);
    TCVXFieldDef& note = defs.AddCreated();
    note.SetName("Note");
    note.ObjectID = 8;
    note.SetFieldDefDataType(bftBlob, 0);
    note.BLOBCompressionAlgorithm = acaZLIB;
    note.BLOBCompressionMode = 6;
    note.AutoincIncrement = -2;
    note.AutoincCycled = true;
    TCVXVariant answer(bftSignedInt32);
    answer.SetAsInteger(42);
    day.SetDefaultValue(answer);

    TGolden g;
    g.I32(2, 10159);
    // "Day": date, no BLOB part, the four auto-increment values, a default of 42.
    g.Base("Day", 7).Field({bftDate}, 10187).Field({day.AdvancedFieldType}, 10188).I32(0, 10189);
    // "Day" sets none of these, so they are the initial values: increment 1, two zeros, the
    // largest 64-bit number and not cycled. "Note" differs in the first and the last one because
    // it sets -2 and cycled.
    g.I64(1, 30407).I64(0, 30408).I64(0, 30409).I64(9223372036854775807LL, 30410).Field({0}, 30411);
    // The default value is stored as a variant: type, mark 0, size 4, then 42 with its low byte
    // first.
    g.Field({bftSignedInt32}, 10183).Field({0}, 10184).I32(4, 10185).Field({42, 0, 0, 0}, 10186);
    // "Note": a BLOB carries algorithm, mode and block size after the size.
    g.Base("Note", 8).Field({bftBlob}, 10187).Field({note.AdvancedFieldType}, 10188).I32(0, 10189);
    // Algorithm and mode were set above; 102400 is the block size of a definition for which none
    // was set.
    g.Field({acaZLIB}, 10192).Field({6}, 10193).I32(102400, 10194);
    g.I64(-2, 30407).I64(0, 30408).I64(0, 30409).I64(9223372036854775807LL, 30410).Field({1}, 30411);
    g.NullVariant();

    EXPECT_EQ(Saved([&](rtl::TStream& s) { defs.SaveToStream(s); }), g.bytes);

    TCVXMemoryStream in;
    in.WriteBuffer(g.bytes.data(), static_cast<std::int64_t>(g.bytes.size()));
    in.SetPosition(0);
    TCVXFieldDefs back;
    back.LoadFromStream(in);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.LoadedItemCount, 2);
    EXPECT_EQ(back.GetDef(0).DefaultValue().AsInteger(), 42);
    EXPECT_EQ(back.GetDef(1).BLOBCompressionMode, 6);
    EXPECT_EQ(back.GetDef(1).MemoryDataSize, 10);  // sizes are recomputed on loading
    EXPECT_EQ(back.GetDef(1).DiskDataSize, 6);
    // Saving what was loaded must give the same bytes again, which also covers the stored
    // properties not compared one by one above.
    EXPECT_EQ(Saved([&](rtl::TStream& s) { back.SaveToStream(s); }), g.bytes);

    // A new list for each cut keeps a failed load from influencing the next one.
    ExpectTruncationCodes(g, [](rtl::TStream& s) {
        TCVXFieldDefs d;
        d.LoadFromStream(s);
    });
}

TEST(IndexDefStream, GoldenBytesSkipTemporaryIndexesAndTruncationCodes) {
    TCVXIndexDefs defs;
    TCVXIndexDef& main = defs.AddCreated();
    main.SetName("main");
    main.ObjectID = 11;
    main.Unique = true;
    rtl::TStringList names, dirs, cases;
    names.Add(u"LastName");
    names.Add(u"FirstName");
    dirs.Add(u"ASC");
    dirs.Add(u"DESC");
    cases.Add(u"NO_CASE");
    cases.Add(u"CASE");
    // The three lists are matched by position: column 0 is LastName, ASC, NO_CASE and column 1 is
    // FirstName, DESC, CASE.
    main.AssignByNames(names, dirs, cases);
    main.RootPageNo = 300;
    TCVXIndexDef& temp = defs.AddCreated();
    temp.SetName("TEMPORARY_INDEX_1");
    temp.Temporary = true;
    TCVXIndexDef& second = defs.AddCreated();
    second.SetName("x");
    second.ObjectID = 12;
    second.Primary = true;

    TGolden g;
    g.I32(2, 10159);  // the temporary index is not counted
    // The base form is followed by the type, the unique and primary bytes, the column count and
    // the root page.
    g.Base("main", 11).Field({itBTree}, 10349).Field({1}, 10350).Field({0}, 10351).I32(2, 10352).I32(300, 10353);
    // After its name a column has a descending byte and a case-insensitive byte, so ASC with
    // NO_CASE gives 0 and 1, and DESC with CASE gives 1 and 0. The closing 20 is not set by the
    // test; a column starts out with it.
    g.Field({8}, 10358).Text("LastName", 10359).Field({0}, 10360).Field({1}, 10361).I32(20, 20168);
    g.Field({9}, 10358).Text("FirstName", 10359).Field({1}, 10360).Field({0}, 10361).I32(20, 20168);
    // No columns were assigned, so the count is 0 and no column fields follow. The root page was
    // not set either and is stored as -1.
    g.Base("x", 12).Field({itBTree}, 10349).Field({0}, 10350).Field({1}, 10351).I32(0, 10352).I32(-1, 10353);

    EXPECT_EQ(Saved([&](rtl::TStream& s) { defs.SaveToStream(s); }), g.bytes);
    ExpectTruncationCodes(g, [](rtl::TStream& s) {
        TCVXIndexDefs d;
        d.LoadFromStream(s);
    });

    TCVXMemoryStream in;
    in.WriteBuffer(g.bytes.data(), static_cast<std::int64_t>(g.bytes.size()));
    in.SetPosition(0);
    TCVXIndexDefs back;
    back.LoadFromStream(in);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_FALSE(back.GetIndexDef(0).Temporary);
    EXPECT_EQ(back.GetIndexDef(0).GetIndexColumn(1).FieldName, u"FirstName");
    EXPECT_TRUE(back.GetIndexDef(0).GetIndexColumn(0).CaseInsensitive);
    EXPECT_EQ(Saved([&](rtl::TStream& s) { back.SaveToStream(s); }), g.bytes);

    // A damaged column count costs nothing before the stream runs out.
    Bytes huge = g.bytes;
    // The list count (4), the length byte and "main" (1 + 4), the object id (4) and three single
    // bytes make 16, and 3 more reach the top byte of the count. The count 2 thus becomes
    // 0x7F000002, about 2.1 billion.
    huge[4 + 1 + 4 + 4 + 1 + 1 + 1 + 3] = 0x7F;  // high byte of the first index's column count
    TCVXMemoryStream h;
    h.WriteBuffer(huge.data(), static_cast<std::int64_t>(huge.size()));
    h.SetPosition(0);
    const std::int32_t code = CodeOf([&] { back.LoadFromStream(h); });
    // After the two real columns the reader takes the bytes of index "x" for more columns. Which
    // field the stream ends in is left open, as long as it belongs to a column.
    EXPECT_TRUE(code == 20168 || (code >= 10358 && code <= 10361)) << code;
    huge[4 + 1 + 4 + 4 + 1 + 1 + 1 + 3] = 0xFF;  // a negative count
    // The changed bytes have the same length and overwrite the old ones from the start; the rewind
    // after the write takes the reader back there.
    h.SetPosition(0);
    h.WriteBuffer(huge.data(), static_cast<std::int64_t>(huge.size()));
    h.SetPosition(0);
    // Unlike the huge count, a negative one is refused at the count itself, before any column is
    // read.
    EXPECT_EQ(CodeOf([&] { back.LoadFromStream(h); }), 10352);
}

TEST(ConstraintDefStream, GoldenBytesOfEveryKindAndTruncationCodes) {
    TCVXConstraintDefs defs;
    TCVXConstraintDefNotNull& nn = defs.AddNotNull();
    nn.SetName("nn");
    nn.ObjectID = 20;
    nn.SetNames("Day", "days", u"");
    nn.TableSchemaObjectID = 1;
    nn.TableObjectID = 2;
    nn.ColumnObjectID = 3;
    TCVXConstraintDefCheck& ck = defs.AddCheck();
    ck.SetName("ck");
    ck.ObjectID = 21;
    ck.SetNames("Hour", "days", u"");
    ck.TableObjectID = 2;
    ck.ColumnObjectID = 4;
    TCVXVariant low(bftSignedInt32);
    low.SetAsInteger(5);
    // Just the lower bound is set. The upper one stays null and is expected as a null variant in
    // the stream.
    ck.MinValue().Assign(low);
    TCVXConstraintDefUnique& uq = defs.AddUnique();
    uq.SetName("uq");
    uq.ObjectID = 22;
    uq.TableName = "days";
    uq.TableObjectID = 2;
    uq.IndexName = "main";
    uq.IndexObjectID = 11;
    uq.Columns.push_back({"Day", 3});
    TCVXConstraintDefPrimary& pk = defs.AddPK();
    pk.SetName("pk");
    pk.ObjectID = 23;

    TGolden g;
    g.I32(4, 10159);
    // NOT NULL: ids, then each name as one byte L + 1 and L + 1 bytes.
    g.Field({ctNotNull}, 10220).Base("nn", 20).I32(1, 10249).I32(2, 10250).I32(3, 10251);
    // The first name is empty: L is 0, so its bytes are 1 and 0. For "days" L is 4, which gives 5,
    // 4 and the four characters.
    g.Field({1}, 10252).Field({0}, 10253);
    g.Field({5}, 10254).Field({4}, 10255).Text("days", 10255);
    g.Field({4}, 10256).Field({3}, 10257).Text("Day", 10257);
    // CHECK: the same with its own codes, then the two bounds.
    g.Field({ctCheck}, 10220).Base("ck", 21).I32(0, 10230).I32(2, 10231).I32(4, 10232);
    g.Field({1}, 10233).Field({0}, 10234);
    g.Field({5}, 10235).Field({4}, 10236).Text("days", 10236);
    g.Field({5}, 10237).Field({4}, 10238).Text("Hour", 10238);
    g.Field({bftSignedInt32}, 10183).Field({0}, 10184).I32(4, 10185).Field({5, 0, 0, 0}, 10186);
    g.NullVariant();
    // UNIQUE: ids, names behind four-byte counts, the columns.
    g.Field({ctUnique}, 10220).Base("uq", 22).I32(0, 30303).I32(2, 30304).I32(11, 30317);
    // The leading number is L + 1 here too, but it takes four bytes: an empty name is 1, 0, 0, 0,
    // 0 and "days" begins with 5, 0, 0, 0, 4.
    g.I32(1, 30305).Field({0}, 30306);
    g.I32(5, 30307).Field({4}, 30308).Text("days", 30308);
    g.I32(5, 30321).Field({4}, 30322).Text("main", 30322);
    // One column: the count, then the object id 3 ahead of the name, although the entry above was
    // filled name first.
    g.I32(1, 30309).I32(3, 30310).I32(4, 30311).Field({3}, 30312).Text("Day", 30312);
    // PRIMARY KEY: the unique form.
    g.Field({ctPK}, 10220).Base("pk", 23).I32(0, 30303).I32(0, 30304).I32(0, 30317);
    // The test sets just the name and object id of this key, so its other ids are 0, its three
    // names are empty and the column count 0 ends the definition.
    g.I32(1, 30305).Field({0}, 30306).I32(1, 30307).Field({0}, 30308).I32(1, 30321).Field({0}, 30322);
    g.I32(0, 30309);

    EXPECT_EQ(Saved([&](rtl::TStream& s) { defs.SaveToStream(s); }), g.bytes);
    ExpectTruncationCodes(g, [](rtl::TStream& s) {
        TCVXConstraintDefs d;
        d.LoadFromStream(s);
    });

    TCVXMemoryStream in;
    in.WriteBuffer(g.bytes.data(), static_cast<std::int64_t>(g.bytes.size()));
    in.SetPosition(0);
    TCVXConstraintDefs back;
    back.LoadFromStream(in);
    ASSERT_EQ(back.Count(), 4);
    EXPECT_EQ(back.GetDef(0).ConstraintType, ctNotNull);
    // The casts depend on the order in which the definitions were added: position 1 is the CHECK
    // and position 2 the UNIQUE constraint, and loading has to keep that order.
    EXPECT_EQ(static_cast<TCVXConstraintDefCheck&>(back.GetDef(1)).MinValue().AsInteger(), 5);
    EXPECT_EQ(static_cast<TCVXConstraintDefUnique&>(back.GetDef(2)).Columns.at(0).ColumnName, "Day");
    EXPECT_EQ(back.GetDef(3).ConstraintType, ctPK);
    EXPECT_EQ(Saved([&](rtl::TStream& s) { back.SaveToStream(s); }), g.bytes);

    TCVXConstraintDefs copy;
    // The copy has to carry over what belongs to each kind, such as bounds and columns, or the
    // saved bytes would differ.
    copy.Assign(back);
    EXPECT_EQ(Saved([&](rtl::TStream& s) { copy.SaveToStream(s); }), g.bytes);
}

TEST(ConstraintDefStream, UnknownTypesAndDamagedCountsAreRefused) {
    for (std::uint8_t type : {std::uint8_t{1}, std::uint8_t{5}, std::uint8_t{255}}) {
        // One definition is announced, then comes the type byte with five more bytes behind it.
        // The refusal therefore comes from the type and not from a stream that is too short.
        const Bytes b = {1, 0, 0, 0, type, 0, 0, 0, 0, 0};
        TCVXMemoryStream s;
        s.WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
        s.SetPosition(0);
        TCVXConstraintDefs d;
        EXPECT_EQ(CodeOf([&] { d.LoadFromStream(s); }), 30316) << int(type);
    }
    // A four-byte name count of 100000 is damage, not an allocation size.
    TGolden g;
    // The codes are 0 because this stream is used for its bytes alone and is not cut anywhere.
    g.I32(1, 0).Field({ctUnique}, 0).Base("u", 1).I32(0, 0).I32(0, 0).I32(0, 0).I32(100000, 0);
    TCVXMemoryStream s;
    s.WriteBuffer(g.bytes.data(), static_cast<std::int64_t>(g.bytes.size()));
    s.SetPosition(0);
    TCVXConstraintDefs d;
    // The code is the one a cut inside this count gives as well, so unreadable and implausible
    // counts are reported alike.
    EXPECT_EQ(CodeOf([&] { d.LoadFromStream(s); }), 30305);
    EXPECT_EQ(d.Count(), 1);  // the definition being read is already in the list

    TCVXConstraintDefs withFK;
    auto fk = std::make_unique<TCVXConstraintDefUnique>();
    // The object is a unique constraint with its type field changed, so the refusal in Assign
    // depends on ConstraintType and not on the class.
    fk->ConstraintType = ctFK;
    withFK.InternalAdd(std::move(fk));
    TCVXConstraintDefs target;
    EXPECT_EQ(CodeOf([&] { target.Assign(withFK); }), 30035);
}

TEST(ConstraintDefStream, LongestNamesStillReadBack) {
    // A 255-character column or table name would store L + 1 = 256 in one byte,
    // i.e. 0, and everything after it would be misread. Such names are kept to
    // 254 characters, so the metadata always reads back.
    const std::string longName(255, 'c');
    TCVXConstraintDefs defs;
    TCVXConstraintDefNotNull& nn = defs.AddNotNull();
    nn.SetName(longName);  // the definition's own name has a plain length byte
    nn.SetNames(longName, longName, u"");
    // 259 characters go in and 254 stay: 254 + 1 = 255 still fits into the length byte.
    nn.SetTableSchemaName(longName + "more");
    TCVXConstraintDefCheck& ck = defs.AddCheck();
    ck.SetNames(longName + "x", "t", u"");
    // Standing in the second definition, this id reads back as 77 only if the reader is still in
    // step after the long names before it.
    ck.ObjectID = 77;
    EXPECT_EQ(nn.ColumnName().size(), 254u);
    EXPECT_EQ(nn.Name().size(), 255u);

    const Bytes b = Saved([&](rtl::TStream& s) { defs.SaveToStream(s); });
    TCVXMemoryStream in;
    in.WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    in.SetPosition(0);
    TCVXConstraintDefs back;
    back.LoadFromStream(in);
    ASSERT_EQ(back.Count(), 2);
    const auto& n2 = static_cast<TCVXConstraintDefNotNull&>(back.GetDef(0));
    EXPECT_EQ(n2.ColumnName(), std::string(254, 'c'));
    EXPECT_EQ(n2.TableName(), std::string(254, 'c'));
    EXPECT_EQ(n2.TableSchemaName(), std::string(254, 'c'));
    EXPECT_EQ(n2.Name(), longName);
    EXPECT_EQ(back.GetDef(1).ObjectID, 77);
    // The load must use up the stream exactly; bytes left over would mean that some length was
    // misread.
    EXPECT_EQ(in.Position(), in.Size());
}

TEST(FieldDefs, RecordBufferLayout) {
    TCVXFieldDef varchar;
    varchar.SetFieldDefDataType(bftVarchar, 20);
    // A varchar takes one byte more than its declared 20 characters.
    EXPECT_EQ(varchar.MemoryDataSize, 21);
    EXPECT_EQ(varchar.DiskDataSize, 21);
    TCVXFieldDef blob;
    blob.SetFieldDefDataType(bftBlob, 0);
    EXPECT_EQ(blob.MemoryDataSize, 10);
    EXPECT_EQ(blob.DiskDataSize, 6);

    TCVXFieldDefs defs;
    defs.AddCreated().SetFieldDefDataType(bftSignedInt32, 0);  // 4
    defs.AddCreated().SetFieldDefDataType(bftVarchar, 20);     // 21
    defs.AddCreated().SetFieldDefDataType(bftBlob, 0);         // 10 in memory, 6 on disk
    defs.RecalcFieldOffsets();
    // Three fields need three null bits, so the bitmap takes 1 byte and the first field starts at
    // 1. From there 1 + 4 = 5, 5 + 21 = 26, and 26 + 10 = 36 is the whole record.
    EXPECT_EQ(defs.GetDef(0).MemoryOffset, 1);
    EXPECT_EQ(defs.GetDef(1).MemoryOffset, 5);
    EXPECT_EQ(defs.GetDef(2).MemoryOffset, 26);
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 36);
    // The offsets in memory and on disk agree because the fields before the BLOB have equal sizes
    // in both forms. Only the total differs: 26 + 6 = 32.
    EXPECT_EQ(defs.GetDef(2).DiskOffset, 26);
    EXPECT_EQ(defs.GetDiskRecordBufferSize(), 32);

    TCVXFieldDefs nine;
    for (int i = 0; i < 9; ++i) nine.AddCreated().SetFieldDefDataType(bftLogical, 0);
    nine.RecalcFieldOffsets();
    // A ninth field needs a ninth null bit and with it a second bitmap byte, which moves field 0
    // to offset 2. Each logical field then adds 2 bytes, for a total of 20.
    EXPECT_EQ(nine.GetNullBitmapSize(), 2);
    EXPECT_EQ(nine.GetDef(0).MemoryOffset, 2);
    EXPECT_EQ(nine.GetMemoryRecordBufferSize(), 2 + 9 * 2);

    TCVXFieldDef bad;
    try {
        bad.SetFieldDefDataType(aftUnknown, 0);
        // Reached only if nothing was thrown. FAIL returns from the test, so the check after the
        // try block is skipped as well.
        FAIL();
    } catch (const ECVXException& e) {
        EXPECT_EQ(e.NativeError(), 30007);
        EXPECT_NE(std::string(e.what()).find("'Unknown'"), std::string::npos) << e.what();
    }
    // This type is refused under its own code, apart from the 30007 of the unknown type.
    EXPECT_EQ(CodeOf([&] { bad.SetFieldDefDataType(bftBFile, 0); }), 30008);
}

// A name is found exactly when it upper-cases (the engine's ANSI mapping) to
// the stored one's upper-casing: every pair of single bytes, and longer names
// that differ only in the case of accented letters or in length.
TEST(MetaObjectDefs, NamesMatchAsTheirUpperCasingsDo) {
    for (int a = 0; a < 256; ++a) {
        TCVXFieldDefs defs;
        // Building the string from a count makes a = 0 a name of one character and not an empty
        // one.
        const std::string stored(1, static_cast<char>(a));
        defs.AddCreated().SetName(stored);
        for (int b = 0; b < 256; ++b) {
            const std::string wanted(1, static_cast<char>(b));
            const bool same = rtl::UpperCaseA(stored) == rtl::UpperCaseA(wanted);
            // The list holds a single definition, so a match is position 0 and a miss is -1.
            ASSERT_EQ(defs.GetDefNumberByName(wanted), same ? 0 : -1) << a << " " << b;
        }
    }
    TCVXFieldDefs defs;
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // next e is one.
    defs.AddCreated().SetName("Ren\xE9" "e");  // Windows-1252 e acute
    defs.AddCreated().SetName("Name");
    EXPECT_EQ(defs.GetDefNumberByName("REN\xC9" "E"), 0);
    EXPECT_EQ(defs.GetDefNumberByName("nAME"), 1);
    EXPECT_EQ(defs.GetDefNumberByName("Names"), -1);
    EXPECT_EQ(defs.GetDefNumberByName("Nam"), -1);
    EXPECT_EQ(defs.GetDefNumberByName(""), -1);
    TCVXFieldDefs copy;
    // Upper-cased, this equals the first name. Adding and naming a definition accept the
    // duplicate; copying the list raises 10424.
    defs.AddCreated().SetName("ren\xC9" "E");
    EXPECT_EQ(CodeOf([&] { copy.Assign(defs); }), 10424);
}

TEST(MetaObjectDefs, LookupsCopiesAndDuplicateNames) {
    TCVXFieldDefs defs;
    defs.AddCreated().SetName("Name");
    defs.GetDef(0).ObjectID = 5;
    defs.AddCreated().SetName("Straße");
    defs.GetDef(1).ObjectID = 6;
    EXPECT_EQ(defs.GetDefNumberByName("NAME"), 0);
    EXPECT_EQ(defs.GetDefNumberByObjectId(6), 1);
    // Lookups that return a definition answer an unknown id or name with null, where
    // GetDefNumberByName answers with -1.
    EXPECT_EQ(defs.GetDefByObjectId(99), nullptr);
    EXPECT_EQ(defs.GetFieldDefByName("nope"), nullptr);

    TCVXFieldDefs copy;
    copy.Assign(defs);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetDef(1).ObjectID, 6);

    defs.AddCreated().SetName("NAME");
    EXPECT_EQ(CodeOf([&] { copy.Assign(defs); }), 10424);

    TCVXIndexDefs indexes;
    indexes.AddCreated().SetName("main");
    indexes.AddCreated().SetName("MAIN");
    TCVXIndexDefs indexCopy;
    EXPECT_EQ(CodeOf([&] { indexCopy.Assign(indexes); }), 10424);

    // The plain base list cannot create a definition itself, so asking it for one raises.
    TCVXMetaObjectDefs plain;
    EXPECT_EQ(CodeOf([&] { plain.InternalAddCreated(); }), 30339);

    // Name, Straße, NAME turns into NAME, Name, Straße. Deleting position 0 then leaves two
    // definitions, which makes position 2 one past the end.
    defs.Move(2, 0);
    EXPECT_EQ(defs.GetDef(0).Name(), "NAME");
    defs.Delete(0);
    EXPECT_EQ(defs.Count(), 2);
    EXPECT_THROW(defs.Delete(2), rtl::Exception);

    TCVXFieldDef longName;
    longName.SetName(std::string(300, 'n'));
    EXPECT_EQ(longName.Name().size(), 255u);
}

TEST(IndexDefs, FindIndexMatchesLeadingColumnsDirectionsAndCases) {
    TCVXFieldDefs fields;
    fields.AddCreated().SetName("A");
    fields.GetDef(0).SetFieldDefDataType(bftSignedInt32, 0);
    fields.AddCreated().SetName("B");
    fields.GetDef(1).SetFieldDefDataType(bftVarchar, 10);

    TCVXIndexDefs defs;
    TCVXIndexDef& ab = defs.AddCreated();
    ab.ObjectID = 100;
    ab.SetColumnCount(2);
    ab.GetIndexColumn(0).FieldName = u"A";
    ab.GetIndexColumn(1).FieldName = u"B";
    TCVXIndexDef& bTemp = defs.AddCreated();
    bTemp.ObjectID = 200;
    bTemp.Temporary = true;
    // The index answers only to its own session: the cases below ask for it with 3 and with 4.
    bTemp.SessionID = 3;
    bTemp.SetColumnCount(1);
    bTemp.GetIndexColumn(0).FieldName = u"B";
    bTemp.GetIndexColumn(0).CaseInsensitive = true;
    bTemp.GetIndexColumn(0).Descending = true;

    const auto list = [](std::initializer_list<const char16_t*> items) {
        rtl::TStringList l;
        for (auto i : items) l.Add(i);
        return l;
    };
    // The expected result is the ObjectID of the index, or -1 for no match. A request may name
    // fewer columns than the index has, but not more: A alone finds 100, while A, B, C finds
    // nothing. Names match regardless of case, and empty lists match the first index.
    struct {
        rtl::TStringList names, dirs, cases;
        std::int32_t session;
        std::int32_t found;
    } cases[] = {
        {list({u"a"}), list({u"ASC"}), list({u"CASE"}), 0, 100},
        {list({u"a"}), list({u"ASC"}), list({u"NO_CASE"}), 0, -1},  // NO_CASE holds for an integer column too
        {list({u"a"}), list({u"DESC"}), list({u""}), 0, -1},
        {list({u"A", u"b"}), list({u"", u"asc"}), list({u"", u"CASE"}), 0, 100},  // "asc" is not exact: either
        {list({u"A", u"B", u"C"}), list({u"", u"", u""}), list({u"", u"", u""}), 0, -1},
        {list({u"B"}), list({u"DESC"}), list({u"NO_CASE"}), 3, 200},
        {list({u"B"}), list({u"DESC"}), list({u"NO_CASE"}), 4, -1},  // another session's temporary index
        {list({u"B"}), list({u""}), list({u"CASE"}), 3, -1},         // B is a string column
        {list({}), list({}), list({}), 0, 100},
    };
    for (std::size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(defs.FindIndex(&c.names, &c.dirs, &c.cases, c.session, &fields), c.found) << "case " << i;
    }
    // Lists of one and two entries produce the unequal counts, which raise 10276 to 10279. A
    // missing list has a code of its own, 10389 to 10391, depending on which of the three is null.
    const rtl::TStringList one = list({u"A"}), two = list({u"A", u"B"});
    struct {
        std::int32_t code;
        std::function<void()> f;
    } errors[] = {
        {10389, [&] { defs.FindIndex(nullptr, &one, &one, 0, &fields); }},
        {10390, [&] { defs.FindIndex(&one, nullptr, &one, 0, &fields); }},
        {10391, [&] { defs.FindIndex(&one, &one, nullptr, 0, &fields); }},
        {10276, [&] { defs.FindIndex(&one, &two, &one, 0, &fields); }},
        {10277, [&] { defs.FindIndex(&one, &one, &two, 0, &fields); }},
        {10278, [&] { ab.AssignByNames(one, two, one); }},
        {10279, [&] { ab.AssignByNames(one, one, two); }},
    };
    for (const auto& e : errors) EXPECT_EQ(CodeOf(e.f), e.code);
    EXPECT_TRUE(defs.IsIndexExists(&one, &one, &one, 0, &fields));  // texts other than the keywords accept either
}
