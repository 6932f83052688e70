#include <calendar/TarnelCalendarHelper.h>

int main(int argc, char** argv) {
    return calendar::TarnelCalendarHelper::main(argc, argv);
}
