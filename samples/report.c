// OSReport over the USB Gecko on expansion interface channel 1, device 0.
#include "report.h"

#include "hardware.h"

#include <stdarg.h>

// Times a byte is offered to an adapter that does not take it (its buffer full) before the
// adapter is taken to be absent: from then on reports cost nothing, and never hang.
#define SEND_TRIES 16

static int absent;

static void gecko_send(char c) {
    if (absent) {
        return;
    }
    for (int i = 0; i < SEND_TRIES; ++i) {
        EXI1_PARAM = EXI_SELECT_DEVICE0_32MHZ;
        EXI1_DATA = GECKO_SEND | (u32)(unsigned char)c << 20;
        EXI1_CONTROL = EXI_IMMEDIATE_4_BYTES_READ_WRITE;
        while ((EXI1_CONTROL & EXI_START) != 0) {
        }
        const u32 reply = EXI1_DATA;
        EXI1_PARAM = 0;
        if ((reply & GECKO_TAKEN) != 0) {
            return;
        }
    }
    absent = 1;
}

static void send_padded(const char* digits, u32 count, u32 width, char pad) {
    for (u32 i = count; i < width; ++i) {
        gecko_send(pad);
    }
    for (u32 i = 0; i < count; ++i) {
        gecko_send(digits[i]);
    }
}

// Sends the digits from the most significant one on, with no buffer in memory: a program whose
// stack is in the uncached view (the uncached sample) must store no bytes there, since the
// console's bus writes 8 bytes for each.
static void send_number(u32 value, u32 base, int upper, int negative, u32 width, char pad) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    u32 top = 1;
    u32 count = 1;
    while (value / top >= base) {
        top *= base;
        ++count;
    }
    for (u32 i = count + (negative ? 1 : 0); i < width; ++i) {
        gecko_send(pad);
    }
    if (negative) {
        gecko_send('-');
    }
    for (; top != 0; top /= base) {
        gecko_send(digits[value / top % base]);
    }
}

__attribute__((noinline, noclone, used)) void OSReport(const char* format, ...) {
    va_list args;
    va_start(args, format);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            gecko_send(*p);
            continue;
        }
        ++p;
        char pad = ' ';
        if (*p == '0') {
            pad = '0';
            ++p;
        }
        u32 width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + (u32)(*p++ - '0');
        }
        if (*p == 's') {
            const char* s = va_arg(args, const char*);
            u32 len = 0;
            while (s[len] != '\0') {
                ++len;
            }
            send_padded(s, len, width, ' ');
        } else if (*p == 'c') {
            gecko_send((char)va_arg(args, int));
        } else if (*p == 'd') {
            const int v = va_arg(args, int);
            send_number(v < 0 ? 0u - (u32)v : (u32)v, 10, 0, v < 0, width, pad);
        } else if (*p == 'u' || *p == 'x' || *p == 'X') {
            send_number(va_arg(args, u32), *p == 'u' ? 10 : 16, *p == 'X', 0, width, pad);
        } else if (*p == '%') {
            gecko_send('%');
        } else {
            // An unknown conversion, or the format's end after '%': shown as it stands.
            gecko_send('%');
            if (*p == '\0') {
                break;
            }
            gecko_send(*p);
        }
    }
    va_end(args);
}
