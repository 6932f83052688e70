/*
 * Runs a live or file recognition. It sets up the transcriber for the locale, creates one
 * streaming session and one PCM converter per source, installs signal handlers and writes "ready".
 * It then feeds audio from stdin lines or from an audio file through the converters and the
 * system-audio gap planner into the sessions. At end of input it flushes each converter, finishes
 * every channel, waits for each session's completion and writes "stopped". A failure after
 * sessions start arms an exit watchdog, writes one error record, cancels the sessions and
 * rethrows.
 */
#include <speech/Run.h>

#include <speech/AudioPacket.h>
#include <speech/InputMessage.h>
#include <speech/LineDecoder.h>
#include <speech/PCMConverter.h>
#include <speech/SystemAudioGap.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <avfaudio/AVAudioFile.h>
#include <dispatch/DispatchSource.h>
#include <simulator/SimulatedTime.h>

namespace speech {

namespace {

[[noreturn]] void fail(std::string_view sentence) { throw SpeechFailure{std::string(sentence)}; }

constexpr int signalExitStatus = 130;
constexpr int offlineRates[] = {16000, 48000};

// What one read of the input returns: at most inputChunkBytes, as soon as any bytes
// are there (a stop message must not wait for more input behind it); empty at the
// end. Throws std::system_error when the read fails.
std::string readChunk(int descriptor) {
    std::string chunk(inputChunkBytes, '\0');
    for (;;) {
        // A single read returns whatever bytes are present, up to the buffer size; only an
        // interrupted read is retried.
        const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
        if (count >= 0) {
            chunk.resize(static_cast<std::size_t>(count));
            return chunk;
        }
        if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
}

avfaudio::AVAudioFormat analyzerAudioFormat(const speechframework::AudioFormatDescription& format) {
    // Every sample format other than float32 maps to Int16. The analyzer format is
    // non-interleaved, unlike the interleaved packet input.
    const auto common = format.sampleFormat == speechframework::AudioFormatDescription::SampleFormat::float32
                            ? avfaudio::AVAudioCommonFormat::pcmFormatFloat32
                            : avfaudio::AVAudioCommonFormat::pcmFormatInt16;
    std::optional<avfaudio::AVAudioFormat> made =
        avfaudio::AVAudioFormat::make(common, format.sampleRate, static_cast<avfaudio::AVAudioChannelCount>(format.channelCount), false);
    if (!made) fail(noAudioFormatSentence);
    return *made;
}

// One run of "run" or "file": its sessions, converters, planner and signal sources.
class RunCommand {
public:
    // failures_ is shared with every session and with the padding callbacks; out_ is the control's
    // output.
    RunCommand(const RecognitionSetUp& setUp, const RunServices& services)
        : setUp_(setUp), services_(services), out_(*services.control.out),
          failures_(std::make_shared<SessionFailures>(services.control)),
          outputFormat_(analyzerAudioFormat(setUp.format)) {}

    // Creates, stores and registers the session and the converter of each source.
    void startSessions() {
        for (Source source : allSources) {
            speechframework::SpeechTranscriber transcriber(
                setUp_.supported.locale, speechframework::SpeechTranscriber::Preset::timeIndexedProgressiveTranscription);
            std::shared_ptr<StreamSession> session;
            // A session that fails to start arms the watchdog, writes the error, cancels the
            // sessions already stored and rethrows; nothing is registered for the failed source.
            try {
                session = StreamSession::create(source, transcriber, setUp_.format, failures_);
            } catch (...) {
                armExitWatchdog(services_.control, 1);
                out_.error(failureSentence(std::current_exception()));
                cancelSessions();
                throw;
            }
            sessions_[source] = session;
            failures_->registerSession(session);
            converters_.emplace(source, std::make_unique<PCMConverter>(outputFormat_));
        }
    }

    // From now on SIGINT and SIGTERM end the process with status 130, after every
    // session was cancelled, or at the latest when the exit watchdog fires.
    void installSignalSources() {
        std::vector<std::shared_ptr<StreamSession>> sessions;
        for (const auto& [source, session] : sessions_) sessions.push_back(session);
        // The handler captures copies of the session pointers and the control, so it does not
        // reach into this RunCommand.
        auto handler = [sessions, control = services_.control] {
            armExitWatchdog(control, signalExitStatus);
            for (const std::shared_ptr<StreamSession>& session : sessions) session->cancel();
            control.exit(signalExitStatus);
        };
        for (int signal : {SIGINT, SIGTERM}) {
            signalSources_.push_back(std::make_unique<dispatch::DispatchSignalSource>(signal, handler));
        }
        for (const auto& source : signalSources_) source->resume();
    }

    void feedAndFinish(const std::optional<std::string>& filePath) {
        try {
            if (filePath)
                feedFile(*filePath);
            else
                feedInput();
            finish();
        } catch (...) {
            failurePath(std::current_exception());
        }
    }

private:
    void feedInput() {
        LineDecoder decoder;
        for (;;) {
            std::string chunk = readChunk(services_.input);
            // End of input without a stop message: finish throws for a latched failure or an
            // unterminated line; otherwise feeding ends normally.
            if (chunk.empty()) {
                decoder.finish();
                return;
            }
            FramedLines framed = decoder.append(chunk);
            // The lines this chunk completed come before the failure it held back: a
            // stop among them ends the input before the bad byte.
            for (const std::string& line : framed.lines) {
                InputMessage message = parseMessage(line);
                // Lines after the stop in this chunk, and any later input, are never read.
                if (std::holds_alternative<StopMessage>(message)) return;
                append(std::get<AudioPacket>(message));
            }
            if (framed.failure) throw *framed.failure;
        }
    }

    void feedFile(const std::string& path) {
        std::unique_ptr<avfaudio::AVAudioFile> file =
            avfaudio::AVAudioFile::openForReading(path, avfaudio::AVAudioCommonFormat::pcmFormatInt16, true);
        const avfaudio::AVAudioFormat& format = file->processingFormat();
        const bool supportedRate = std::find(std::begin(offlineRates), std::end(offlineRates), format.sampleRate()) !=
                                   std::end(offlineRates);
        if (!supportedRate || format.channelCount() < 1 || format.channelCount() > 2) fail(offlineFormatSentence);
        const int rate = static_cast<int>(format.sampleRate());
        const int channels = static_cast<int>(format.channelCount());
        // Packets of one tenth of a second, for example 4800 frames at 48000 Hz.
        const auto packetFrames = static_cast<avfaudio::AVAudioFrameCount>(rate / 10);
        std::shared_ptr<avfaudio::AVAudioPCMBuffer> buffer = avfaudio::AVAudioPCMBuffer::make(format, packetFrames);
        if (!buffer) fail(offlineBufferSentence);
        std::int64_t framesRead = 0;
        while (file->framePosition() < file->length()) {
            file->read(*buffer, packetFrames);
            std::int16_t* const* samples = buffer->int16ChannelData();
            // An empty read ends the loop even if framePosition has not reached the length, so the
            // loop cannot spin.
            if (buffer->frameLength() == 0 || samples == nullptr) break;
            AudioPacket packet;
            packet.source = Source::systemAudio;
            packet.sampleRate = rate;
            packet.channels = channels;
            // File audio is fed as system audio with times taken from the frames read, so packets
            // are contiguous: the second packet at 48 kHz starts at 100 ms.
            packet.startMs = static_cast<double>(framesRead) / rate * 1000.0;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples[0]);
            packet.data.assign(bytes, bytes + static_cast<std::size_t>(buffer->frameLength()) * channels * 2);
            append(packet);
            framesRead += buffer->frameLength();
        }
    }

    // Hands one packet through the converter and the gap padding to its session,
    // unless its source's recogniser failed.
    void append(const AudioPacket& packet) {
        // Once a source's recogniser has failed, its packets are dropped and the other source
        // carries on.
        if (failures_->hasFailed(packet.source)) return;
        appendWithInternalGapPadding(packet, planner_, *converters_.at(packet.source), paddingServices(packet.source));
    }

    // Builds the callbacks the gap padder uses for one source. send puts a piece on that source's
    // session channel, and sourceFailed lets the padder stop for a failed source. The gap
    // watchdogs are given three actions: arm the exit watchdog, write an error sentence, and exit
    // with status 1.
    GapPaddingServices paddingServices(Source source) {
        std::shared_ptr<StreamSession> session = sessions_.at(source);
        GapPaddingServices services;
        services.send = [session](const ConvertedPiece& piece) {
            session->channel->send(speechframework::AnalyzerInput{piece.buffer, piece.startTime});
        };
        services.sourceFailed = [failures = failures_, source] { return failures->hasFailed(source); };
        services.checkCancellation = [] {};
        // The deadline is given in simulated time and converted to real time.
        services.progressDeadline = simulator::realDuration(gapProgressDeadline);
        services.startDeadline = gapWatchdogs(GapWatchdogActions{
            [control = services_.control] { armExitWatchdog(control, 1); },
            [out = &out_](std::string_view sentence) { out->error(sentence); },
            [control = services_.control] { control.exit(1); },
        });
        return services;
    }

    void finish() {
        // Each live converter's last segment is drained, checked by the planner and sent before
        // any channel is finished, so its tail reaches the session.
        for (Source source : allSources) {
            if (failures_->hasFailed(source)) continue;
            std::vector<ConvertedPiece> tail = converters_.at(source)->flush();
            planner_.validateOutput(tail, source);
            sendPieces(tail, paddingServices(source));
        }
        // All channels finish before any wait, so the sessions drain together rather than one
        // after another.
        for (const auto& [source, session] : sessions_) session->channel->finish();
        for (const auto& [source, session] : sessions_) session->completion.wait();
        // No signal turns a finished run into 130.
        cancelSignalSources();
        out_.emit(foundation::JsonObject{{"type", "stopped"}});
    }

    // Signal sources are cancelled first, so a signal cannot turn the exit status into 130. The
    // watchdog is armed before the error record and the cancellation.
    [[noreturn]] void failurePath(std::exception_ptr failure) {
        cancelSignalSources();
        armExitWatchdog(services_.control, 1);
        out_.error(failureSentence(failure));
        cancelSessions();
        std::rethrow_exception(failure);
    }

    void cancelSignalSources() {
        for (const auto& source : signalSources_) source->cancel();
    }

    void cancelSessions() {
        for (const auto& [source, session] : sessions_) session->cancel();
    }

    const RecognitionSetUp& setUp_;
    const RunServices& services_;
    ProtocolOutput& out_;
    std::shared_ptr<SessionFailures> failures_;
    avfaudio::AVAudioFormat outputFormat_;
    std::map<Source, std::shared_ptr<StreamSession>> sessions_;
    std::map<Source, std::unique_ptr<PCMConverter>> converters_;
    SystemAudioGapPlanner planner_;
    std::vector<std::unique_ptr<dispatch::DispatchSignalSource>> signalSources_;
};

}  // namespace

// Fails for an unsupported locale, for assets that are not installed (no download happens here,
// unlike prepare), and when the analyzer offers no audio format.
RecognitionSetUp setUpRecognition(std::string_view locale) {
    using speechframework::AssetInventory;
    std::optional<SupportedTranscriber> supported = supportedTranscriber(locale);
    if (!supported) fail(unsupportedLanguageSentence);
    if (AssetInventory::status(supported->transcriber) != speechframework::AssetInventoryStatus::installed) {
        fail(assetsNotInstalledSentence);
    }
    AssetInventory::reserve(supported->locale);
    std::optional<speechframework::AudioFormatDescription> format =
        speechframework::SpeechAnalyzer::bestAvailableAudioFormat(supported->transcriber);
    if (!format) fail(noAudioFormatSentence);
    return RecognitionSetUp{std::move(*supported), *format};
}

// Sessions exist before the signal sources, so the handler has them to cancel. "ready" is written
// only after both are in place.
void run(std::string_view locale, const std::optional<std::string>& filePath, const RunServices& services) {
    const RecognitionSetUp setUp = setUpRecognition(locale);
    RunCommand command(setUp, services);
    command.startSessions();
    command.installSignalSources();
    services.control.out->emit(foundation::JsonObject{{"type", "ready"}});
    command.feedAndFinish(filePath);
}

}  // namespace speech
