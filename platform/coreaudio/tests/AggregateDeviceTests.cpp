/*
 * Tests the simulated HAL's process taps and the aggregate devices that read them. The first test
 * covers the stream formats a tap and its device report by default and under state overrides. The
 * next covers the tap's UID, description and format answers and their error statuses. A
 * parameterized suite covers how an aggregate device description is checked before any device is
 * made, and further tests cover refusal of a duplicate device UID and the call log's record of
 * each creation and removal. Every test first writes a coreaudio state that names a live process,
 * either the test itself or a spawned child.
 */
#include <unistd.h>

#include <cstring>
#include <functional>

#include "HalTestSupport.h"

namespace coreaudio::testing {
namespace {

using AggregateDevice = HalTest;

TEST_F(AggregateDevice, ReadsItsTapInTheTapFormatUnlessTheStateSaysOtherwise) {
    // A single silent process is enough for the process list to be non-empty.
    writeState({{"processes", JsonArray{silent(getpid())}}});
    Chain plain(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    ASSERT_EQ(plain.open(), noErr);
    AudioStreamBasicDescription tapFormat;
    AudioStreamBasicDescription deviceFormat;
    ASSERT_EQ(streamFormat(plain.tap, kAudioTapPropertyFormat, tapFormat), noErr);
    ASSERT_EQ(streamFormat(plain.device, kAudioDevicePropertyStreamFormat, deviceFormat), noErr);
    // The default: 48 kHz float32 stereo interleaved.
    EXPECT_EQ(tapFormat.mSampleRate, 48'000.0);
    EXPECT_EQ(tapFormat.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(tapFormat.mFormatFlags, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
    EXPECT_EQ(tapFormat.mBytesPerPacket, 8u);
    EXPECT_EQ(tapFormat.mFramesPerPacket, 1u);
    EXPECT_EQ(tapFormat.mBytesPerFrame, 8u);
    EXPECT_EQ(tapFormat.mChannelsPerFrame, 2u);
    EXPECT_EQ(tapFormat.mBitsPerChannel, 32u);
    // Without overrides, the device's input format matches the tap's byte for byte.
    EXPECT_EQ(std::memcmp(&tapFormat, &deviceFormat, sizeof tapFormat), 0);
    plain.close();

    // The tap is narrowed to one channel while the device gets its own rate and flags. The
    // expectations below show that the tap keeps 48 kHz and that the device inherits the tap's
    // channel count but not its rate.
    writeState({{"processes", JsonArray{silent(getpid())}},
                {"tap", JsonObject{{"format", JsonObject{{"channels", 1}}}}},
                {"device", JsonObject{{"inputFormat", JsonObject{{"sampleRate", 44'100}, {"formatFlags", 11}}}}}});
    // A fresh chain is opened so that the tap and the device are made under the rewritten state.
    Chain odd(CATapDescription::stereoGlobalTapButExcludeProcesses({}));
    ASSERT_EQ(odd.open(), noErr);
    ASSERT_EQ(streamFormat(odd.tap, kAudioTapPropertyFormat, tapFormat), noErr);
    ASSERT_EQ(streamFormat(odd.device, kAudioDevicePropertyStreamFormat, deviceFormat), noErr);
    EXPECT_EQ(tapFormat.mChannelsPerFrame, 1u);
    EXPECT_EQ(tapFormat.mSampleRate, 48'000.0);
    EXPECT_EQ(deviceFormat.mChannelsPerFrame, 1u) << "the device's format starts from the tap's";
    EXPECT_EQ(deviceFormat.mSampleRate, 44'100.0);
    EXPECT_EQ(deviceFormat.mFormatFlags, 11u);
}

TEST_F(AggregateDevice, TapPropertiesDescribeTheTap) {
    writeState({{"processes", JsonArray{silent(getpid())}}});
    CATapDescription description = CATapDescription::stereoMixdownOfProcesses({7, 9});
    description.name = "Tarnel selected application audio";
    description.isPrivate = true;
    description.muteBehavior = CATapUnmuted;
    description.bundleIDs = {"com.example.meeting"};
    Chain chain(description);
    ASSERT_EQ(chain.open(), noErr);

    const AudioObjectPropertyAddress uidAddress{kAudioTapPropertyUID, kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain};
    std::string uid;
    // The UID is handed back as a std::string object, so the buffer is one and the size is its
    // sizeof.
    UInt32 size = sizeof uid;
    ASSERT_EQ(AudioObjectGetPropertyData(chain.tap, &uidAddress, 0, nullptr, &size, &uid), noErr);
    EXPECT_EQ(uid, description.UUID);
    // Thirty-six characters is the length of a hyphenated textual UUID.
    EXPECT_EQ(uid.size(), 36u);

    const AudioObjectPropertyAddress descriptionAddress{kAudioTapPropertyDescription, kAudioObjectPropertyScopeGlobal,
                                                        kAudioObjectPropertyElementMain};
    ASSERT_EQ(AudioObjectGetPropertyDataSize(chain.tap, &descriptionAddress, 0, nullptr, &size), noErr);
    // The description property is fixed-size: exactly one CATapDescription.
    EXPECT_EQ(size, sizeof(CATapDescription));
    CATapDescription read;
    ASSERT_EQ(AudioObjectGetPropertyData(chain.tap, &descriptionAddress, 0, nullptr, &size, &read), noErr);
    // The read-back copy compares equal, including its name, private flag, mute behavior and
    // bundle IDs.
    EXPECT_EQ(read, description);

    // A second tap with the same UUID is refused.
    AudioObjectID twin = 0;
    EXPECT_EQ(AudioHardwareCreateProcessTap(&description, &twin), kAudioHardwareIllegalOperationError);
    // A refused creation leaves the out ID untouched at zero.
    EXPECT_EQ(twin, 0u);

    AudioStreamBasicDescription format;
    const AudioObjectPropertyAddress output{kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeOutput,
                                            kAudioObjectPropertyElementMain};
    size = sizeof format;
    EXPECT_EQ(AudioObjectGetPropertyData(chain.device, &output, 0, nullptr, &size, &format),
              kAudioHardwareUnknownPropertyError)
        << "a tap-reading device has no output stream";
    // Only the main element carries the tap format, so element 1 is unknown.
    const AudioObjectPropertyAddress otherElement{kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal, 1};
    EXPECT_EQ(AudioObjectGetPropertyData(chain.tap, &otherElement, 0, nullptr, &size, &format),
              kAudioHardwareUnknownPropertyError);
    // streamFormat sets its own size. The shortened size only reaches the direct call below, which
    // fails because a format is not a list whose short buffer takes what fits.
    size = sizeof format - 1;
    EXPECT_EQ(streamFormat(chain.tap, kAudioTapPropertyFormat, format), noErr);
    const AudioObjectPropertyAddress tapFormat{kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal,
                                               kAudioObjectPropertyElementMain};
    EXPECT_EQ(AudioObjectGetPropertyData(chain.tap, &tapFormat, 0, nullptr, &size, &format),
              kAudioHardwareBadPropertySizeError);
}

// Each case names itself, edits a complete description in place and gives the status creation must
// answer.
struct DescriptionCase {
    const char* name;
    std::function<void(JsonObject&)> change;
    OSStatus status;
};

// gtest prints a failing parameter by its name through this overload instead of dumping the
// struct's bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

class AggregateDescription : public HalTest, public ::testing::WithParamInterface<DescriptionCase> {};

// The tap is made first so that the unedited description is valid. The tap is destroyed in every
// case, and on success the device is destroyed too.
TEST_P(AggregateDescription, IsCheckedBeforeADeviceIsMade) {
    const DescriptionCase& c = GetParam();
    writeState({{"processes", JsonArray{silent(getpid())}}});
    const CATapDescription description = CATapDescription::stereoGlobalTapButExcludeProcesses({});
    AudioObjectID tap = 0;
    ASSERT_EQ(AudioHardwareCreateProcessTap(&description, &tap), noErr);
    JsonObject aggregate = aggregateDescription(description.UUID);
    c.change(aggregate);
    AudioObjectID device = 0;
    EXPECT_EQ(AudioHardwareCreateAggregateDevice(&aggregate, &device), c.status);
    if (c.status == noErr) {
        EXPECT_NE(device, 0u);
        EXPECT_EQ(AudioHardwareDestroyAggregateDevice(device), noErr);
    } else {
        EXPECT_EQ(device, 0u);
    }
    EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), noErr);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AggregateDescription,
    ::testing::Values(
        DescriptionCase{"Complete", [](JsonObject&) {}, noErr},
        DescriptionCase{"LowerCaseTapUid",
                        [](JsonObject& d) {
                            // The device must still be created, so a tap UID is matched regardless
                            // of letter case.
                            JsonObject& tap = d.find("taps")->asArray()[0].asObject();
                            std::string uid = tap.find("uid")->asString();
                            for (char& ch : uid) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                            tap.set("uid", uid);
                        },
                        noErr},
        DescriptionCase{"NoUid", [](JsonObject& d) { d.erase("uid"); }, kAudioHardwareIllegalOperationError},
        DescriptionCase{"EmptyUid", [](JsonObject& d) { d.set("uid", ""); }, kAudioHardwareIllegalOperationError},
        DescriptionCase{"NameNotText", [](JsonObject& d) { d.set("name", 5); }, kAudioHardwareIllegalOperationError},
        DescriptionCase{"PrivateNotABoolean", [](JsonObject& d) { d.set("private", "yes"); },
                        kAudioHardwareIllegalOperationError},
        DescriptionCase{"HardwareSubdevice", [](JsonObject& d) { d.set("subdevices", JsonArray{"BuiltInMic"}); },
                        kAudioHardwareIllegalOperationError},
        DescriptionCase{"UnknownTap",
                        [](JsonObject& d) {
                            // A well-formed UID that no created tap has fails with a bad-object
                            // error rather than the illegal-operation error given to malformed
                            // keys.
                            d.set("taps", JsonArray{JsonObject{{"uid", "00000000-0000-0000-0000-000000000000"},
                                                               {"drift", true}}});
                        },
                        kAudioHardwareBadObjectError},
        DescriptionCase{"TapWithoutUid", [](JsonObject& d) { d.set("taps", JsonArray{JsonObject{{"drift", true}}}); },
                        kAudioHardwareIllegalOperationError}),
    [](const auto& info) { return std::string(info.param.name); });

// A second device is refused when it reuses a device UID, even though it reads a different tap.
TEST_F(AggregateDevice, UidsAreUnique) {
    writeState({{"processes", JsonArray{silent(getpid())}}});
    const CATapDescription first = CATapDescription::stereoGlobalTapButExcludeProcesses({});
    Chain chain(first);
    ASSERT_EQ(chain.open(), noErr);
    const CATapDescription second = CATapDescription::stereoGlobalTapButExcludeProcesses({});
    AudioObjectID tap = 0;
    ASSERT_EQ(AudioHardwareCreateProcessTap(&second, &tap), noErr);
    // Another tap, but the device UID of the chain's device.
    const JsonObject duplicate = aggregateDescription(second.UUID, "test." + first.UUID);
    AudioObjectID device = 0;
    EXPECT_EQ(AudioHardwareCreateAggregateDevice(&duplicate, &device), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(device, 0u);
    EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), noErr);
}

// The call log names every object made and removed, so a test can see that a
// recording left nothing behind.
TEST_F(AggregateDevice, TheCallLogRecordsCreationsAndRemovals) {
    // A spawned child gives a process object distinct from the test process, to be excluded by the
    // tap.
    const pid_t child = spawnChild();
    writeState({{"processes", JsonArray{silent(child)}}});
    std::vector<AudioObjectID> objects;
    ASSERT_EQ(processList(objects), noErr);
    // Every listed process object is excluded. The log entry records their IDs under "processes"
    // and sets "exclusive" to true.
    CATapDescription description = CATapDescription::stereoGlobalTapButExcludeProcesses(objects);
    description.name = "Tarnel all computer audio";
    description.isPrivate = true;
    {
        Chain chain(description);
        ASSERT_EQ(chain.open(), noErr);
        ASSERT_EQ(chain.start(), noErr);
        // Waiting for one cycle makes sure the start actually ran the I/O procedure before
        // teardown.
        ASSERT_TRUE(chain.recorder.waitForCycles(1));
    }
    std::vector<std::string> calls;
    for (const JsonObject& entry : logEntries()) {
        calls.push_back(entry.find("call")->asString());
        EXPECT_EQ(entry.find("status")->asInteger(), 0);
        if (calls.back() == "AudioHardwareCreateProcessTap") {
            EXPECT_EQ(entry.find("name")->asString(), "Tarnel all computer audio");
            EXPECT_EQ(entry.find("uuid")->asString(), description.UUID);
            EXPECT_TRUE(entry.find("exclusive")->asBoolean());
            EXPECT_TRUE(entry.find("private")->asBoolean());
            EXPECT_EQ(*entry.find("processes"), JsonValue(JsonArray{static_cast<long long>(objects[0])}));
        }
        if (calls.back() == "AudioHardwareCreateAggregateDevice") {
            EXPECT_EQ(entry.find("uid")->asString(), "test." + description.UUID);
            EXPECT_TRUE(entry.find("private")->asBoolean());
            EXPECT_EQ(*entry.find("taps"), JsonValue(JsonArray{description.UUID}));
        }
    }
    // The log holds only these calls: creations, then teardown in reverse order. The property
    // reads made by processList above do not appear in it.
    EXPECT_EQ(calls, (std::vector<std::string>{"AudioHardwareCreateProcessTap", "AudioHardwareCreateAggregateDevice",
                                               "AudioDeviceCreateIOProcID", "AudioDeviceStart", "AudioDeviceStop",
                                               "AudioDeviceDestroyIOProcID", "AudioHardwareDestroyAggregateDevice",
                                               "AudioHardwareDestroyProcessTap"}));
}

}  // namespace
}  // namespace coreaudio::testing
