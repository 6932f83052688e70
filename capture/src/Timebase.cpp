#include <capture/Timebase.h>

#include <coreaudio/HostTime.h>

namespace capture {

CMTime hostClockNow() {
    return CMClockGetTime(CMClockGetHostTimeClock());
}

}  // namespace capture
