#pragma once
// What the component tests over both kinds of database share.

#include <filesystem>
#include <memory>
#include <string>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"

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

}  // namespace componenttest
