// The whole recording process: tarnel-capture's twin records a 440 Hz tone of one
// application for a stretch of simulated audio (the simulated HAL runs in real
// time), and the child's own CPU time (user + system, from wait4) is divided by
// the seconds of audio it wrote. Reports CPU seconds per second of recorded
// 48 kHz stereo audio; the natural limit is 1.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <foundation/Json.h>

// Declared so spawn can pass this process's environment on to each child.
extern char** environ;

namespace {

// Seconds of audio recorded in each run.
constexpr double recordedSeconds = 10;

// Writes one simulated configuration file, replacing any earlier content at that path.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Starts arguments[0] by its path, since posix_spawn does no PATH search, with the given variables
// placed before this process's own environment, redirecting stdin and stdout to in and out unless
// they are negative; throws if the start fails, otherwise returns the child's pid.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int in, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The strings in arguments and env must outlive posix_spawn, because argv and envp only point
    // into them.
    std::vector<std::string> env(environment);
    for (char** variable = environ; *variable != nullptr; ++variable) env.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : env) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

struct Run {
    double cpuSeconds = 0;
    double audioSeconds = 0;
};

// One recording of `seconds` of audio from a source at `rate` Hz.
Run recordOnce(double rate, double seconds) {
    // A fresh directory serves as the simulated Mac's root and is removed after the run.
    char pattern[] = "/tmp/capture-recording-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path machine(pattern);

    // A real sleeping process gives the simulated application a live pid; it is killed and reaped
    // after the recording.
    const pid_t application = spawn({"/bin/sleep", "3600"}, {}, -1, -1);
    const std::string pid = std::to_string(application);
    // The simulated AppKit lists that pid under the recorded bundle id, and the simulated Core
    // Audio has it play a 440 Hz tone at half amplitude, with the tap at the chosen source rate.
    writeFile(machine / "appkit.json",
              R"({"runningApplications": [{"bundleIdentifier": "com.example.meet", "processIdentifier": )" + pid + "}]}");
    writeFile(machine / "coreaudio.json",
              R"({"processes": [{"pid": )" + pid +
                  R"(, "plays": {"type": "tone", "frequency": 440, "amplitude": 0.5}}], "tap": {"format": {"sampleRate": )" +
                  std::to_string(rate) + "}}}");

    int input[2], output[2];
    // O_CLOEXEC keeps the parent's pipe ends out of children; the dup2 actions still hand the
    // capture its stdin and stdout.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t capture = spawn({std::string(TARNEL_SIMULATOR_BIN_DIR) + "/tarnel-capture", "record", "--bundle-id",
                                 "com.example.meet"},
                                {"SIMULATED_MACOS_ROOT=" + machine.string()}, input[0], output[1]);
    ::close(input[0]);
    ::close(output[1]);

    // Output frames at 48 kHz to record before stopping; 10 seconds gives 480000.
    const auto target = static_cast<std::int64_t>(seconds * 48000);
    std::string pending;
    std::int64_t written = 0;
    std::int64_t totalFrames = -1;
    std::string failure;
    bool stopSent = false;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(output[0], buffer, sizeof buffer);
        // Reading ends once the capture closes its output, or on a read error.
        if (count <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t lineEnd;
        while ((lineEnd = pending.find('\n')) != std::string::npos) {
            const foundation::JsonValue record = foundation::parseJson(std::string_view(pending).substr(0, lineEnd));
            pending.erase(0, lineEnd + 1);
            const std::string& type = record.find("type")->asString();
            if (type == "audio") {
                const std::size_t base64 = record.find("data")->asString().size();
                // Estimates frames written from the base64 length: 4 characters hold 3 bytes,
                // divided by 4 bytes per frame. For example 8192 characters give 6144 bytes, so
                // 1536 frames past startFrame.
                written = record.find("startFrame")->asInteger() + static_cast<std::int64_t>(base64 / 4 * 3 / 4);
            } else if (type == "stopped") {
                totalFrames = record.find("totalFrames")->asInteger();
            } else if (type == "error") {
                failure = record.find("message")->asString();
            }
        }
        // Stop is sent only once, when the estimate first reaches the target; reading goes on so
        // the stopped record and its totalFrames still arrive.
        if (!stopSent && written >= target) {
            (void)!::write(input[1], "stop\n", 5);
            stopSent = true;
        }
    }
    ::close(input[1]);
    ::close(output[0]);
    // wait4 reaps the capture and fills usage with its own user and system CPU time.
    int status = 0;
    rusage usage{};
    ::wait4(capture, &status, 0, &usage);
    ::kill(application, SIGKILL);
    ::waitpid(application, nullptr, 0);
    std::filesystem::remove_all(machine);
    if (!failure.empty()) throw std::runtime_error("the recording failed: " + failure);
    // A run counts only if no error record came, the capture exited with status 0, and a stopped
    // record was read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || totalFrames < 0)
        throw std::runtime_error("the recording did not end with stopped");

    const auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    // Audio seconds come from the capture's reported totalFrames at 48 kHz, not from the estimate
    // that triggered stop.
    return Run{secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime), static_cast<double>(totalFrames) / 48000};
}

// state.range(0): the source rate in Hz (48 kHz passes through, others resample).
void recordingProcess(benchmark::State& state) {
    double cpu = 0, audio = 0;
    for (auto _ : state) {
        Run run;
        try {
            run = recordOnce(static_cast<double>(state.range(0)), recordedSeconds);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        // With manual time, each iteration's reported time is the recorded audio length rather
        // than wall time.
        state.SetIterationTime(run.audioSeconds);
        cpu += run.cpuSeconds;
        audio += run.audioSeconds;
    }
    state.counters["audio_s"] = audio;
    state.counters["cpu_s"] = cpu;
    // The ratio is reported as zero when no audio was recorded, avoiding a division by zero.
    state.counters["cpu_s_per_audio_s"] = audio > 0 ? cpu / audio : 0;
}

// One iteration per rate, 48 kHz passing through and 44.1 kHz resampled, each reported in seconds.
BENCHMARK(recordingProcess)->Arg(48000)->Arg(44100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
