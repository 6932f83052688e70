// tarnel-meeting-chapters: divides transcript passages into a few chronological
// chapters with the on-device model and answers with one JSON line.

#include <string>
#include <vector>

#include <foundation/Bundle.h>
#include <foundation/FileHandle.h>

#include <frame/FrameServices.h>

#include <chapters/MeetingChaptersHelper.h>

TARNEL_EMBED_INFO_PLIST();

int main(int argc, char** argv) {
    foundation::occupyClosedStandardDescriptors();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    analysis::FrameServices services = analysis::FrameServices::system();
    chapters::MeetingChaptersHelper::main(arguments, services);
    return 0;
}
