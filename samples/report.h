// Debug output of the sample programs.
#ifndef SAMPLES_REPORT_H
#define SAMPLES_REPORT_H

// Writes the text that format (printf-like: %s %c %d %u %x %X %%, with a 0 flag and a width)
// makes of its arguments to the USB Gecko. The console's emulators recognise a function of
// this name and log its reports too.
void OSReport(const char* format, ...);

#endif
