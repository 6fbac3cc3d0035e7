// A program for the console that keeps time with the time base: it waits one second (60.75 M
// ticks) in a busy loop on the time base, counting meanwhile the fields the video interface
// starts, then reports the ticks and the fields that passed, and returns to the loader.
#include "report.h"
#include "timer.h"

void sample_main(void) {
    OSReport("TIMEBASE: waiting one second on the time base\n");
    u32 fields = 0;
    const u16 second = vi_second_field_line();
    u16 last = VI_VCT;
    const u64 start = timebase();
    u64 now = start;
    while (now - start < TB_TICKS_PER_SECOND) {
        const u16 line = VI_VCT;
        if (vi_field_started(last, line, second)) {
            ++fields;
        }
        last = line;
        now = timebase();
    }
    OSReport("TIMEBASE: %u ticks, %u fields in one second\n", (u32)(now - start), fields);
}
