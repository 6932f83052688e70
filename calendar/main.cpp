// tarnel-calendar: calendar access, the user's calendars and their meetings for the host.

#include <calendar/TarnelCalendarHelper.h>

// The bundle's property list travels inside the executable, in the section the main
// bundle reads its info dictionary from.
__asm__(".pushsection __info_plist,\"a\"\n"
        ".incbin \"" TARNEL_CALENDAR_INFO_PLIST "\"\n"
        ".popsection\n");

int main(int argc, char** argv) {
    return calendar::TarnelCalendarHelper::main(argc, argv);
}
