/*
 * Reads the host clock and classifies a stamp against the time it was due: two or more source
 * frames early is an overlap, two or more late is a gap, and anything nearer is continuous.
 */
#include <capture/Timebase.h>

#include <coreaudio/HostTime.h>

namespace capture {

CMTime hostClockNow() {
    return CMClockGetTime(CMClockGetHostTimeClock());
}

Continuity continuity(CMTime stamp, CMTime due, std::int32_t sourceRate) {
    const CMTime difference = CMTimeSubtract(stamp, due);
    if (!CMTIME_IS_NUMERIC(difference) || CMTimeCompare(difference, CMTimeMake(-2, sourceRate)) <= 0)
        return Continuity::overlap;
    return CMTimeCompare(difference, CMTimeMake(2, sourceRate)) >= 0 ? Continuity::gap : Continuity::continuous;
}

}  // namespace capture
