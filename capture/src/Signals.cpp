/*
 * Keeps one process-wide flag: SIGPIPE is ignored so a write to a closed output fails instead of
 * killing the process, and SIGINT and SIGTERM only set interrupted.
 */
#include "Signals.h"

namespace capture {

volatile std::sig_atomic_t interrupted = 0;

namespace {

extern "C" void setInterrupted(int) {
    interrupted = 1;
}

}  // namespace

void installSignalHandlers() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction handler {};
    handler.sa_handler = setInterrupted;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGINT, &handler, nullptr);
    ::sigaction(SIGTERM, &handler, nullptr);
}

}  // namespace capture
