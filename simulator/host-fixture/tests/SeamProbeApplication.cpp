/*
 * Answers the probe's two questions from AppKit: NSApp's window list and the shared workspace's
 * reduce-transparency setting.
 */
#include "SeamProbeApplication.h"

#include <appkit/NSApplication.h>
#include <appkit/NSWorkspace.h>

namespace seamprobe {

std::vector<std::shared_ptr<NSWindow>> applicationWindows() { return NSApp().windows(); }

bool reduceTransparency() { return NSWorkspace::sharedWorkspace().accessibilityDisplayShouldReduceTransparency(); }

}  // namespace seamprobe
