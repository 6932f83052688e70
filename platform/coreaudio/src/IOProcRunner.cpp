/*
 * Runs one I/O procedure on its own thread, pacing the calls by the simulated host clock and
 * applying the state's I/O faults. start resets the flags shared under mutex_ and launches run,
 * whose thread keeps the runner alive through a shared_ptr. run waits for each cycle's deadline
 * and applies device failure, format change and dropped cycles. invoke then mixes the taps, fills
 * the buffers, builds the time stamps and calls the procedure. stop signals the thread through
 * wake_ and joins it; with a stall fault it waits only until reached reports that the final call
 * has entered its stall.
 */
#include "IOProcRunner.h"

#include <chrono>
#include <cmath>

#include <pthread.h>

#include "HostClock.h"

namespace coreaudio {
namespace {

constexpr UInt32 kStampFlags =
    kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;

// splitmix64: a small deterministic generator for the jitter fault.
std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

IOProcRunner::IOProcRunner(std::shared_ptr<DeviceCore> device, AudioDeviceIOProc proc, void* clientData,
                           ListenerDispatcher& listeners)
    : device_(std::move(device)), proc_(proc), clientData_(clientData), listeners_(listeners) {}

IOProcRunner::~IOProcRunner() {
    if (thread_.joinable()) {
        // The thread holds the runner through shared_from_this, so the last reference can drop on
        // the I/O thread itself. Joining there would wait on itself, so the thread is detached
        // instead.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
}

bool IOProcRunner::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void IOProcRunner::start(UInt32 bufferFrameSize, IOFaults faults, std::uint64_t startHostTime) {
    std::unique_lock lock(mutex_);
    if (started_) return;
    if (thread_.joinable()) {
        // A thread told to stop from inside its own procedure: let it end first.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            // The previous thread is joined outside the lock because it takes mutex_ before it
            // ends.
            lock.unlock();
            thread_.join();
            lock.lock();
        }
    }
    started_ = true;
    stopRequested_ = false;
    stallEntered_ = false;
    threadDone_ = false;
    bufferFrameSize_ = bufferFrameSize;
    faults_ = std::move(faults);
    startHostTime_ = startHostTime;
    // Counted before the thread exists, so isRunning is already true when start returns; stop
    // undoes the count.
    device_->runningProcs.fetch_add(1);
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void IOProcRunner::stop() {
    std::unique_lock lock(mutex_);
    if (!started_) return;
    started_ = false;
    stopRequested_ = true;
    // Taken under the lock, so that run can tell whether the cycle under way was already due when
    // the stop came.
    stopHostTime_ = mach_absolute_time();
    wake_.notify_all();
    device_->runningProcs.fetch_sub(1);
    // Called from inside the procedure: joining would wait on this thread itself, so the loop sees
    // stopRequested_ and ends after the call returns.
    if (thread_.get_id() == std::this_thread::get_id()) return;  // ends after this call returns
    if (faults_.stallAtStopMs > 0) {
        // With a stall fault, this waits until the final call reports through reached that it has
        // entered its stall, or until the thread ends without one.
        wake_.wait(lock, [&] { return stallEntered_ || threadDone_; });
        if (!threadDone_) {
            thread_.detach();  // the stalled call finishes on its own
            return;
        }
    }
    // The thread is joined outside the lock because run takes mutex_ to set threadDone_ before it
    // ends.
    std::thread thread = std::move(thread_);
    lock.unlock();
    thread.join();
}

void IOProcRunner::reached() {
    {
        std::lock_guard lock(mutex_);
        stallEntered_ = true;
        wake_.notify_all();
    }
    // Sleeps without the lock, so stop, woken by stallEntered_, can return while the procedure is
    // still inside its call.
    std::this_thread::sleep_for(std::chrono::milliseconds(faults_.stallAtStopMs));
}

void IOProcRunner::applyFormatChange(const StreamFormat& format) {
    for (const std::shared_ptr<TapCore>& tap : device_->taps) {
        {
            std::lock_guard lock(tap->mutex);
            tap->format = format;
        }
        listeners_.post(tap->id, {kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal,
                                  kAudioObjectPropertyElementMain});
    }
    {
        std::lock_guard lock(device_->mutex);
        device_->inputFormat = format;
    }
    listeners_.post(device_->id, {kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput,
                                  kAudioObjectPropertyElementMain});
    format_ = format;
    // Reconfiguring after the taps and the device have taken the new format means this very
    // cycle's call is already delivered in it.
    buffers_.configure(format_, bufferFrameSize_);
}

void IOProcRunner::applyDeviceFailure(bool staysAlive) {
    // A dead device also clears alive. With staysAlive only canRun is cleared; isRunning turns
    // false in both cases.
    if (!staysAlive) {
        device_->alive.store(false);
        listeners_.post(device_->id, {kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal,
                                      kAudioObjectPropertyElementMain});
    }
    device_->canRun.store(false);
    listeners_.post(device_->id, {kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                                  kAudioObjectPropertyElementMain});
}

double IOProcRunner::hostTicksPerFrame() const {
    // A device clock running fast by p ppm records 1 + p/10^6 frames in the host
    // clock's time of one.
    return static_cast<double>(kHostTicksPerSecond) / format_.sampleRate() / (1 + faults_.clockDriftPpm * 1e-6);
}

void IOProcRunner::run() {
    pthread_setname_np(pthread_self(), "coreaudio.io");
    const UInt32 frames = bufferFrameSize_;
    {
        std::lock_guard lock(device_->mutex);
        format_ = device_->inputFormat;
    }
    buffers_.configure(format_, frames);
    left_.assign(frames, 0.0);
    right_.assign(frames, 0.0);
    // Every start replays the seed's sequence, so a state gives the same stamps each
    // time; the seed alone decides whether the first stamp comes early or late.
    jitterState_ = faults_.jitterSeed;

    std::uint64_t hostBase = startHostTime_;
    double sampleBase = 0;
    double sampleTime = 0;
    bool failed = false;
    for (std::uint64_t cycle = 0;; ++cycle, sampleTime += frames) {
        const double ticksPerFrame = hostTicksPerFrame();
        // The deadline is the host time of the frame after the cycle's last, counted from the
        // current rebased origin. At 512 frames and 48 kHz, cycle 0 falls due about 10.67 ms of
        // host time after startHostTime_.
        const std::uint64_t deadline =
            hostBase + static_cast<std::uint64_t>(std::llround((sampleTime + frames - sampleBase) * ticksPerFrame));
        bool finalStall = false;
        {
            std::unique_lock lock(mutex_);
            if (failed) {
                // After a device failure no more calls are made; the thread only waits for the
                // stop.
                wake_.wait(lock, [&] { return stopRequested_; });
            } else {
                wake_.wait_until(lock, steadyTimeOfHostTime(deadline), [&] { return stopRequested_; });
            }
            if (stopRequested_) {
                // Without a stall fault a stop ends the loop at once, and nothing more is
                // delivered.
                if (failed || faults_.stallAtStopMs == 0) break;
                // The final call is the cycle under way when the stop came: one whose
                // time had come already is delivered as it would have been on time.
                finalStall = deadline > stopHostTime_;
            }
        }
        // The final stalled call skips device failure, format change and dropping, and is always
        // delivered.
        if (!finalStall) {
            // The failing cycle itself is not delivered; continue still advances cycle and
            // sampleTime.
            if (faults_.deviceFailure && cycle == faults_.deviceFailure->atCycle) {
                applyDeviceFailure(faults_.deviceFailure->staysAlive);
                failed = true;
                continue;
            }
            if (faults_.formatChange && cycle == faults_.formatChange->atCycle) {
                // Rebases host time at this cycle's first frame, so frames after the change are
                // timed at the new sample rate while sample times carry on unbroken.
                hostBase += static_cast<std::uint64_t>(std::llround((sampleTime - sampleBase) * ticksPerFrame));
                sampleBase = sampleTime;
                applyFormatChange(faults_.formatChange->format);
            }
            // A dropped cycle is skipped, but its frames still count, so the next call's sample
            // time jumps ahead by one buffer.
            if (faults_.dropped(cycle)) continue;
        }
        const double framePeriod = hostTicksPerFrame();
        std::int64_t jitter = 0;
        if (faults_.jitterFrames > 0) {
            // The top 53 bits give a uniform double in [0, 1). That value is mapped into
            // (-jitterFrames, jitterFrames) frame periods and truncated to whole ticks.
            const double unit = static_cast<double>(nextRandom(jitterState_) >> 11) * 0x1.0p-53;  // [0, 1)
            jitter = static_cast<std::int64_t>(std::trunc((unit * 2 - 1) * faults_.jitterFrames * framePeriod));
        }
        // A negative jitter wraps when cast to unsigned, and the modular addition then subtracts
        // it. Only the input stamp carries jitter; the output stamp is derived from it.
        const std::uint64_t inputHostTime =
            hostBase + static_cast<std::uint64_t>(std::llround((sampleTime - sampleBase) * framePeriod)) +
            static_cast<std::uint64_t>(jitter);
        invoke(cycle, sampleTime, inputHostTime, finalStall);
        // A cycle that was already due at the stop comes round again with finalStall false. The
        // next wait returns at once, so late cycles keep being delivered until one whose deadline
        // lies past the stop becomes the stalled call.
        if (finalStall) break;
    }
    std::lock_guard lock(mutex_);
    // Tells a stop that is waiting for a stall that the thread ended without one.
    threadDone_ = true;
    wake_.notify_all();
}

void IOProcRunner::invoke(std::uint64_t cycle, double sampleTime, std::uint64_t inputHostTime, bool stall) {
    const UInt32 frames = bufferFrameSize_;
    const double rate = format_.sampleRate();
    std::fill(left_.begin(), left_.end(), 0.0);
    std::fill(right_.begin(), right_.end(), 0.0);
    // Each tap's source list is copied as a shared_ptr under its lock and then read without the
    // lock. The list is const, so the copy stays valid even if the tap swaps in a new one.
    for (const std::shared_ptr<TapCore>& tap : device_->taps) {
        std::shared_ptr<const SourceList> sources;
        {
            std::lock_guard lock(tap->mutex);
            sources = tap->sources;
        }
        for (const std::shared_ptr<const SoundSource>& source : *sources) {
            // Sources add into the zeroed mix at the cycle's sample position and the current
            // format's rate.
            source->addTo(left_.data(), right_.data(), static_cast<std::uint64_t>(sampleTime), frames, rate);
        }
    }
    buffers_.fill(left_.data(), right_.data(), frames);

    const double ticksPerFrame = hostTicksPerFrame();
    AudioTimeStamp input{};
    input.mSampleTime = sampleTime;
    input.mHostTime = inputHostTime;
    input.mRateScalar = 1.0;
    input.mFlags = kStampFlags;
    AudioTimeStamp now{};
    now.mSampleTime = sampleTime + frames;
    // The now stamp carries the real time of the call, so it trails the input stamp by a buffer
    // plus however late the thread woke.
    now.mHostTime = mach_absolute_time();
    now.mRateScalar = 1.0;
    now.mFlags = kStampFlags;
    AudioTimeStamp output{};
    // The output stamp is two buffers ahead of the input stamp in both sample time and host time.
    output.mSampleTime = sampleTime + 2.0 * frames;
    output.mHostTime = inputHostTime + static_cast<std::uint64_t>(std::llround(2.0 * frames * ticksPerFrame));
    output.mRateScalar = 1.0;
    output.mFlags = kStampFlags;
    // From fromCycle on, each chosen stamp loses its host-time valid flag and its host time is
    // zeroed; sample times are untouched.
    if (faults_.missingHostTime && cycle >= faults_.missingHostTime->fromCycle) {
        if (faults_.missingHostTime->input) {
            input.mFlags &= ~UInt32{kAudioTimeStampHostTimeValid};
            input.mHostTime = 0;
        }
        if (faults_.missingHostTime->now) {
            now.mFlags &= ~UInt32{kAudioTimeStampHostTimeValid};
            now.mHostTime = 0;
        }
    }
    AudioBufferList noBuffers{};
    AudioBufferList outputData{};
    // A device without input gets a list of zero buffers. The output list passed to the procedure
    // is always empty.
    const AudioBufferList* inputData = device_->hasInput ? buffers_.list() : &noBuffers;
    // The stall is armed only around the call, so only a host time conversion the procedure makes
    // during this final call triggers reached.
    if (stall) armStall(this);
    proc_(device_->id, &now, inputData, &input, &outputData, &output, clientData_);
    armStall(nullptr);
}

}  // namespace coreaudio
