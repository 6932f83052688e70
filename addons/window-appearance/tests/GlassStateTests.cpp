// The glass records and their restoration, driven directly on the simulated AppKit.

#include <thread>

#include <gtest/gtest.h>

#include <appkit/AppKitSimulation.h>
#include <appkit/NSException.h>
#include <appkit/NSOperationQueue.h>
#include <window-appearance/Appearance.h>
#include <window-appearance/GlassState.h>

namespace windowappearance {
namespace {

// The style every HostWindow gets by default; removal is expected to bring a window back to
// exactly this mask.
constexpr NSWindowStyleMask standardStyle =
    NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;

// A window as the host makes it: a content view holding the web contents, which have
// the keyboard focus.
struct HostWindow {
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSView> content;
    std::shared_ptr<NSView> webContents;

    // The window frame is 40,60 at 800×600. webContents spans the content bounds and takes the
    // focus, which expectHostContent later checks has come back.
    explicit HostWindow(NSWindowStyleMask style = standardStyle, bool transparentTitlebar = false) {
        NSWindowConfiguration configuration;
        configuration.frame = NSMakeRect(40, 60, 800, 600);
        configuration.styleMask = style;
        configuration.titlebarAppearsTransparent = transparentTitlebar;
        window = NSWindow::create(configuration);
        content = window->contentView();
        webContents = NSView::create(content->bounds());
        content->addSubview(webContents);
        window->makeFirstResponder(webContents);
    }

    // The window shows the host's content as the host left it.
    void expectHostContent() const {
        EXPECT_EQ(window->contentView(), content);
        EXPECT_EQ(window->firstResponder(), webContents);
    }
};

// Counts the will-close observers registered for this window. Each attached record adds one, and
// every removal path must take it away.
std::size_t willCloseObservers(const NSWindow& window) {
    return NSNotificationCenter::defaultCenter().observerCount(NSWindowWillCloseNotification, &window);
}

class GlassStateTest : public ::testing::Test {
protected:
    // Injections are cleared before cleanup so a leftover one cannot make this cleanup raise.
    // Queued main-queue work then runs so nothing carries over into the next test.
    void TearDown() override {
        appkit::simulation::clearInjectedExceptions();
        if (state) state->cleanup();  // observers of windows whose memory the next test reuses
        NSOperationQueue::mainQueue().runPendingOperations();
    }

    // Attaches with the regular style and returns the record, or null when none was kept.
    std::shared_ptr<OVGlassAttachment> attach(const HostWindow& host) {
        Attach(*state, host.window, regularStyle);
        return state->recordFor(*host.window);
    }

    // Owned by a shared_ptr so that weak_from_this works for the close observers.
    std::shared_ptr<OVGlassState> state = std::make_shared<OVGlassState>();
};

TEST_F(GlassStateTest, AttachWrapsTheContentInGlassAndKeepsOneRecord) {
    HostWindow host;
    const auto record = attach(host);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(host.window->contentView(), record->glass);
    EXPECT_EQ(record->glass->contentView(), host.content);
    EXPECT_EQ(record->glass->cornerRadius(), 12.0);
    EXPECT_EQ(record->glass->style(), NSGlassEffectViewStyleRegular);
    EXPECT_EQ(host.content->frame(), record->glass->bounds());
    EXPECT_EQ(host.content->frame(), NSMakeRect(0, 0, 800, 600)) << "the glass fills the full-size content area";
    EXPECT_EQ(host.window->firstResponder(), host.webContents);
    EXPECT_EQ(willCloseObservers(*host.window), 1u);

    // A second attach of the same window keeps the same record and adds no second observer.
    attach(host);
    EXPECT_EQ(state->records.size(), 1u);
    EXPECT_EQ(state->recordFor(*host.window), record);
    EXPECT_EQ(willCloseObservers(*host.window), 1u);
}

TEST_F(GlassStateTest, RemovingNoRecordAnswersTrue) { EXPECT_TRUE(state->removeRecord(nullptr, true)); }

// Each case resizes the attached window and checks what removal gives back: the saved content
// frame plus that change, the host's own autoresizing mask, an empty glass, and no record or
// observer.
TEST_F(GlassStateTest, RestorationGivesBackTheSavedFrameGrownByTheWindowsResize) {
    struct Case {
        const char* name;
        CGFloat grownWidth;
        CGFloat grownHeight;
    };
    const Case cases[] = {
        {"Unresized", 0, 0},
        {"Grown100By50", 100, 50},
        {"Shrunk30By20", -30, -20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostWindow host;
        // A mask other than the default, so putting back the saved mask can be told apart from
        // keeping the glass's mask.
        host.content->setAutoresizingMask(NSViewMinXMargin);
        const CGRect savedFrame = host.content->frame();
        const auto record = attach(host);
        CGRect frame = host.window->frame();
        frame.size.width += c.grownWidth;
        frame.size.height += c.grownHeight;
        // Example: Grown100By50 makes the window 900×650, so the 800×600 content comes back as
        // 900×650 at its saved origin.
        host.window->setFrame(frame);

        EXPECT_TRUE(state->removeRecord(record, true));
        host.expectHostContent();
        EXPECT_EQ(host.content->frame(), NSMakeRect(savedFrame.origin.x, savedFrame.origin.y,
                                                     savedFrame.size.width + c.grownWidth,
                                                     savedFrame.size.height + c.grownHeight));
        EXPECT_EQ(host.content->autoresizingMask(), NSViewMinXMargin);
        EXPECT_EQ(record->glass->contentView(), nullptr);
        EXPECT_TRUE(state->records.empty());
        EXPECT_EQ(willCloseObservers(*host.window), 0u);
    }
}

// Attaching always ends with full-size content and a transparent title bar. Each case checks that
// removal brings back that case's own settings, so settings the host already had stay.
TEST_F(GlassStateTest, OnlyTheWindowSettingsAttachingChangedAreUndone) {
    struct Case {
        const char* name;
        NSWindowStyleMask style;
        bool transparentTitlebar;
    };
    const Case cases[] = {
        {"Neither", standardStyle, false},
        {"FullSizeContentAlready", standardStyle | NSWindowStyleMaskFullSizeContentView, false},
        {"TransparentTitlebarAlready", standardStyle, true},
        {"BothAlready", standardStyle | NSWindowStyleMaskFullSizeContentView, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostWindow host(c.style, c.transparentTitlebar);
        const auto record = attach(host);
        EXPECT_EQ(host.window->styleMask(), c.style | NSWindowStyleMaskFullSizeContentView);
        EXPECT_TRUE(host.window->titlebarAppearsTransparent());
        EXPECT_TRUE(state->removeRecord(record, true));
        EXPECT_EQ(host.window->styleMask(), c.style);
        EXPECT_EQ(host.window->titlebarAppearsTransparent(), c.transparentTitlebar);
    }
}

// The first call undoes both settings and gives up ownership. The second call, made after the host
// sets them again, must leave them in place.
TEST_F(GlassStateTest, WindowPresentationIsRestoredOnce) {
    HostWindow host;
    const auto record = attach(host);
    RestoreWindowPresentation(*record, *host.window);
    EXPECT_EQ(host.window->styleMask(), standardStyle);
    EXPECT_FALSE(host.window->titlebarAppearsTransparent());

    // The host sets both itself afterwards: they are the host's now.
    host.window->setStyleMask(standardStyle | NSWindowStyleMaskFullSizeContentView);
    host.window->setTitlebarAppearsTransparent(true);
    RestoreWindowPresentation(*record, *host.window);
    EXPECT_EQ(host.window->styleMask(), standardStyle | NSWindowStyleMaskFullSizeContentView);
    EXPECT_TRUE(host.window->titlebarAppearsTransparent());
}

TEST_F(GlassStateTest, ViewsTheHostChangedAreLeftAloneButTheRecordGoes) {
    struct Case {
        const char* name;
        // keep holds the views a change creates, so they outlive the change function.
        void (*change)(const HostWindow&, OVGlassAttachment&, std::vector<std::shared_ptr<NSView>>& keep);
        bool restored;
    };
    // Restoration happens only when the glass is empty and the host's view is in no superview. The
    // other two changes leave the views as the host made them.
    const Case cases[] = {
        {"HostReplacedTheGlassContent",
         [](const HostWindow&, OVGlassAttachment& record, auto& keep) {
             keep.push_back(NSView::create(record.glass->bounds()));
             record.glass->setContentView(keep.back());
         },
         false},
        {"HostMovedItsViewElsewhere",
         [](const HostWindow& host, OVGlassAttachment&, auto& keep) {
             keep.push_back(NSView::create(NSZeroRect));
             keep.back()->addSubview(host.content);
         },
         false},
        // The glass is empty and the host's view is in no view: restoration goes on.
        {"HostViewDetached", [](const HostWindow& host, OVGlassAttachment&, auto&) { host.content->removeFromSuperview(); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostWindow host;
        const auto record = attach(host);
        std::vector<std::shared_ptr<NSView>> keep;
        c.change(host, *record, keep);
        EXPECT_EQ(state->removeRecord(record, true), c.restored);
        EXPECT_EQ(host.window->contentView() == host.content, c.restored);
        // When not restored, the full-size content bit stays too, because window settings are
        // undone only once the original view is the content view again.
        EXPECT_EQ(host.window->styleMask(), c.restored ? standardStyle : standardStyle | NSWindowStyleMaskFullSizeContentView);
        EXPECT_TRUE(state->records.empty());
        EXPECT_EQ(willCloseObservers(*host.window), 0u);
        // After removal, recordFor gives null, and removing null answers true.
        EXPECT_TRUE(state->removeRecord(state->recordFor(*host.window), true)) << "a second detach finds nothing";
    }
}

// Two cases: restore false leaves the glass in the window but still drops the observer, and a
// freed window leaves the glass holding the host's view while the record still goes.
TEST_F(GlassStateTest, WithoutRestorationOrWithoutWindowNothingIsTouched) {
    HostWindow kept;
    const auto keptRecord = attach(kept);
    EXPECT_TRUE(state->removeRecord(keptRecord, false));
    EXPECT_EQ(kept.window->contentView(), keptRecord->glass);
    EXPECT_EQ(willCloseObservers(*kept.window), 0u);

    auto freed = std::make_unique<HostWindow>();
    const auto freedRecord = attach(*freed);
    const auto content = freed->content;
    // Only the window goes here; content keeps the host view alive so it can be compared against.
    freed.reset();
    EXPECT_TRUE(freedRecord->window.expired());
    EXPECT_TRUE(state->removeRecord(freedRecord, true));
    EXPECT_EQ(freedRecord->glass->contentView(), content);
    EXPECT_TRUE(state->records.empty());
}

// Closing fires the will-close observer, which removes the record with restoration.
TEST_F(GlassStateTest, ClosingAnAttachedWindowRestoresItAndForgetsIt) {
    HostWindow host;
    attach(host);
    host.window->close();
    host.expectHostContent();
    EXPECT_TRUE(state->records.empty());
    EXPECT_EQ(willCloseObservers(*host.window), 0u);
}

TEST_F(GlassStateTest, AnExceptionWhileRestoringAtCloseIsCaughtAndTheRecordReleased) {
    HostWindow host;
    const auto record = attach(host);
    // Restoration at close raises here. The observer retries without restoration, so close does
    // not throw and the record and observer still go.
    appkit::simulation::injectException({"NSGlassEffectView setContentView:", "NSInternalInconsistencyException"});
    EXPECT_NO_THROW(host.window->close());
    EXPECT_TRUE(state->records.empty());
    EXPECT_EQ(willCloseObservers(*host.window), 0u);
    // Zero pending injections shows the injected exception was actually consumed during close.
    EXPECT_EQ(appkit::simulation::pendingInjectedExceptions(), 0u);
}

// cleanup works from a snapshot, so all three windows are restored even though each removal erases
// from records.
TEST_F(GlassStateTest, CleanupRestoresEveryWindow) {
    HostWindow first, second, third;
    for (const HostWindow* host : {&first, &second, &third}) attach(*host);
    state->cleanup();
    EXPECT_TRUE(state->records.empty());
    for (const HostWindow* host : {&first, &second, &third}) {
        host->expectHostContent();
        EXPECT_EQ(host->window->styleMask(), standardStyle);
    }
}

TEST_F(GlassStateTest, CleanupReleasesARecordWhoseRestorationRaises) {
    HostWindow first, second;
    attach(first);
    attach(second);
    // One restoration raises, and that record is removed without restoration. Both records go, and
    // exactly one window is back on its host content.
    appkit::simulation::injectException({"NSWindow setContentView:", std::nullopt});
    EXPECT_NO_THROW(state->cleanup());
    EXPECT_TRUE(state->records.empty());
    EXPECT_EQ(willCloseObservers(*first.window) + willCloseObservers(*second.window), 0u);
    // The other window was restored regardless.
    EXPECT_NE(first.window->contentView() == first.content, second.window->contentView() == second.content);
}

TEST_F(GlassStateTest, TheCleanupHookOnTheMainThreadRestoresAtOnce) {
    HostWindow host;
    attach(host);
    const std::weak_ptr<OVGlassState> watched = state;
    // The state moves into a heap shared_ptr, as the hook expects. On the main thread, Cleanup
    // restores at once and deletes that last reference.
    Cleanup(new std::shared_ptr<OVGlassState>(std::move(state)));
    host.expectHostContent();
    EXPECT_TRUE(watched.expired()) << "the hook's reference was the last";
}

TEST_F(GlassStateTest, TheCleanupHookOffTheMainThreadMovesItsWorkToTheMainQueue) {
    HostWindow host;
    const auto record = attach(host);
    const std::weak_ptr<OVGlassState> watched = state;
    auto* hookReference = new std::shared_ptr<OVGlassState>(std::move(state));
    // Cleanup runs on another thread here, so it only queues its work; join makes sure the queued
    // operation exists before the checks.
    std::thread([hookReference] { Cleanup(hookReference); }).join();

    EXPECT_EQ(host.window->contentView(), record->glass) << "nothing is restored off the main thread";
    EXPECT_FALSE(watched.expired()) << "the queued work keeps the state alive";
    // runPendingOperations answers how many operations ran: exactly one, the queued cleanup.
    EXPECT_EQ(NSOperationQueue::mainQueue().runPendingOperations(), 1u);
    host.expectHostContent();
    EXPECT_TRUE(watched.expired());
}

// Whichever of these AppKit calls raises during Attach, the exception reaches the caller and the
// window is back as the host made it, with no record or observer.
TEST_F(GlassStateTest, AnAppKitExceptionDuringAttachRollsTheWindowBack) {
    const char* operations[] = {
        "NSWindow setStyleMask:",
        "NSWindow setTitlebarAppearsTransparent:",
        "NSWindow setContentView:",
        "NSGlassEffectView setContentView:",
        "NSView setFrame:",
        "NSWindow makeFirstResponder:",
    };
    for (const char* operation : operations) {
        SCOPED_TRACE(operation);
        HostWindow host;
        const CGRect frame = host.content->frame();
        appkit::simulation::injectException({operation, "NSInternalInconsistencyException"});
        EXPECT_THROW(Attach(*state, host.window, regularStyle), NSException);
        host.expectHostContent();
        EXPECT_EQ(host.content->frame(), frame);
        // NSViewNotSizable is the host content's mask from before Attach, so this shows the saved
        // mask was put back rather than the glass's mask.
        EXPECT_EQ(host.content->autoresizingMask(), NSViewNotSizable);
        EXPECT_EQ(host.window->styleMask(), standardStyle);
        EXPECT_FALSE(host.window->titlebarAppearsTransparent());
        EXPECT_TRUE(state->records.empty());
        EXPECT_EQ(willCloseObservers(*host.window), 0u);
    }
}

TEST_F(GlassStateTest, ARollbackWhoseRestorationRaisesKeepsTheRecordForALaterRestoration) {
    HostWindow host;
    // Attach throws, and the expectations below show that its rollback left the glass in the
    // window with the record and its observer kept.
    appkit::simulation::injectException({"NSGlassEffectView setContentView:", "NSInternalInconsistencyException", 0, 2});
    EXPECT_THROW(Attach(*state, host.window, regularStyle), NSException);
    const auto record = state->recordFor(*host.window);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(host.window->contentView(), record->glass);
    EXPECT_EQ(willCloseObservers(*host.window), 1u);

    // A later removal then restores the host content and window settings and drops the record.
    EXPECT_TRUE(state->removeRecord(record, true));
    EXPECT_EQ(host.window->contentView(), host.content);
    EXPECT_EQ(host.window->styleMask(), standardStyle);
    EXPECT_TRUE(state->records.empty());
}

// Records are keyed by address, so a new window at a freed window's address must still get its own
// working attachment.
TEST_F(GlassStateTest, ARecordLeftByAFreedWindowDoesNotBlockTheWindowReusingItsAddress) {
    auto freed = std::make_unique<HostWindow>();
    attach(*freed);
    const NSWindow* freedAddress = freed->window.get();
    freed.reset();
    HostWindow reusing;
    // The test relies on the allocator reusing the address and stops if it does not.
    ASSERT_EQ(reusing.window.get(), freedAddress) << "the freed window's memory is reused";

    // There is still only one record, now for the new window: the stale record does not stand in
    // for it.
    const auto record = attach(reusing);
    EXPECT_EQ(state->records.size(), 1u);
    EXPECT_EQ(record->window.lock(), reusing.window);
    EXPECT_EQ(reusing.window->contentView(), record->glass);
}

}  // namespace
}  // namespace windowappearance
