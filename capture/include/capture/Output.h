#pragma once
// The one writer of standard output: each record leaves as one JSON line, offered
// to a full pipe for at most a time budget counted from the start of the line.

#include <chrono>
#include <string_view>

#include <foundation/Json.h>

namespace capture {

// Budgets in use: every record, and the final error record.
inline constexpr std::chrono::milliseconds recordBudget{1000};
inline constexpr std::chrono::milliseconds errorRecordBudget{250};
// How long one wait for a writable standard output lasts before writing again.
inline constexpr std::chrono::milliseconds writePollInterval{20};

// Serialises `record` and writes it, with a line feed, to standard output within
// `budget`. Fails when the record cannot be serialised, when the consumer accepts
// nothing more before the budget ends (what was written stays written) or when the
// connection is closed.
void emit(const foundation::JsonObject& record, std::chrono::milliseconds budget);

// Writes `line` whole to the non-blocking descriptor `fd` (emit's write loop).
void writeLine(int fd, std::string_view line, std::chrono::milliseconds budget);

}  // namespace capture
