// The host fixture: a Node-API module through which node tests play the Electron host.
// It makes windows in the simulated AppKit shared with the twin add-ons, hands out
// their native handles (an 8-byte Buffer holding the content view's address, as the
// host passes it), changes them the way a host or the user would, switches the
// machine's accessibility settings and system version, and reports the windows' raw
// state, so a test can check a window independently of an add-on's own report.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <node_api.h>

#include <appkit/AppKitSimulation.h>
#include <appkit/NSApplication.h>
#include <appkit/NSGlassEffectView.h>
#include <appkit/NSNotificationCenter.h>
#include <appkit/NSOperationQueue.h>
#include <appkit/NSWindow.h>
#include <foundation/Json.h>
#include <simulator/SimulatedMac.h>

namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;

// A failure of a fixture call: thrown to JavaScript as an Error.
struct FixtureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One window the host made, with the views the host put in it.
struct HostWindow {
    std::shared_ptr<NSWindow> window;        // the host's reference; empty once released
    std::weak_ptr<NSWindow> made;            // for the report after release
    // The host keeps its own views, as the host's window object does.
    std::shared_ptr<NSView> hostContentView;  // the view the native handle names
    std::shared_ptr<NSView> webContentsView;  // a subview filling it, first responder
    NSInteger windowNumber = 0;
    std::vector<std::shared_ptr<NSView>> containers;  // views the host made outside the window
};

struct Host {
    std::map<NSInteger, HostWindow> windows;
    std::optional<std::string> exitReportPath;
};

Host& host() {
    static Host instance;
    return instance;
}

void check(napi_status status) {
    if (status != napi_ok) throw FixtureError("Node-API call failed in the host fixture");
}

std::string address(const void* pointer) {
    if (pointer == nullptr) return {};
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

JsonValue addressOrNull(const void* pointer) { return pointer ? JsonValue(address(pointer)) : JsonValue(nullptr); }

JsonValue rect(CGRect r) {
    return JsonObject{{"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

HostWindow& hostWindow(NSInteger number) {
    const auto found = host().windows.find(number);
    if (found == host().windows.end()) throw FixtureError("the host made no window " + std::to_string(number));
    return found->second;
}

NSWindow& liveWindow(NSInteger number) {
    auto& entry = hostWindow(number);
    if (!entry.window) throw FixtureError("the host released window " + std::to_string(number));
    return *entry.window;
}

JsonValue viewState(const std::shared_ptr<NSView>& view) {
    if (!view) return nullptr;
    return JsonObject{{"address", address(view.get())},
                      {"class", view->className()},
                      {"frame", rect(view->frame())},
                      {"autoresizingMask", static_cast<std::int64_t>(view->autoresizingMask())}};
}

// The raw state of one window the host made.
JsonValue windowState(const HostWindow& entry) {
    const auto window = entry.made.lock();
    JsonObject state{{"windowNumber", static_cast<std::int64_t>(entry.windowNumber)},
                     {"released", entry.window == nullptr},
                     {"alive", window != nullptr}};
    if (!window) return state;
    state.set("address", address(window.get()));
    const auto content = window->contentView();
    const auto hostContent = entry.hostContentView;
    const auto responder = window->firstResponder();
    state.set("frame", rect(window->frame()));
    state.set("styleMask", static_cast<std::int64_t>(window->styleMask()));
    state.set("titlebarAppearsTransparent", window->titlebarAppearsTransparent());
    state.set("isKeyWindow", window->isKeyWindow());
    state.set("visible", window->isVisible());
    state.set("contentView", viewState(content));
    state.set("contentViewIsHostView", content != nullptr && content == hostContent);
    const auto glass = std::dynamic_pointer_cast<NSGlassEffectView>(content);
    if (glass) {
        const auto embedded = glass->contentView();
        JsonObject glassState{{"cornerRadius", glass->cornerRadius()},
                              {"style", static_cast<std::int64_t>(glass->style())},
                              {"contentView", viewState(embedded)},
                              {"holdsHostView", embedded != nullptr && embedded == hostContent}};
        state.set("glass", std::move(glassState));
    } else {
        state.set("glass", nullptr);
    }
    state.set("hostView", viewState(hostContent));
    state.set("hostViewSuperview", hostContent ? addressOrNull(hostContent->superview().get()) : JsonValue(nullptr));
    state.set("firstResponder", addressOrNull(responder.get()));
    state.set("firstResponderIsWebContents", responder != nullptr && responder == entry.webContentsView);
    state.set("willCloseObservers", static_cast<std::int64_t>(NSNotificationCenter::defaultCenter().observerCount(
                                        NSWindowWillCloseNotification, window.get())));
    return state;
}

// --- Node-API plumbing -------------------------------------------------------------

struct Arguments {
    napi_env env;
    std::vector<napi_value> values;

    napi_value at(std::size_t index) const {
        if (index >= values.size()) throw FixtureError("missing argument " + std::to_string(index + 1));
        return values[index];
    }
    double number(std::size_t index) const {
        double value = 0;
        if (napi_get_value_double(env, at(index), &value) != napi_ok) {
            throw FixtureError("argument " + std::to_string(index + 1) + " must be a number");
        }
        return value;
    }
    std::string string(std::size_t index) const {
        std::size_t length = 0;
        if (napi_get_value_string_utf8(env, at(index), nullptr, 0, &length) != napi_ok) {
            throw FixtureError("argument " + std::to_string(index + 1) + " must be a string");
        }
        std::string text(length, '\0');
        check(napi_get_value_string_utf8(env, at(index), text.data(), length + 1, &length));
        return text;
    }
    bool has(std::size_t index) const {
        if (index >= values.size()) return false;
        napi_valuetype type;
        check(napi_typeof(env, values[index], &type));
        return type != napi_undefined && type != napi_null;
    }
};

// The member `key` of the object argument, or nullopt when absent or undefined.
std::optional<napi_value> member(napi_env env, napi_value object, const char* key) {
    bool present = false;
    check(napi_has_named_property(env, object, key, &present));
    if (!present) return std::nullopt;
    napi_value value;
    check(napi_get_named_property(env, object, key, &value));
    napi_valuetype type;
    check(napi_typeof(env, value, &type));
    if (type == napi_undefined) return std::nullopt;
    return value;
}

std::optional<double> numberMember(napi_env env, napi_value object, const char* key) {
    const auto value = member(env, object, key);
    if (!value) return std::nullopt;
    double number = 0;
    if (napi_get_value_double(env, *value, &number) != napi_ok) {
        throw FixtureError(std::string("option '") + key + "' must be a number");
    }
    return number;
}

std::optional<bool> booleanMember(napi_env env, napi_value object, const char* key) {
    const auto value = member(env, object, key);
    if (!value) return std::nullopt;
    bool flag = false;
    if (napi_get_value_bool(env, *value, &flag) != napi_ok) {
        throw FixtureError(std::string("option '") + key + "' must be a boolean");
    }
    return flag;
}

std::optional<std::string> stringMember(napi_env env, napi_value object, const char* key) {
    const auto value = member(env, object, key);
    if (!value) return std::nullopt;
    napi_valuetype type;
    check(napi_typeof(env, *value, &type));
    if (type == napi_null) return std::nullopt;
    std::size_t length = 0;
    if (napi_get_value_string_utf8(env, *value, nullptr, 0, &length) != napi_ok) {
        throw FixtureError(std::string("option '") + key + "' must be a string");
    }
    std::string text(length, '\0');
    check(napi_get_value_string_utf8(env, *value, text.data(), length + 1, &length));
    return text;
}

napi_value toJavaScript(napi_env env, const JsonValue& value) {
    napi_value global, json, parse, text, result;
    check(napi_get_global(env, &global));
    check(napi_get_named_property(env, global, "JSON", &json));
    check(napi_get_named_property(env, json, "parse", &parse));
    const std::string serialized = foundation::serializeJson(value);
    check(napi_create_string_utf8(env, serialized.data(), serialized.size(), &text));
    check(napi_call_function(env, json, parse, 1, &text, &result));
    return result;
}

napi_value handleBuffer(napi_env env, const void* view) {
    void* data = nullptr;
    napi_value buffer;
    check(napi_create_buffer(env, sizeof view, &data, &buffer));
    std::memcpy(data, &view, sizeof view);  // the address in the machine's byte order
    return buffer;
}

napi_value undefined(napi_env env) {
    napi_value value;
    check(napi_get_undefined(env, &value));
    return value;
}

// --- The fixture's functions -------------------------------------------------------

// createWindow([options]) → {windowNumber, handle, webContentsHandle}
// options: x, y, width, height, styleMask, titlebarAppearsTransparent,
// backingScaleFactor, opaque, closeButton, minimizeButton, zoomButton, key.
napi_value createWindow(const Arguments& args) {
    NSWindowConfiguration configuration;
    bool key = true;
    if (args.has(0)) {
        const napi_value options = args.at(0);
        const napi_env env = args.env;
        auto& frame = configuration.frame;
        frame.origin.x = numberMember(env, options, "x").value_or(frame.origin.x);
        frame.origin.y = numberMember(env, options, "y").value_or(frame.origin.y);
        frame.size.width = numberMember(env, options, "width").value_or(frame.size.width);
        frame.size.height = numberMember(env, options, "height").value_or(frame.size.height);
        if (const auto mask = numberMember(env, options, "styleMask")) {
            configuration.styleMask = static_cast<NSWindowStyleMask>(*mask);
        }
        configuration.titlebarAppearsTransparent =
            booleanMember(env, options, "titlebarAppearsTransparent").value_or(false);
        configuration.backingScaleFactor =
            numberMember(env, options, "backingScaleFactor").value_or(configuration.backingScaleFactor);
        configuration.opaque = booleanMember(env, options, "opaque").value_or(true);
        const char* buttons[] = {"closeButton", "minimizeButton", "zoomButton"};
        for (int kind = 0; kind < 3; ++kind) {
            configuration.standardButtons[kind] = booleanMember(env, options, buttons[kind]).value_or(true);
        }
        key = booleanMember(env, options, "key").value_or(true);
    }

    auto window = NSWindow::create(configuration);
    // The host's content view holds its web contents, which fill it and take the
    // keyboard focus.
    const auto content = window->contentView();
    const auto webContents = NSView::create(content->bounds());
    webContents->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    content->addSubview(webContents);
    window->makeFirstResponder(webContents);
    if (key) window->makeKeyAndOrderFront();

    HostWindow entry{window, window, content, webContents, window->windowNumber(), {}};
    host().windows[entry.windowNumber] = entry;

    const napi_env env = args.env;
    napi_value result, number;
    check(napi_create_object(env, &result));
    check(napi_create_int64(env, entry.windowNumber, &number));
    check(napi_set_named_property(env, result, "windowNumber", number));
    check(napi_set_named_property(env, result, "handle", handleBuffer(env, content.get())));
    check(napi_set_named_property(env, result, "webContentsHandle", handleBuffer(env, webContents.get())));
    return result;
}

// resizeWindow(windowNumber, width, height): the user drags the window's corner.
napi_value resizeWindow(const Arguments& args) {
    auto& window = liveWindow(static_cast<NSInteger>(args.number(0)));
    CGRect frame = window.frame();
    frame.size = CGSize{args.number(1), args.number(2)};
    window.setFrame(frame);
    return undefined(args.env);
}

// closeWindow(windowNumber): the window closes (will-close observers run); the host
// still holds it.
napi_value closeWindow(const Arguments& args) {
    liveWindow(static_cast<NSInteger>(args.number(0))).close();
    return undefined(args.env);
}

// releaseWindow(windowNumber): the host drops its reference; unless something else
// holds the window it is freed, without closing.
napi_value releaseWindow(const Arguments& args) {
    hostWindow(static_cast<NSInteger>(args.number(0))).window.reset();
    return undefined(args.env);
}

// makeKey(windowNumber)
napi_value makeKey(const Arguments& args) {
    liveWindow(static_cast<NSInteger>(args.number(0))).makeKeyAndOrderFront();
    return undefined(args.env);
}

// replaceGlassContent(windowNumber): the host puts a view of its own into the glass
// view that now is the window's content view. → the new view's handle
napi_value replaceGlassContent(const Arguments& args) {
    auto& window = liveWindow(static_cast<NSInteger>(args.number(0)));
    const auto glass = std::dynamic_pointer_cast<NSGlassEffectView>(window.contentView());
    if (!glass) throw FixtureError("the window's content view is not a glass view");
    const auto replacement = NSView::create(glass->bounds());
    glass->setContentView(replacement);
    return handleBuffer(args.env, replacement.get());
}

// moveHostViewOutOfGlass(windowNumber): the host takes its content view out of the
// glass and puts it into a container of its own, leaving the glass empty.
napi_value moveHostViewOutOfGlass(const Arguments& args) {
    auto& entry = hostWindow(static_cast<NSInteger>(args.number(0)));
    const auto hostContent = entry.hostContentView;
    if (!hostContent) throw FixtureError("the host's content view is gone");
    const auto container = NSView::create(hostContent->frame());
    container->addSubview(hostContent);
    entry.containers.push_back(container);
    return undefined(args.env);
}

// replaceContentView(windowNumber): the host gives the window a new content view of
// its own. → the new view's handle
napi_value replaceContentView(const Arguments& args) {
    auto& window = liveWindow(static_cast<NSInteger>(args.number(0)));
    const auto replacement = NSView::create(window.contentLayoutRect());
    window.setContentView(replacement);
    return handleBuffer(args.env, replacement.get());
}

// setContentFrame(windowNumber, {x, y, width, height}): the host moves and resizes the
// window's content view itself.
napi_value setContentFrame(const Arguments& args) {
    auto& window = liveWindow(static_cast<NSInteger>(args.number(0)));
    const auto content = window.contentView();
    if (!content) throw FixtureError("the window has no content view");
    const napi_value frame = args.at(1);
    const auto value = [&](const char* key) {
        const auto number = numberMember(args.env, frame, key);
        if (!number) throw FixtureError(std::string("rect key '") + key + "' is required");
        return *number;
    };
    content->setFrame(NSMakeRect(value("x"), value("y"), value("width"), value("height")));
    return undefined(args.env);
}

// Merges `key` = `value` into the machine's <framework>.json.
void writeSetting(std::string_view framework, std::string_view key, JsonValue value) {
    if (!simulator::machineRoot()) throw FixtureError("SIMULATED_MACOS_ROOT names no machine");
    auto state = simulator::readState(framework).value_or(JsonValue(JsonObject{}));
    if (!state.isObject()) throw FixtureError(std::string(framework) + ".json is not an object");
    state.asObject().set(std::string(key), std::move(value));
    simulator::writeState(framework, state);
}

// setAccessibility({reduceTransparency, increaseContrast}): the user's display settings.
napi_value setAccessibility(const Arguments& args) {
    const napi_value options = args.at(0);
    if (const auto reduce = booleanMember(args.env, options, "reduceTransparency")) {
        writeSetting("appkit", "accessibilityDisplayShouldReduceTransparency", *reduce);
    }
    if (const auto contrast = booleanMember(args.env, options, "increaseContrast")) {
        writeSetting("appkit", "accessibilityDisplayShouldIncreaseContrast", *contrast);
    }
    return undefined(args.env);
}

// setSystemVersion("25.6"): the machine's operating-system version.
napi_value setSystemVersion(const Arguments& args) {
    writeSetting("machine", "osVersion", args.string(0));
    return undefined(args.env);
}

// injectException({operation, name, after, times}): an AppKit operation raises
// (name null or absent: an exception without a name).
napi_value injectException(const Arguments& args) {
    const napi_value options = args.at(0);
    const auto operation = stringMember(args.env, options, "operation");
    if (!operation) throw FixtureError("option 'operation' is required");
    appkit::simulation::InjectedException exception{*operation, stringMember(args.env, options, "name")};
    exception.after = static_cast<unsigned>(numberMember(args.env, options, "after").value_or(0));
    exception.times = static_cast<unsigned>(numberMember(args.env, options, "times").value_or(1));
    appkit::simulation::injectException(std::move(exception));
    return undefined(args.env);
}

// pendingExceptions() → how many injected exceptions have not raised yet.
napi_value pendingExceptions(const Arguments& args) {
    napi_value count;
    check(napi_create_int64(args.env, static_cast<std::int64_t>(appkit::simulation::pendingInjectedExceptions()),
                            &count));
    return count;
}

// clearExceptions()
napi_value clearExceptions(const Arguments& args) {
    appkit::simulation::clearInjectedExceptions();
    return undefined(args.env);
}

// runMainQueue() → how many queued blocks ran (one turn of the main run loop).
napi_value runMainQueue(const Arguments& args) {
    napi_value count;
    check(napi_create_int64(args.env, static_cast<std::int64_t>(NSOperationQueue::mainQueue().runPendingOperations()),
                            &count));
    return count;
}

// windowState(windowNumber) → the window's raw state.
napi_value windowStateCall(const Arguments& args) {
    return toJavaScript(args.env, windowState(hostWindow(static_cast<NSInteger>(args.number(0)))));
}

// applicationWindows() → the windowNumbers of NSApp's windows, in order.
napi_value applicationWindows(const Arguments& args) {
    JsonArray numbers;
    for (const auto& window : NSApp().windows()) numbers.emplace_back(static_cast<std::int64_t>(window->windowNumber()));
    return toJavaScript(args.env, numbers);
}

// reportAtExit(path): when the JavaScript environment goes away (after the add-ons
// loaded later have cleaned up), the raw state of every window goes to `path`.
napi_value reportAtExit(const Arguments& args) {
    host().exitReportPath = args.string(0);
    return undefined(args.env);
}

void writeExitReport(void*) {
    const auto& path = host().exitReportPath;
    if (!path) return;
    JsonArray windows;
    for (const auto& [number, entry] : host().windows) windows.push_back(windowState(entry));
    JsonObject report{{"windows", std::move(windows)},
                      {"mainQueueOperations", static_cast<std::int64_t>(NSOperationQueue::mainQueue().operationCount())}};
    std::ofstream(*path) << foundation::serializeJson(report);
}

using Function = napi_value (*)(const Arguments&);

template <Function function>
napi_value call(napi_env env, napi_callback_info info) {
    try {
        std::size_t count = 8;
        std::vector<napi_value> values(count);
        check(napi_get_cb_info(env, info, &count, values.data(), nullptr, nullptr));
        values.resize(std::min<std::size_t>(count, 8));
        return function(Arguments{env, std::move(values)});
    } catch (const std::exception& failure) {
        napi_throw_error(env, nullptr, failure.what());
        return nullptr;
    }
}

struct Export {
    const char* name;
    napi_callback callback;
};

constexpr Export exportsTable[] = {
    {"createWindow", call<createWindow>},
    {"resizeWindow", call<resizeWindow>},
    {"closeWindow", call<closeWindow>},
    {"releaseWindow", call<releaseWindow>},
    {"makeKey", call<makeKey>},
    {"replaceGlassContent", call<replaceGlassContent>},
    {"replaceContentView", call<replaceContentView>},
    {"moveHostViewOutOfGlass", call<moveHostViewOutOfGlass>},
    {"setContentFrame", call<setContentFrame>},
    {"setAccessibility", call<setAccessibility>},
    {"setSystemVersion", call<setSystemVersion>},
    {"injectException", call<injectException>},
    {"pendingExceptions", call<pendingExceptions>},
    {"clearExceptions", call<clearExceptions>},
    {"runMainQueue", call<runMainQueue>},
    {"windowState", call<windowStateCall>},
    {"applicationWindows", call<applicationWindows>},
    {"reportAtExit", call<reportAtExit>},
};

}  // namespace

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return NAPI_VERSION; }

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    std::vector<napi_property_descriptor> properties;
    for (const auto& entry : exportsTable) {
        properties.push_back({entry.name, nullptr, entry.callback, nullptr, nullptr, nullptr, napi_default, nullptr});
    }
    if (napi_define_properties(env, exports, properties.size(), properties.data()) != napi_ok ||
        napi_add_env_cleanup_hook(env, writeExitReport, nullptr) != napi_ok) {
        napi_throw_error(env, nullptr, "Could not set up the host fixture.");
        return nullptr;
    }
    return exports;
}
