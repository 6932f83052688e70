// tarnel-capture: records computer audio for the desktop host, lists the
// applications it can record, and reports meeting windows and displays.

#include "CaptureMain.h"

// The bundle's property list travels inside the executable, in the section the
// main bundle reads its info dictionary from. The path is searched from the
// capture library's include directory (capture/src).
__asm__(".pushsection __info_plist,\"a\"\n"
        ".incbin \"../../capture/Info.plist\"\n"
        ".popsection\n");

int main(int argc, char* argv[]) {
    return captureMain(argc, argv);
}
