#pragma once
// The signals a recording answers: SIGINT and SIGTERM ask it to stop, SIGPIPE is
// ignored (a closed output is seen as a failed write). The entry installs the
// handlers; the recording looks at the flag between its waits.

#include <csignal>

namespace capture {

// Set to 1 when SIGINT or SIGTERM arrives; 0 at start.
extern volatile std::sig_atomic_t interrupted;

// Ignores SIGPIPE and routes SIGINT and SIGTERM to setting `interrupted`.
void installSignalHandlers();

}  // namespace capture
