#pragma once
// Locale support, asset preparation, the availability line and the progress lines.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include <speech/ProtocolOutput.h>
#include <speechframework/Progress.h>
#include <speechframework/Speech.h>

namespace speech {

inline constexpr std::string_view providerId = "apple-speech";
inline constexpr std::string_view transcriberUnavailableSentence =
    "Apple SpeechTranscriber is unavailable for this device or language.";

// The progress task reads the download's counts this often, and repeats a steady
// reading this often.
inline constexpr std::chrono::duration<double> progressPollInterval{0.5};
inline constexpr std::chrono::duration<double> progressRepeatInterval{2.0};

// A supported locale (in the system's own form) and a transcriber for it.
struct SupportedTranscriber {
    speechframework::Locale locale;
    speechframework::SpeechTranscriber transcriber;
};

// The transcriber for the locale equivalent to `identifier`; nullopt when the device
// cannot transcribe or does not support the locale.
std::optional<SupportedTranscriber> supportedTranscriber(std::string_view identifier);

// Writes one availability line. `locale` is written with every "_" turned into "-";
// `message` is left out when absent, and `downloading` true is added only when set.
void availability(std::string_view status, std::string_view locale, std::optional<std::string_view> message,
                  bool downloading);

// probe (prepare false) and prepare (true): at most one availability line, after
// the progress lines of a download. Failures of reservation, of the installation
// request and of the download pass up unchanged, with no availability line.
void checkAvailability(std::string_view identifier, bool prepare);

// The monotonic clock the progress task reads and sleeps on.
class ProgressClock {
public:
    virtual ~ProgressClock() = default;
    virtual std::chrono::duration<double> now() = 0;
    // Sleeps for `interval`, or less when `stop` is requested meanwhile.
    virtual void sleep(std::chrono::duration<double> interval, std::stop_token stop) = 0;
};

// The machine's monotonic clock, on its simulated time (docs/simulated-mac.md).
std::shared_ptr<ProgressClock> machineClock();

// The running progress task. Destroying it cancels it and waits for its end.
class ProgressTask {
public:
    ProgressTask(const speechframework::Progress& progress, ProtocolOutput& out, std::shared_ptr<ProgressClock> clock);

    // Cancels the task and returns once it has ended; no line is written after.
    void cancelAndWait();

private:
    std::jthread thread_;
};

// Starts the progress task on `progress`: it writes a progress line for the first
// valid reading at once, then for every changed reading and every
// progressRepeatInterval of a steady one, polling every progressPollInterval; an
// invalid reading (total below 1, completed below 0 or above total) writes nothing.
ProgressTask reportProgress(const speechframework::Progress& progress, ProtocolOutput& out = output,
                            std::shared_ptr<ProgressClock> clock = machineClock());

}  // namespace speech
