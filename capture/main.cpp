// tarnel-capture: records computer audio for the desktop host, lists the
// applications it can record, and reports meeting windows and displays.

#include <capture/CaptureMain.h>

#include <foundation/Bundle.h>
#include <foundation/FileHandle.h>

#include <unistd.h>

TARNEL_EMBED_INFO_PLIST();

// The process ends with _exit: a Core Audio callback that did not finish during the
// teardown may still be running, and must not meet static destructors on its way.
// Every line has already been written with write(2); nothing is buffered.
int main(int argc, char* argv[]) {
    foundation::occupyClosedStandardDescriptors();
    _exit(capture::captureMain(argc, argv));
}
