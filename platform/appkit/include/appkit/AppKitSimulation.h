#pragma once
// What the simulated AppKit lets a host fixture or a test arrange beyond AppKit's own
// interface: exceptions that chosen operations raise.
//
// Operations are named as "<class> <selector>", e.g. "NSWindow setContentView:",
// "NSWindow setStyleMask:", "NSWindow setTitlebarAppearsTransparent:",
// "NSWindow makeFirstResponder:", "NSWindow setFrame:display:", "NSView setFrame:",
// "NSView setAutoresizingMask:", "NSGlassEffectView setContentView:". An operation
// that raises changes nothing.

#include <optional>
#include <string>
#include <string_view>

namespace appkit::simulation {

struct InjectedException {
    std::string operation;
    std::optional<std::string> name;  // none: an exception without a name
    unsigned after = 0;               // calls of the operation that still succeed first
    unsigned times = 1;               // calls that raise after those
};

// Arranges an exception; several may be pending, each counting its own operation's calls.
void injectException(InjectedException exception);
// Forgets every pending exception.
void clearInjectedExceptions();
// The number of injected exceptions that have not raised all their times yet.
std::size_t pendingInjectedExceptions();

// Raises the NSException an injection arranged for this call of `operation`, if any.
// Called by the simulated classes at the start of each operation named above.
void raiseIfInjected(std::string_view operation);

}  // namespace appkit::simulation
