// tarnel-speech: on-device speech transcription for the desktop host.

#include <speech/Main.h>
#include <speech/ProtocolOutput.h>

#include <foundation/Bundle.h>

TARNEL_EMBED_INFO_PLIST();

// The process ends with _exit: a task of the command may still be running, and must
// not meet static destructors. Every line has already been written with write(2).
// Once an error record was requested the status is 1, however the command ended.
int main(int argc, char* argv[]) {
    speech::output.exitNow(speech::Main::main(argc, argv));
}
