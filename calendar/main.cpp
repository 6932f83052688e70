// tarnel-calendar: calendar access, the user's calendars and their meetings for the host.

#include <calendar/TarnelCalendarHelper.h>
#include <foundation/Bundle.h>

TARNEL_EMBED_INFO_PLIST();

int main(int argc, char** argv) {
    return calendar::TarnelCalendarHelper::main(argc, argv);
}
