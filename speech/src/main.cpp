// tarnel-speech: on-device speech transcription for the desktop host.

#include <speech/Main.h>

#include <foundation/Bundle.h>

#include <unistd.h>

TARNEL_EMBED_INFO_PLIST();

// The process ends with _exit: a task of the command may still be running, and must
// not meet static destructors. Every line has already been written with write(2).
int main(int argc, char* argv[]) {
    _exit(speech::Main::main(argc, argv));
}
