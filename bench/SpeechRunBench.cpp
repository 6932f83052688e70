// The whole live transcription process: tarnel-speech's twin runs a recording of both
// sources as the host sends it (100 ms audio lines of the microphone at 16 kHz mono and
// of system audio at 48 kHz stereo, a word every second on each), with the scripted
// recogniser, whose own cost is negligible. The child's CPU time (user + system, from
// wait4) is divided by the seconds of the recording. Reports CPU seconds per second of
// audio: the program's own cost of framing, validation, conversion, padding and
// segment lines for both sources together.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <foundation/Base64.h>
#include <foundation/Json.h>

// The parent's environment, copied into the child's after SIMULATED_MACOS_ROOT.
extern char** environ;

namespace {

// Also the number of scripted words per analyzer, one for each second.
constexpr int recordingSeconds = 60;

// Builds one 100 ms audio line of rate/10 frames of PCM16LE, all zero unless voiced. For example,
// (16000, 1) gives 1600 frames and 3200 bytes, and (48000, 2) gives 4800 frames and 19200 bytes.
// The trailing newline ends the message for the child's line framing.
std::string audioLine(std::string_view source, int rate, int channels, int startMs, bool voiced) {
    const std::size_t frames = static_cast<std::size_t>(rate) / 10;
    std::vector<std::uint8_t> bytes(frames * channels * 2, 0);
    if (voiced) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            // A square wave that flips every 8 frames: frames 0 to 7 are -8000, frames 8 to 15 are
            // 8000, and so on. Every channel gets the same sample.
            const std::int16_t sample = (frame / 8) % 2 ? 8000 : -8000;
            for (int c = 0; c < channels; ++c) {
                bytes[(frame * channels + c) * 2] = static_cast<std::uint8_t>(sample & 0xff);
                bytes[(frame * channels + c) * 2 + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
            }
        }
    }
    return foundation::serializeJson(foundation::JsonValue(foundation::JsonObject{
               {"type", "audio"}, {"source", source}, {"sampleRate", rate}, {"channels", channels},
               {"startMs", startMs}, {"data", foundation::base64Encode(bytes)}})) +
           "\n";
}

// The measurements taken from one child run.
struct Run {
    double cpuSeconds = 0;
    std::size_t segments = 0;
};

// Runs the simulator's tarnel-speech with `run`, standard input read from the file and standard
// output sent to a pipe. Returns the child's CPU time and its count of segment lines, and throws
// runtime_error when the process cannot start or does not end cleanly.
Run runOnce(const std::filesystem::path& machine, const std::filesystem::path& input) {
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    int output[2];
    if (in < 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("cannot open the input");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copies in the child lose close-on-exec, while the originals opened with O_CLOEXEC
    // close at exec, leaving the child only its standard input and output.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::string program = std::string(TARNEL_SIMULATOR_BIN_DIR) + "/tarnel-speech";
    std::string command = "run";
    char* argv[] = {program.data(), command.data(), nullptr};
    std::vector<std::string> env{"SIMULATED_MACOS_ROOT=" + machine.string()};
    for (char** variable = environ; *variable != nullptr; ++variable) env.emplace_back(*variable);
    std::vector<char*> envp;
    // These pointers point into env's strings, so env must not change or be destroyed before
    // posix_spawn has run.
    for (std::string& variable : env) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        throw std::runtime_error("cannot start " + program);
    // The parent must close its copy of the pipe's write end, or the read loop below would never
    // see end of file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in);
    ::close(output[1]);

    std::string text;
    char buffer[65536];
    // Reads until end of file (or a read error), collecting the child's whole output before it is
    // reaped.
    for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(count));
    ::close(output[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // A run counts only if the child exited with status 0 and printed the stopped line. The error
    // message carries the first 200 characters of the output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find(R"({"type":"stopped"})") == std::string::npos)
        throw std::runtime_error("the run did not end with stopped: " + text.substr(0, 200));
    Run run;
    // Counts occurrences of the substring; the ++at steps past each match so the same match is not
    // found again.
    for (std::size_t at = 0; (at = text.find(R"("type":"segment")", at)) != std::string::npos; ++at) ++run.segments;
    const auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    return run;
}

void liveRunOfBothSources(benchmark::State& state) {
    // mkdtemp overwrites the XXXXXX in place, so pattern then holds the created directory's path.
    char pattern[] = "/tmp/speech-run-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path machine(pattern);
    std::string words = "[";
    // Produces ["w0","w1",...,"w59"], one word for each second of the recording.
    for (int second = 0; second < recordingSeconds; ++second) words += (second ? ",\"w" : "\"w") + std::to_string(second) + "\"";
    words += "]";
    // The scripted engine has two analyzers with identical word lists.
    std::ofstream(machine / "speech.json") << R"({"engine":"scripted","analyzers":[{"words":)" << words
                                            << R"(},{"words":)" << words << "}]}";
    {
        // The inner block closes the stream, flushing the file before any child reads it.
        std::ofstream input(machine / "input.jsonl");
        for (int ms = 0; ms < recordingSeconds * 1000; ms += 100) {
            // Voiced from 200 ms to 499 ms of each second, which is three of the ten lines per
            // second on each source.
            const bool voiced = ms % 1000 >= 200 && ms % 1000 < 500;
            // Both sources are interleaved per 100 ms step: 600 pairs of lines over 60 seconds.
            input << audioLine("microphone", 16000, 1, ms, voiced) << audioLine("system-audio", 48000, 2, ms, voiced);
        }
        input << R"({"type":"stop"})" << "\n";
    }
    double cpu = 0, audio = 0;
    std::size_t segments = 0;
    for (auto _ : state) {
        try {
            Run run = runOnce(machine, machine / "input.jsonl");
            cpu += run.cpuSeconds;
            segments += run.segments;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        audio += recordingSeconds;
        // With UseManualTime, each iteration reports 60 seconds whatever it actually took. The
        // real cost is in the CPU counters below.
        state.SetIterationTime(recordingSeconds);
    }
    // Runs both after normal completion and after a skip breaks out of the loop.
    std::filesystem::remove_all(machine);
    state.counters["audio_s"] = audio;
    state.counters["cpu_s"] = cpu;
    state.counters["segments"] = static_cast<double>(segments);
    // Guards the division when the first run failed and no audio was counted.
    state.counters["cpu_s_per_audio_s"] = audio > 0 ? cpu / audio : 0;
}

BENCHMARK(liveRunOfBothSources)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
