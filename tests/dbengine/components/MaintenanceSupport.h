/*
 * Sets up and reads back the tables that copy and maintenance tests work on. Database and Items
 * only fill in properties, so the caller still creates and opens them; DefineItems supplies the
 * structure before the table is created. AddItem and ExpectedRows use the same formula for a row,
 * so the result of Rows can be compared directly with the ids put in. TWaitDialogs becomes the
 * engine's dialogs through its base class and gives its one log to every wait form it creates.
 */
#pragma once
// What the table-copy and maintenance tests share: a recording wait form and
// dialogs that hand it out, a small "items" table (Id, Name, Amount, index
// "byId" on Id) on a disk database, and file helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/storage/StorageTestSupport.h"
#include "tests/dbengine/components/ScriptedDialogs.h"

namespace maintenancetest {

using namespace dbengine;

// What one wait form was told, in order ("show:<text>", "visible", "pos:<n>", "close").
struct TWaitLog {
    std::vector<std::string> Calls;
    // Counts the forms handed out; successive forms append to the same Calls list.
    int Forms = 0;
    // The form answers Terminated once its bar reached this (never when < 0).
    int AbortAt = -1;
};

class TRecordingWaitForm : public ICVXWaitForm {
public:
    // Keeps a reference, so the log has to outlive the form.
    explicit TRecordingWaitForm(TWaitLog& Log) : FLog(Log) {}
    void Show(const rtl::String& Text) override {
        FState.Start();
        FLog.Calls.push_back("show:" + rtl::U8(Text));
    }
    void MakeVisible() override { FLog.Calls.push_back("visible"); }
    void SetPosition(int PercentDone) override {
        FState.SetPosition(PercentDone);
        FLog.Calls.push_back("pos:" + std::to_string(PercentDone));
        // The position is logged before the abort: with AbortAt 50 and positions 30 and 60,
        // "pos:60" is still recorded and Terminated is judged from the aborted state after that.
        // AbortAt 0 aborts at the first position.
        if (FLog.AbortAt >= 0 && PercentDone >= FLog.AbortAt) FState.Abort();
    }
    // Left out of the log, so expected call lists don't depend on how often messages are pumped.
    void ProcessMessages() override {}
    bool Terminated() const override { return FState.Terminated(); }
    void Close() override {
        FState.Close();
        FLog.Calls.push_back("close");
    }

private:
    TWaitLog& FLog;
    TCVXWaitFormState FState;
};

class TWaitDialogs : public componenttest::TScriptedDialogs {
public:
    TWaitLog Wait;
    std::unique_ptr<ICVXWaitForm> CreateWaitForm() override {
        ++Wait.Forms;
        return std::make_unique<TRecordingWaitForm>(Wait);
    }
};

inline std::vector<char> ReadAll(const std::filesystem::path& p) {
    // Binary mode keeps the bytes as they are on disk, without newline translation. A file that
    // can't be opened gives an empty vector.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using storagetest::CodeOf;
using storagetest::ErrorText;

inline std::unique_ptr<TCVXDatabase> Database(const rtl::String& Name, const std::filesystem::path& File,
                                              const rtl::String& Password,
                                              TCVXCryptoAlgorithm Cipher = craRijndael_256) {
    auto db = std::make_unique<TCVXDatabase>();
    db->SetDatabaseName(Name);
    db->SetDatabaseFileName(File.u16string());
    db->SetPassword(Password);
    db->CryptoAlgorithm = Cipher;
    return db;
}

inline std::unique_ptr<TCVXTable> Items(const rtl::String& DatabaseName, const rtl::String& TableName = u"items") {
    auto t = std::make_unique<TCVXTable>();
    t->SetDatabaseName(DatabaseName);
    t->SetTableName(TableName);
    return t;
}

inline void DefineItems(TCVXTable& t) {
    t.FieldDefs().Add(u"Id", data::ftInteger);
    t.FieldDefs().Add(u"Name", data::ftString, 40);
    t.FieldDefs().Add(u"Amount", data::ftFloat);
    t.IndexDefs().Add(u"byId", u"Id", 0);
}

inline void AddItem(TCVXTable& t, int Id) {
    t.Append();
    t.FieldByName(u"Id").SetAsInteger(Id);
    t.FieldByName(u"Name").SetAsString(u"item " + rtl::IntToStr(Id));
    // Multiples of 1.25 are exact in binary floating point, so the amount read back prints the
    // same text as in ExpectedRows.
    t.FieldByName(u"Amount").SetAsFloat(Id * 1.25);
    t.Post();
}

// Id -> "Name|Amount" of every row, in Id order.
inline std::vector<std::string> Rows(TCVXTable& t) {
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next())
        rows.push_back(std::to_string(t.FieldByName(u"Id").AsInteger()) + ":" +
                       rtl::U8(t.FieldByName(u"Name").AsString()) + "|" +
                       std::to_string(t.FieldByName(u"Amount").AsFloat()));
    // Makes the result independent of the table's current order. stoi stops at the colon, so 2
    // comes before 10, which plain text order would reverse.
    std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a) < std::stoi(b);
    });
    return rows;
}

// Keeps the order of Ids, so pass them ascending to match Rows. Id 3 gives "3:item 3|3.750000".
inline std::vector<std::string> ExpectedRows(const std::vector<int>& Ids) {
    std::vector<std::string> rows;
    for (int id : Ids)
        rows.push_back(std::to_string(id) + ":item " + std::to_string(id) + "|" + std::to_string(id * 1.25));
    return rows;
}

}  // namespace maintenancetest
