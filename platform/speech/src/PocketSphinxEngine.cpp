#include <speechframework/PocketSphinxEngine.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pocketsphinx.h>

#include <avfaudio/PCMSample.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "PocketSphinxWords.h"
#include "SampleTimeline.h"

namespace speechframework {

namespace {

constexpr CMTimeScale decoderRate = 16000;
// The decoder's frames are 10 ms; a word's frames are counted from the decoder's start.
constexpr std::int64_t samplesPerFrame = 160;
// The decoder is fed in pieces of this many samples however the buffers were cut, so
// the same audio gives the same results (and times) in buffers of any size. A piece is
// also how often the engine looks whether speech began or ended and whether the
// partial hypothesis changed.
constexpr std::size_t pieceSamples = 1600;

// How much of the timeline before the current sample is kept while no speech is heard.
constexpr std::int64_t silenceKeptSamples = 16000;

// The model's files, relative to its directory.
constexpr std::string_view acousticModelPath = "en-us/en-us";
constexpr std::string_view languageModelPath = "en-us/en-us.lm.bin";
constexpr std::string_view dictionaryPath = "en-us/cmudict-en-us.dict";
constexpr std::string_view acousticModelFiles[] = {"feat.params", "mdef",       "means",   "noisedict",
                                                   "sendump",     "transition_matrices", "variances"};

// Settings beside the model's own, measured on the read English sentences of the
// model's test recordings: together they cut the word error rate from 37 % to 28 % and
// the decoding time by about a third.
constexpr std::pair<const char*, const char*> decoderSettings[] = {
    // The second, flat-lexicon pass costs time and gained nothing on them.
    {"-fwdflat", "no"},
    // Spectral noise subtraction damaged clean speech more than it helped.
    {"-remove_noise", "no"},
    // Bounds the search per frame; beyond this the search only explores hypotheses
    // that lose.
    {"-maxhmmpf", "10000"},
    // The decoder logs to standard error by default; the programs write nothing there.
    {"-logfn", "/dev/null"},
};

// Markers the decoder puts among the words: silence, sentence start and end, noise.
struct Marker {
    std::string_view opens;
    std::string_view closes;
};
constexpr Marker markers[] = {{"<", ">"}, {"[", "]"}, {"++", "++"}};

[[noreturn]] void fail(const std::string& description) { throw SpeechFrameworkError("Speech", 1, description); }

bool readableFile(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status {};
    bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    ::close(descriptor);
    return regular;
}

std::string decimal(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> spokenWord(std::string_view decoderWord) {
    for (const Marker& marker : markers) {
        if (decoderWord.size() >= marker.opens.size() + marker.closes.size() && decoderWord.starts_with(marker.opens) &&
            decoderWord.ends_with(marker.closes)) {
            return std::nullopt;
        }
    }
    // A pronunciation variant: the word, "(", a number, ")".
    if (decoderWord.ends_with(')')) {
        std::size_t open = decoderWord.rfind('(');
        std::string_view number = open == std::string_view::npos ? std::string_view{}
                                                                  : decoderWord.substr(open + 1, decoderWord.size() - open - 2);
        if (open > 0 && !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            decoderWord = decoderWord.substr(0, open);
        }
    }
    if (decoderWord.empty()) return std::nullopt;
    return std::string(decoderWord);
}

// --- the model

PocketSphinxModel PocketSphinxModel::installed() { return PocketSphinxModel{TARNEL_POCKETSPHINX_MODEL_DIR}; }

std::filesystem::path PocketSphinxModel::acousticModel() const { return directory / acousticModelPath; }
std::filesystem::path PocketSphinxModel::languageModel() const { return directory / languageModelPath; }
std::filesystem::path PocketSphinxModel::dictionary() const { return directory / dictionaryPath; }

std::vector<std::filesystem::path> PocketSphinxModel::missingFiles() const {
    std::vector<std::filesystem::path> files;
    for (std::string_view name : acousticModelFiles) files.push_back(acousticModel() / name);
    files.push_back(languageModel());
    files.push_back(dictionary());
    std::erase_if(files, readableFile);
    return files;
}

std::optional<std::string> PocketSphinxModel::unavailableReason() const {
    std::vector<std::filesystem::path> missing = missingFiles();
    if (missing.empty()) return std::nullopt;
    std::string reason = "The en-US speech model cannot be downloaded on this machine, and its files are missing: ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) reason += ", ";
        reason += missing[i].string();
    }
    return reason + ".";
}

// --- recognition

struct PocketSphinxEngine::Recognition {
    struct Word {
        std::string text;
        std::int64_t firstSample;  // on the decoder's count
        std::int64_t endSample;    // just past the word
    };

    Recognition(RecognitionResultSink& resultSink, int channelCount) : sink(resultSink), channels(channelCount) {}

    ~Recognition() {
        if (decoder != nullptr) ps_free(decoder);
        if (config != nullptr) cmd_ln_free_r(config);
    }

    void load(const PocketSphinxModel& model) {
        std::vector<std::string> arguments{"-hmm",  model.acousticModel().string(), "-lm",
                                           model.languageModel().string(), "-dict", model.dictionary().string()};
        for (const auto& [name, value] : decoderSettings) {
            arguments.emplace_back(name);
            arguments.emplace_back(value);
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
        if (config != nullptr) decoder = ps_init(config);
        if (decoder == nullptr) fail("The en-US speech model in " + model.directory.string() + " could not be loaded.");
    }

    void analyze(std::span<const float> samples, CMTime startTime) {
        if (cancelled) return;
        const std::size_t width = static_cast<std::size_t>(channels);
        if (samples.size() % width != 0) fail("The audio buffer does not hold whole frames.");
        timeline.append(static_cast<std::int64_t>(samples.size() / width), startTime);
        for (std::size_t frame = 0; frame < samples.size(); frame += width) {
            float sum = 0;
            for (std::size_t channel = 0; channel < width; ++channel) sum += samples[frame + channel];
            piece.push_back(avfaudio::int16Sample(sum / static_cast<float>(width)));
            if (piece.size() == pieceSamples) decodePiece();
        }
    }

    void finalize() {
        if (cancelled) return;
        if (!piece.empty()) decodePiece();
        if (utteranceOpen) endUtterance();
    }

    void decodePiece() {
        if (!utteranceOpen) {
            if (ps_start_utt(decoder) < 0) fail("The speech recogniser could not start an utterance.");
            utteranceOpen = true;
        }
        if (ps_process_raw(decoder, piece.data(), piece.size(), FALSE, FALSE) < 0) {
            fail("The speech recogniser could not analyse the audio.");
        }
        decodedSamples += static_cast<std::int64_t>(piece.size());
        piece.clear();
        if (ps_get_in_speech(decoder)) {
            heardSpeech = true;
            deliverVolatile();
        } else if (heardSpeech) {
            endUtterance();
        } else {
            // Between utterances: the next one's words start at most the decoder's
            // lead-in of speech frames (a fifth of a second) before what it hears now,
            // so older stretches of the timeline go, even when no speech ever ends.
            timeline.forgetBefore(decodedSamples - silenceKeptSamples);
        }
    }

    // A volatile result each time the partial hypothesis names other words.
    void deliverVolatile() {
        const char* hypothesis = ps_get_hyp(decoder, nullptr);
        std::string text = hypothesis != nullptr ? hypothesis : "";
        if (text == lastHypothesis) return;
        lastHypothesis = std::move(text);
        std::int64_t end = 0;
        std::vector<Word> heard = words(end);
        if (heard.empty()) return;
        sink.deliver(resultOf(heard, end, false));
        deliveredVolatile = true;
    }

    void endUtterance() {
        if (ps_end_utt(decoder) < 0) fail("The speech recogniser could not end an utterance.");
        utteranceOpen = false;
        std::int64_t end = 0;
        std::vector<Word> heard = words(end);
        // Every utterance whose words were shown ends with a final result, even when
        // the decoder took them back; an utterance of noise alone makes none.
        if (!heard.empty() || deliveredVolatile) sink.deliver(resultOf(heard, end, true));
        if (end > 0) timeline.forgetBefore(end);
        heardSpeech = false;
        deliveredVolatile = false;
        lastHypothesis.clear();
    }

    // The words of the current hypothesis; `end` becomes the sample just past its
    // last segment (markers included), or stays when there is none.
    std::vector<Word> words(std::int64_t& end) const {
        std::vector<Word> heard;
        for (ps_seg_t* segment = ps_seg_iter(decoder); segment != nullptr; segment = ps_seg_next(segment)) {
            int firstFrame = 0;
            int lastFrame = 0;
            ps_seg_frames(segment, &firstFrame, &lastFrame);
            end = std::max(end, (static_cast<std::int64_t>(lastFrame) + 1) * samplesPerFrame);
            if (std::optional<std::string> word = spokenWord(ps_seg_word(segment))) {
                heard.push_back(Word{std::move(*word), firstFrame * samplesPerFrame,
                                     (static_cast<std::int64_t>(lastFrame) + 1) * samplesPerFrame});
            }
        }
        return heard;
    }

    CMTimeRange rangeOf(std::int64_t first, std::int64_t end) const {
        CMTime start = timeline.timeOf(first);
        // Where the timeline went back between the two, the range stays empty.
        CMTime duration = CMTimeMaximum(CMTimeSubtract(timeline.timeOf(end), start), CMTimeMake(0, decoderRate));
        return CMTimeRangeMake(start, duration);
    }

    TranscriptionResult resultOf(const std::vector<Word>& heard, std::int64_t end, bool isFinal) const {
        TranscriptionResult result;
        result.isFinal = isFinal;
        for (const Word& word : heard) {
            if (!result.text.empty()) result.text.push_back(TranscriptionRun{" "});
            result.text.push_back(TranscriptionRun{word.text, true, rangeOf(word.firstSample, word.endSample)});
        }
        result.range = heard.empty() ? rangeOf(end, end) : rangeOf(heard.front().firstSample, heard.back().endSample);
        return result;
    }

    RecognitionResultSink& sink;
    int channels;
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
    SampleTimeline timeline{decoderRate};
    std::vector<std::int16_t> piece;  // samples not yet given to the decoder
    std::int64_t decodedSamples = 0;  // given to the decoder
    bool utteranceOpen = false;       // ps_start_utt called, ps_end_utt not yet
    bool heardSpeech = false;         // the decoder heard speech in this utterance
    bool deliveredVolatile = false;   // this utterance's words were shown
    std::string lastHypothesis;
    bool cancelled = false;
};

PocketSphinxEngine::PocketSphinxEngine(const PocketSphinxModel& model, const AudioFormatDescription& format,
                                       RecognitionResultSink& sink) {
    if (format.sampleRate != sampleRate) {
        fail("The en-US speech model takes 16 kHz audio, not " + decimal(format.sampleRate) + " Hz.");
    }
    if (std::optional<std::string> reason = model.unavailableReason()) fail(*reason);
    recognition_ = std::make_unique<Recognition>(sink, std::max(format.channelCount, 1));
    recognition_->piece.reserve(pieceSamples);
    recognition_->load(model);
}

PocketSphinxEngine::~PocketSphinxEngine() = default;

void PocketSphinxEngine::analyze(std::span<const float> samples, CMTime startTime) { recognition_->analyze(samples, startTime); }

// Everything given has been analysed when this is called, so `through` adds nothing.
void PocketSphinxEngine::finalize(CMTime) { recognition_->finalize(); }

void PocketSphinxEngine::cancel() {
    recognition_->cancelled = true;
    recognition_->piece.clear();
}

}  // namespace speechframework
