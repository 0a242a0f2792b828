#pragma once
// The calendar tests run over both stores: the rows in memory and the engine's
// table in a real database file. TCalendarStores makes stores of one kind
// that share their "files", so a reopened store finds what an earlier one
// wrote, and lets a test make the next maintenance step (compacting, password
// change) fail once: the copy is stopped, the old file stays.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXMain.h"
#include "organizer/logic/CalendarStore.h"
#include "organizer/logic/CalendarTableStore.h"

namespace orgtest {

enum class TCalendarStoreKind { Memory, Table };

inline std::string CalendarStoreKindName(const ::testing::TestParamInfo<TCalendarStoreKind>& info) {
    return info.param == TCalendarStoreKind::Memory ? "Memory" : "Table";
}

class TCalendarStores {
public:
    explicit TCalendarStores(TCalendarStoreKind kind) : FKind(kind) {
        if (kind == TCalendarStoreKind::Table) {
            dbengine::InstallBTreeIndexFactory();
            FScope = std::make_unique<dbengine::TCVXComponentsScope>();
        }
    }
    TCalendarStores(const TCalendarStores&) = delete;
    TCalendarStores& operator=(const TCalendarStores&) = delete;

    TCalendarStoreKind Kind() const { return FKind; }

    std::unique_ptr<organizer::ICalendarStore> New() {
        if (FKind == TCalendarStoreKind::Memory) return std::make_unique<organizer::TMemoryCalendarStore>(Files);
        return std::make_unique<organizer::TCalendarTableStore>(Maintenance());
    }

    // The next Compact or ChangePassword raises once, leaving everything as it was.
    void FailNextMaintenance() {
        if (FKind == TCalendarStoreKind::Memory) Files.FailNextMaintenance = true;
        else FFailNext = true;
    }

    organizer::TMemoryCalendarFiles Files;

private:
    // The engine's own maintenance; a failure asked for is the engine's too:
    // the copy's progress step says stop, so the copy is dropped and the old
    // file stays.
    organizer::TCalendarMaintenance Maintenance() {
        organizer::TCalendarMaintenance m;
        m.Compact = [this](dbengine::TCVXDatabase& db) {
            if (TakeFailure()) db.OnCompactProgress = Stop;
            return db.CompactDatabase();
        };
        m.ChangePassword = [this](dbengine::TCVXDatabase& db, const rtl::String& password,
                                  dbengine::TCVXCryptoAlgorithm algorithm) {
            if (TakeFailure()) db.OnChangePasswordProgress = Stop;
            return db.ChangePassword(password, algorithm);
        };
        return m;
    }
    static void Stop(void*, int, bool& Continue) { Continue = false; }
    bool TakeFailure() {
        const bool fail = FFailNext;
        FFailNext = false;
        return fail;
    }

    TCalendarStoreKind FKind;
    std::unique_ptr<dbengine::TCVXComponentsScope> FScope;
    bool FFailNext = false;
};

}  // namespace orgtest
