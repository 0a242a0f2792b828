#pragma once
// The session the disk engine's tests connect to a disk database: a core test
// session that asks for multi-user mode unless the test says otherwise.

#include "tests/dbengine/core/CoreTestSupport.h"

namespace disktest {

class TDiskTestSession : public coretest::TFakeSession {
public:
    TDiskTestSession() : TFakeSession(-1, true) {}
};

}  // namespace disktest
