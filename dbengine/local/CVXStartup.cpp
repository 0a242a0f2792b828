/*
 * Sets up the engine's process-wide state and takes it down again, and builds the disk database
 * objects the session works with. InitializeEngine and FinalizeEngine share a counter under
 * GStartupLock: the first start does the set-up and the last finish undoes it. Between the two,
 * the session reaches disk databases through GSystemDiskFactory, which wraps a
 * TCVXDiskDatabaseData over the system's file system and sleeper. GStartupLog records the order in
 * which the modules were set up.
 */
#include "dbengine/local/CVXStartup.h"

#include <mutex>

#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/memory/CVXMemoryEngine.h"
#include "dbengine/memory/CVXTemporaryEngine.h"
#include "dbengine/storage/CVXCipher.h"
#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXDecUtil.h"
#include "dbengine/storage/CVXMemory.h"
#include "dbengine/storage/CVXPPM.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// A disk database object behind the session's interface.
class TDiskDatabase : public ICVXDiskDatabase {
public:
    TDiskDatabase(const TCVXDiskDatabaseSettings& Settings, ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper)
        : FData(FileSystem, Settings.FileName, Sleeper) {
        // The settings are copied into FData here and nothing is opened yet.
        FData.ReadOnly = Settings.ReadOnly;
        FData.FMaxSessionCount = static_cast<std::uint32_t>(Settings.MaxSessionCount);
        FData.FPassword = Settings.Password;
        FData.FPageSize = static_cast<std::uint16_t>(Settings.PageSize);
        FData.FPageCountInExtent = static_cast<std::uint16_t>(Settings.PageCountInExtent);
        FData.SessionName = Settings.SessionName;
    }
    TCVXDatabaseData& Data() override { return FData; }
    bool Encrypted() override { return FData.Encrypted(); }
    const TCVXPassword& Password() override { return FData.FPassword; }
    std::int32_t PageSize() override { return FData.FPageSize; }
    std::int32_t PageCountInExtent() override { return FData.FPageCountInExtent; }
    std::int32_t MaxSessionCount() override { return static_cast<std::int32_t>(FData.FMaxSessionCount); }
    bool GetSuppressDBHeaderErrors() override {
        // The free space manager is asked while the database is open; while it is closed, the last
        // value set through this object answers.
        return FData.IsOpened() ? FData.DiskPageManager().FreeSpaceManager().SuppressDBHeaderErrors() : FSuppress;
    }
    void SetSuppressDBHeaderErrors(bool Value) override {
        FSuppress = Value;
        if (FData.IsOpened()) FData.DiskPageManager().FreeSpaceManager().SetSuppressDBHeaderErrors(Value);
    }
    void TruncateDatabase() override { FData.TruncateDatabase(); }
    std::int32_t GetDBFileConnectionsCount() override { return FData.GetDBFileConnectionsCount(); }

private:
    TCVXDiskDatabaseData FData;
    bool FSuppress = false;
};

class TDiskDatabaseFactory : public ICVXDiskDatabaseFactory {
public:
    // Goes through the free function of the same name, so both ways of making a disk database
    // share one construction path.
    std::unique_ptr<ICVXDiskDatabase> NewDiskDatabase(const TCVXDiskDatabaseSettings& Settings) override {
        return dbengine::NewDiskDatabase(Settings, SystemFileSystem(), SystemSleeper());
    }
};

std::mutex GStartupLock;
int GStartupCount = 0;
std::vector<std::string> GStartupLog;
TDiskDatabaseFactory GSystemDiskFactory;

void Start(const char* Module) { GStartupLog.emplace_back(Module); }

}  // namespace

std::unique_ptr<ICVXDiskDatabase> NewDiskDatabase(const TCVXDiskDatabaseSettings& Settings,
                                                  ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper) {
    return std::make_unique<TDiskDatabase>(Settings, FileSystem, Sleeper);
}

void InitializeEngine() {
    std::lock_guard lock(GStartupLock);
    // The count goes up even when the set-up is skipped, so each call needs its own
    // FinalizeEngine.
    if (GStartupCount++ > 0) return;
    GStartupLog.clear();
    // Text formats of the cipher code.
    StringFormat(-1);
    Start("CVXDecUtil");
    RegisterCipherClass(MakeCipher<TCipher_Rijndael>);
    Start("CVXCipher");
    // The result is dropped; the call is made for the set-up behind it.
    MemoryManager();
    Start("CVXMemory");
    GetLastCompressionError();
    Start("CVXCompression");
    PPMCriticalSection();
    Start("CVXPPM");
    // The single-byte case tables and collation ranks (fixed tables, no locale).
    rtl::UpperCaseA("a");
    rtl::LowerCaseA("A");
    Start("CVXTypesRoutines");
    // Both databases join the list after the memory manager has been set up, since their tables
    // take memory from it.
    DatabaseList().AddProcessDatabase(std::make_unique<TCVXMemoryDatabaseData>());
    DatabaseList().AddProcessDatabase(std::make_unique<TCVXTemporaryDatabaseData>());
    // The session gets a bare pointer, so the factory has static storage and is unregistered in
    // FinalizeEngine.
    SetDiskDatabaseFactory(&GSystemDiskFactory);
    Start("CVXDiskEngine");
}

void FinalizeEngine() {
    std::lock_guard lock(GStartupLock);
    // A call without a matching start is ignored. After two starts, the first finish brings the
    // count to 1 and returns, and the second brings it to 0 and cleans up.
    if (GStartupCount == 0 || --GStartupCount > 0) return;
    SetDiskDatabaseFactory(nullptr);
    DatabaseList().Clear();
}

int EngineStartupCount() {
    std::lock_guard lock(GStartupLock);
    return GStartupCount;
}

const std::vector<std::string>& EngineStartupLog() { return GStartupLog; }

}  // namespace dbengine
