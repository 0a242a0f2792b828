#pragma once
// The two contacts stores the contacts tests run against: the in-memory one
// and the program's table store (a real database file through the engine's
// components). TProbeStore forwards to either and adds what the tests look at
// besides the interface: the password and file of the database last opened,
// and a failure for the next password change.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "organizer/logic/ContactsStore.h"
#include "organizer/logic/ContactsTableStore.h"

namespace orgtest {

// The engine set up once for the whole test program (the table store needs
// the B-tree indexes and the components' sessions).
inline void StartEngine() {
    static const bool started = [] {
        dbengine::InstallBTreeIndexFactory();
        dbengine::InitializeComponents();
        return true;
    }();
    (void)started;
}

struct TContactsStoreKind {
    std::string Name;
    std::function<std::unique_ptr<organizer::IContactsStore>()> Make;
};

inline void PrintTo(const TContactsStoreKind& kind, std::ostream* os) { *os << kind.Name; }

inline std::vector<TContactsStoreKind> ContactsStoreKinds() {
    return {
        {"Memory", [] { return std::make_unique<organizer::TMemoryContactsStore>(); }},
        {"Table",
         [] {
             StartEngine();
             return std::make_unique<organizer::TContactsTableStore>();
         }},
    };
}

inline std::string ContactsStoreKindName(const ::testing::TestParamInfo<TContactsStoreKind>& info) {
    return info.param.Name;
}

class TProbeStore : public organizer::IContactsStore {
public:
    explicit TProbeStore(std::unique_ptr<organizer::IContactsStore> real) : FReal(std::move(real)) {}

    void Open(const QString& fileName, const QString& password) override { FReal->Open(fileName, password); }
    void Close() override { FReal->Close(); }
    bool Active() const override { return FReal->Active(); }
    void SetFilter(organizer::TContactFilter accept) override { FReal->SetFilter(std::move(accept)); }
    void SetGroupFilter(int group) override { FReal->SetGroupFilter(group); }
    int RecordCount() const override { return FReal->RecordCount(); }
    organizer::TContact Record(int recNo) const override { return FReal->Record(recNo); }
    QString FieldText(int recNo, int field) const override { return FReal->FieldText(recNo, field); }
    int RecNoOf(organizer::TContactId id) const override { return FReal->RecNoOf(id); }
    organizer::TContactId Insert(const organizer::TContact& contact) override { return FReal->Insert(contact); }
    void Update(const organizer::TContact& contact) override { FReal->Update(contact); }
    void Delete(organizer::TContactId id) override { FReal->Delete(id); }
    void ChangePassword(const QString& password, const organizer::TContactsProgress& progress) override {
        if (FailNextPasswordChange) {
            FailNextPasswordChange = false;
            throw organizer::EContactsStoreError("Operation Change password failed: disk full");
        }
        FReal->ChangePassword(password, progress);
    }

    bool IsTable() const { return dynamic_cast<organizer::TContactsTableStore*>(FReal.get()) != nullptr; }
    QString Password() const {
        if (auto* m = dynamic_cast<organizer::TMemoryContactsStore*>(FReal.get())) return m->Password();
        return static_cast<organizer::TContactsTableStore&>(*FReal).Password();
    }
    QString FileName() const {
        if (auto* m = dynamic_cast<organizer::TMemoryContactsStore*>(FReal.get())) return m->FileName();
        return static_cast<organizer::TContactsTableStore&>(*FReal).FileName();
    }
    organizer::IContactsStore& Real() { return *FReal; }

    bool FailNextPasswordChange = false;

private:
    std::unique_ptr<organizer::IContactsStore> FReal;
};

}  // namespace orgtest
