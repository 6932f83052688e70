#pragma once
// AppKit's windows: a frame on the screen, a style, a titlebar with the standard
// buttons, and one content view laid out inside the frame.
//
// The window's frame view (its root view) covers the whole frame; the titlebar (28
// points high on a titled window) lies along its top edge and holds the standard
// buttons; the content view fills the content layout rect: the whole frame with the
// full-size-content-view style bit or on a borderless window, the part below the
// titlebar otherwise. Changing the frame or the style lays the content view out again.
//
// Windows are made by the host (a host fixture here) and are shared objects: the host
// holds them, NSApp's window list only sees them. A window's address is its identity;
// a freed window's memory is given to the next window made, as a real allocator often
// does, so a stale address can be met again. Main thread only.

#include <array>
#include <memory>

#include <appkit/NSGeometry.h>
#include <appkit/NSView.h>

using NSWindowStyleMask = unsigned long;
inline constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1 << 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskClosable = 1 << 1;
inline constexpr NSWindowStyleMask NSWindowStyleMaskMiniaturizable = 1 << 2;
inline constexpr NSWindowStyleMask NSWindowStyleMaskResizable = 1 << 3;
inline constexpr NSWindowStyleMask NSWindowStyleMaskFullSizeContentView = 1 << 15;

enum NSWindowButton : int {
    NSWindowCloseButton = 0,
    NSWindowMiniaturizeButton = 1,
    NSWindowZoomButton = 2,
};

using NSInteger = long;

// How the host makes a window (in place of AppKit's initializer and the setters a
// host calls before showing it).
struct NSWindowConfiguration {
    CGRect frame = NSMakeRect(100, 100, 800, 600);
    NSWindowStyleMask styleMask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                  NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;
    bool titlebarAppearsTransparent = false;
    CGFloat backingScaleFactor = 2.0;
    bool opaque = true;
    // Which standard buttons a titled window has (close, minimize, zoom); a borderless
    // window has none.
    std::array<bool, 3> standardButtons{true, true, true};
};

class NSWindow {
public:
    static constexpr CGFloat titlebarHeight = 28;

    static std::shared_ptr<NSWindow> create(const NSWindowConfiguration& configuration = {});
    ~NSWindow();
    NSWindow(const NSWindow&) = delete;
    NSWindow& operator=(const NSWindow&) = delete;

    CGRect frame() const;
    // setFrame:display: — keeps the content view laid out; its subviews autoresize.
    void setFrame(CGRect frame);

    NSWindowStyleMask styleMask() const { return styleMask_; }
    void setStyleMask(NSWindowStyleMask mask);
    bool titlebarAppearsTransparent() const { return titlebarAppearsTransparent_; }
    void setTitlebarAppearsTransparent(bool transparent);
    // Where the content view goes, in the window's base coordinates.
    CGRect contentLayoutRect() const;

    std::shared_ptr<NSView> contentView() const { return contentView_; }
    // Takes the old content view out of the window and lays the new one out in the
    // content layout rect. A first responder inside the old one gives way to the window.
    void setContentView(const std::shared_ptr<NSView>& view);

    // The first responder: a view of this window, or nullptr when it is the window itself.
    std::shared_ptr<NSView> firstResponder() const;
    // nullptr makes the window itself first responder. False (nothing changes) for a
    // view that is not in this window.
    bool makeFirstResponder(const std::shared_ptr<NSView>& view);

    NSInteger windowNumber() const { return windowNumber_; }
    bool isKeyWindow() const;
    bool isVisible() const { return visible_; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    CGFloat backingScaleFactor() const { return backingScaleFactor_; }

    // Shows the window and makes it the key window.
    void makeKeyAndOrderFront();
    // Hides the window (it stays in NSApp's window list).
    void orderOut();
    // Posts NSWindowWillCloseNotification with this window, then hides it.
    void close();

    // The standard button of that kind, or nullptr when the window has none.
    std::shared_ptr<NSButton> standardWindowButton(NSWindowButton kind) const;

private:
    friend class NSView;
    friend class NSApplication;
    explicit NSWindow(const NSWindowConfiguration& configuration);

    // A view (and its subviews) left the window: a first responder among them gives way.
    void viewLeft(const NSView& view);
    void layOut();

    NSWindowStyleMask styleMask_;
    bool titlebarAppearsTransparent_;
    CGFloat backingScaleFactor_;
    bool opaque_;
    bool visible_ = false;
    NSInteger windowNumber_;
    CGPoint origin_;
    std::shared_ptr<NSView> frameView_;
    std::shared_ptr<NSView> titlebarView_;
    std::array<std::shared_ptr<NSButton>, 3> buttons_;
    std::shared_ptr<NSView> contentView_;
    std::weak_ptr<NSView> firstResponder_;
    std::weak_ptr<NSWindow> weakSelf_;
};
