#pragma once
// Shared pieces of the HAL tests: a machine directory per test, child processes that
// stand for applications, an I/O procedure that records what it is given, and a
// tap → private aggregate device → I/O procedure chain set up as a recorder would.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <coreaudio/AudioHardware.h>
#include <foundation/Json.h>
#include <harness/ScopedMachine.h>
#include <simulator/SimulatedMac.h>

#include "CoreAudioState.h"

namespace coreaudio::testing {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

// A fresh simulated machine directory for each test, named by SIMULATED_MACOS_ROOT.
class HalTest : public ::testing::Test {
protected:
    void TearDown() override;

    void writeState(const JsonObject& state);
    // A child process (it sleeps) that a state can name by pid; ended at teardown.
    pid_t spawnChild();
    void endChild(pid_t pid, bool reap = true);
    // The call log's entries so far.
    std::vector<JsonObject> logEntries() const;

    harness::ScopedMachine machine_;
    const std::filesystem::path root_ = machine_.root();

private:
    std::vector<pid_t> children_;
};

JsonObject tone(pid_t pid, double frequency, double amplitude, const char* channel = "both");
JsonObject silent(pid_t pid);
JsonObject aggregateDescription(const std::string& tapUid, const std::string& deviceUid = "");

// The property helpers answer the status and fill the value.
OSStatus processList(std::vector<AudioObjectID>& out);
OSStatus processPid(AudioObjectID process, pid_t& out);
OSStatus streamFormat(AudioObjectID object, AudioObjectPropertySelector selector, AudioStreamBasicDescription& out);
OSStatus flag(AudioObjectID device, AudioObjectPropertySelector selector, UInt32& out);

// What one I/O procedure call was given.
struct Cycle {
    AudioObjectID device = 0;
    AudioTimeStamp now{};
    AudioTimeStamp input{};
    AudioTimeStamp output{};
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<UInt32> bufferChannels;
    UInt32 outputBuffers = 0;
};

// Client data of recordingIO.
struct Recorder {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Cycle> cycles;
    std::atomic<int> inFlight{0};
    std::atomic<bool> asksHostClock{false};

    bool waitForCycles(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<Cycle> snapshot();
};

OSStatus recordingIO(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
                     const AudioTimeStamp* inputTime, AudioBufferList* output, const AudioTimeStamp* outputTime,
                     void* clientData);

// tap → private aggregate device → I/O procedure recording into `recorder`; torn
// down in reverse order by close() or the destructor.
class Chain {
public:
    explicit Chain(CATapDescription description) : description_(std::move(description)) {}
    ~Chain() { close(); }

    OSStatus open();     // creates the three objects
    OSStatus start();
    void close();

    AudioObjectID tap = 0;
    AudioObjectID device = 0;
    AudioDeviceIOProcID proc = nullptr;
    Recorder recorder;
    bool running = false;

private:
    CATapDescription description_;
};

// One sample of a recorded cycle, decoded by the stream format it was delivered in.
double sampleAt(const Cycle& cycle, const AudioStreamBasicDescription& format, std::size_t frame,
                std::size_t channel);
std::size_t framesIn(const Cycle& cycle, const AudioStreamBasicDescription& format);

// Consecutive recorded cycles decoded into one channel.
std::vector<double> channelOf(const std::vector<Cycle>& cycles, const AudioStreamBasicDescription& format,
                              std::size_t channel);

std::string fourChars(std::uint32_t code);

}  // namespace coreaudio::testing
