// The progress task on a scripted clock: the first valid reading at once, a line on
// every change and every 2 s of a steady reading, invalid readings skipped, and no
// line after cancellation.

#include <speech/Availability.h>

#include <foundation/Json.h>
#include <speechframework/Progress.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace speech {
namespace {

// One poll's state as a pair of counts; the defaulted == lets EXPECT_EQ compare whole vectors of
// readings.
struct Reading {
    std::int64_t completed;
    std::int64_t total;
    friend bool operator==(const Reading&, const Reading&) = default;
};

// Lets gtest print a failing vector as "3 of 10" entries instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Reading& reading) {
    return out << reading.completed << " of " << reading.total;
}

// A clock whose every sleep lasts exactly the interval asked for and then shows the
// next reading of its script; after the last reading it holds until cancelled.
class ScriptedClock final : public ProgressClock {
public:
    // The first reading is set here, before reportProgress starts, so the task's first poll
    // already finds it; next_ becomes 1.
    ScriptedClock(speechframework::Progress& progress, std::vector<Reading> readings)
        : progress_(progress), readings_(std::move(readings)) {
        show(0);
    }

    // The task's only source of time: it starts at 100 s and moves only inside sleep().
    std::chrono::duration<double> now() override { return now_; }

    // Up to the end of the script, each sleep returns at once after moving time by exactly
    // `interval` and showing the next reading. So a 0.5 s poll over readings r0, r1, r2 sees r0 at
    // 100.0 s, r1 at 100.5 s and r2 at 101.0 s.
    void sleep(std::chrono::duration<double> interval, std::stop_token stop) override {
        if (next_ < readings_.size()) {
            now_ += interval;
            show(next_);
            return;
        }
        // scriptDone_ is read by the test thread in waitUntilScriptDone, so it is set under the
        // mutex.
        std::unique_lock lock(mutex_);
        scriptDone_ = true;
        changed_.notify_all();
        // The predicate is never true, so this wait returns only when stop is requested, that is
        // when the test cancels the task. Until then no reading changes and time stands still.
        changed_.wait(lock, stop, [] { return false; });
    }

    // Blocks the test thread until the task has asked for a sleep past the last reading. From then
    // on the task can write no new line, so cancelling cannot cut off an expected one.
    void waitUntilScriptDone() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return scriptDone_; });
    }

private:
    // Writes both counts into the progress the task polls, then points next_ at the reading after
    // `index`.
    void show(std::size_t index) {
        progress_.setTotalUnitCount(readings_[index].total);
        progress_.setCompletedUnitCount(readings_[index].completed);
        next_ = index + 1;
    }

    speechframework::Progress& progress_;
    std::vector<Reading> readings_;
    std::size_t next_ = 0;
    std::chrono::duration<double> now_{100.0};
    std::mutex mutex_;
    // condition_variable_any, because only it has the wait overload that takes a std::stop_token.
    std::condition_variable_any changed_;
    bool scriptDone_ = false;
};

// The progress lines the task writes for `readings`, one reading per 0.5 s poll.
std::vector<Reading> linesFor(const std::vector<Reading>& readings) {
    // A real file gives ProtocolOutput a descriptor to write its lines into; the test reads them
    // back after the task has ended.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) throw std::runtime_error("no temporary file");
    ProtocolOutput out(::fileno(file));
    speechframework::Progress progress;
    auto clock = std::make_shared<ScriptedClock>(progress, readings);
    // The task polls `progress` on `clock` from its own thread, and its lines go to `out`.
    ProgressTask task = reportProgress(progress, out, clock);
    clock->waitUntilScriptDone();
    // The file is read only after the task has fully stopped, so no line can arrive while it is
    // being read.
    task.cancelAndWait();

    std::string text;
    char buffer[4096];
    ssize_t count;
    // pread with an explicit offset, because the writes left the shared file position at the end,
    // where a plain read would return nothing.
    for (off_t offset = 0; (count = ::pread(::fileno(file), buffer, sizeof buffer, offset)) > 0; offset += count) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    std::fclose(file);
    std::vector<Reading> lines;
    // Splits the text at each '\n'; text after the last newline would not be counted as a line.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        foundation::JsonValue line = foundation::parseJson(std::string_view(text).substr(start, end - start));
        // Each progress line must hold exactly type, completedUnits and totalUnits.
        EXPECT_EQ(line.asObject().size(), 3u);
        EXPECT_EQ(line.find("type")->asString(), "progress");
        lines.push_back(Reading{line.find("completedUnits")->asInteger(), line.find("totalUnits")->asInteger()});
    }
    return lines;
}

// A steady script: repeated({3, 10}, 12) is twelve polls of 3 of 10.
std::vector<Reading> repeated(Reading reading, std::size_t polls) { return std::vector<Reading>(polls, reading); }

struct ProgressCase {
    const char* name;
    std::vector<Reading> readings;  // one per poll, 0.5 s apart
    std::vector<Reading> lines;
};

// Traced with polls 0.5 s apart: twelve steady polls cover 0 to 5.5 s, so lines fall at 0, 2 and 4
// s. Five polls cover 0 to 2 s, giving lines at 0 and 2 s. In RepeatCounts, 4 of 10 is first
// written at 0.5 s, and its repeat comes at 2.5 s, not 2 s. Invalid readings are a zero or
// negative total, a negative completed count, or a completed count above the total.
TEST(ReportProgress, WritesTheReadingsAsTheRulesSay) {
    const ProgressCase cases[] = {
        {"SteadyReadingRepeatsEveryTwoSeconds", repeated({3, 10}, 12), {{3, 10}, {3, 10}, {3, 10}}},
        {"SteadyReadingForExactlyTwoSeconds", repeated({3, 10}, 5), {{3, 10}, {3, 10}}},
        {"ChangeIsWrittenAtTheNextPoll", {{3, 10}, {3, 10}, {4, 10}}, {{3, 10}, {4, 10}}},
        {"ChangedTotalIsAChange", {{3, 10}, {3, 12}}, {{3, 10}, {3, 12}}},
        {"RepeatCountsFromTheLastLineWritten",
         {{3, 10}, {4, 10}, {4, 10}, {4, 10}, {4, 10}, {4, 10}},
         {{3, 10}, {4, 10}, {4, 10}}},
        {"InvalidReadingsAreNeverWritten", {{0, 0}, {0, 0}, {11, 10}, {-1, 10}, {5, 0}, {0, -1}}, {}},
        {"InvalidReadingChangesNothing", {{3, 10}, {0, 0}, {3, 10}, {11, 10}}, {{3, 10}}},
        {"FirstValidReadingAfterInvalidOnesAtOnce", {{0, 0}, {0, 0}, {2, 10}}, {{2, 10}}},
        {"BoundsAreValid", {{0, 10}, {10, 10}, {0, 1}}, {{0, 10}, {10, 10}, {0, 1}}},
    };
    // Each case gets its own progress, clock, task and file; the case name is attached to any
    // failure.
    for (const ProgressCase& c : cases) {
        EXPECT_EQ(linesFor(c.readings), c.lines) << c.name;
    }
}

}  // namespace
}  // namespace speech
