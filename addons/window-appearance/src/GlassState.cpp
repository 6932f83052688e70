/*
 * Keeps the per-window glass records, keyed by window address, and undoes them. remove is the
 * single detach path: it can restore the original content view, its frame grown by any window
 * resize, its autoresizing mask, the focus and the window settings, and then it drops the
 * will-close observer and erases the record. removeRecord and rollBack both enter remove, and
 * rollBack also passes a responder to refocus. Window close and cleanup go through
 * removeWithoutRaising, so a restoration that throws still lets the record go. Cleanup is the
 * environment hook: it takes ownership of a heap shared_ptr to the state and runs cleanup on the
 * main thread.
 */
#include <window-appearance/GlassState.h>

#include <exception>
#include <vector>

#include <appkit/NSOperationQueue.h>
#include <appkit/NSThread.h>
#include <foundation/ProcessInfo.h>

namespace windowappearance {

namespace {

bool glassIsAvailable() { return foundation::isOperatingSystemAtLeast({26, 0, 0}); }

// Removal outside a JavaScript call, where nothing could report an exception: a
// restoration that raises is retried without restoration, so the record still goes
// and the exception never reaches the window's close or the environment's teardown.
void removeWithoutRaising(OVGlassState& state, const std::shared_ptr<OVGlassAttachment>& record) {
    try {
        state.removeRecord(record, true);
    } catch (const std::exception&) {
        state.removeRecord(record, false);
    }
}

}  // namespace

// The key is the window's address alone, so a record can outlive its window under an address that
// a new window may reuse. The record's weak window pointer is what tells the two apart.
std::uintptr_t recordKey(const NSWindow& window) { return reinterpret_cast<std::uintptr_t>(&window); }

// Undoes only what the record owns, and only while the setting is still in place, then gives up
// ownership. A second call therefore leaves alone anything the host set afterwards. The title bar
// goes back to its saved value rather than simply to opaque.
void RestoreWindowPresentation(OVGlassAttachment& record, NSWindow& window) {
    if (record.ownsFullSizeContentBit && (window.styleMask() & fullSizeContentViewBit)) {
        window.setStyleMask(window.styleMask() & ~fullSizeContentViewBit);
    }
    if (record.ownsTransparentTitlebar && window.titlebarAppearsTransparent()) {
        window.setTitlebarAppearsTransparent(record.originalTitlebarAppearsTransparent);
    }
    record.ownsFullSizeContentBit = false;
    record.ownsTransparentTitlebar = false;
}

std::shared_ptr<OVGlassAttachment> OVGlassState::recordFor(const NSWindow& window) const {
    const auto found = records.find(recordKey(window));
    return found == records.end() ? nullptr : found->second;
}

bool OVGlassState::removeRecord(const std::shared_ptr<OVGlassAttachment>& record, bool restore) {
    return remove(record, restore, std::nullopt);
}

bool OVGlassState::rollBack(const std::shared_ptr<OVGlassAttachment>& record, const std::shared_ptr<NSView>& responder) {
    return remove(record, true, responder);
}

bool OVGlassState::remove(const std::shared_ptr<OVGlassAttachment>& record, bool restore, const Focus& focus) {
    // A null record counts as removed and restored, so detaching twice answers true.
    if (!record) return true;
    const auto window = record->window.lock();
    bool restored = true;
    // Without restoration, or once the window is freed, the views stay as they are and only the
    // observer and the record go; restored stays true.
    if (restore && window) {
        restored = false;
        if (window->contentView() == record->glass && glassIsAvailable()) {
            const auto embedded = record->glass->contentView();
            // The glass holds some other view, or holds none while the host put the
            // original view somewhere else: the host changed the views; leave them.
            const bool changed =
                embedded != record->original && (embedded != nullptr || record->original->superview() != nullptr);
            if (!changed) {
                // A responder given by rollBack takes priority. Otherwise the current first
                // responder is read before the views move, so the focus can be given back
                // afterwards.
                const auto responder = focus.value_or(window->firstResponder());
                const CGRect windowFrame = window->frame();
                // The saved frame grows by however much the window's size changed since attaching.
                // Example: a saved window of 800×600 that is now 900×650 gives +100 and +50, so a
                // saved content frame of 0,0,800,600 comes back as 0,0,900,650.
                const CGFloat grownWidth = windowFrame.size.width - record->originalWindowFrame.size.width;
                const CGFloat grownHeight = windowFrame.size.height - record->originalWindowFrame.size.height;
                // The glass lets go of the original first, so the view has no superview when it
                // becomes the content view again.
                record->glass->setContentView(nullptr);
                RestoreWindowPresentation(*record, *window);
                record->original->setAutoresizingMask(record->originalAutoresizingMask);
                window->setContentView(record->original);
                CGRect frame = record->originalFrame;
                frame.size.width += grownWidth;
                frame.size.height += grownHeight;
                record->original->setFrame(frame);
                if (responder) window->makeFirstResponder(responder);
                restored = true;
            }
        }
        // Restored now, or never swapped: the window settings are still ours to undo,
        // and so is the autoresizing mask when an attach stopped after setting it.
        if (window->contentView() == record->original) {
            RestoreWindowPresentation(*record, *window);
            if (record->original->autoresizingMask() == glassAutoresizingMask) {
                record->original->setAutoresizingMask(record->originalAutoresizingMask);
            }
            restored = true;
        }
    }
    // The observer goes even when restoration failed or was skipped, so a later close cannot act
    // on a removed record.
    if (record->closeObserver) {
        NSNotificationCenter::defaultCenter().removeObserver(record->closeObserver);
        record->closeObserver.reset();
    }
    // Entries are erased by matching the record pointer rather than the key, so every entry
    // holding this record goes.
    std::erase_if(records, [&record](const auto& entry) { return entry.second == record; });
    // This is false only when restoration was asked for, the window was alive, and the original
    // view did not end up as its content view.
    return restored;
}

void OVGlassState::cleanup() {
    // Iterates over a copy because each removal erases entries from records.
    std::vector<std::shared_ptr<OVGlassAttachment>> snapshot;
    snapshot.reserve(records.size());
    for (const auto& [key, record] : records) snapshot.push_back(record);
    for (const auto& record : snapshot) removeWithoutRaising(*this, record);
}

void OVGlassState::observeWillClose(const std::shared_ptr<OVGlassAttachment>& record, const NSWindow& window) {
    // Weak pointers keep the notification center from holding the state or record alive; if either
    // is gone by close, the block does nothing. weak_from_this yields an empty pointer unless the
    // state is owned by a shared_ptr.
    std::weak_ptr<OVGlassState> weakState = weak_from_this();
    std::weak_ptr<OVGlassAttachment> weakRecord = record;
    record->closeObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        NSWindowWillCloseNotification, &window, nullptr, [weakState, weakRecord](const NSNotification&) {
            const auto state = weakState.lock();
            const auto closing = weakRecord.lock();
            if (state && closing) removeWithoutRaising(*state, closing);
        });
}

void Cleanup(void* holder) {
    // Takes ownership of the heap-allocated shared_ptr the hook was given and deletes it on return
    // on both paths. Off the main thread, the queued block captures a copy, which keeps the state
    // alive until the main queue runs cleanup.
    const std::unique_ptr<std::shared_ptr<OVGlassState>> reference(static_cast<std::shared_ptr<OVGlassState>*>(holder));
    if (NSThread::isMainThread()) {
        (*reference)->cleanup();
        return;
    }
    NSOperationQueue::mainQueue().addOperationWithBlock([state = *reference] { state->cleanup(); });
}

}  // namespace windowappearance
