// tarnel-capture: records computer audio for the desktop host, lists the
// applications it can record, and reports meeting windows and displays.

#include "CaptureMain.h"

#include <foundation/Bundle.h>

TARNEL_EMBED_INFO_PLIST();

int main(int argc, char* argv[]) {
    return captureMain(argc, argv);
}
