#pragma once
// AppKit's application object: the process's windows, and which of them is key.
// Main thread only.

#include <memory>
#include <vector>

#include <appkit/NSWindow.h>

class NSApplication {
public:
    static NSApplication& sharedApplication();

    // The application's live windows, in the order they were made (closed windows
    // included until they are freed).
    std::vector<std::shared_ptr<NSWindow>> windows() const;
    NSWindow* keyWindow() const { return keyWindow_; }

private:
    friend class NSWindow;
    NSApplication() = default;

    NSInteger addWindow(NSWindow& window);
    void removeWindow(NSWindow& window);
    void setKeyWindow(NSWindow* window) { keyWindow_ = window; }

    std::vector<NSWindow*> windows_;
    NSWindow* keyWindow_ = nullptr;
    NSInteger lastWindowNumber_ = 0;
};

// NSApp
NSApplication& NSApp();
