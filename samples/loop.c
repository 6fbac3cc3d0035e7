// A program for the console that never ends: after one report it loops forever without
// touching memory or hardware, as a hung program would.
#include "report.h"

void sample_main(void) {
    OSReport("LOOP: looping forever\n");
    while (1) {
    }
}
