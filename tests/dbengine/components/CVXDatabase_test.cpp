// The database component on real files: creating the calendar database
// "agenda" encrypted with Rijndael-256, reopening it with the right password,
// a wrong one through the password prompt (wrong then right opens; Cancel
// leaves it closed and the file untouched), the repair and conversion
// questions, the name and state checks, transactions and the file operations.
#include "dbengine/components/CVXDatabase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/components/ScriptedDialogs.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace {

using namespace dbengine;
using componenttest::TScriptedDialogs;

std::vector<char> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& p, const std::vector<char>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class F>
std::string DatabaseErrorText(F&& f) {
    try {
        f();
    } catch (const ECVXException&) {
        return "(engine error)";
    } catch (const ::data::EDatabaseError& e) {
        return e.Message();
    }
    return {};
}

class DatabaseComponent : public ::testing::Test {
protected:
    // The calendar's settings: "agenda", Rijndael-256 under the module password.
    std::unique_ptr<TCVXDatabase> Agenda(const rtl::String& Password = u"Sesame-7") {
        auto db = std::make_unique<TCVXDatabase>();
        db->SetDatabaseName(u"agenda");
        db->SetDatabaseFileName(File.u16string());
        db->SetPassword(Password);
        db->CryptoAlgorithm = craRijndael_256;
        return db;
    }
    void CreateAgenda() {
        auto db = Agenda();
        db->CreateDatabase();
    }

    TCVXComponentsScope Scope;
    TScriptedDialogs Dialogs;
    vktest::TTempDir Dir{"dbcomponent"};
    std::filesystem::path File = Dir / "agenda.cvx";
};

TEST_F(DatabaseComponent, CreatesTheCalendarDatabaseAndLeavesItClosed) {
    auto db = Agenda();
    EXPECT_FALSE(db->Exists());
    db->CreateDatabase();
    EXPECT_TRUE(db->Exists());
    EXPECT_FALSE(db->Connected());
    // The file is encrypted: the password is not in it, and a look without it fails.
    const std::vector<char> bytes = ReadAll(File);
    const std::string_view secret = "Sesame-7";
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), secret.begin(), secret.end()), bytes.end());

    db->CryptoAlgorithm = craRijndael_128;  // the file's own choice wins on opening
    db->SetConnected(true);
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(db->CryptoAlgorithm, craRijndael_256);
    EXPECT_EQ(db->PageSize, 4096);
    EXPECT_EQ(db->PageCountInExtent, 8);
    EXPECT_EQ(db->MaxConnections, 500);
    EXPECT_FALSE(db->ReadOnly);
    EXPECT_EQ(Dialogs.PasswordPrompts, 0);
    // Creating over an open database, or over a file that exists, is refused.
    EXPECT_EQ(DatabaseErrorText([&] { db->CreateDatabase(); }), "Cannot perform this operation on an open database");
    db->Close();
    EXPECT_EQ(DatabaseErrorText([&] { db->CreateDatabase(); }),
              "Database file '" + File.string() + "' already exists");
}

TEST_F(DatabaseComponent, WrongPasswordThenRightOneOpensThroughThePrompt) {
    CreateAgenda();
    auto db = Agenda(u"wrong");
    Dialogs.Passwords = {rtl::String(u"still wrong"), rtl::String(u"Sesame-7")};
    db->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(Dialogs.PasswordPrompts, 2);
    EXPECT_EQ(db->Password(), u"Sesame-7");
}

TEST_F(DatabaseComponent, CancelledPromptLeavesTheComponentClosedAndTheFileUnchanged) {
    CreateAgenda();
    const std::vector<char> before = ReadAll(File);
    const auto stamp = std::filesystem::last_write_time(File);
    auto db = Agenda(u"wrong");
    Dialogs.Passwords = {rtl::String(u"still wrong"), std::nullopt};
    EXPECT_EQ(storagetest::CodeOf([&] { db->Open(); }), 30445);
    EXPECT_EQ(Dialogs.PasswordPrompts, 2);
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(db->Handle(), nullptr);
    EXPECT_EQ(DatabaseList().DiskDatabaseCount(), 0u) << "no engine object of the file stays behind";
    EXPECT_EQ(ReadAll(File), before);
    EXPECT_EQ(std::filesystem::last_write_time(File), stamp);
    // The component is usable afterwards.
    db->SetPassword(u"Sesame-7");
    db->Open();
    EXPECT_TRUE(db->Connected());
}

TEST_F(DatabaseComponent, WrongPasswordBesideAnOpenConnectionLeavesBothAsTheyWere) {
    CreateAgenda();
    auto db = Agenda();
    db->Open();
    const std::vector<char> before = ReadAll(File);
    TCVXDatabase second;  // another name for the same file
    second.SetDatabaseName(u"agenda2");
    second.SetDatabaseFileName(File.u16string());
    second.SetPassword(u"wrong");
    second.SilentMode = true;
    EXPECT_NE(storagetest::CodeOf([&] { second.Open(); }), 0);
    EXPECT_FALSE(second.Connected());
    EXPECT_TRUE(db->Connected());
    EXPECT_TRUE(db->Handle()->GetConnected());
    EXPECT_FALSE(db->TableExists(u"days"));
    EXPECT_EQ(ReadAll(File), before);
}

TEST_F(DatabaseComponent, PasswordPromptOrderHandlerThenSilentModeThenDialog) {
    CreateAgenda();
    {  // The handler answers; Continue starts False.
        auto db = Agenda(u"wrong");
        int calls = 0;
        db->OnPassword = [&](TCVXDatabase& sender, bool& Continue) {
            EXPECT_FALSE(Continue);
            EXPECT_EQ(&sender, db.get());
            ++calls;
            sender.SetPassword(u"Sesame-7");
            Continue = true;
        };
        db->SilentMode = true;  // the handler still comes first
        db->Open();
        EXPECT_TRUE(db->Connected());
        EXPECT_EQ(calls, 1);
    }
    {  // A handler that leaves Continue False gives the engine's error.
        auto db = Agenda(u"wrong");
        db->OnPassword = [](TCVXDatabase&, bool&) {};
        EXPECT_EQ(storagetest::CodeOf([&] { db->Open(); }), 30445);
    }
    {  // Silent mode: no dialog at all.
        auto db = Agenda(u"wrong");
        db->SilentMode = true;
        Dialogs.Passwords = {rtl::String(u"Sesame-7")};
        EXPECT_EQ(storagetest::CodeOf([&] { db->Open(); }), 30445);
        EXPECT_FALSE(db->Connected());
    }
    EXPECT_EQ(Dialogs.PasswordPrompts, 0);
}

TEST_F(DatabaseComponent, PasswordOutsideTheCodePageIsRefusedBeforeTheFileIsTouched) {
    // "Ж" has no Windows-1252 byte: it would become "?" and share its key
    // with every other password that differs only there.
    auto db = Agenda(u"pass\u0416");
    EXPECT_EQ(DatabaseErrorText([&] { db->CreateDatabase(); }),
              "The password contains characters that cannot be used for a database password");
    EXPECT_FALSE(std::filesystem::exists(File));
    db.reset();
    CreateAgenda();
    auto bad = Agenda(u"Sesame-\u0416");
    EXPECT_NE(DatabaseErrorText([&] { bad->Open(); }), "");
    EXPECT_FALSE(bad->Connected());
}

// Whatever else an open would have said of it (a password the engine cannot
// take, a prompt for the password, a folder that is not there or is a file),
// a database file that is not there is refused as missing, no question is
// asked, and nothing is left behind; a folder at the name is there and is
// refused by the open itself.
TEST_F(DatabaseComponent, AMissingFileIsRefusedAsMissingWhateverElseTheOpenMeets) {
    {
        std::ofstream plain(Dir / "plain-file");
    }
    std::filesystem::create_directory(Dir / "a-folder");
    struct TCase {
        const char* What;
        std::filesystem::path File;
        rtl::String Password;
        bool Prompt;
        bool Missing;
    };
    const TCase cases[] = {
        {"missing file", Dir / "none.cvx", u"Sesame-7", false, true},
        {"missing file, password outside the code page", Dir / "none.cvx", u"Sesame-\u0416", false, true},
        {"missing file, a prompt for the password", Dir / "none.cvx", u"", true, true},
        {"missing folder", Dir / "no-folder" / "none.cvx", u"Sesame-7", false, true},
        {"a file where the folder would be", Dir / "plain-file" / "none.cvx", u"Sesame-7", false, true},
        {"a folder at the name", Dir / "a-folder", u"Sesame-7", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const auto before = std::distance(std::filesystem::directory_iterator(Dir.Path()), {});
        TCVXDatabase db;
        db.SetDatabaseName(u"agenda");
        db.SetDatabaseFileName(c.File.u16string());
        db.SetPassword(c.Password);
        db.CryptoAlgorithm = craRijndael_256;
        int asked = 0;
        if (c.Prompt)
            db.OnPassword = [&](TCVXDatabase&, bool& Continue) {
                ++asked;
                Continue = false;
            };
        const std::string missing = "Database file '" + c.File.string() + "' does not exist";
        bool raised = false;
        try {
            db.Open();
        } catch (const ::data::EDatabaseError& e) {
            raised = true;
            if (c.Missing) EXPECT_EQ(e.Message(), missing);
            else EXPECT_NE(e.Message(), missing);
        } catch (const ECVXException& e) {
            raised = true;
            EXPECT_FALSE(c.Missing) << e.what();
        }
        EXPECT_TRUE(raised);
        EXPECT_FALSE(db.Connected());
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), before);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(c.File) += "-journal"));
        if (c.Missing) EXPECT_FALSE(std::filesystem::exists(c.File));
    }
    // The same component opens the file once it is there.
    CreateAgenda();
    auto db = Agenda();
    db->Open();
    EXPECT_TRUE(db->Connected());
}

TEST_F(DatabaseComponent, OpeningChecksTheNameAndTheFile) {
    TCVXDatabase db;
    db.SetDatabaseFileName(File.u16string());
    EXPECT_EQ(DatabaseErrorText([&] { db.Open(); }), "Database name missing");
    db.SetDatabaseName(u"agenda");
    EXPECT_EQ(DatabaseErrorText([&] { db.Open(); }), "Database file '" + File.string() + "' does not exist");
    db.SetSessionName(u"Nowhere");
    EXPECT_EQ(storagetest::CodeOf([&] { db.Open(); }), 20002);
    EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseComponent, CurrentVersionIgnoresTheLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // a comma locale where installed
    EXPECT_EQ(TCVXDatabase::CurrentVersion(), u"7.40 ");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(DatabaseComponent, TableExistsStaysConnectedGetTablesListDoesNotAndNeverRaises) {
    CreateAgenda();
    auto db = Agenda();
    EXPECT_FALSE(db->TableExists(u"days"));
    EXPECT_TRUE(db->Connected());
    db->Close();
    rtl::TStringList list;
    db->GetTablesList(list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(db->Connected());
    db.reset();
    // A wrong password: no exception, still closed, nothing listed.
    auto wrong = Agenda(u"wrong");
    wrong->SilentMode = true;
    EXPECT_NO_THROW(wrong->GetTablesList(list));
    EXPECT_FALSE(wrong->Connected());
    // TableExists does not turn a wrong password into "no such table".
    EXPECT_EQ(storagetest::CodeOf([&] { (void)wrong->TableExists(u"days"); }), 30445);
}

TEST_F(DatabaseComponent, TransactionsNeedAConnectionAndNest) {
    CreateAgenda();
    auto db = Agenda();
    const std::string closed = "Cannot perform this operation on a closed database";
    EXPECT_EQ(DatabaseErrorText([&] { db->StartTransaction(); }), closed);
    EXPECT_EQ(DatabaseErrorText([&] { db->Commit(); }), closed);
    EXPECT_EQ(DatabaseErrorText([&] { db->Rollback(); }), closed);
    EXPECT_FALSE(db->InTransaction());
    db->Open();
    db->StartTransaction();
    EXPECT_TRUE(db->InTransaction());
    EXPECT_EQ(DatabaseErrorText([&] { db->StartTransaction(); }), "Database is already within a transaction");
    db->Commit();
    EXPECT_FALSE(db->InTransaction());
    db->StartTransaction();
    db->Rollback();
    EXPECT_FALSE(db->InTransaction());
}

TEST_F(DatabaseComponent, DeleteAndRenameWorkOnClosedDatabasesAndReportFailures) {
    CreateAgenda();
    auto db = Agenda();
    db->Open();
    EXPECT_EQ(DatabaseErrorText([&] { db->DeleteDatabase(); }), "Cannot perform this operation on an open database");
    db->Close();
    const auto renamed = Dir / "renamed.cvx";
    db->RenameDatabase(renamed.u16string());
    EXPECT_EQ(db->DatabaseFileName(), renamed.u16string());
    EXPECT_TRUE(std::filesystem::exists(renamed));
    // Renaming onto an existing file would destroy it: refused, name kept.
    WriteAll(File, {'k', 'e', 'e', 'p'});
    EXPECT_NE(DatabaseErrorText([&] { db->RenameDatabase(File.u16string()); }), "");
    EXPECT_EQ(db->DatabaseFileName(), renamed.u16string());
    EXPECT_EQ(ReadAll(File).size(), 4u);
    db->DeleteDatabase();
    EXPECT_FALSE(db->Exists());
    // Deleting what is not there is a failure, not a silent success.
    EXPECT_EQ(DatabaseErrorText([&] { db->DeleteDatabase(); }),
              "Cannot delete database file '" + renamed.string() + "'");
}

// The header's version (offset 18, a double) and write state (offset 42).
void PatchHeader(const std::filesystem::path& File, double Version, std::uint8_t WriteState) {
    std::vector<char> bytes = ReadAll(File);
    ASSERT_GT(bytes.size(), 64u);
    std::memcpy(bytes.data() + 18, &Version, sizeof Version);
    bytes[42] = static_cast<char>(WriteState);
    WriteAll(File, bytes);
}

TEST_F(DatabaseComponent, UncleanFileAsksForRepairAndOldFileAnnouncesConversion) {
    CreateAgenda();
    PatchHeader(File, 7.4, 1);
    {  // Not closed properly: the question; No opens the file as it is.
        auto db = Agenda();
        Dialogs.ConfirmAnswer = false;
        db->Open();
        EXPECT_TRUE(db->Connected());
        ASSERT_EQ(Dialogs.Confirms.size(), 1u);
        EXPECT_EQ(Dialogs.Confirms[0],
                  u"Database file was not correctly closed last time. Do you want to repair it?");
    }
    PatchHeader(File, 7.4, 1);
    {  // OnNeedRepair answers instead (DoRepair passed in unset).
        auto db = Agenda();
        int calls = 0;
        db->OnNeedRepair = [&](TCVXDatabase&, bool& DoRepair) {
            EXPECT_FALSE(DoRepair);
            ++calls;
        };
        db->Open();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(Dialogs.Confirms.size(), 1u);
    }
    PatchHeader(File, 7.4, 1);
    {  // Silent mode and the no-request flag: no question.
        auto db = Agenda();
        db->SilentMode = true;
        db->Open();
        db->Close();
        db->SilentMode = false;
        db->FNoRequestAutoRepair = true;
        db->Open();
        EXPECT_EQ(Dialogs.Confirms.size(), 1u);
        EXPECT_TRUE(Dialogs.Infos.empty());
    }
    PatchHeader(File, 2.5, 2);
    {  // An old format: the notice, then the conversion; a failed one is 20238.
        const std::vector<char> before = ReadAll(File);
        TCVXDatabase::SetRepairHook([](TCVXDatabase&, rtl::String&) { throw std::runtime_error("cannot convert"); });
        auto db = Agenda();
        EXPECT_EQ(storagetest::CodeOf([&] { db->Open(); }), 20238);
        ASSERT_EQ(Dialogs.Infos.size(), 1u);
        EXPECT_EQ(Dialogs.Infos[0],
                  u"Database file you are opening is of old format. It will be converted to the current Corvanex "
                  u"Database format now. It is recommended to make a backup of the database before continuing.");
        EXPECT_FALSE(db->Connected());
        EXPECT_FALSE(db->FNoRequestAutoRepair) << "restored after the conversion";
        EXPECT_EQ(ReadAll(File), before);
        TCVXDatabase::SetRepairHook(nullptr);
    }
    {  // The conversion through the maintenance hook, with its log shown.
        TCVXDatabase::SetRepairHook([](TCVXDatabase& db, rtl::String& Log) {
            EXPECT_TRUE(db.FNoRequestAutoRepair);
            Log = u"2 records dropped";
        });
        auto db = Agenda();
        db->Open();  // the hook left the header as it was, so the file opens unchanged
        EXPECT_TRUE(db->Connected());
        ASSERT_EQ(Dialogs.Warnings.size(), 1u);
        EXPECT_EQ(Dialogs.Warnings[0], u"2 records dropped");
        TCVXDatabase::SetRepairHook(nullptr);
    }
}

}  // namespace
