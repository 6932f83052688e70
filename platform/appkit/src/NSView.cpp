/*
 * Implements the view tree: views own their subviews through shared pointers and point back to the
 * superview weakly. Frame changes travel down through applyFrame and resizeSubviews by each
 * subview's autoresizing mask, while window(), coordinate conversion and the hidden test walk up
 * the superview chain. Public setters check injected exceptions first, so a raised one leaves the
 * view unchanged.
 */
#include <appkit/NSView.h>

#include <algorithm>
#include <array>

#include <appkit/AppKitSimulation.h>
#include <appkit/NSGlassEffectView.h>
#include <appkit/NSWindow.h>

namespace {

// How a subview's position and size along one axis follow a change of its superview's
// size: the growth is shared equally by the flexible parts (the margin before, the
// size, the margin after); with none flexible the view keeps its distance from the
// origin.
struct Axis {
    CGFloat origin;
    CGFloat length;
};

Axis follow(Axis view, CGFloat growth, bool flexibleBefore, bool flexibleSize, bool flexibleAfter) {
    const int flexibleParts = int{flexibleBefore} + int{flexibleSize} + int{flexibleAfter};
    if (flexibleParts == 0) return view;
    // Example: growth 30 with a flexible margin before and a flexible size gives a share of 15,
    // moving the origin by 15 and lengthening by 15; a flexible margin after only takes its share.
    const CGFloat share = growth / flexibleParts;
    if (flexibleBefore) view.origin += share;
    if (flexibleSize) view.length += share;
    return view;
}

}  // namespace

NSView::NSView(CGRect frame) : frame_(frame) {}

NSView::~NSView() = default;

std::shared_ptr<NSView> NSView::create(CGRect frame) { return std::shared_ptr<NSView>(new NSView(frame)); }

const char* NSView::className() const { return "NSView"; }

void NSView::setFrame(CGRect frame) {
    appkit::simulation::raiseIfInjected("NSView setFrame:");
    applyFrame(frame);
}

void NSView::applyFrame(CGRect frame) {
    const CGSize oldSize = frame_.size;
    frame_ = frame;
    // Only a size change resizes subviews; a pure move leaves them as they are.
    if (oldSize != frame.size) resizeSubviews(oldSize);
}

void NSView::resizeSubviews(CGSize oldSize) {
    const CGFloat growthX = frame_.size.width - oldSize.width;
    const CGFloat growthY = frame_.size.height - oldSize.height;
    for (const auto& subview : subviews_) {
        const auto mask = subview->autoresizingMask_;
        if (mask == NSViewNotSizable) continue;
        CGRect frame = subview->frame_;
        const Axis x = follow({frame.origin.x, frame.size.width}, growthX, mask & NSViewMinXMargin,
                              mask & NSViewWidthSizable, mask & NSViewMaxXMargin);
        const Axis y = follow({frame.origin.y, frame.size.height}, growthY, mask & NSViewMinYMargin,
                              mask & NSViewHeightSizable, mask & NSViewMaxYMargin);
        // applyFrame recurses, so each level of descendants follows its own mask in turn.
        subview->applyFrame(NSMakeRect(x.origin, y.origin, x.length, y.length));
    }
}

void NSView::setAutoresizingMask(NSAutoresizingMaskOptions mask) {
    appkit::simulation::raiseIfInjected("NSView setAutoresizingMask:");
    autoresizingMask_ = mask;
}

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
    if (!view || view.get() == this) return;
    const auto keep = view;  // removing it from its old superview may drop the last owner
    // Taking it out first also means adding a view that is already here moves it to the top of the
    // subviews.
    keep->removeFromSuperview();
    subviews_.push_back(keep);
    keep->superview_ = weak_from_this();
}

void NSView::removeFromSuperview() {
    const auto superview = superview_.lock();
    if (!superview) return;
    // The window is told before detaching, because window() finds it only while the view is still
    // linked up to the frame view.
    if (NSWindow* window = this->window()) window->viewLeft(*this);
    // Keeps this view alive while its owning entry in the superview is erased.
    const auto keep = shared_from_this();
    std::erase_if(superview->subviews_, [this](const auto& subview) { return subview.get() == this; });
    superview_.reset();
}

bool NSView::isDescendantOf(const NSView& view) const {
    for (const NSView* ancestor = this; ancestor != nullptr; ancestor = ancestor->superview_.lock().get()) {
        if (ancestor == &view) return true;
    }
    return false;
}

NSWindow* NSView::window() const {
    const NSView* root = this;
    std::shared_ptr<NSView> next;
    while ((next = root->superview_.lock())) root = next.get();
    // Only a window's frame view carries the window, so a detached tree answers nullptr.
    return root->frameViewOf_;
}

CGPoint NSView::originInWindow() const {
    CGPoint origin{};
    // The sum includes every ancestor's origin up to the root; shared_from_this needs the view to
    // be owned by a shared_ptr, as create makes it.
    for (auto view = std::const_pointer_cast<NSView>(shared_from_this()); view; view = view->superview_.lock()) {
        origin.x += view->frame_.origin.x;
        origin.y += view->frame_.origin.y;
    }
    return origin;
}

CGRect NSView::convertRectToView(CGRect rect, const NSView* view) const {
    const CGPoint from = originInWindow();
    const CGPoint to = view != nullptr ? view->originInWindow() : CGPoint{};
    // Only a translation: a view at (10, 20) in the window converting to one at (5, 5) shifts the
    // rect by (5, 15).
    rect.origin.x += from.x - to.x;
    rect.origin.y += from.y - to.y;
    return rect;
}

bool NSView::isHiddenOrHasHiddenAncestor() const {
    for (auto view = std::const_pointer_cast<NSView>(shared_from_this()); view; view = view->superview_.lock()) {
        if (view->hidden_) return true;
    }
    return false;
}

std::shared_ptr<NSButton> NSButton::create(CGRect frame) { return std::shared_ptr<NSButton>(new NSButton(frame)); }

const char* NSButton::className() const { return "NSButton"; }

std::shared_ptr<NSGlassEffectView> NSGlassEffectView::create(CGRect frame) {
    return std::shared_ptr<NSGlassEffectView>(new NSGlassEffectView(frame));
}

const char* NSGlassEffectView::className() const { return "NSGlassEffectView"; }

std::shared_ptr<NSView> NSGlassEffectView::contentView() const {
    if (contentView_ && contentView_->superview().get() != this) return nullptr;
    return contentView_;
}

void NSGlassEffectView::setContentView(const std::shared_ptr<NSView>& view) {
    appkit::simulation::raiseIfInjected("NSGlassEffectView setContentView:");
    // Only a content view still inside the glass is taken out; one moved elsewhere stays where it
    // is.
    if (const auto current = contentView()) current->removeFromSuperview();
    contentView_ = view;
    if (view) addSubview(view);
}
