// tarnel-calendar: calendar access, the user's calendars and their meetings for the host.

#include <calendar/TarnelCalendarHelper.h>
#include <foundation/Bundle.h>
#include <foundation/FileHandle.h>

TARNEL_EMBED_INFO_PLIST();

int main(int argc, char** argv) {
    foundation::occupyClosedStandardDescriptors();
    return calendar::TarnelCalendarHelper::main(argc, argv);
}
