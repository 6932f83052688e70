#pragma once
// One I/O procedure of a simulated device and the real-time thread that calls it.
//
// While started, the thread paces itself by the host clock: cycle k covers device
// frames [kN, (k+1)N) (N = the buffer frame size) and is delivered once its last
// frame has been "recorded", i.e. at the host time of frame (k+1)N. Each call gets
// the mix of the device's taps in the device's input format, the input time stamp
// (sample time kN, the host time of frame kN) and the "now" stamp (sample time
// (k+1)N, the host time of the call). Faults of the state change what is delivered;
// a drifting device clock changes the host times of its frames (and so the pacing),
// never the sample times.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <coreaudio/AudioHardware.h>

#include "CoreAudioState.h"
#include "CycleBuffers.h"
#include "ListenerDispatcher.h"
#include "SoundSource.h"
#include "StallPoint.h"

namespace coreaudio {

// What a running tap hears, shared by the tap object and the devices that read it.
struct TapCore {
    explicit TapCore(AudioObjectID tapId, StreamFormat tapFormat) : id(tapId), format(std::move(tapFormat)) {}

    const AudioObjectID id;
    std::mutex mutex;
    StreamFormat format;                                                      // guarded by mutex
    std::shared_ptr<const SourceList> sources = std::make_shared<SourceList>();  // guarded by mutex
};

// The state of an aggregate device that its I/O threads share with the HAL.
struct DeviceCore {
    DeviceCore(AudioObjectID deviceId, std::vector<std::shared_ptr<TapCore>> deviceTaps, StreamFormat format,
               bool input)
        : id(deviceId), taps(std::move(deviceTaps)), hasInput(input), inputFormat(std::move(format)) {}

    const AudioObjectID id;
    const std::vector<std::shared_ptr<TapCore>> taps;
    const bool hasInput;
    std::mutex mutex;
    StreamFormat inputFormat;  // guarded by mutex
    std::atomic<bool> alive{true};
    std::atomic<bool> canRun{true};  // cleared when the device stops running by itself
    std::atomic<int> runningProcs{0};

    bool isRunning() const { return alive.load() && canRun.load() && runningProcs.load() > 0; }
};

class IOProcRunner : public std::enable_shared_from_this<IOProcRunner>, private StallPoint {
public:
    IOProcRunner(std::shared_ptr<DeviceCore> device, AudioDeviceIOProc proc, void* clientData,
                 ListenerDispatcher& listeners);
    ~IOProcRunner() override;

    // Starts the thread (a started runner stays as it is); the device records its
    // frame 0 at `startHostTime`.
    void start(UInt32 bufferFrameSize, IOFaults faults, std::uint64_t startHostTime);
    // Stops calling the procedure. Returns once no call is under way, except that
    // with a stall fault it returns as soon as the final, stalled call has entered
    // the procedure, leaving that call to finish on its own. That final call is the
    // cycle under way at the stop; cycles whose time had already come (a thread
    // running late) are delivered before it.
    void stop();
    bool started() const;

private:
    void run();
    void invoke(std::uint64_t cycle, double sampleTime, std::uint64_t inputHostTime, bool stall);
    void reached() override;
    void applyFormatChange(const StreamFormat& format);
    void applyDeviceFailure(bool staysAlive);
    // Host ticks between two frames of the device's clock (its drift included).
    double hostTicksPerFrame() const;

    const std::shared_ptr<DeviceCore> device_;
    const AudioDeviceIOProc proc_;
    void* const clientData_;
    ListenerDispatcher& listeners_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool started_ = false;          // guarded by mutex_
    bool stopRequested_ = false;    // guarded by mutex_
    bool stallEntered_ = false;     // guarded by mutex_
    bool threadDone_ = false;       // guarded by mutex_
    std::uint64_t stopHostTime_ = 0;  // guarded by mutex_: when the stop was asked for
    UInt32 bufferFrameSize_ = 512;  // set before the thread starts
    IOFaults faults_;               // set before the thread starts
    std::uint64_t startHostTime_ = 0;  // set before the thread starts

    // Used by the I/O thread only.
    CycleBuffers buffers_;
    std::vector<double> left_;
    std::vector<double> right_;
    StreamFormat format_;
    std::uint64_t jitterState_ = 0;
};

}  // namespace coreaudio
