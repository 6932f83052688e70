#include "Capture.h"

#include <algorithm>
#include <thread>

#include <unistd.h>

#include <appkit/NSWorkspace.h>
#include <coreaudio/HostTime.h>
#include <foundation/Bundle.h>
#include <foundation/ProcessInfo.h>

#include "Applications.h"
#include "CaptureIO.h"
#include "CaptureMain.h"
#include "ControlChannel.h"
#include "Failure.h"
#include "Output.h"
#include "Pcm16.h"
#include "RecordEvents.h"
#include "RunLoop.h"
#include "SampleFormat.h"
#include "Timeline.h"

namespace {

constexpr std::string_view captureFaultSentence[] = {
    "Audio capture could not keep up. Recording stopped instead of silently dropping audio.",
    "The computer audio device or its format changed. Recording stopped to preserve audio; start a new recording.",
    "macOS did not provide a usable computer audio clock. Recording stopped to preserve timing; start a new "
    "recording.",
};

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
    for (const NSRunningApplication& application : NSWorkspace::sharedWorkspace().runningApplications()) {
        if (application.processIdentifier == pid) return application.bundleIdentifier.value_or(std::string());
    }
    return {};
}

// The selected application's only running instance, proved twice over two more
// readings of its instance list.
ProcessIdentity selectedApplicationIdentity(const std::string& bundleIdentifier) {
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
    return std::chrono::round<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool sameStreamFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mBitsPerChannel == b.mBitsPerChannel &&
           a.mChannelsPerFrame == b.mChannelsPerFrame;
}

CMTime hostClockNow() {
    return CMClockGetTime(CMClockGetHostTimeClock());
}

AudioStreamBasicDescription readSourceFormat(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    return readSourceProperty<AudioStreamBasicDescription>(object, address);
}

UInt32 readSourceFlag(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    return readSourceProperty<UInt32>(object, address);
}

void retainCallbackState(const std::shared_ptr<AudioState>& state) {
    // Never destroyed: a callback still running while the process exits must not
    // find its state freed by the static destructors.
    static auto* const kept = new std::shared_ptr<AudioState>();
    *kept = state;
}

Capture::Capture(std::shared_ptr<AudioState> audioState, bool recordsAllSystem)
    : state(std::move(audioState)), allSystem(recordsAllSystem) {}

Capture::~Capture() {
    try {
        stop();
    } catch (...) {
        // Another failure is already on its way to the entry, or the teardown's own
        // failure was reported by an earlier stop.
    }
}

void Capture::refreshProcesses() {
    if (!sameProcess(lookupIdentity(sourceIdentity.pid), sourceIdentity))
        fail(allSystem ? captureSentence::hostExited : captureSentence::applicationClosedOrRestarted);
    std::vector<AudioObjectID> list = ownedAudioProcesses(sourceIdentity);
    if (allSystem && !sameProcess(ownIdentity, sourceIdentity)) {
        for (const AudioObjectID object : ownedAudioProcesses(ownIdentity)) {
            if (std::find(list.begin(), list.end(), object) == list.end()) list.push_back(object);
        }
        std::sort(list.begin(), list.end());
    }
    if (list == processes) return;
    tapDescription.processes = list;
    tapDescription.isProcessRestoreEnabled = false;
    if (tap != 0) {
        const OSStatus status = AudioObjectSetPropertyData(tap, &tapDescriptionAddress, 0, nullptr,
                                                           sizeof(CATapDescription), &tapDescription);
        if (status != noErr) failCoreAudio(operation::updateSources, status);
    }
    processes = std::move(list);
}

void Capture::stop() {
    if (stopped) return;
    stopped = true;
    OSStatus deviceStop = noErr, procDestroy = noErr, tapListenerRemove = noErr, deviceListenerRemove = noErr,
             deviceDestroy = noErr, tapDestroy = noErr;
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
    const auto deadline = std::chrono::steady_clock::now() + callbackDrainTimeout;
    while (state->callbacksInFlight.load(std::memory_order_acquire) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool callbacksRunning = state->callbacksInFlight.load(std::memory_order_acquire) != 0;
    if (deviceStop != noErr || procDestroy != noErr || tapListenerRemove != noErr || deviceListenerRemove != noErr ||
        deviceDestroy != noErr || tapDestroy != noErr || callbacksRunning)
        retainCallbackState(state);

    if (deviceStop != noErr) failCoreAudio(operation::stopRecording, deviceStop);
    if (procDestroy != noErr) failCoreAudio(operation::closeRecording, procDestroy);
    if (tapListenerRemove != noErr) failCoreAudio(operation::stopMonitoringTap, tapListenerRemove);
    if (deviceListenerRemove != noErr) failCoreAudio(operation::stopMonitoringDevice, deviceListenerRemove);
    if (callbacksRunning) fail(captureSentence::callbacksStillRunning);
    if (deviceDestroy != noErr) failCoreAudio(operation::removeDevice, deviceDestroy);
    if (tapDestroy != noErr) failCoreAudio(operation::removeTap, tapDestroy);
}

void Capture::checkError() const {
    switch (state->ring.error.load(std::memory_order_acquire)) {
    case Ring::noError:
        if (state->changed.load(std::memory_order_acquire)) fail(captureFaultSentence[1]);
        return;
    case Ring::overflowError:
        fail(captureFaultSentence[0]);
    case Ring::clockError:
        fail(captureFaultSentence[2]);
    default:  // malformed buffers or a format change (the only other value stored)
        fail(captureFaultSentence[1]);
    }
}

void Capture::emitPacket() {
    Ring& ring = state->ring;
    const std::uint64_t read = ring.readIndex.load(std::memory_order_relaxed);
    converter.accept(ring.slots[read % Ring::slotCount],
                     [this](const Packet& chunk, const AudioStreamBasicDescription& format) {
                         emitConverted(chunk, format);
                     });
    // The slot is free only once the whole packet has been converted and written.
    ring.readIndex.store(read + 1, std::memory_order_release);
}

void Capture::emitConverted(const Packet& chunk, const AudioStreamBasicDescription& format) {
    idleChain = false;
    const Timeline::Placement placement = timeline.target(chunk.sourceStamp, chunk.frames, chunk.receiptStamp);
    if (placement.trimmedFrames == chunk.frames) return;
    double peak = 0;
    const std::vector<std::uint8_t> pcm = pcm16(chunk, format, peak, placement.trimmedFrames);
    emitSilenceUntil(placement.startFrame);
    emit(audioEvent(pcm, peak, timeline.nextFrame), recordBudget);
    timeline.nextFrame += chunk.frames - placement.trimmedFrames;
}

void Capture::emitSilenceUntil(std::uint64_t target) {
    if (target > timelineEndFrame || target < timeline.nextFrame) fail(invalidSilentBoundarySentence);
    if (target == timeline.nextFrame) return;
    // Silence is never written over a capture fault.
    checkError();
    emit(silenceEvent(timeline.nextFrame, target - timeline.nextFrame), recordBudget);
    timeline.nextFrame = target;
}

void record(std::optional<std::string> bundleIdentifier, bool allSystem, bool observeHealth) {
    RecordingOptions options;
    options.observeHealth = observeHealth;
    if (!allSystem) {
        options.bundleIdentifier = bundleIdentifier.value_or(std::string());
        options.initialPids = selectedApplicationPids(*options.bundleIdentifier);
        if (options.initialPids.empty()) fail(captureSentence::applicationNotRunning);
    }

    auto capture = std::make_unique<Capture>(makeAudioState(), allSystem);
    AudioState& state = *capture->state;
    capture->ownIdentity = lookupIdentity(::getpid());
    capture->sourceIdentity =
        allSystem ? lookupIdentity(::getppid()) : selectedApplicationIdentity(*options.bundleIdentifier);
    if (!capture->sourceIdentity.valid || !capture->ownIdentity.valid) fail(captureSentence::sourceUnverified);

    CATapDescription& description = capture->tapDescription;
    description = allSystem ? CATapDescription::stereoGlobalTapButExcludeProcesses({})
                            : CATapDescription::stereoMixdownOfProcesses({});
    description.name = allSystem ? allSystemTapName : applicationTapName;
    description.isPrivate = true;
    description.muteBehavior = CATapUnmuted;
    description.isProcessRestoreEnabled = false;
    if (allSystem) {
        const std::string host = bundleIdentifierOfApplication(capture->sourceIdentity.pid);
        if (!host.empty()) description.bundleIDs.push_back(host);
        const std::string own = ownBundleIdentifier();
        if (!own.empty() && own != host) description.bundleIDs.push_back(own);
    } else {
        description.bundleIDs.push_back(*options.bundleIdentifier);
    }
    capture->refreshProcesses();

    if (const OSStatus status = AudioHardwareCreateProcessTap(&description, &capture->tap); status != noErr)
        failCoreAudio(operation::createTap, status);
    state.tapFormat = readSourceFormat(capture->tap, tapFormatAddress);
    validateFormat(state.tapFormat);
    if (state.tapFormat.mChannelsPerFrame != 2) fail(captureSentence::notStereo);
    state.ring.bytesPerSample = state.tapFormat.mBitsPerChannel / 8;
    state.ring.channels = 2;
    capture->converter.configure(state.tapFormat);

    const foundation::JsonObject deviceDescription = privateDeviceDescription(description.UUID);
    if (const OSStatus status = AudioHardwareCreateAggregateDevice(&deviceDescription, &capture->device);
        status != noErr)
        failCoreAudio(operation::createDevice, status);
    // The tap's format is stereo, so a device that matches it is too.
    if (!sameStreamFormat(readSourceFormat(capture->device, deviceInputFormatAddress), state.tapFormat))
        fail(captureSentence::formatChangedWhilePreparing);

    if (const OSStatus status = AudioObjectAddPropertyListener(capture->tap, &tapFormatAddress, audioChanged, &state);
        status != noErr)
        failCoreAudio(operation::monitorFormat, status);
    capture->tapListenerAdded = true;
    if (const OSStatus status =
            AudioObjectAddPropertyListener(capture->device, &deviceInputFormatAddress, audioChanged, &state);
        status != noErr)
        failCoreAudio(operation::monitorDevice, status);
    capture->deviceListenerAdded = true;

    AudioDeviceIOProcID ioProc = nullptr;
    if (const OSStatus status = AudioDeviceCreateIOProcID(capture->device, captureIO, &state, &ioProc);
        status != noErr)
        failCoreAudio(operation::prepareRecording, status);
    capture->ioProc = ioProc;

    std::string pending;
    if (interrupted || readStop(pending)) fail(captureSentence::cancelled);

    const CMTime origin = hostClockNow();
    capture->wallClockStartMs = wallClockNowMs();
    if (!isHostClockTime(origin)) fail(captureSentence::hostClockUnavailable);
    capture->timeline.origin = origin;

    capture->running = true;
    if (const OSStatus status = AudioDeviceStart(capture->device, *capture->ioProc); status != noErr)
        failCoreAudio(operation::startRecording, status);

    runRecording(*capture, pending, options);
}
