// tarnel-meeting-topics: names the broad work subjects of transcript passages with
// the on-device model and answers with one JSON line.

#include <string>
#include <vector>

#include <foundation/Bundle.h>
#include <foundation/FileHandle.h>

#include <frame/FrameServices.h>

#include <topics/MeetingTopicsHelper.h>

TARNEL_EMBED_INFO_PLIST();

int main(int argc, char** argv) {
    foundation::occupyClosedStandardDescriptors();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    analysis::FrameServices services = analysis::FrameServices::system();
    topics::MeetingTopicsHelper::main(arguments, services);
    return 0;
}
