/*
 * Builds windows and keeps their view trees laid out. create places each window in recycled memory
 * and registers it with NSApp; the constructor builds the frame view, titlebar, standard buttons
 * and a default content view, and layOut places titlebar and content view after frame or style
 * changes. The first responder is held weakly and cleared through viewLeft.
 */
#include <appkit/NSWindow.h>

#include <mutex>
#include <new>
#include <vector>

#include <appkit/AppKitSimulation.h>
#include <appkit/NSApplication.h>
#include <appkit/NSNotificationCenter.h>

namespace {

// Freed windows' memory, handed to the next window made (last freed first).
class WindowStorage {
public:
    void* take() {
        std::lock_guard lock(mutex_);
        // With no freed block the memory comes fresh; freed blocks are kept for reuse and never
        // released.
        if (free_.empty()) return ::operator new(sizeof(NSWindow));
        void* block = free_.back();
        free_.pop_back();
        return block;
    }
    void give(void* block) {
        std::lock_guard lock(mutex_);
        free_.push_back(block);
    }

private:
    std::mutex mutex_;
    std::vector<void*> free_;
};

WindowStorage& windowStorage() {
    static auto* storage = new WindowStorage;  // never destroyed, like the application
    return *storage;
}

// Where the standard buttons sit in the titlebar: 7 points in, 20 points apart,
// 14 x 16 points, 6 points above the titlebar's bottom edge.
CGRect buttonFrame(int kind) { return NSMakeRect(7 + 20 * kind, 6, 14, 16); }

// The style bit that enables each standard button (close, minimize, zoom).
constexpr NSWindowStyleMask buttonEnablingStyle[3] = {
    NSWindowStyleMaskClosable, NSWindowStyleMaskMiniaturizable, NSWindowStyleMaskResizable};

}  // namespace

std::shared_ptr<NSWindow> NSWindow::create(const NSWindowConfiguration& configuration) {
    void* block = windowStorage().take();
    NSWindow* window = nullptr;
    try {
        window = new (block) NSWindow(configuration);
    } catch (...) {
        windowStorage().give(block);
        throw;
    }
    // The deleter runs the destructor and gives the memory back, so the next create may reuse this
    // address.
    std::shared_ptr<NSWindow> shared(window, [](NSWindow* freed) {
        freed->~NSWindow();
        windowStorage().give(freed);
    });
    // Set only after construction; until then NSApp's windows() skips this window because its weak
    // self cannot be locked.
    window->weakSelf_ = shared;
    return shared;
}

NSWindow::NSWindow(const NSWindowConfiguration& configuration)
    : styleMask_(configuration.styleMask),
      titlebarAppearsTransparent_(configuration.titlebarAppearsTransparent),
      backingScaleFactor_(configuration.backingScaleFactor),
      opaque_(configuration.opaque),
      windowNumber_(0),
      origin_(configuration.frame.origin),
      frameView_(NSView::create(NSMakeRect(0, 0, configuration.frame.size.width, configuration.frame.size.height))),
      titlebarView_(NSView::create(NSZeroRect)),
      contentView_(NSView::create(NSZeroRect)) {
    frameView_->frameViewOf_ = this;
    if (styleMask_ & NSWindowStyleMaskTitled) {
        frameView_->addSubview(titlebarView_);
        for (int kind = 0; kind < 3; ++kind) {
            if (!configuration.standardButtons[kind]) continue;
            buttons_[kind] = NSButton::create(buttonFrame(kind));
            // Each button is enabled by its style bit, the zoom button by Resizable; a borderless
            // window gets no buttons at all.
            buttons_[kind]->setEnabled(styleMask_ & buttonEnablingStyle[kind]);
            titlebarView_->addSubview(buttons_[kind]);
        }
    }
    frameView_->addSubview(contentView_);
    layOut();
    // Registered last, once the window is built; the number is NSApp's next counter value.
    windowNumber_ = NSApp().addWindow(*this);
}

NSWindow::~NSWindow() {
    // Removing also clears NSApp's key window if it was this one; clearing frameViewOf_ makes
    // views still held elsewhere report no window.
    NSApp().removeWindow(*this);
    frameView_->frameViewOf_ = nullptr;
}

CGRect NSWindow::frame() const { return CGRect{origin_, frameView_->frame().size}; }

void NSWindow::setFrame(CGRect frame) {
    appkit::simulation::raiseIfInjected("NSWindow setFrame:display:");
    origin_ = frame.origin;
    // Written directly, not through applyFrame, so the frame view's subviews are not autoresized;
    // layOut then places the titlebar and content view itself.
    frameView_->frame_ = NSMakeRect(0, 0, frame.size.width, frame.size.height);
    layOut();
}

void NSWindow::setStyleMask(NSWindowStyleMask mask) {
    appkit::simulation::raiseIfInjected("NSWindow setStyleMask:");
    styleMask_ = mask;
    layOut();
}

void NSWindow::setTitlebarAppearsTransparent(bool transparent) {
    appkit::simulation::raiseIfInjected("NSWindow setTitlebarAppearsTransparent:");
    titlebarAppearsTransparent_ = transparent;
}

CGRect NSWindow::contentLayoutRect() const {
    const CGSize size = frameView_->frame().size;
    const bool belowTitlebar =
        (styleMask_ & NSWindowStyleMaskTitled) && !(styleMask_ & NSWindowStyleMaskFullSizeContentView);
    if (!belowTitlebar) return NSMakeRect(0, 0, size.width, size.height);
    // Example: a titled 800 x 600 frame gives 800 x 572; a frame 28 points high or less gives zero
    // height.
    return NSMakeRect(0, 0, size.width, size.height > titlebarHeight ? size.height - titlebarHeight : 0);
}

// The titlebar along the top edge, the content view in the content layout rect.
void NSWindow::layOut() {
    const CGSize size = frameView_->frame().size;
    titlebarView_->applyFrame(NSMakeRect(0, size.height - titlebarHeight, size.width, titlebarHeight));
    if (contentView_) contentView_->applyFrame(contentLayoutRect());
}

void NSWindow::setContentView(const std::shared_ptr<NSView>& view) {
    appkit::simulation::raiseIfInjected("NSWindow setContentView:");
    if (contentView_ == view) return;
    if (contentView_) contentView_->removeFromSuperview();
    contentView_ = view;
    if (view) {
        frameView_->addSubview(view);
        // applyFrame after adding, so the new view's own subviews autoresize from its old size to
        // the content layout rect.
        view->applyFrame(contentLayoutRect());
    }
}

std::shared_ptr<NSView> NSWindow::firstResponder() const { return firstResponder_.lock(); }

bool NSWindow::makeFirstResponder(const std::shared_ptr<NSView>& view) {
    appkit::simulation::raiseIfInjected("NSWindow makeFirstResponder:");
    // Membership is judged by window(), so a view outside any window or in another window is
    // refused; nullptr is accepted.
    if (view && view->window() != this) return false;
    firstResponder_ = view;
    return true;
}

void NSWindow::viewLeft(const NSView& view) {
    const auto responder = firstResponder_.lock();
    // A responder inside the leaving subtree, or the leaving view itself, is dropped so the window
    // becomes first responder.
    if (responder && responder->isDescendantOf(view)) firstResponder_.reset();
}

bool NSWindow::isKeyWindow() const { return NSApp().keyWindow() == this; }

void NSWindow::makeKeyAndOrderFront() {
    visible_ = true;
    NSApp().setKeyWindow(this);
}

void NSWindow::orderOut() {
    visible_ = false;
    if (NSApp().keyWindow() == this) NSApp().setKeyWindow(nullptr);
}

void NSWindow::close() {
    // Posted before hiding, so observers still see the window visible and, if it was, key.
    NSNotificationCenter::defaultCenter().postNotificationName(NSWindowWillCloseNotification, this);
    orderOut();
}

std::shared_ptr<NSButton> NSWindow::standardWindowButton(NSWindowButton kind) const {
    if (kind < NSWindowCloseButton || kind > NSWindowZoomButton) return nullptr;
    return buttons_[kind];
}
