// A program for the console that keeps time with the time base: it waits one second (60.75 M
// ticks) in a busy loop on the time base, counting meanwhile the fields the video interface
// starts, then reports the ticks and the fields that passed, and returns to the loader.
#include "report.h"
#include "timer.h"

// A field starts when the current line goes back to the top and, where the line count runs
// over both fields of an interlaced frame (525 lines), when it passes into the second field.
#define SECOND_FIELD_LINE 264u

void sample_main(void) {
    OSReport("TIMEBASE: waiting one second on the time base\n");
    u32 fields = 0;
    u16 last = VI_VCT;
    const u64 start = timebase();
    u64 now = start;
    while (now - start < TB_TICKS_PER_SECOND) {
        const u16 line = VI_VCT;
        if (line < last || (last < SECOND_FIELD_LINE && line >= SECOND_FIELD_LINE)) {
            ++fields;
        }
        last = line;
        now = timebase();
    }
    OSReport("TIMEBASE: %u ticks, %u fields in one second\n", (u32)(now - start), fields);
}
