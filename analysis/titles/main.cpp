// tarnel-meeting-titles: proposes one title for a meeting from transcript passages with
// the on-device model, or abstains, and answers with one JSON line.

#include <string>
#include <vector>

#include <foundation/Bundle.h>
#include <foundation/FileHandle.h>

#include <frame/FrameServices.h>

#include <titles/MeetingTitlesHelper.h>

TARNEL_EMBED_INFO_PLIST();

int main(int argc, char** argv) {
    foundation::occupyClosedStandardDescriptors();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    analysis::FrameServices services = analysis::FrameServices::system();
    titles::MeetingTitlesHelper::main(arguments, services);
    return 0;
}
