#include <window-appearance/Module.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <appkit/NSException.h>
#include <appkit/NSThread.h>
#include <window-appearance/Appearance.h>

#include "NodeApi.h"

namespace windowappearance {

namespace {

// The host's native window handle: the content view's address, in a Buffer.
constexpr std::size_t handleLength = 8;
static_assert(sizeof(std::uintptr_t) == handleLength, "a native pointer is 8 bytes");

[[noreturn]] void typeError(const char* message) { throw CallFailure(CallFailure::Kind::typeError, message); }

// Only the seven bytes "regular" are a style. The length is measured first, so that
// a longer string cannot pass as its first seven bytes.
std::string readStyle(napi_env env, napi_value value) {
    constexpr const char* rejected = "Style must be regular or clear.";
    napi_valuetype type;
    check(napi_typeof(env, value, &type));
    if (type != napi_string) typeError(rejected);
    std::size_t length = 0;
    check(napi_get_value_string_utf8(env, value, nullptr, 0, &length));
    if (length != regularStyle.size()) typeError(rejected);
    char text[regularStyle.size() + 1];
    check(napi_get_value_string_utf8(env, value, text, sizeof text, &length));
    if (std::string_view(text, length) != regularStyle) typeError(rejected);
    return std::string(text, length);
}

// An Error is thrown only when no JavaScript exception is pending already; a
// TypeError always.
void throwFailure(napi_env env, CallFailure::Kind kind, const std::string& message) {
    if (kind == CallFailure::Kind::typeError) {
        napi_throw_type_error(env, nullptr, message.c_str());
        return;
    }
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return;
    napi_throw_error(env, nullptr, message.c_str());
}

napi_value Call(napi_env env, napi_callback_info info, Operation operation) {
    try {
        if (!NSThread::isMainThread()) {
            throw CallFailure(CallFailure::Kind::error, "Liquid Glass may only be used on the app main thread.");
        }
        std::size_t count = 3;
        napi_value arguments[3];
        void* data = nullptr;
        check(napi_get_cb_info(env, info, &count, arguments, nullptr, &data));
        const std::size_t expected = operation == Operation::attach ? 2 : 1;
        if (count != expected) typeError("Unexpected Liquid Glass arguments.");

        bool isBuffer = false;
        check(napi_is_buffer(env, arguments[0], &isBuffer));
        if (!isBuffer) typeError("Window handle must be a Buffer.");
        void* bytes = nullptr;
        std::size_t length = 0;
        check(napi_get_buffer_info(env, arguments[0], &bytes, &length));
        if (length != handleLength) typeError("Window handle must contain exactly one native pointer.");
        std::uintptr_t handle = 0;
        std::memcpy(&handle, bytes, handleLength);
        if (handle == 0) typeError("Window handle must not be null.");

        const std::string style = operation == Operation::attach ? readStyle(env, arguments[1]) : std::string();
        auto& state = *static_cast<OVGlassState*>(data);
        const auto window = findWindow(state, handle);
        const std::string reason(perform(state, operation, window, style));
        return Diagnostics(env, state, *window, reason.c_str());
    } catch (const CallFailure& failure) {
        throwFailure(env, failure.kind(), failure.what());
    } catch (const NSException& exception) {
        throwFailure(env, CallFailure::Kind::error,
                     "AppKit Liquid Glass operation failed: " + exception.name().value_or("unknown exception"));
    } catch (const std::exception& failure) {
        // Node-API failures, and a simulated machine whose state file cannot be read.
        throwFailure(env, CallFailure::Kind::error, failure.what());
    }
    return nullptr;
}

napi_value AttachCall(napi_env env, napi_callback_info info) { return Call(env, info, Operation::attach); }
napi_value InspectCall(napi_env env, napi_callback_info info) { return Call(env, info, Operation::inspect); }
napi_value DetachCall(napi_env env, napi_callback_info info) { return Call(env, info, Operation::detach); }

}  // namespace

napi_value Register(napi_env env, napi_value exports) {
    if (!NSThread::isMainThread()) {
        napi_throw_error(env, nullptr, "Load the Liquid Glass prototype in the app main process only.");
        return nullptr;
    }
    const auto state = std::make_shared<OVGlassState>();
    auto* hookReference = new std::shared_ptr<OVGlassState>(state);
    const napi_property_descriptor properties[] = {
        {"attach", nullptr, AttachCall, nullptr, nullptr, nullptr, napi_default, state.get()},
        {"inspect", nullptr, InspectCall, nullptr, nullptr, nullptr, napi_default, state.get()},
        {"detach", nullptr, DetachCall, nullptr, nullptr, nullptr, napi_default, state.get()},
    };
    if (napi_define_properties(env, exports, std::size(properties), properties) == napi_ok &&
        napi_add_env_cleanup_hook(env, Cleanup, hookReference) == napi_ok) {
        return exports;
    }
    // Functions defined before the failure point at the state and stay callable:
    // restore what there is, but keep the state for the life of the process instead
    // of releasing the hook's reference.
    (*hookReference)->cleanup();
    napi_throw_error(env, nullptr, "Could not initialize the Liquid Glass prototype.");
    return nullptr;
}

}  // namespace windowappearance
