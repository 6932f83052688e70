#include <harness/OneShot.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <utility>

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

Timeout left(Clock::time_point deadline) {
    return std::max(Timeout::zero(), std::chrono::ceil<Timeout>(deadline - Clock::now()));
}

// Runs `program`, hands it its input through `write` and collects the rest.
template <typename WriteInput>
OneShotRun runWith(const std::filesystem::path& program, ProcessOptions options, Timeout timeout,
                   WriteInput writeInput) {
    const auto deadline = Clock::now() + timeout;
    const bool inputReadEndKept = options.keepInputReadEnd;
    Process process(program, std::move(options));
    // A write that fails (the deadline, or a program that went away) needs no
    // answer of its own: the status and the unread count show what happened.
    writeInput(process, left(deadline));
    process.closeInput();

    OneShotRun run;
    std::optional<std::string> output = process.readAll(left(deadline));
    std::optional<ExitStatus> status = process.wait(left(deadline));
    if (!status) {
        process.signal(SIGKILL);
        // A killed process is gone at once; the time only covers a loaded machine.
        status = process.wait(60s);
        if (!status) throw std::runtime_error("harness: " + program.string() + " survived SIGKILL");
    }
    run.status = *status;
    run.outputEnded = output.has_value();
    run.output = output ? std::move(*output) : process.takeOutput();
    run.errorOutput = process.errorOutput();
    run.unreadInputBytes = inputReadEndKept ? process.unreadInputBytes() : 0;
    return run;
}

}  // namespace

OneShotRun runOnce(const std::filesystem::path& program, ProcessOptions options, std::string_view input,
                   Timeout timeout) {
    return runWith(program, std::move(options), timeout,
                   [&](Process& process, Timeout left) { process.writeInput(input, left); });
}

OneShotRun runOnceInChunks(const std::filesystem::path& program, ProcessOptions options, std::string_view input,
                           std::size_t chunkSize, Timeout pause, Timeout timeout) {
    return runWith(program, std::move(options), timeout, [&](Process& process, Timeout left) {
        process.writeInChunks(input, chunkSize, pause, left);
    });
}

}  // namespace harness
