/*
 * Tests for the process object list the simulated HAL builds from the "processes" array in the
 * test state. Each test writes a state, reads the list through processList or the raw property
 * calls, and checks which pids appear and in what order. Objects keep their ids across reads while
 * their process lives, and an id stops resolving once its process exits. Broken states are checked
 * to fail the read and leave a "stateError" entry in the log.
 */
#include <unistd.h>

#include <thread>

#include "HalTestSupport.h"

namespace coreaudio::testing {
namespace {

using ProcessList = HalTest;

// Maps each object to its pid through the kAudioProcessPropertyPID read. A failed read is recorded
// as a test failure but still pushes the pid, which stays 0, so the result keeps one entry per
// object.
std::vector<pid_t> pidsOf(const std::vector<AudioObjectID>& objects) {
    std::vector<pid_t> pids;
    for (AudioObjectID object : objects) {
        pid_t pid = 0;
        EXPECT_EQ(processPid(object, pid), noErr);
        pids.push_back(pid);
    }
    return pids;
}

// Six pids are listed, but only live, running ones become objects. The one reaped child, the
// unreaped zombie and 999'999'999 are all expected to be dropped. The list keeps the state's
// order.
TEST_F(ProcessList, HoldsTheLiveProcessesOfTheState) {
    const pid_t first = spawnChild();
    const pid_t second = spawnChild();
    // Ended and reaped before the state is written, so no process with this pid exists when the
    // HAL looks.
    const pid_t reaped = spawnChild();
    endChild(reaped);
    const pid_t zombie = spawnChild();
    // Killed but not reaped, so the pid still exists as a zombie and must be told apart from a
    // live process.
    endChild(zombie, /*reap=*/false);
    // Wait until the killed child is a zombie: it must not count as playing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writeState({{"processes", JsonArray{silent(first), silent(reaped), silent(zombie), silent(getpid()),
                                        silent(second), silent(999'999'999)}}});

    std::vector<AudioObjectID> objects;
    ASSERT_EQ(processList(objects), noErr);
    // Expected order follows the state array with the dropped entries removed: first, getpid(),
    // second.
    EXPECT_EQ(pidsOf(objects), (std::vector<pid_t>{first, getpid(), second}));

    std::vector<AudioObjectID> again;
    ASSERT_EQ(processList(again), noErr);
    // A second read with no change in between must hand back the same ids, not fresh ones.
    EXPECT_EQ(again, objects) << "a process keeps its object";

    endChild(first);
    std::vector<AudioObjectID> afterExit;
    ASSERT_EQ(processList(afterExit), noErr);
    // Once first exits, its object leaves the list and the two survivors keep their old ids. Here
    // that is objects[1] and objects[2].
    EXPECT_EQ(afterExit, (std::vector<AudioObjectID>{objects[1], objects[2]}));
    pid_t pid = 0;
    EXPECT_EQ(processPid(objects[0], pid), kAudioHardwareBadObjectError) << "an exited process's object is gone";
}

// The state is read again on each list read. A process already listed keeps its id when another is
// added after it.
TEST_F(ProcessList, FollowsTheStateBetweenReads) {
    const pid_t child = spawnChild();
    writeState({{"processes", JsonArray{silent(getpid())}}});
    std::vector<AudioObjectID> before;
    ASSERT_EQ(processList(before), noErr);
    ASSERT_EQ(before.size(), 1u);

    writeState({{"processes", JsonArray{silent(getpid()), silent(child)}}});
    std::vector<AudioObjectID> after;
    ASSERT_EQ(processList(after), noErr);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(pidsOf(after), (std::vector<pid_t>{getpid(), child}));
}

// Three processes make the data size 3 * 4 = 12 bytes. A buffer of 8 + 3 = 11 bytes holds only two
// whole ids. The call must then succeed, write two ids, shrink size to 8 and leave the third slot
// at its zero fill.
TEST_F(ProcessList, AShortBufferTakesWhatFits) {
    const pid_t a = spawnChild();
    const pid_t b = spawnChild();
    writeState({{"processes", JsonArray{silent(a), silent(b), silent(getpid())}}});
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyProcessObjectList, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    ASSERT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size), noErr);
    EXPECT_EQ(size, 3 * sizeof(AudioObjectID));
    AudioObjectID objects[3] = {};
    size = 2 * sizeof(AudioObjectID) + 3;  // room for two and a part
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, objects), noErr);
    EXPECT_EQ(size, 2 * sizeof(AudioObjectID));
    EXPECT_EQ(objects[2], 0u);
}

// No state is written here. The entries filled in beforehand show that processList replaces the
// vector's contents rather than appending to them.
TEST_F(ProcessList, TheDefaultMachineHasNoAudioProcesses) {
    std::vector<AudioObjectID> objects{1, 2, 3};
    ASSERT_EQ(processList(objects), noErr);
    EXPECT_TRUE(objects.empty());
}

TEST_F(ProcessList, UnknownObjectsAndPropertiesAreRefused) {
    writeState({{"processes", JsonArray{silent(getpid())}}});
    std::vector<AudioObjectID> objects;
    ASSERT_EQ(processList(objects), noErr);
    ASSERT_EQ(objects.size(), 1u);

    // The tap format property is refused both on the system object and on a process object,
    // because neither is a tap.
    AudioStreamBasicDescription format;
    EXPECT_EQ(streamFormat(kAudioObjectSystemObject, kAudioTapPropertyFormat, format),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(streamFormat(objects[0], kAudioTapPropertyFormat, format), kAudioHardwareUnknownPropertyError);
    pid_t pid = 0;
    // An id that names no object is refused as a bad object rather than as an unknown property.
    EXPECT_EQ(processPid(0x7FFF'FFFF, pid), kAudioHardwareBadObjectError);

    const AudioObjectPropertyAddress pidAddress{kAudioProcessPropertyPID, kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain};
    // The pid property needs a buffer of at least sizeof(pid_t). A two-byte buffer is refused with
    // a size error. The pid is read-only, so setting it is refused as an illegal operation.
    std::int16_t small = 0;
    UInt32 size = sizeof(small);
    EXPECT_EQ(AudioObjectGetPropertyData(objects[0], &pidAddress, 0, nullptr, &size, &small),
              kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(AudioObjectSetPropertyData(objects[0], &pidAddress, 0, nullptr, sizeof(pid), &pid),
              kAudioHardwareIllegalOperationError);
}

// A state the HAL cannot read makes every call fail with 'what' and says why in the log.
TEST_F(ProcessList, AnInvalidStateFailsTheCallAndIsLogged) {
    // Each text breaks the state in one way: a bad field value, a misspelt top-level key, or a
    // document that is not an object.
    const char* const states[] = {
        R"({"processes": [{"pid": 0}]})",
        R"({"processes": [{"pid": 12, "plays": {"type": "tone", "frequency": 440}}]})",
        R"({"processes": [{"pid": 12, "plays": {"type": "file", "path": "missing.wav"}}]})",
        R"({"tap": {"format": {"sampleFormat": "int8"}}})",
        R"({"tap": {"format": {"channels": 0}}})",
        R"({"device": {"bufferFrameSize": 0}})",
        R"({"faults": {"jitterFrames": 1}})",
        R"({"faults": {"jitterSeed": -1}})",
        R"({"faults": {"jitterSeed": 0.5}})",
        R"({"faults": {"clockDriftPpm": 10001}})",
        R"({"faults": {"clockDriftPpm": "fast"}})",
        R"({"faults": {"statuses": {"AudioDeviceStart": "toolong"}}})",
        R"({"procesess": []})",
        R"([1, 2])",
    };
    for (const char* text : states) {
        SCOPED_TRACE(text);
        // The file case needs a live pid to be looked at.
        std::string state = text;
        // The pattern is exactly 9 characters, which is why 9 is replaced. Both entries with pid
        // 12 get this test's own pid.
        if (auto at = state.find("\"pid\": 12"); at != std::string::npos) {
            state.replace(at, 9, "\"pid\": " + std::to_string(getpid()));
        }
        // Written as raw parsed JSON rather than through writeState's object form, so that a
        // non-object document such as [1, 2] can be stored too.
        simulator::writeState("coreaudio", foundation::parseJson(state));
        // The log is deleted first, so log.back() can only come from the failing read below.
        std::filesystem::remove(root_ / "coreaudio.log");
        std::vector<AudioObjectID> objects;
        EXPECT_EQ(processList(objects), kAudioHardwareUnspecifiedError);
        const std::vector<JsonObject> log = logEntries();
        ASSERT_FALSE(log.empty());
        ASSERT_TRUE(log.back().contains("stateError"));
        // The message must name the state file it could not read.
        EXPECT_TRUE(log.back().find("stateError")->asString().starts_with("coreaudio.json: "))
            << log.back().find("stateError")->asString();
    }
}

}  // namespace
}  // namespace coreaudio::testing
