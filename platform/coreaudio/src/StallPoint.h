#pragma once
// A point inside an I/O procedure's invocation where the simulated HAL can hold the
// I/O thread, to model a callback that is still running when its client tears down.
//
// The I/O thread arms a stall for one invocation; the first host-clock conversion the
// procedure makes on that thread (where a real HAL thread would be descheduled)
// reports that the procedure is running and then blocks for the stall's duration.

namespace coreaudio {

class StallPoint {
public:
    virtual ~StallPoint() = default;
    // Called on the I/O thread, inside the client's procedure.
    virtual void reached() = 0;
};

// Arms (or, with nullptr, disarms) a stall for the calling thread.
void armStall(StallPoint* stall);

}  // namespace coreaudio
