#pragma once
// What the component tests over both kinds of database share.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXTable.h"
#include "tests/common/TempDir.h"

namespace componenttest {

// An open database component: a new file "<Name>.cvx" in Dir named Name
// (OnDisk), else the built-in MEMORY database, which needs no file. Installs
// the B-tree index factory first. Dir: a folder path or a test folder.
template <class TDir>
std::unique_ptr<dbengine::TCVXDatabase> OpenTestDatabase(bool OnDisk, const TDir& Dir, const std::u16string& Name) {
    dbengine::InstallBTreeIndexFactory();
    auto db = std::make_unique<dbengine::TCVXDatabase>();
    if (OnDisk) {
        db->SetDatabaseName(Name);
        db->SetDatabaseFileName((Dir / std::filesystem::path(Name + u".cvx")).u16string());
        db->CreateDatabase();
    } else {
        db->SetDatabaseName(u"MEMORY");
        db->Temporary = true;
    }
    db->Open();
    return db;
}

// A test run on a disk file (parameter true) and on the MEMORY database: a
// database named DbName in a folder of the test's own, and a table component
// named TableName on it, not yet created.
class TTableOnBoth : public ::testing::TestWithParam<bool> {
protected:
    TTableOnBoth(const char* Folder, std::u16string DbName, std::u16string TableName)
        : Dir(Folder), FDbName(std::move(DbName)), FTableName(std::move(TableName)) {}
    void SetUp() override { Db = OpenTestDatabase(GetParam(), Dir, FDbName); }
    std::unique_ptr<dbengine::TCVXTable> Table() {
        auto t = std::make_unique<dbengine::TCVXTable>();
        t->SetDatabaseName(Db->DatabaseName());
        if (!GetParam()) t->SetInMemory(true);
        t->SetTableName(FTableName);
        return t;
    }

    dbengine::TCVXComponentsScope Scope;
    vktest::TTempDir Dir;
    std::unique_ptr<dbengine::TCVXDatabase> Db;

private:
    std::u16string FDbName, FTableName;
};

}  // namespace componenttest
