/*
 * Writes protocol records as sorted-key JSON lines to one descriptor, serialised by a single lock,
 * and latches on the first error record. After that error, only records of type "error" are
 * written and both exits report status 1. Segment lines for a closed source are dropped. Any
 * serialisation, size or write failure ends the process at once through _exit with status 1.
 */
#include <speech/ProtocolOutput.h>

#include <speech/AudioPacket.h>

#include <exception>
#include <utility>

#include <foundation/FileHandle.h>

namespace speech {

namespace {

// What the system says of a failure it cannot describe any better.
constexpr std::string_view genericFailureSentence = "The operation couldn't be completed.";

bool passesLatch(const foundation::JsonObject& object) {
    const foundation::JsonValue* type = object.find("type");
    return type != nullptr && type->isString() && type->asString() == "error";
}

}  // namespace

// The single process-wide instance that the other files write through.
constinit ProtocolOutput output;

void ProtocolOutput::emit(foundation::JsonObject object) {
    std::lock_guard guard(lock_);
    write(std::move(object));
}

void ProtocolOutput::emitSegment(Source source, foundation::JsonObject object) {
    std::lock_guard guard(lock_);
    // Checked under the same lock closeSource takes, so no segment can follow a source's closing
    // line.
    if (closedSources_[static_cast<std::size_t>(source)]) return;
    write(std::move(object));
}

void ProtocolOutput::closeSource(Source source, std::optional<foundation::JsonObject> line) {
    std::lock_guard guard(lock_);
    if (line) write(std::move(*line));
    closedSources_[static_cast<std::size_t>(source)] = true;
}

// Takes the lock and never releases it, so no other thread can write a line after this point or
// interleave one with the exit.
void ProtocolOutput::exit(int status) {
    lock_.lock();
    ::_exit(errorRequested_.load() ? 1 : status);
}

// Exits without the lock, so it cannot block behind a writer holding it.
void ProtocolOutput::exitNow(int status) const { ::_exit(errorRequested_.load() ? 1 : status); }

void ProtocolOutput::write(foundation::JsonObject object) {
    // After the first error record, everything except further error records is dropped.
    if (errorEmitted_ && !passesLatch(object)) return;
    std::string line;
    try {
        line = foundation::serializeJson(foundation::JsonValue(std::move(object)), {.sortedKeys = true});
    } catch (const foundation::JsonError&) {
        ::_exit(1);
    }
    // An oversized or unwritable line ends the process instead of writing a partial record.
    if (line.size() > maximumOutputLineBytes) ::_exit(1);
    line.push_back('\n');
    if (!foundation::writeFully(descriptor_, line)) ::_exit(1);
}

void ProtocolOutput::error(std::string_view sentence) {
    // Requested and written in one hold of the lock: an end that takes the lock
    // after seeing the request finds the record written.
    std::lock_guard guard(lock_);
    // Only the first error is recorded and written; later calls return without writing.
    if (std::exchange(errorEmitted_, true)) return;
    errorRequested_.store(true);
    write(foundation::JsonObject{{"type", "error"}, {"message", sentence}});
}

// Rethrows to recover the exception's type: SpeechFailure gives its own message, other standard
// exceptions give what(), and anything else gives the generic sentence.
std::string failureSentence(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const SpeechFailure& speechFailure) {
        return speechFailure.message;
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return std::string(genericFailureSentence);
    }
}

}  // namespace speech
