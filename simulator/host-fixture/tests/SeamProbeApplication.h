#pragma once
// The seam probe's static library: what its AppKit shows.

#include <memory>
#include <vector>

#include <appkit/NSWindow.h>

namespace seamprobe {

std::vector<std::shared_ptr<NSWindow>> applicationWindows();
bool reduceTransparency();

}  // namespace seamprobe
