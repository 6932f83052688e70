/*
 * Builds and tears down one recording's Core Audio objects. setUp proves the source process, fills
 * a private tap description with its audio processes, creates the tap, checks its stereo format,
 * sizes the ring, configures the converter and timeline rate, creates a private aggregate device
 * over the tap, and checks that the device's input format matches the tap's. It then adds the two
 * format listeners and the I/O procedure, all given the raw AudioState pointer, fixes the timeline
 * origin, and starts the device. stop undoes this in reverse, waits for callbacks in flight, and
 * keeps the state alive for good if anything went wrong.
 */
#include <capture/Capture.h>

#include <algorithm>
#include <thread>

#include <unistd.h>

#include <appkit/NSWorkspace.h>
#include <coreaudio/HostTime.h>
#include <foundation/Bundle.h>
#include <foundation/ProcessInfo.h>

#include <capture/Applications.h>
#include <capture/CaptureIO.h>
#include <capture/ControlChannel.h>
#include <capture/Failure.h>
#include <capture/SampleFormat.h>
#include <capture/Timebase.h>

#include "Recording.h"
#include "Signals.h"

namespace capture {

namespace {

// size is passed in and out; a reply of any other size fails, so a partly filled value is never
// returned.
template <typename Value>
Value readSourceProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    Value value{};
    UInt32 size = sizeof value;
    const OSStatus status = AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value);
    if (status != noErr) failCoreAudio(operation::readSource, status);
    if (size != sizeof value) fail(captureSentence::invalidSourceProperty);
    return value;
}

// The program's own bundle identifier; empty when it has none.
std::string ownBundleIdentifier() {
    return foundation::Bundle::mainBundle().bundleIdentifier().value_or(std::string());
}

// The bundle identifier of the running application with process identifier `pid`;
// empty when there is none.
std::string bundleIdentifierOfApplication(std::int32_t pid) {
    // Searches every running application, not only the selectable ones, and returns the first one
    // with a matching identifier.
    for (const NSRunningApplication& application : NSWorkspace::sharedWorkspace().runningApplications()) {
        if (application.processIdentifier == pid) return application.bundleIdentifier.value_or(std::string());
    }
    return {};
}

// The selected application's only running instance, proved twice over two more
// readings of its instance list.
ProcessIdentity selectedApplicationIdentity(const std::string& bundleIdentifier) {
    // Exactly one instance is required; the list and the identity are read a second time, and any
    // difference in pid, uid or start time means the application quit, restarted or gained an
    // instance in between. The start time tells a reused pid apart.
    const std::vector<std::int32_t> pids = selectedApplicationPids(bundleIdentifier);
    if (pids.size() != 1) fail(captureSentence::applicationNotSingle);
    const ProcessIdentity first = lookupIdentity(pids.front());
    const std::vector<std::int32_t> again = selectedApplicationPids(bundleIdentifier);
    const ProcessIdentity second = lookupIdentity(pids.front());
    if (again != pids || !first.valid || !second.valid || first.pid != second.pid || first.uid != second.uid ||
        first.startSeconds != second.startSeconds || first.startMicroseconds != second.startMicroseconds)
        fail(captureSentence::applicationChangedWhilePreparing);
    return first;
}

foundation::JsonObject privateDeviceDescription(const std::string& tapUid) {
    // The UID joins the program's bundle identifier and a fresh UUID, so each recording gets its
    // own device. The device has no subdevices, only this tap with drift compensation, and the tap
    // does not start on its own.
    return foundation::JsonObject{
        {kAudioAggregateDeviceNameKey, privateDeviceName},
        {kAudioAggregateDeviceUIDKey, ownBundleIdentifier() + "." + foundation::uuidString()},
        {kAudioAggregateDeviceIsPrivateKey, true},
        {kAudioAggregateDeviceIsStackedKey, false},
        {kAudioAggregateDeviceTapAutoStartKey, false},
        {kAudioAggregateDeviceSubDeviceListKey, foundation::JsonArray{}},
        {kAudioAggregateDeviceTapListKey,
         foundation::JsonArray{foundation::JsonObject{{kAudioSubTapUIDKey, tapUid},
                                                      {kAudioSubTapDriftCompensationKey, true}}}},
    };
}

std::int64_t wallClockNowMs() {
    // Milliseconds since the system clock's epoch, rounded to the nearest one.
    return std::chrono::round<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool sameStreamFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    // The sample rate is compared exactly as a double; the packet fields are not compared.
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mBitsPerChannel == b.mBitsPerChannel &&
           a.mChannelsPerFrame == b.mChannelsPerFrame;
}

AudioStreamBasicDescription readSourceFormat(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    return readSourceProperty<AudioStreamBasicDescription>(object, address);
}

UInt32 readSourceFlag(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    return readSourceProperty<UInt32>(object, address);
}

// stop calls this whenever a teardown call failed or callbacks were still running, since Core
// Audio may still hold state.get().
void retainCallbackState(const std::shared_ptr<AudioState>& state) {
    // Never destroyed: a callback still running while the process exits must not
    // find its state freed by the static destructors.
    static auto* const kept = new std::shared_ptr<AudioState>();
    *kept = state;
}

Capture::Capture(RecordingOptions recordingOptions, std::shared_ptr<AudioState> audioState)
    : options(std::move(recordingOptions)), state(std::move(audioState)) {}

Capture::~Capture() {
    // stop reports problems by throwing, and a destructor must not let an exception escape.
    try {
        stop();
    } catch (...) {
        // Another failure is already on its way to the entry, or the teardown's own
        // failure was reported by an earlier stop.
    }
}

void Capture::refreshProcesses() {
    // Re-proves the identity first. In all-system mode the source is the parent host, hence the
    // host-exited sentence.
    if (!sameProcess(lookupIdentity(sourceIdentity.pid), sourceIdentity))
        fail(options.allSystem() ? captureSentence::hostExited : captureSentence::applicationClosedOrRestarted);
    std::vector<AudioObjectID> list = ownedAudioProcesses(sourceIdentity);
    // This program's own processes are added only when it is not itself the source, without
    // duplicates, and the merged list is sorted again.
    if (options.allSystem() && !sameProcess(ownIdentity, sourceIdentity)) {
        for (const AudioObjectID object : ownedAudioProcesses(ownIdentity)) {
            if (std::find(list.begin(), list.end(), object) == list.end()) list.push_back(object);
        }
        std::sort(list.begin(), list.end());
    }
    // An unchanged list skips the property write.
    if (list == processes) return;
    // During setUp the tap is still 0, so only the description is filled in, and the tap is then
    // created from it.
    tapDescription.processes = list;
    tapDescription.isProcessRestoreEnabled = false;
    if (tap != 0) {
        const OSStatus status = AudioObjectSetPropertyData(tap, &tapDescriptionAddress, 0, nullptr,
                                                           sizeof(CATapDescription), &tapDescription);
        if (status != noErr) failCoreAudio(operation::updateSources, status);
    }
    // processes is updated only after a successful write, so a failed update is tried again on the
    // next refresh.
    processes = std::move(list);
}

void Capture::stop() {
    if (stopped) return;
    stopped = true;
    // Every status is collected first, so each teardown step runs even when an earlier one failed.
    OSStatus deviceStop = noErr, procDestroy = noErr, tapListenerRemove = noErr, deviceListenerRemove = noErr,
             deviceDestroy = noErr, tapDestroy = noErr;
    // running is set before AudioDeviceStart is called, so a device whose start failed is still
    // stopped here.
    if (running) {
        if (ioProc) deviceStop = AudioDeviceStop(device, *ioProc);
        running = false;
    }
    if (ioProc) {
        procDestroy = AudioDeviceDestroyIOProcID(device, *ioProc);
        ioProc.reset();
    }
    if (tapListenerAdded) {
        tapListenerRemove = AudioObjectRemovePropertyListener(tap, &tapFormatAddress, audioChanged, state.get());
        tapListenerAdded = false;
    }
    if (deviceListenerAdded) {
        deviceListenerRemove =
            AudioObjectRemovePropertyListener(device, &deviceInputFormatAddress, audioChanged, state.get());
        deviceListenerAdded = false;
    }
    if (device != 0) {
        deviceDestroy = AudioHardwareDestroyAggregateDevice(device);
        device = 0;
    }
    if (tap != 0) {
        tapDestroy = AudioHardwareDestroyProcessTap(tap);
        tap = 0;
    }
    // Polls every millisecond for up to callbackDrainTimeout (2000 ms) until the callbacks under
    // way have returned.
    const auto deadline = std::chrono::steady_clock::now() + callbackDrainTimeout;
    while (state->callbacksInFlight.load(std::memory_order_acquire) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read again after the loop, because the deadline may have ended it while a callback was still
    // running.
    const bool callbacksRunning = state->callbacksInFlight.load(std::memory_order_acquire) != 0;
    if (deviceStop != noErr || procDestroy != noErr || tapListenerRemove != noErr || deviceListenerRemove != noErr ||
        deviceDestroy != noErr || tapDestroy != noErr || callbacksRunning)
        retainCallbackState(state);

    // fail throws, so only the first problem in this order is reported; callbacks still running
    // are reported ahead of the destroy failures.
    if (deviceStop != noErr) failCoreAudio(operation::stopRecording, deviceStop);
    if (procDestroy != noErr) failCoreAudio(operation::closeRecording, procDestroy);
    if (tapListenerRemove != noErr) failCoreAudio(operation::stopMonitoringTap, tapListenerRemove);
    if (deviceListenerRemove != noErr) failCoreAudio(operation::stopMonitoringDevice, deviceListenerRemove);
    if (callbacksRunning) fail(captureSentence::callbacksStillRunning);
    if (deviceDestroy != noErr) failCoreAudio(operation::removeDevice, deviceDestroy);
    if (tapDestroy != noErr) failCoreAudio(operation::removeTap, tapDestroy);
}

void Capture::setUp() {
    const bool allSystem = options.allSystem();
    if (!allSystem) {
        // In application mode an empty instance list fails before any Core Audio object is made.
        initialPids = selectedApplicationPids(*options.bundleIdentifier);
        if (initialPids.empty()) fail(captureSentence::applicationNotRunning);
    }

    ownIdentity = lookupIdentity(::getpid());
    // For all computer audio the source is the parent process, the host.
    sourceIdentity = allSystem ? lookupIdentity(::getppid()) : selectedApplicationIdentity(*options.bundleIdentifier);
    if (!sourceIdentity.valid || !ownIdentity.valid) fail(captureSentence::sourceUnverified);

    CATapDescription& description = tapDescription;
    // Both factories start with an empty process list; refreshProcesses fills it in below.
    description = allSystem ? CATapDescription::stereoGlobalTapButExcludeProcesses({})
                            : CATapDescription::stereoMixdownOfProcesses({});
    description.name = allSystem ? allSystemTapName : applicationTapName;
    description.isPrivate = true;
    description.muteBehavior = CATapUnmuted;
    description.isProcessRestoreEnabled = false;
    // The host's bundle identifier and this program's own go into bundleIDs, each only if known,
    // and this program's own only if it differs from the host's.
    if (allSystem) {
        const std::string host = bundleIdentifierOfApplication(sourceIdentity.pid);
        if (!host.empty()) description.bundleIDs.push_back(host);
        const std::string own = ownBundleIdentifier();
        if (!own.empty() && own != host) description.bundleIDs.push_back(own);
    } else {
        description.bundleIDs.push_back(*options.bundleIdentifier);
    }
    refreshProcesses();

    if (const OSStatus status = AudioHardwareCreateProcessTap(&description, &tap); status != noErr)
        failCoreAudio(operation::createTap, status);
    state->tapFormat = readSourceFormat(tap, tapFormatAddress);
    validateFormat(state->tapFormat);
    if (state->tapFormat.mChannelsPerFrame != 2) fail(captureSentence::notStereo);
    // For example, 32-bit samples give 4 bytes per sample; ring and converter both depend on the
    // tap's format being stereo.
    state->ring.bytesPerSample = state->tapFormat.mBitsPerChannel / 8;
    state->ring.channels = 2;
    // Must come before the timeline rate is read, since integralSourceRate is only valid once
    // configured.
    converter.configure(state->tapFormat);
    timeline.sourceRate = converter.integralSourceRate();

    // The tap's UUID is what ties the aggregate device to this tap.
    const foundation::JsonObject deviceDescription = privateDeviceDescription(description.UUID);
    if (const OSStatus status = AudioHardwareCreateAggregateDevice(&deviceDescription, &device); status != noErr)
        failCoreAudio(operation::createDevice, status);
    // The tap's format is stereo, so a device that matches it is too.
    if (!sameStreamFormat(readSourceFormat(device, deviceInputFormatAddress), state->tapFormat))
        fail(captureSentence::formatChangedWhilePreparing);

    // Each flag is set right after its listener is added, so stop removes only listeners that
    // exist.
    if (const OSStatus status = AudioObjectAddPropertyListener(tap, &tapFormatAddress, audioChanged, state.get());
        status != noErr)
        failCoreAudio(operation::monitorFormat, status);
    tapListenerAdded = true;
    if (const OSStatus status =
            AudioObjectAddPropertyListener(device, &deviceInputFormatAddress, audioChanged, state.get());
        status != noErr)
        failCoreAudio(operation::monitorDevice, status);
    deviceListenerAdded = true;

    AudioDeviceIOProcID procedure = nullptr;
    if (const OSStatus status = AudioDeviceCreateIOProcID(device, captureIO, state.get(), &procedure);
        status != noErr)
        failCoreAudio(operation::prepareRecording, status);
    ioProc = procedure;

    // The last point at which a stop or interrupt can cancel the recording before the origin is
    // fixed.
    if (interrupted || readStop(pendingControl)) fail(captureSentence::cancelled);

    // The wall-clock time is taken right after the host-clock origin, so the two stamps mark the
    // same start.
    const CMTime origin = hostClockNow();
    wallClockStartMs = wallClockNowMs();
    if (!isHostClockTime(origin)) fail(captureSentence::hostClockUnavailable);
    timeline.origin = origin;

    running = true;
    if (const OSStatus status = AudioDeviceStart(device, *ioProc); status != noErr)
        failCoreAudio(operation::startRecording, status);
}

}  // namespace capture
