#include <window-appearance/Appearance.h>

#include <appkit/NSApplication.h>
#include <appkit/NSException.h>
#include <appkit/NSWorkspace.h>
#include <foundation/ProcessInfo.h>

namespace windowappearance {

namespace {

constexpr CGFloat glassCornerRadius = 12.0;

[[noreturn]] void failWith(CallFailure::Kind kind, const char* message) { throw CallFailure(kind, message); }

// Why attach gives the window no glass, in the order the checks win; the window's
// glass, if any, is taken away instead.
struct Fallback {
    const char* reason;
    bool (*applies)();
};

constexpr Fallback fallbacks[] = {
    {"macos-26-required", [] { return !foundation::isOperatingSystemAtLeast({26, 0, 0}); }},
    {"reduced-transparency",
     [] { return NSWorkspace::sharedWorkspace().accessibilityDisplayShouldReduceTransparency(); }},
    {"high-contrast", [] { return NSWorkspace::sharedWorkspace().accessibilityDisplayShouldIncreaseContrast(); }},
};

// The window's views as the record left them: the glass is the content view and
// wraps the saved one.
bool intact(const OVGlassAttachment& record, const NSWindow& window) {
    return window.contentView() == record.glass && record.glass->contentView() == record.original;
}

}  // namespace

std::shared_ptr<NSWindow> findWindow(const OVGlassState& state, std::uintptr_t handle) {
    for (const auto& window : NSApp().windows()) {
        const auto content = window->contentView();
        if (!content) continue;
        if (reinterpret_cast<std::uintptr_t>(content.get()) == handle) return window;
        const auto record = state.recordFor(*window);
        if (record && record->window.lock() == window && record->glass == content &&
            reinterpret_cast<std::uintptr_t>(record->original.get()) == handle) {
            return window;
        }
    }
    failWith(CallFailure::Kind::typeError, "Window handle does not identify a live app content view.");
}

void Attach(OVGlassState& state, const std::shared_ptr<NSWindow>& shared, std::string_view style) {
    NSWindow& window = *shared;
    auto record = state.recordFor(window);
    // A record under this address whose window is gone belongs to a window freed
    // without closing whose memory this window reuses: forget it, untouched.
    if (record && record->window.lock().get() != &window) {
        state.removeRecord(record, false);
        record = nullptr;
    }
    if (record) {
        if (!intact(*record, window)) {
            failWith(CallFailure::Kind::error, "Native content hierarchy changed; refusing to replace it.");
        }
    } else {
        record = std::make_shared<OVGlassAttachment>();
        record->window = shared;
        record->original = window.contentView();
        record->originalFrame = record->original->frame();
        record->originalWindowFrame = window.frame();
        record->originalAutoresizingMask = record->original->autoresizingMask();
        record->originalStyleMask = window.styleMask();
        record->originalTitlebarAppearsTransparent = window.titlebarAppearsTransparent();

        record->glass = NSGlassEffectView::create(record->originalFrame);
        record->glass->setAutoresizingMask(glassAutoresizingMask);
        record->glass->setCornerRadius(glassCornerRadius);
        state.records[recordKey(window)] = record;

        const auto responder = window.firstResponder();
        try {
            record->ownsFullSizeContentBit = !(record->originalStyleMask & fullSizeContentViewBit);
            record->ownsTransparentTitlebar = !record->originalTitlebarAppearsTransparent;
            window.setStyleMask(window.styleMask() | fullSizeContentViewBit);
            window.setTitlebarAppearsTransparent(true);
            record->original->setAutoresizingMask(glassAutoresizingMask);
            window.setContentView(record->glass);
            record->glass->setContentView(record->original);
            record->original->setFrame(record->glass->bounds());
            if (responder) window.makeFirstResponder(responder);
        } catch (const NSException&) {
            try {
                state.rollBack(record, responder);
            } catch (const NSException&) {
                // Restoring raised as well: keep the record (and watch the window's
                // close), so that a later detach, close or clean-up can still put the
                // host's content back instead of leaving an empty glass.
                state.observeWillClose(record, window);
            }
            throw;
        }
        state.observeWillClose(record, window);
    }
    record->glass->setStyle(NSGlassEffectViewStyleRegular);
    record->style = std::string(style);
}

std::string_view perform(OVGlassState& state, Operation operation, const std::shared_ptr<NSWindow>& window,
                         std::string_view style) {
    switch (operation) {
    case Operation::inspect:
        return "inspected";
    case Operation::detach:
        if (!state.removeRecord(state.recordFor(*window), true)) {
            failWith(CallFailure::Kind::error, "Native content hierarchy changed; restoration was not performed.");
        }
        return "detached";
    case Operation::attach:
        for (const auto& fallback : fallbacks) {
            if (!fallback.applies()) continue;
            if (!state.removeRecord(state.recordFor(*window), true)) {
                failWith(CallFailure::Kind::error, "Could not restore content for the accessibility fallback.");
            }
            return fallback.reason;
        }
        Attach(state, window, style);
        return "attached";
    }
    return {};
}

}  // namespace windowappearance
