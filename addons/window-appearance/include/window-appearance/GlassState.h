#pragma once
// The records of the windows that have the glass, and their restoration.
//
// Attaching changes a host window in place: its content view is swapped for a glass
// effect view that wraps it, the full-size-content-view style bit is set and the
// titlebar made transparent. One OVGlassAttachment per attached window keeps what is
// needed to undo exactly that; one OVGlassState per loaded module keeps the records,
// keyed by the window's address. Main thread only (the module guarantees it).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <appkit/NSGeometry.h>
#include <appkit/NSGlassEffectView.h>
#include <appkit/NSNotificationCenter.h>
#include <appkit/NSView.h>
#include <appkit/NSWindow.h>

namespace windowappearance {

// The style bit attaching sets: the content view covers the whole frame.
inline constexpr NSWindowStyleMask fullSizeContentViewBit = NSWindowStyleMaskFullSizeContentView;
// The autoresizing mask attaching gives the glass and the view inside it.
inline constexpr NSAutoresizingMaskOptions glassAutoresizingMask = NSViewWidthSizable | NSViewHeightSizable;

struct OVGlassAttachment {
    std::weak_ptr<NSWindow> window;         // absent once the window is freed
    std::shared_ptr<NSView> original;       // the content view the host's handle names
    std::shared_ptr<NSGlassEffectView> glass;
    CGRect originalFrame{};
    CGRect originalWindowFrame{};
    NSAutoresizingMaskOptions originalAutoresizingMask = 0;
    NSWindowStyleMask originalStyleMask = 0;
    bool originalTitlebarAppearsTransparent = false;
    bool ownsFullSizeContentBit = false;    // attaching set the bit
    bool ownsTransparentTitlebar = false;   // attaching made the titlebar transparent
    std::string style;
    std::shared_ptr<NSNotificationObserver> closeObserver;
};

// The key of a window's record: its address.
std::uintptr_t recordKey(const NSWindow& window);

// Undoes the two window settings the record owns, once.
void RestoreWindowPresentation(OVGlassAttachment& record, NSWindow& window);

class OVGlassState : public std::enable_shared_from_this<OVGlassState> {
public:
    std::map<std::uintptr_t, std::shared_ptr<OVGlassAttachment>> records;

    // The record stored under the window's address, or nullptr.
    std::shared_ptr<OVGlassAttachment> recordFor(const NSWindow& window) const;

    // removeRecord:restore: — takes the record out of the registry and removes its
    // close observer. With `restore`, puts the window back as it was first. True when
    // the window was restored or nothing needed restoring (no record, restoration off,
    // window gone); false when its views were found changed and were left alone. An
    // AppKit exception during restoration travels on, leaving the record in place.
    bool removeRecord(const std::shared_ptr<OVGlassAttachment>& record, bool restore);

    // removeRecord with restoration for an attach that raised part-way, giving the
    // focus back to `responder`, the window's first responder before the attach: the
    // swap took the focus away with the host's view, so the window's own first
    // responder is no longer the one to restore.
    bool rollBack(const std::shared_ptr<OVGlassAttachment>& record, const std::shared_ptr<NSView>& responder);

    // Restores every window and empties the registry. A restoration that raises is
    // retried without restoration, so every record still goes.
    void cleanup();

    // Observes the window's will-close notification for the record: the window is
    // restored as it closes. The handler holds the state and the record weakly; a
    // restoration that raises is retried without restoration. The state must be
    // owned by a std::shared_ptr.
    void observeWillClose(const std::shared_ptr<OVGlassAttachment>& record, const NSWindow& window);

private:
    // The view a restoration gives the focus back to: the window's first responder
    // at restoration time when empty, else the responder held.
    using Focus = std::optional<std::shared_ptr<NSView>>;

    bool remove(const std::shared_ptr<OVGlassAttachment>& record, bool restore, const Focus& focus);
};

// The module's environment clean-up hook. `holder` is a heap-allocated
// std::shared_ptr<OVGlassState>, the hook's reference, which it releases. On the main
// thread the state's cleanup runs at once; on any other thread it is queued on the
// main queue, which keeps the state alive until it has run.
void Cleanup(void* holder);

}  // namespace windowappearance
