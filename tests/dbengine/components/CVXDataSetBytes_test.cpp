// BYTES and VARBYTES columns through the dataset component, on a MEMORY
// database and on a disk file: a value reads back with exactly the bytes it
// was written with (BYTES padded to its size, VARBYTES without the record's
// zero fill), also after the table was closed and opened again, and a value
// longer than the column is refused without touching the stored one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/components/ComponentsTestSupport.h"

namespace {

using namespace dbengine;

data::TBytes B(std::string_view s) { return data::TBytes(s.begin(), s.end()); }

std::string Show(const data::TBytes& b) {
    std::string r;
    for (std::uint8_t c : b) r += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\" + std::to_string(c);
    return r;
}

class DataSetBytes : public componenttest::TTableOnBoth {
protected:
    DataSetBytes() : TTableOnBoth("datasetbytes", u"raw", u"raw") {}
};

TEST_P(DataSetBytes, ValuesReadBackWithTheirOwnLength) {
    struct TCase {
        const char* Name;
        TCVXAdvancedFieldType Type;
        int Size;
        data::TBytes Written;
        data::TBytes Read;
    };
    using namespace std::string_view_literals;
    const TCase cases[] = {
        // BYTES is fixed: a shorter value is padded with zero bytes.
        {"fixed full", aftBytes, 2, B("fo"), B("fo")},
        {"fixed one", aftBytes, 1, B("\xFF"), B("\xFF")},
        {"fixed short", aftBytes, 4, B("fo"), B("fo\0\0"sv)},
        {"fixed zeros kept", aftBytes, 4, B("\0a\0b"sv), B("\0a\0b"sv)},
        {"fixed high bytes", aftBytes, 3, B("\xFF\xFE\x80"), B("\xFF\xFE\x80")},
        // VARBYTES keeps what was written, zero bytes inside included.
        {"var short", aftVarBytes, 4, B("fo"), B("fo")},
        {"var full", aftVarBytes, 4, B("foob"), B("foob")},
        {"var one", aftVarBytes, 8, B("x"), B("x")},
        {"var inner zero", aftVarBytes, 6, B("a\0b"sv), B("a\0b"sv)},
        {"var wide", aftVarBytes, 300, data::TBytes(300, 0xAB), data::TBytes(300, 0xAB)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto t = Table();
        t->AdvFieldDefs().Add(u"Id", aftInteger);
        t->AdvFieldDefs().Add(u"Raw", c.Type, c.Size);
        t->CreateTable();
        t->Open();
        t->Append();
        t->FieldByName(u"Id").SetAsInteger(1);
        t->FieldByName(u"Raw").SetAsBytes(c.Written);
        t->Post();
        EXPECT_EQ(Show(t->FieldByName(u"Raw").AsBytes()), Show(c.Read)) << "after the post";
        t->Close();
        t->Open();
        t->First();
        EXPECT_EQ(Show(t->FieldByName(u"Raw").AsBytes()), Show(c.Read)) << "opened again";
        EXPECT_FALSE(t->FieldByName(u"Raw").IsNull());
        t->Close();
        t->DeleteTable();
    }
}

TEST_P(DataSetBytes, EmptyIsNullAndTooLongIsRefused) {
    using namespace std::string_view_literals;
    for (TCVXAdvancedFieldType type : {aftBytes, aftVarBytes}) {
        SCOPED_TRACE(static_cast<int>(type));
        auto t = Table();
        t->AdvFieldDefs().Add(u"Id", aftInteger);
        t->AdvFieldDefs().Add(u"Raw", type, 2);
        t->CreateTable();
        t->Open();
        t->Append();
        t->FieldByName(u"Id").SetAsInteger(1);
        t->FieldByName(u"Raw").SetAsBytes(data::TBytes{});
        t->Post();
        EXPECT_TRUE(t->FieldByName(u"Raw").IsNull());
        EXPECT_TRUE(t->FieldByName(u"Raw").AsBytes().empty());

        // The record keeps no length of a VARBYTES value: its trailing zero
        // bytes are the record's zero fill, and only zero bytes read as NULL.
        t->Edit();
        t->FieldByName(u"Raw").SetAsBytes(B("\0\0"sv));
        t->Post();
        if (type == aftVarBytes)
            EXPECT_TRUE(t->FieldByName(u"Raw").IsNull());
        else
            EXPECT_EQ(Show(t->FieldByName(u"Raw").AsBytes()), "\\0\\0");

        t->Edit();
        t->FieldByName(u"Raw").SetAsBytes(B("ok"));
        t->Post();
        // One byte more would fit the record's spare byte, but not the column.
        t->Edit();
        std::int32_t code = 0;
        try {
            t->FieldByName(u"Raw").SetAsBytes(B("foo"));
        } catch (const ECVXException& e) {
            code = e.NativeError();
        }
        EXPECT_EQ(code, 20056);
        t->Cancel();
        t->Close();
        t->Open();
        t->First();
        EXPECT_EQ(Show(t->FieldByName(u"Raw").AsBytes()), "ok");
        t->Close();
        t->DeleteTable();
    }
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, DataSetBytes, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "Disk" : "Memory"; });

}  // namespace
