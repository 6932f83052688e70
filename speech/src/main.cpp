// tarnel-speech: on-device speech transcription for the desktop host.

#include <speech/Main.h>
#include <speech/ProtocolOutput.h>

#include <foundation/Bundle.h>
#include <foundation/FileHandle.h>

TARNEL_EMBED_INFO_PLIST();

// The process ends with _exit: a task of the command may still be running, and must
// not meet static destructors. Every line has already been written with write(2).
// The end takes the output's lock, so an error record another task is writing
// leaves whole first; once one was requested the status is 1, however the command
// ended.
int main(int argc, char* argv[]) {
    foundation::occupyClosedStandardDescriptors();
    speech::output.exit(speech::Main::main(argc, argv));
}
