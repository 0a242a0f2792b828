#pragma once
// The engine's file seam over the real file system: every database file and
// journal goes through the runtime library's one file handle (rtl::TFileHandle),
// whose byte locks are open-file-description locks with the rules the engine
// relies on. A handle opened for reading takes shared locks (the system allows
// no exclusive lock there); they still exclude every writer's lock.

#include <cstdint>

#include "dbengine/disk/CVXFileIO.h"

namespace dbengine {

// The one instance; stateless and thread-safe.
ICVXFileSystem& SystemFileSystem();

// How many times, in the process, a batch of reads of a system file waited
// for answers the system had not given by the end of the batch's submission
// (a system call each); answers already there are taken without one. A
// measure for tests.
std::uint64_t SystemBatchWaits();

}  // namespace dbengine
