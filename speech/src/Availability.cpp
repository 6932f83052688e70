/*
 * Reports whether on-device transcription is available for a locale as one "availability" JSON
 * line, and for "prepare" first installs the language assets while a background thread writes
 * "progress" lines. checkAvailability resolves the locale through supportedTranscriber, optionally
 * reserves and installs assets, then maps the asset status through the statusLines table to the
 * line's status, message and downloading flag. writeProgress polls the Progress counters on a
 * stoppable thread, one poll per progressPollInterval on a ProgressClock, and writes only on
 * change or after progressRepeatInterval; cancelAndWait stops and joins it. MachineClock scales
 * steady_clock by the simulated machine's timeScale, so both reading and sleeping run in simulated
 * time.
 */
#include <speech/Availability.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include <simulator/SimulatedMac.h>

namespace speech {

namespace {

using speechframework::AssetInventory;
using speechframework::AssetInventoryStatus;
using speechframework::Progress;

// The availability line for each asset status.
struct StatusLine {
    AssetInventoryStatus status;
    std::string_view line;
    std::optional<std::string_view> message;
    bool downloading;
};

// Both downloading and supported report "download-required"; only their message and downloading
// flag tell them apart.
constexpr StatusLine statusLines[] = {
    {AssetInventoryStatus::unsupported, "unsupported", "Apple's speech assets are unavailable for this configuration.",
     false},
    {AssetInventoryStatus::downloading, "download-required", "Apple's speech language assets are still downloading.",
     true},
    {AssetInventoryStatus::supported, "download-required",
     "Download Apple's speech language assets to enable local transcription.", false},
    {AssetInventoryStatus::installed, "ready", std::nullopt, false},
};

// A status the program does not know.
constexpr StatusLine unknownStatusLine{AssetInventoryStatus::unsupported, "unsupported",
                                       "Apple returned an unknown speech availability state.", false};

// Linear scan that returns the first matching row; a status with no row falls to
// unknownStatusLine, which still reports "unsupported" but with its own message.
const StatusLine& lineFor(AssetInventoryStatus status) {
    for (const StatusLine& row : statusLines) {
        if (row.status == status) return row;
    }
    return unknownStatusLine;
}

// Simulated time: the machine's clocks run timeScale times faster than real time.
class MachineClock final : public ProgressClock {
public:
    explicit MachineClock(double timeScale) : timeScale_(timeScale) {}

    // Real monotonic time multiplied by timeScale_: at timeScale 10, one real second reads as ten
    // simulated seconds.
    std::chrono::duration<double> now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()) * timeScale_;
    }

    // Waits the interval divided by timeScale_ in real time, so 1 s at timeScale 10 waits 100 ms.
    // The predicate is always false, so only the timeout or a stop request ends the wait; the
    // mutex and condition variable are local because nothing else ever notifies them.
    void sleep(std::chrono::duration<double> interval, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(interval / timeScale_),
                       [] { return false; });
    }

private:
    double timeScale_;
};

void writeProgress(std::stop_token stop, const Progress& progress, ProtocolOutput& out,
                   std::shared_ptr<ProgressClock> clock) {
    struct Written {
        std::int64_t completed;
        std::int64_t total;
        std::chrono::duration<double> at;
    };
    std::optional<Written> last;
    while (!stop.stop_requested()) {
        std::int64_t completed = progress.completedUnitCount();
        std::int64_t total = progress.totalUnitCount();
        // Readings that are not a usable fraction (no total yet, a negative count, or completed
        // above total) write nothing, but the loop still sleeps.
        if (total >= 1 && completed >= 0 && completed <= total) {
            std::chrono::duration<double> now = clock->now();
            // Writes on the first valid reading and on any change of either count. Unchanged
            // counts are repeated once progressRepeatInterval of clock time has passed since the
            // last write.
            if (!last || last->completed != completed || last->total != total ||
                now - last->at >= progressRepeatInterval) {
                out.emit(foundation::JsonObject{
                    {"type", "progress"}, {"completedUnits", completed}, {"totalUnits", total}});
                last = Written{completed, total, now};
            }
        }
        // Sleeping with the stop token lets cancelAndWait wake the thread at once instead of after
        // a full poll interval.
        clock->sleep(progressPollInterval, stop);
    }
}

}  // namespace

// Returns nullopt when the transcriber is unavailable or the framework has no supported locale for
// the identifier. Otherwise it pairs the framework's locale with a transcriber that uses the
// time-indexed progressive preset.
std::optional<SupportedTranscriber> supportedTranscriber(std::string_view identifier) {
    using speechframework::SpeechTranscriber;
    if (!SpeechTranscriber::isAvailable()) return std::nullopt;
    std::optional<speechframework::Locale> locale =
        SpeechTranscriber::supportedLocale(speechframework::Locale{std::string(identifier)});
    if (!locale) return std::nullopt;
    return SupportedTranscriber{*locale,
                                SpeechTranscriber(*locale, SpeechTranscriber::Preset::timeIndexedProgressiveTranscription)};
}

// Underscores become hyphens, so "en_US" is reported as "en-US". The message and downloading keys
// are added only when set, so a ready line carries neither.
void availability(std::string_view status, std::string_view locale, std::optional<std::string_view> message,
                  bool downloading) {
    std::string identifier(locale);
    std::replace(identifier.begin(), identifier.end(), '_', '-');
    foundation::JsonObject line{{"type", "availability"},
                                {"providerId", providerId},
                                {"status", status},
                                {"locale", identifier},
                                {"local", true}};
    if (message) line.set("message", *message);
    if (downloading) line.set("downloading", true);
    output.emit(std::move(line));
}

void checkAvailability(std::string_view identifier, bool prepare) {
    std::optional<SupportedTranscriber> supported = supportedTranscriber(identifier);
    if (!supported) {
        availability("unsupported", identifier, transcriberUnavailableSentence, false);
        return;
    }
    if (prepare) {
        // The locale is reserved before installation is requested. When no request comes back, no
        // download runs, no progress line is written, and the status is read directly.
        AssetInventory::reserve(supported->locale);
        std::unique_ptr<speechframework::AssetInstallationRequest> request =
            AssetInventory::assetInstallationRequest(supported->transcriber);
        if (request) {
            // A failing download leaves through the task's destructor, which cancels
            // and awaits it: no progress line follows the error record.
            ProgressTask task = reportProgress(request->progress());
            request->downloadAndInstall();
            // Stops and joins the progress thread after the download returns, so the availability
            // line below always follows every progress line.
            task.cancelAndWait();
        }
    }
    // The status is read after any download, so prepare reports the state the installation left.
    const StatusLine& row = lineFor(AssetInventory::status(supported->transcriber));
    availability(row.line, supported->locale.identifier, row.message, row.downloading);
}

// Each call reads the simulated machine's timeScale afresh.
std::shared_ptr<ProgressClock> machineClock() {
    return std::make_shared<MachineClock>(simulator::machine().timeScale);
}

// The thread holds progress and out by reference, so both must outlive it.
ProgressTask::ProgressTask(const Progress& progress, ProtocolOutput& out, std::shared_ptr<ProgressClock> clock)
    : thread_(writeProgress, std::cref(progress), std::ref(out), std::move(clock)) {}

// The stop is requested before joining, so the poll loop exits and its sleep wakes. The joinable
// check makes a second call harmless.
void ProgressTask::cancelAndWait() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

ProgressTask reportProgress(const Progress& progress, ProtocolOutput& out, std::shared_ptr<ProgressClock> clock) {
    return ProgressTask(progress, out, std::move(clock));
}

}  // namespace speech
