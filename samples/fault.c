// A program for the console that crashes on purpose: it stores to an address where there is
// neither memory nor a hardware register. The console takes a data storage exception, which
// the vectors the loader closed cannot handle.
#include "hardware.h"
#include "report.h"

#define NOWHERE 0x70000000u

void sample_main(void) {
    OSReport("FAULT: storing to 0x%08X, where nothing is\n", NOWHERE);
    REG32(NOWHERE) = 0x0BADF00Du;
    OSReport("FAULT: the store went through\n");
}
