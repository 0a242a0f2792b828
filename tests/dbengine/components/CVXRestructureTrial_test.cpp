// RestructureTable on an encrypted disk file: a new structure the records
// cannot take (a value too long or of the wrong kind, a required column
// without values, an index over a column that is not there) is refused before
// the table is renamed or the file written, so every byte of the file stays as
// it was and the restructure's Before and After steps never run; a structure
// they fit still runs those steps once.
#include <gtest/gtest.h>

#include <functional>

#include "dbengine/components/CVXTableTransfer.h"
#include "tests/dbengine/components/MaintenanceSupport.h"

namespace {

using namespace maintenancetest;
namespace fs = std::filesystem;

class RestructureTrial : public ::testing::Test {
protected:
    void SetUp() override {
        InstallBTreeIndexFactory();
        Db = Database(u"agenda", File, u"Sesame-7");
        Db->CreateDatabase();
        Db->Open();
        T = Items(u"agenda");
        DefineItems(*T);
        T->CreateTable();
        T->Open();
        for (int id = 1; id <= 4; ++id) AddItem(*T, id);
        T->Close();
        T->BeforeRestructure = [this](data::TDataSet&) { Steps.push_back("before"); };
        T->AfterRestructure = [this](data::TDataSet&) { Steps.push_back("after"); };
    }
    void TearDown() override { Db->Close(); }

    // Reads the current definitions into the restructure definitions, as a caller starts.
    void Start() {
        T->Open();
        T->Close();
        T->IndexDefs().SetUpdated(false);
        T->UpdateIndexDefs();
    }
    std::vector<char> FileBytes() {
        Db->Close();
        std::vector<char> bytes = ReadAll(File);
        Db->Open();
        return bytes;
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"restructuretrial"};
    fs::path File = Dir / "agenda.cvx";
    std::unique_ptr<TCVXDatabase> Db;
    std::unique_ptr<TCVXTable> T;
    std::vector<std::string> Steps;
};

TEST_F(RestructureTrial, AStructureTheRecordsDoNotFitLeavesTheFileAsItWas) {
    struct TCase {
        const char* Name;
        std::function<void(TCVXTable&)> Change;
        bool Raises;  // else False with the log
    } const cases[] = {
        {"names longer than the new size", [](TCVXTable& t) { t.RestructureFieldDefs().Find(u"Name")->Size = 3; },
         true},
        {"text that is no number", [](TCVXTable& t) { t.RestructureFieldDefs().Find(u"Name")->DataType = aftInteger; },
         true},
        {"a required new column",
         [](TCVXTable& t) { t.RestructureFieldDefs().Add(u"Must", aftInteger, 0, true); }, true},
        {"an index over a dropped column", [](TCVXTable& t) { t.RestructureFieldDefs().DeleteFieldDef(u"Id"); },
         false},
    };
    const std::vector<char> before = FileBytes();
    T->Open();
    const std::vector<std::string> rows = Rows(*T);
    T->Close();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Start();
        c.Change(*T);
        rtl::String log;
        if (c.Raises) {
            EXPECT_THROW(T->RestructureTable(log), std::exception);
        } else {
            EXPECT_FALSE(T->RestructureTable(log));
            EXPECT_EQ(rtl::U8(log).rfind("Error restructuring table. Cannot create table due to error: ", 0), 0u)
                << rtl::U8(log);
        }
        EXPECT_TRUE(Steps.empty()) << "the restructure itself never began";
        EXPECT_EQ(rtl::U8(T->TableName()), "items");
        EXPECT_TRUE(FileBytes() == before) << "the file changed";
        T->Open();
        EXPECT_EQ(Rows(*T), rows);
        T->Close();
    }
}

TEST_F(RestructureTrial, AStructureTheRecordsFitRunsTheStepsOnce) {
    Start();
    T->RestructureFieldDefs().Find(u"Name")->Size = 60;
    T->RestructureFieldDefs().Add(u"Extra", aftInteger);
    rtl::String log;
    EXPECT_TRUE(T->RestructureTable(log)) << rtl::U8(log);
    EXPECT_EQ(Steps, (std::vector<std::string>{"before", "after"}));
    T->Open();
    EXPECT_EQ(Rows(*T), ExpectedRows({1, 2, 3, 4}));
    EXPECT_EQ(T->FieldByName(u"Name").Size(), 60);
    T->Close();
}

}  // namespace
