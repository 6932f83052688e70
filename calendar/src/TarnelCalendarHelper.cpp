// The entry of tarnel-calendar: command line, request reading, dispatch, reply.

#include <calendar/TarnelCalendarHelper.h>

#include <calendar/CalendarError.h>

#include <string>

#include <unistd.h>

#include <foundation/FileHandle.h>

namespace calendar {

namespace {

using foundation::JsonObject;
using foundation::JsonValue;

void requireOnlyCommand(const JsonObject& request) {
    if (request.size() != 1) throw CalendarError::invalidRequest;
}

// The payload of the one command the request names.
JsonObject answer(const JsonObject& request, const std::string& command) {
    if (command == "get-access") {
        requireOnlyCommand(request);
        return JsonObject{{"access", TarnelCalendarHelper::accessStatus()}};
    }
    if (command == "request-full-access") {
        requireOnlyCommand(request);
        return JsonObject{{"access", TarnelCalendarHelper::requestFullAccess()}};
    }
    if (command == "list-calendars") {
        requireOnlyCommand(request);
        return JsonObject{{"calendars", TarnelCalendarHelper::calendars()}};
    }
    if (command == "access-and-calendars") {
        requireOnlyCommand(request);
        std::string access = TarnelCalendarHelper::accessStatus();
        JsonObject payload{{"access", access}};
        if (access == "full-access") payload.set("calendars", TarnelCalendarHelper::calendars());
        return payload;
    }
    if (command == "list-occurrences") {
        return JsonObject{{"occurrences", TarnelCalendarHelper::occurrences(request)}};
    }
    throw CalendarError::invalidRequest;
}

JsonObject answerRequest() {
    // One read of at most one byte past the limit: a longer request is never read to its end.
    std::string bytes = foundation::readUpToCount(STDIN_FILENO, maximumRequestBytes + 1);
    if (bytes.size() > maximumRequestBytes) throw CalendarError::invalidRequest;
    // Not JSON (empty input, a top-level scalar among it) is not a CalendarError.
    JsonValue value = foundation::parseJson(bytes);
    if (!value.isObject()) throw CalendarError::invalidRequest;
    const JsonObject& request = value.asObject();
    const JsonValue* command = request.find("command");
    if (request.empty() || command == nullptr || !command->isString()) throw CalendarError::invalidRequest;
    return answer(request, command->asString());
}

JsonObject errorReply(CalendarError error) {
    return JsonObject{{"schemaVersion", schemaVersion}, {"status", "error"}, {"reason", text(error)}};
}

}  // namespace

int TarnelCalendarHelper::main(int argc, const char* const* argv) {
    JsonObject reply;
    try {
        JsonObject payload;
        if (argc == 2 && std::string_view(argv[1]) == "--self-test") {
            selfTest();
            payload.set("syntheticCases", syntheticCases);
        } else if (argc == 1) {
            payload = answerRequest();
        } else {
            throw CalendarError::invalidRequest;
        }
        reply = JsonObject{{"schemaVersion", schemaVersion}, {"status", "ok"}};
        for (auto& [key, value] : payload) reply.set(key, std::move(value));
    } catch (CalendarError error) {
        reply = errorReply(error);
    } catch (...) {
        reply = errorReply(CalendarError::accessFailed);
    }
    emit(reply);
    return 0;
}

void TarnelCalendarHelper::emit(const JsonObject& reply) {
    std::string text;
    try {
        text = foundation::serializeJson(reply);
    } catch (...) {
        ::_exit(1);
    }
    if (text.size() > maximumReplyBytes) {
        emit(errorReply(CalendarError::resultLimit));
        return;
    }
    // The text and its line feed go out as two writes. Nothing is left to do when
    // standard output fails: the reply is the program's only output.
    if (foundation::writeFully(STDOUT_FILENO, text)) foundation::writeFully(STDOUT_FILENO, "\n");
}

}  // namespace calendar
