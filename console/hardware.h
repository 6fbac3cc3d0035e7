// The console's own hardware, as this build of the platform reaches it: processor registers,
// the time base and the memory-mapped registers of the video, serial and processor interfaces.
#pragma once

#include "platform/gctypes.h"

namespace console {

inline u32 read32(u32 addr) {
    return *reinterpret_cast<volatile u32*>(addr);
}
inline void write32(u32 addr, u32 value) {
    *reinterpret_cast<volatile u32*>(addr) = value;
}
inline u16 read16(u32 addr) {
    return *reinterpret_cast<volatile u16*>(addr);
}
inline void write16(u32 addr, u16 value) {
    *reinterpret_cast<volatile u16*>(addr) = value;
}

// The time base: a quarter of the 243 MHz bus clock.
constexpr u64 TB_TICKS_PER_SECOND = 243000000 / 4;

inline u64 time_base() {
    u32 hi, lo, again;
    do {
        asm volatile("mftbu %0; mftb %1; mftbu %2" : "=r"(hi), "=r"(lo), "=r"(again));
    } while (hi != again);
    return u64{hi} << 32 | lo;
}
constexpr u64 us_to_ticks(u64 us) {
    return us * TB_TICKS_PER_SECOND / 1000000;
}
// Spins on the time base for us microseconds: no register is read meanwhile.
inline void spin_us(u32 us) {
    const u64 end = time_base() + us_to_ticks(us);
    while (time_base() < end) {
    }
}

// Processor interface: interrupt mask (0 = no source reaches the processor).
constexpr u32 PI_INTMR = 0xCC003004;

// Takes what the machine has for the program: IPC replies of asynchronous requests and due
// alarms, whose callbacks run here when the caller has external interrupts enabled. Called at
// the wait points: the retrace wait, sleeps and thread-queue sleeps.
void poll_machine();

// Spins on the time base for about us microseconds; the machine is polled every few of them.
void wait_us(u32 us);
// One look at the machine by the console's idle thread, which runs while the main thread sleeps
// on a thread queue: replies and alarms are delivered whatever the sleeper's machine state word
// says; then a pause until the next look.
void idle();

// IPC (ios.cpp): takes the reply waiting in the IPC registers, if any.
void ipc_poll();
// Runs the callbacks of the replied asynchronous requests, in the order of their replies.
void ipc_run_replies();
// Runs the callbacks of the alarms whose time has come (alarm.cpp); a periodic alarm's next
// time is its first period end after now.
void alarms_run();

// Sets up the IPC interface to the I/O processor (start-up, before the constructors).
void ipc_init();
// Opens the system's own IOS services, as the console's system library does at start-up.
void ios_open_services();
// Reads up to len bytes of the file open as fd into the buffer at addr (32-byte aligned): the
// count read, or IOS's error.
s32 ios_read(s32 fd, u32 addr, u32 len);
// Writes the console's text (the C library's standard output and standard error).
void console_write(const char* text, u32 len);
// Puts the text console's frame back at the start of its frame buffer, and shows it there: a
// program started finds the loader's frame buffer shown where it was allocated.
void console_home();

// Physical address behind a console address of RAM (cached or uncached view).
constexpr u32 physical(u32 addr) {
    return addr & 0x3FFFFFFF;
}
} // namespace console

// The console's text for emulators of the console: they intercept this function by its name and
// log the printf-formatted text of each call.
extern "C" void OSReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
