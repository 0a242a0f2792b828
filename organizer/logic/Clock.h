#pragma once
// The time the organizer's timers and alarms see. Production reads the system
// clock; tests inject a clock they move by hand, so no test waits.

#include "platform/rtl/DateUtils.h"

namespace organizer {

class IClock {
public:
    virtual ~IClock() = default;
    virtual rtl::TDateTime Now() const = 0;
};

class TSystemClock : public IClock {
public:
    rtl::TDateTime Now() const override { return rtl::Now(); }
};

// A clock that shows whatever it was last set to.
class TManualClock : public IClock {
public:
    explicit TManualClock(rtl::TDateTime now = 0) : FNow(now) {}
    rtl::TDateTime Now() const override { return FNow; }
    void Set(rtl::TDateTime now) { FNow = now; }

private:
    rtl::TDateTime FNow;
};

}  // namespace organizer
