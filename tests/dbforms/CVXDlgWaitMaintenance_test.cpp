// The engine's wait form in a real maintenance run, offscreen: pressing Abort
// while a compaction runs makes it fail with 30456 and leaves the old file as
// it was; Background Mode minimises the program, and the end of the operation
// brings it back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbforms/CVXDlgWait.h"
#include "dbforms/CVXQtEngineDialogs.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TempDir.h"

namespace {

using namespace dbengine;
namespace fs = std::filesystem;

std::vector<char> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The Qt dialogs, keeping a pointer to the wait form they made; a wait form
// made while PressAbort is set gets its Abort pressed as soon as events run.
class TWatchedDialogs : public TCVXQtEngineDialogs {
public:
    TfrmWait* Made = nullptr;
    bool PressAbort = false;
    std::unique_ptr<ICVXWaitForm> CreateWaitForm() override {
        std::unique_ptr<ICVXWaitForm> form = TCVXQtEngineDialogs::CreateWaitForm();
        Made = dynamic_cast<TfrmWait*>(form.get());
        if (Made && PressAbort) {
            QPushButton* abort = Made->btnCancel;
            QTimer::singleShot(0, abort, [abort] { abort->click(); });
        }
        return form;
    }
};

class WaitFormInMaintenance : public ::testing::Test {
protected:
    void SetUp() override {
        vktest::EnsureApp();
        InstallBTreeIndexFactory();
        SetEngineDialogs(&Dialogs);
        auto db = Agenda();
        db->CreateDatabase();
        db->Open();
        TCVXTable t;
        t.SetDatabaseName(u"agenda");
        t.SetTableName(u"notes");
        t.FieldDefs().Add(u"Id", data::ftInteger);
        t.FieldDefs().Add(u"Text", data::ftString, 30);
        t.CreateTable();
        t.Open();
        for (int i = 1; i <= 60; ++i) {
            t.Append();
            t.FieldByName(u"Id").SetAsInteger(i);
            t.FieldByName(u"Text").SetAsString(u"note " + rtl::IntToStr(i));
            t.Post();
        }
        t.Close();
        db->Close();
    }
    void TearDown() override { SetEngineDialogs(nullptr); }
    std::unique_ptr<TCVXDatabase> Agenda() {
        auto db = std::make_unique<TCVXDatabase>();
        db->SetDatabaseName(u"agenda");
        db->SetDatabaseFileName(File.u16string());
        db->SetPassword(u"Sesame-7");
        db->CryptoAlgorithm = craRijndael_256;
        return db;
    }

    TCVXComponentsScope Scope;
    TWatchedDialogs Dialogs;
    vktest::TTempDir Dir{"waitform"};
    fs::path File = Dir / "agenda.cvx";
};

TEST_F(WaitFormInMaintenance, AbortStopsTheCompactionAndKeepsTheOldFile) {
    const std::vector<char> before = ReadAll(File);
    QWidget main;
    main.show();
    Dialogs.PressAbort = true;
    auto db = Agenda();
    std::int32_t code = 0;
    try {
        db->CompactDatabase();
    } catch (const ECVXException& e) {
        code = e.NativeError();
    }
    EXPECT_EQ(code, 30456);
    ASSERT_NE(Dialogs.Made, nullptr);
    EXPECT_EQ(ReadAll(File), before);
    EXPECT_FALSE(fs::exists(Dir / "agenda.cvx.tmp"));
    EXPECT_TRUE(main.isEnabled());

    // Without Abort the same run finishes, the form's bar at 100 at the end.
    Dialogs.PressAbort = false;
    EXPECT_TRUE(db->CompactDatabase());
    ASSERT_NE(Dialogs.Made, nullptr);
    EXPECT_EQ(Dialogs.Made->pb->value(), 100);
    EXPECT_FALSE(Dialogs.Made->isVisible());
}

TEST_F(WaitFormInMaintenance, BackgroundModeMinimisesTheProgramUntilTheEnd) {
    QWidget main;
    main.show();
    std::unique_ptr<ICVXWaitForm> made = Dialogs.CreateWaitForm();
    auto* form = Dialogs.Made;
    ASSERT_NE(form, nullptr);
    form->Show(u"Compacting Database...");
    form->ShowTimerFired();
    ASSERT_TRUE(form->isVisible());
    EXPECT_FALSE(main.isEnabled());

    form->btnBgMode->click();
    EXPECT_TRUE(form->InBackground());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(main.isMinimized());
    EXPECT_TRUE(main.isEnabled()) << "hidden, the form holds nothing disabled";

    form->Close();
    EXPECT_FALSE(main.isMinimized()) << "the end of the operation brings the program back";
    EXPECT_FALSE(form->InBackground());
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
