#pragma once
// The engine's start-up: each engine module that keeps process-wide state
// sets it up once, in link order (text formats, the page cipher list, the
// memory manager, the compression texts, the PPM lock, the single-byte case
// and collation tables), then the process-wide databases "MEMORY" and "TEMP"
// join the database list and the disk engine's factory is registered with
// the session. A counter guards it: a second call does nothing but count, and
// the clean-up runs when the last caller finishes. No library is ever loaded
// (the wide-character functions are the engine's own, in rtl/Collation).
//
// Only the clean-up frees the databases. A process that ends without it
// leaves them to the process's end: the memory manager and the database list
// are never destroyed, so no static or thread-local object that goes at exit,
// in whatever order, finds them or their pools gone.
//
// The B-tree index factory is registered by the program (InstallBTreeIndexFactory);
// start-up does not depend on it.

#include <memory>
#include <string>
#include <vector>

namespace dbengine {

class ICVXDiskDatabase;
class ICVXFileSystem;
class ICVXSleeper;
struct TCVXDiskDatabaseSettings;

// The disk database object the registered factory makes, over FileSystem
// and with its short waits going to Sleeper (tests put their own in).
std::unique_ptr<ICVXDiskDatabase> NewDiskDatabase(const TCVXDiskDatabaseSettings& Settings,
                                                  ICVXFileSystem& FileSystem, ICVXSleeper& Sleeper);

// Runs the start-up once per process (nested calls only count).
void InitializeEngine();
// The matching clean-up: at the last call the databases are freed, the disk
// factory is unregistered and the counter starts again.
void FinalizeEngine();
// How many times InitializeEngine ran without a matching FinalizeEngine.
int EngineStartupCount();
// The modules set up by the last start-up, in the order they ran.
const std::vector<std::string>& EngineStartupLog();

// Holds the engine started for a scope (tests, tools).
class TCVXEngineScope {
public:
    TCVXEngineScope() { InitializeEngine(); }
    ~TCVXEngineScope() { FinalizeEngine(); }
    TCVXEngineScope(const TCVXEngineScope&) = delete;
    TCVXEngineScope& operator=(const TCVXEngineScope&) = delete;
};

}  // namespace dbengine
