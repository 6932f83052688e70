// The first half of the host's road on the twins, with real speech: a meeting
// application plays a LibriVox sentence, tarnel-capture records it, and its record
// stream is piped into tarnel-speech run the way the host does it (each audio record
// as system audio at 48 kHz stereo from startFrame / 48 ms; a silence record sends
// nothing, so the speech program pads that gap itself). The transcript's words lie
// where the sentence played on the capture timeline.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/Base64.h>
#include <foundation/Json.h>
#include <harness/Process.h>
#include <harness/TempMachine.h>

#include "Recordings.h"
#include "RecognitionTestSupport.h"

namespace {

using namespace recognitiontest;
using namespace std::chrono_literals;
using foundation::JsonObject;
using foundation::JsonValue;

constexpr const char* meet = "com.example.meet";
constexpr std::int64_t leadInMs = 1500;  // silence before the sentence
constexpr std::int64_t tailMs = 1000;    // silence after it

// The host's line for one capture audio record.
std::string speechLine(const JsonObject& audio) {
    const double startMs = static_cast<double>(audio.find("startFrame")->asInteger()) / 48.0;
    return foundation::serializeJson(JsonObject{{"type", "audio"},
                                                {"source", "system-audio"},
                                                {"sampleRate", 48000},
                                                {"channels", 2},
                                                {"startMs", startMs},
                                                {"data", audio.find("data")->asString()}}) +
           "\n";
}

// Writes lines to a program's standard input from a thread of its own, in order,
// however long the program takes to read them; close() then closes the input.
class HostPipe {
public:
    explicit HostPipe(harness::Process& program) : writer_([this, &program] { forward(program); }) {}
    ~HostPipe() { close(); }

    void send(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_one();
    }

    // Waits until every line was written and the input closed; false when a write failed.
    bool close() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            changed_.notify_one();
        }
        if (writer_.joinable()) writer_.join();
        return written_;
    }

private:
    void forward(harness::Process& program) {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !lines_.empty() || closing_; });
            if (lines_.empty()) break;
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            lock.unlock();
            if (written_) written_ = program.writeInput(line, 60s);
        }
        program.closeInput();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    bool closing_ = false;
    bool written_ = true;  // only the writer thread touches it until close() joined
    std::thread writer_;
};

TEST(RecordingRoad, TheTranscriptLiesWhereTheRecordingPlayed) {
    const recordings::Sentence sentence = recordings::libriVoxSentences().at(1);
    const std::vector<float> spoken = recordings::read(sentence.path);
    std::vector<float> played(static_cast<std::size_t>(leadInMs * 16), 0.0F);
    played.insert(played.end(), spoken.begin(), spoken.end());
    played.resize(played.size() + static_cast<std::size_t>(tailMs * 16), 0.0F);
    const std::int64_t sentenceEndMs = leadInMs + static_cast<std::int64_t>(spoken.size()) / 16;

    harness::TempMachine machine;
    recordings::write(machine.root() / "meeting.wav", played);
    harness::ProcessOptions applicationOptions;
    applicationOptions.arguments = {"60"};
    harness::Process application("sleep", applicationOptions);
    machine.write("appkit", foundation::serializeJson(JsonObject{
                                {"runningApplications", foundation::JsonArray{JsonObject{
                                                            {"bundleIdentifier", meet},
                                                            {"processIdentifier", static_cast<int>(application.pid())}}}}}));
    // The device drops about a second of cycles inside the lead-in: capture writes a
    // silence record for it, and the speech program must pad it.
    machine.write("coreaudio", R"({"processes": [{"pid": )" + std::to_string(application.pid()) +
                                   R"(, "plays": {"type": "file", "path": "meeting.wav"}}],
                                   "faults": {"droppedCycles": [{"atCycle": 20, "count": 90}]}})");

    harness::ProcessOptions speechOptions;
    speechOptions.arguments = {"run"};
    speechOptions.environment = machine.environment();
    harness::Process speech(harness::twin("tarnel-speech"), speechOptions);
    std::optional<std::string> ready = speech.readLine(30s);
    ASSERT_EQ(ready, R"({"type":"ready"})") << speech.errorOutput();

    harness::ProcessOptions captureOptions;
    captureOptions.arguments = {"record", "--bundle-id", meet};
    captureOptions.environment = machine.environment();
    harness::Process capture(harness::twin("tarnel-capture"), captureOptions);

    // Like the host, the test keeps reading the recording while the speech program
    // takes its time: a forwarder of its own hands the lines on in order.
    HostPipe pipe(speech);
    const std::int64_t playedFrames = static_cast<std::int64_t>(played.size()) * 3;
    std::int64_t recordedFrames = 0;
    std::size_t silenceRecords = 0;
    bool stopSent = false;
    for (;;) {
        std::optional<std::string> line = capture.readLine(20s);
        if (!line) break;
        JsonObject record = foundation::parseJson(*line).asObject();
        const std::string type = record.find("type")->asString();
        if (type == "error") ADD_FAILURE() << *line;
        if (type == "audio") {
            pipe.send(speechLine(record));
            recordedFrames = record.find("startFrame")->asInteger() +
                             static_cast<std::int64_t>(foundation::base64Decode(record.find("data")->asString())->size() / 4);
        } else if (type == "silence") {
            ++silenceRecords;
            recordedFrames = record.find("startFrame")->asInteger() + record.find("frames")->asInteger();
        }
        if (!stopSent && recordedFrames >= playedFrames) {
            capture.writeInput("stop\n");
            stopSent = true;
        }
    }
    EXPECT_TRUE(capture.outputEnded());
    EXPECT_EQ(capture.wait(10s), harness::ExitStatus::exited(0)) << capture.errorOutput();
    EXPECT_GE(silenceRecords, 1U) << "the dropped cycles made no gap";

    pipe.send(R"({"type":"stop"})" "\n");
    EXPECT_TRUE(pipe.close()) << "the speech program stopped taking its input";
    std::optional<std::string> output = speech.readAll(60s);
    ASSERT_TRUE(output.has_value()) << "the speech program did not end";
    EXPECT_EQ(speech.wait(10s), harness::ExitStatus::exited(0));
    EXPECT_EQ(speech.errorOutput(), "");
    EXPECT_NE(output->find(R"({"type":"stopped"})"), std::string::npos) << *output;

    std::string heard;
    for (const Segment& segment : finalSegments(*output)) {
        EXPECT_EQ(segment.source, "system-audio");
        EXPECT_GE(segment.startMs, leadInMs) << segment.text;
        // The resamplers on the way delay the sound by a few milliseconds at most.
        EXPECT_LE(segment.endMs, sentenceEndMs + 50) << segment.text;
        heard += segment.text + " ";
    }
    const std::vector<std::string> reference = wordsOf(sentence.reference);
    EXPECT_LE(wordErrors(reference, wordsOf(heard)), reference.size() / 2)
        << "heard \"" << heard << "\" for \"" << sentence.reference << "\"";
}

}  // namespace
