#pragma once
// AppKit's views: a tree of rectangles inside a window. Frames are in the superview's
// coordinates (origin at the bottom left, not flipped), bounds in the view's own.
//
// Views are shared objects (std::shared_ptr, as AppKit's are reference counted); their
// address is their identity, as a host's native view handle gives it. Everything here
// runs on the main thread.

#include <memory>
#include <vector>

#include <appkit/NSGeometry.h>

class NSWindow;

using NSAutoresizingMaskOptions = unsigned long;
inline constexpr NSAutoresizingMaskOptions NSViewNotSizable = 0;
inline constexpr NSAutoresizingMaskOptions NSViewMinXMargin = 1;
inline constexpr NSAutoresizingMaskOptions NSViewWidthSizable = 2;
inline constexpr NSAutoresizingMaskOptions NSViewMaxXMargin = 4;
inline constexpr NSAutoresizingMaskOptions NSViewMinYMargin = 8;
inline constexpr NSAutoresizingMaskOptions NSViewHeightSizable = 16;
inline constexpr NSAutoresizingMaskOptions NSViewMaxYMargin = 32;

class NSView : public std::enable_shared_from_this<NSView> {
public:
    // initWithFrame:
    static std::shared_ptr<NSView> create(CGRect frame);
    virtual ~NSView();
    NSView(const NSView&) = delete;
    NSView& operator=(const NSView&) = delete;

    // The Objective-C class name ("NSView").
    virtual const char* className() const;

    CGRect frame() const { return frame_; }
    // Moves and resizes the view; its subviews follow their autoresizing masks.
    void setFrame(CGRect frame);
    // The view's own coordinate space: the origin and the frame's size.
    CGRect bounds() const { return CGRect{CGPoint{}, frame_.size}; }

    NSAutoresizingMaskOptions autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(NSAutoresizingMaskOptions mask);

    std::shared_ptr<NSView> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
    // Adds `view` on top of the subviews, taking it from its previous superview.
    void addSubview(const std::shared_ptr<NSView>& view);
    void removeFromSuperview();
    bool isDescendantOf(const NSView& view) const;

    // The window whose view tree holds this view, or nullptr.
    NSWindow* window() const;

    // `rect` from this view's coordinates into `view`'s; nullptr means the window's
    // base coordinates.
    CGRect convertRectToView(CGRect rect, const NSView* view) const;

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool isHiddenOrHasHiddenAncestor() const;

protected:
    explicit NSView(CGRect frame);
    // Subclasses' setters check their injected exceptions before calling these.
    void applyFrame(CGRect frame);

private:
    friend class NSWindow;

    CGPoint originInWindow() const;
    void resizeSubviews(CGSize oldSize);

    CGRect frame_;
    NSAutoresizingMaskOptions autoresizingMask_ = NSViewNotSizable;
    bool hidden_ = false;
    std::weak_ptr<NSView> superview_;
    std::vector<std::shared_ptr<NSView>> subviews_;
    NSWindow* frameViewOf_ = nullptr;  // set on a window's frame view only
};

// A standard window button (close, minimize, zoom).
class NSButton : public NSView {
public:
    static std::shared_ptr<NSButton> create(CGRect frame);
    const char* className() const override;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    using NSView::NSView;
    bool enabled_ = true;
};
