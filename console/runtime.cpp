// The program's start after start.S: exception vectors, interrupts, the I/O processor's
// interface, the constructors of static objects, then the driver's main.
#include "console/hardware.h"
#include "platform/cache.h"
#include "platform/memory.h"
#include "platform/processor.h"

#include <cstdio>
#include <iterator>

extern "C" {
// Laid out by the linker script and start.S.
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern const u32 decrementer_stub[], decrementer_stub_end[];
extern u32 fault_stub[], fault_stub_vector[], fault_stub_end[];
[[noreturn]] void console_start();
[[noreturn]] void console_fault(u32 vector, u32 srr0, u32 srr1, u32 dar, u32 dsisr);
}

int main();

namespace {

// The processor's exception vectors 0 to 14, by offset from the start of memory.
constexpr u32 kVectors[15] = {0x0100, 0x0200, 0x0300, 0x0400, 0x0500, 0x0600, 0x0700, 0x0800,
                              0x0900, 0x0C00, 0x0D00, 0x0F00, 0x1300, 0x1400, 0x1700};

const char* vector_name(u32 vector) {
    switch (vector) {
    case 0x0100:
        return "system reset";
    case 0x0200:
        return "machine check";
    case 0x0300:
        return "data storage";
    case 0x0400:
        return "instruction storage";
    case 0x0500:
        return "external interrupt";
    case 0x0600:
        return "alignment";
    case 0x0700:
        return "program";
    case 0x0800:
        return "floating point unavailable";
    case 0x0C00:
        return "system call";
    case 0x0D00:
        return "trace";
    case 0x0F00:
        return "performance monitor";
    case 0x1300:
        return "instruction breakpoint";
    case 0x1400:
        return "system management";
    case 0x1700:
        return "thermal management";
    default:
        return "unknown";
    }
}

// Copies a stub of code to the vector at offset, where the processor runs it untranslated.
void install(u32 offset, const u32* begin, const u32* end) {
    u32* vector = reinterpret_cast<u32*>(MEM1_BASE + offset);
    for (const u32* p = begin; p != end; ++p) {
        *vector++ = *p;
    }
}

void install_vectors() {
    const u32 li_r3 = *fault_stub_vector & 0xFFFF0000;
    for (const u32 offset : kVectors) {
        if (offset == VECTOR_DECREMENTER) {
            install(offset, decrementer_stub, decrementer_stub_end);
        } else {
            *fault_stub_vector = li_r3 | offset;
            install(offset, fault_stub, fault_stub_end);
        }
        DCFlushRange(MEM1_BASE + offset, 0x100);
        ICInvalidateRange(MEM1_BASE + offset, 0x100);
    }
}

} // namespace

void console_start() {
    // No interrupt source reaches the processor: this platform polls its devices at the wait
    // points instead. The decrementer is the one exception left that external interrupts allow.
    console::write32(console::PI_INTMR, 0);
    install_vectors();
    console::ipc_init();
    console::ios_open_services();
    for (auto* ctor = __init_array_start; ctor != __init_array_end; ++ctor) {
        (*ctor)();
    }
    mtmsr(mfmsr() | MSR_FP | MSR_EE);
    main();
    // The drivers never return; should one, the machine stops here with interrupts off.
    cpu_isr_disable();
    while (true) {
    }
}

void console_fault(u32 vector, u32 srr0, u32 srr1, u32 dar, u32 dsisr) {
    printf("\nfatal: %s exception (0x%04X) at 0x%08X: srr1 0x%08X, dar 0x%08X, dsisr 0x%08X\n",
           vector_name(vector), vector, srr0, srr1, dar, dsisr);
    puts("The program stopped here; switch the console off.");
    while (true) {
    }
}

u32 mfmsr() {
    u32 msr;
    asm volatile("mfmsr %0" : "=r"(msr));
    return msr;
}

void mtmsr(u32 msr) {
    asm volatile("mtmsr %0; isync" : : "r"(msr) : "memory");
}

void __exception_closeall() {
    cpu_isr_disable();
    for (const u32 offset : kVectors) {
        *reinterpret_cast<u32*>(MEM1_BASE + offset) = INSN_RFI;
        DCFlushRange(MEM1_BASE + offset, 4);
        ICInvalidateRange(MEM1_BASE + offset, 4);
    }
}

// From the first vector to the end of the fault stub installed in the last one.
static_assert(kVectors[std::size(kVectors) - 1] != VECTOR_DECREMENTER,
              "the last vector holds the fault stub");
ExceptionVectors exception_vector_range() {
    const u32 stub = static_cast<u32>(fault_stub_end - fault_stub) * 4;
    return {MEM1_BASE + kVectors[0], kVectors[std::size(kVectors) - 1] + stub - kVectors[0]};
}

u32 hw_read32(u32 addr) {
    return console::read32(addr);
}

void hw_write32(u32 addr, u32 value) {
    console::write32(addr, value);
}

void call_entry(u32 entry) {
    console::console_home();
    reinterpret_cast<void (*)()>(entry)();
}

extern "C" int usleep(unsigned int microseconds) {
    console::wait_us(microseconds);
    return 0;
}

u64 gettime() {
    return console::time_base();
}
