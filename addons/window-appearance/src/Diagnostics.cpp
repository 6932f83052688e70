/*
 * Builds the JavaScript object that describes one window for the caller. It reports whether a
 * glass wrap tracked in the state is in place, the window's style and accessibility flags, the
 * frames of the content, glass and original views, and the three standard title bar buttons. Each
 * small helper in the anonymous namespace creates one Node-API value and sets it as a named
 * property. Every Node-API call goes through check, so any failed status throws NodeApiFailure out
 * of Diagnostics with the object only partly built. Diagnostics looks up the window's record once,
 * and the attached flag it derives decides which view is measured and which fields are null or
 * zero.
 */
#include "NodeApi.h"

#include <cmath>

#include <appkit/NSWorkspace.h>
#include <foundation/ProcessInfo.h>

namespace windowappearance {

namespace {

// Each sets one named property on `object`.
void Boolean(napi_env env, napi_value object, const char* name, bool flag) {
    napi_value value;
    check(napi_get_boolean(env, flag, &value));
    check(napi_set_named_property(env, object, name, value));
}

void Number(napi_env env, napi_value object, const char* name, double number) {
    napi_value value;
    check(napi_create_double(env, number, &value));
    check(napi_set_named_property(env, object, name, value));
}

// JSON null when the text is absent.
void Text(napi_env env, napi_value object, const char* name, const char* text) {
    napi_value value;
    // An absent text becomes null rather than a string, so a caller can tell a missing style or
    // class name apart from any text.
    if (text == nullptr) {
        check(napi_get_null(env, &value));
    } else {
        check(napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &value));
    }
    check(napi_set_named_property(env, object, name, value));
}

// Builds a new object holding the four rect values as doubles. SetRect attaches it under a name,
// and Button and Diagnostics use it for every frame they report.
napi_value Rect(napi_env env, CGRect rect) {
    napi_value object;
    check(napi_create_object(env, &object));
    Number(env, object, "x", rect.origin.x);
    Number(env, object, "y", rect.origin.y);
    Number(env, object, "width", rect.size.width);
    Number(env, object, "height", rect.size.height);
    return object;
}

void SetRect(napi_env env, napi_value object, const char* name, CGRect rect) {
    check(napi_set_named_property(env, object, name, Rect(env, rect)));
}

// A window without the given button still gets a full entry: present false, hidden true, enabled
// false, zero rects and centerFromTop 0. This way the three button entries always carry the same
// keys.
napi_value Button(napi_env env, const NSWindow& window, NSWindowButton kind) {
    const auto button = window.standardWindowButton(kind);
    const CGRect frame = button ? button->frame() : NSZeroRect;
    // windowFrame is the button's bounds converted with a null target view, which AppKit takes as
    // the window's own coordinates. By contrast, frame is relative to the button's superview.
    const CGRect inWindow = button ? button->convertRectToView(button->bounds(), nullptr) : NSZeroRect;
    // The window's y axis rises from the bottom, so the distance from the top is the window height
    // minus the button's centre. Example: height 600 with a button rect at y 580 and height 14
    // gives a centre of 587 and a centerFromTop of 13.
    const double centerFromTop =
        button ? window.frame().size.height - (inWindow.origin.y + inWindow.size.height * 0.5) : 0.0;
    napi_value object;
    check(napi_create_object(env, &object));
    Boolean(env, object, "present", button != nullptr);
    Boolean(env, object, "hidden", button ? button->isHiddenOrHasHiddenAncestor() : true);
    Boolean(env, object, "enabled", button ? button->isEnabled() : false);
    SetRect(env, object, "frame", frame);
    SetRect(env, object, "windowFrame", inWindow);
    Number(env, object, "centerFromTop", centerFromTop);
    return object;
}

// The rect lies at the origin with the window frame's size, each value strictly
// closer than half a point.
bool fillsWindow(CGRect rect, CGSize window) {
    // The comparison is strict. A width of 799.6 in an 800-wide window passes with a difference of
    // 0.4, while 799.5 fails with a difference of exactly 0.5.
    constexpr double tolerance = 0.5;
    return std::fabs(rect.origin.x) < tolerance && std::fabs(rect.origin.y) < tolerance &&
           std::fabs(rect.size.width - window.width) < tolerance &&
           std::fabs(rect.size.height - window.height) < tolerance;
}

}  // namespace

napi_value Diagnostics(napi_env env, const OVGlassState& state, const NSWindow& window, const char* reason) {
    const auto record = state.recordFor(window);
    const auto content = window.contentView();
    // Attached needs three things: a record, a content view that is the record's glass, and a
    // glass that still holds the original view. After the host swaps either view, the record can
    // exist while attached is false.
    const bool attached = record && content && content == record->glass && record->glass->contentView() == record->original;
    // When attached, the original view inside the glass is measured. Otherwise the window's
    // content view itself is measured, and it may be null.
    const NSView* measured = attached ? record->original.get() : content.get();
    const CGRect windowFrame = window.frame();
    const CGRect bounds = content ? content->bounds() : NSZeroRect;
    const CGRect contentFrame = measured ? measured->frame() : NSZeroRect;
    const CGRect glassFrame = attached ? record->glass->frame() : NSZeroRect;
    // The glass frame is checked only when attached, because it is a zero rect otherwise and would
    // always fail. Example: a detached 800×600 window whose content frame and bounds are both
    // 0,0,800,600 gives true.
    const bool geometryMatches = fillsWindow(contentFrame, windowFrame.size) && fillsWindow(bounds, windowFrame.size) &&
                                 (!attached || fillsWindow(glassFrame, windowFrame.size));
    const auto& workspace = NSWorkspace::sharedWorkspace();

    napi_value result;
    check(napi_create_object(env, &result));
    // Uses the same OS threshold as the state's glass checks, whether or not this window is
    // attached.
    Boolean(env, result, "supported", foundation::isOperatingSystemAtLeast({26, 0, 0}));
    Boolean(env, result, "attached", attached);
    Boolean(env, result, "contentViewWrapped", attached);
    // Derived from attached alone, so it is only ever 0 or 1. trackedWindowCount on the next line
    // counts every record in the state.
    Number(env, result, "attachedViewCount", attached ? 1 : 0);
    Number(env, result, "trackedWindowCount", static_cast<double>(state.records.size()));
    // The style pointer stays valid here because record holds the attachment for the whole call.
    Text(env, result, "style", attached ? record->style.c_str() : nullptr);
    Text(env, result, "reason", reason);
    Text(env, result, "contentViewClass", content ? content->className() : nullptr);
    Text(env, result, "originalContentViewClass", measured ? measured->className() : nullptr);
    Number(env, result, "windowNumber", static_cast<double>(window.windowNumber()));
    Number(env, result, "windowStyleMask", static_cast<double>(window.styleMask()));
    Boolean(env, result, "fullSizeContentView", window.styleMask() & fullSizeContentViewBit);
    Boolean(env, result, "titlebarAppearsTransparent", window.titlebarAppearsTransparent());
    Boolean(env, result, "isKeyWindow", window.isKeyWindow());
    Boolean(env, result, "visible", window.isVisible());
    Boolean(env, result, "opaque", window.isOpaque());
    Boolean(env, result, "reducedTransparency", workspace.accessibilityDisplayShouldReduceTransparency());
    Boolean(env, result, "highContrast", workspace.accessibilityDisplayShouldIncreaseContrast());
    Number(env, result, "backingScaleFactor", window.backingScaleFactor());
    SetRect(env, result, "windowFrame", windowFrame);
    SetRect(env, result, "bounds", bounds);
    SetRect(env, result, "glassFrame", glassFrame);
    SetRect(env, result, "contentFrame", contentFrame);
    // This is the same rect fillsWindow compares against, reported so a caller can see the target
    // next to contentFrame and bounds.
    SetRect(env, result, "expectedContentFrame", NSMakeRect(0, 0, windowFrame.size.width, windowFrame.size.height));
    Boolean(env, result, "geometryMatchesExpected", geometryMatches);

    napi_value trafficLights;
    check(napi_create_object(env, &trafficLights));
    // Buttons are reported in the order close, minimize, zoom. A throwing check in any of them
    // means result is never returned.
    check(napi_set_named_property(env, trafficLights, "close", Button(env, window, NSWindowCloseButton)));
    check(napi_set_named_property(env, trafficLights, "minimize", Button(env, window, NSWindowMiniaturizeButton)));
    check(napi_set_named_property(env, trafficLights, "zoom", Button(env, window, NSWindowZoomButton)));
    check(napi_set_named_property(env, result, "trafficLights", trafficLights));
    return result;
}

}  // namespace windowappearance
