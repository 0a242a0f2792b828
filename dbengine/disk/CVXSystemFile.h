#pragma once
// The engine's file seam over the real file system: every database file and
// journal goes through the runtime library's one file handle (rtl::TFileHandle),
// whose byte locks are open-file-description locks with the rules the engine
// relies on. A handle opened for reading takes shared locks (the system allows
// no exclusive lock there); they still exclude every writer's lock.

#include "dbengine/disk/CVXFileIO.h"

namespace dbengine {

// The one instance; stateless and thread-safe.
ICVXFileSystem& SystemFileSystem();

}  // namespace dbengine
