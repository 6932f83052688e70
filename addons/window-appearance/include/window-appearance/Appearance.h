#pragma once
// What the three calls do to a window, apart from JavaScript: finding the window a
// handle names, attaching the glass with its accessibility fallbacks, detaching.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <appkit/NSWindow.h>
#include <window-appearance/GlassState.h>

namespace windowappearance {

enum class Operation { attach = 0, inspect = 1, detach = 2 };

// A call's failure as JavaScript sees it: a TypeError for a bad argument, an Error
// for everything else, each with its fixed sentence.
class CallFailure : public std::runtime_error {
public:
    enum class Kind { typeError, error };
    CallFailure(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The one style the module accepts, and the glass style it selects.
inline constexpr std::string_view regularStyle = "regular";

// The window among NSApp's whose content view the handle names, or whose glass (a
// record of `state`) now wraps the view the handle names. Throws the TypeError
// "Window handle does not identify a live app content view." when there is none.
std::shared_ptr<NSWindow> findWindow(const OVGlassState& state, std::uintptr_t handle);

// Puts the glass behind the window's content (or keeps the intact glass it has) and
// gives it `style`. An AppKit exception while the window is being changed takes the
// glass away again (see Appearance.cpp) and travels on.
void Attach(OVGlassState& state, const std::shared_ptr<NSWindow>& window, std::string_view style);

// Does `operation` to the window (attach with `style`) and returns the call's reason:
// "attached", "inspected", "detached", or an accessibility fallback's
// ("macos-26-required", "reduced-transparency", "high-contrast"). Throws CallFailure,
// and lets an AppKit NSException through.
std::string_view perform(OVGlassState& state, Operation operation, const std::shared_ptr<NSWindow>& window,
                         std::string_view style);

}  // namespace windowappearance
