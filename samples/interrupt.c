// A program for the console that takes external interrupts: it installs a handler at the
// external interrupt's vector, enables video display interrupts 0 and 1 at the first line of
// each field of the frame (line 1 and the second field's line) and counts their interrupts,
// one a field, for one second of the time base; then it sends IOS an open request with the
// interrupts of the acknowledgement and the reply enabled and waits in a loop for the flag that
// its handler sets when the reply comes (the handler clears the acknowledgement: IOS replies only
// once it is cleared), and a close with the acknowledgement's interrupt alone, whose reply it
// polls for. It reports the counts, closes the vector again and returns to the loader.
#include "report.h"
#include "timer.h"

#define EXTERNAL_VECTOR 0x80000500u
#define RFI 0x4C000064u

// Processor interface: interrupt cause and mask; the video interface's and Hollywood's causes.
#define PI_INTSR REG32(0xCC003000u)
#define PI_INTMR REG32(0xCC003004u)
#define PI_VI 0x00000100u
#define PI_HOLLYWOOD 0x00004000u
// Video display interrupt n: raised (cleared by writing it back without), enabled, line, position.
#define VI_DI(n) REG32(0xCC002030u + 4u * (n))
#define VI_DI_RAISED 0x80000000u
#define VI_DI_ENABLE 0x10000000u
#define VI_DI_LINE(line) ((u32)(line) << 16)
// IPC: the request's physical address, the control, the reply's physical address. Control:
// send, acknowledged, replied, go on to the next reply, the interrupts for the reply and for
// the acknowledgement.
#define IPC_PPCMSG REG32(0xCD000000u)
#define IPC_PPCCTRL REG32(0xCD000004u)
#define IPC_ARMMSG REG32(0xCD000008u)
#define IPC_SEND 0x01u
#define IPC_ACK 0x02u
#define IPC_REPLY 0x04u
#define IPC_RELAUNCH 0x08u
#define IPC_REPLY_INTERRUPT 0x10u
#define IPC_ACK_INTERRUPT 0x20u
#define IPC_INTERRUPTS (IPC_REPLY_INTERRUPT | IPC_ACK_INTERRUPT)
// Hollywood's interrupt flags for the processor (written 1 to clear) and their mask: the IPC's.
#define HW_PPCIRQFLAG REG32(0xCD000030u)
#define HW_PPCIRQMASK REG32(0xCD000034u)
#define HW_IPC 0x40000000u

// What the handler saw.
static volatile u32 display_interrupts;
static volatile u32 reply_interrupts;
static volatile u32 ack_interrupts;
static volatile u32 reply_address;

// The handler proper, with address translation on again; the vector's code and the entry
// below save and restore what it may change.
__attribute__((used)) void external_interrupt(void) {
    const u32 cause = PI_INTSR & PI_INTMR;
    if ((cause & PI_VI) != 0) {
        for (u32 n = 0; n < 4; ++n) {
            const u32 di = VI_DI(n);
            if ((di & VI_DI_RAISED) != 0) {
                VI_DI(n) = di & ~VI_DI_RAISED;
                display_interrupts += n <= 1;
            }
        }
    }
    if ((cause & PI_HOLLYWOOD) != 0) {
        const u32 ctrl = IPC_PPCCTRL;
        const u32 kept = ctrl & IPC_INTERRUPTS;
        if ((ctrl & (IPC_ACK | IPC_ACK_INTERRUPT)) == (IPC_ACK | IPC_ACK_INTERRUPT)) {
            IPC_PPCCTRL = kept | IPC_ACK;
            ++ack_interrupts;
        }
        if ((ctrl & (IPC_REPLY | IPC_REPLY_INTERRUPT)) == (IPC_REPLY | IPC_REPLY_INTERRUPT)) {
            reply_address = IPC_ARMMSG;
            IPC_PPCCTRL = kept | IPC_REPLY;
            ++reply_interrupts;
        }
        // The source cleared first: the flag stays clear.
        HW_PPCIRQFLAG = HW_IPC;
        if (reply_address != 0) {
            IPC_PPCCTRL = kept | IPC_RELAUNCH;
        }
    }
}

// Entered from the vector with translation on, SRR0 and SRR1 in SPRG1 and SPRG2, r3 in SPRG0:
// saves the registers a C function may change on the interrupted stack (there is nothing
// below the stack pointer to keep), calls the handler and returns to the interrupted code.
void external_entry(void);
__asm__(".text\n"
        ".globl external_entry\n"
        "external_entry:\n"
        "  stwu r1, -144(r1)\n"
        "  stw r0, 8(r1)\n"
        "  mflr r0\n"
        "  stw r0, 12(r1)\n"
        "  mfcr r0\n"
        "  stw r0, 16(r1)\n"
        "  mfctr r0\n"
        "  stw r0, 20(r1)\n"
        "  mfxer r0\n"
        "  stw r0, 24(r1)\n"
        "  stmw r4, 28(r1)\n"
        "  bl external_interrupt\n"
        "  lmw r4, 28(r1)\n"
        "  lwz r0, 24(r1)\n"
        "  mtxer r0\n"
        "  lwz r0, 20(r1)\n"
        "  mtctr r0\n"
        "  lwz r0, 16(r1)\n"
        "  mtcr r0\n"
        "  lwz r0, 12(r1)\n"
        "  mtlr r0\n"
        "  lwz r0, 8(r1)\n"
        "  addi r1, r1, 144\n"
        "  mfsprg1 r3\n"
        "  mtsrr0 r3\n"
        "  mfsprg2 r3\n"
        "  mtsrr1 r3\n"
        "  mfsprg0 r3\n"
        "  rfi\n");

// The vector's code, run with translation off: it saves r3, SRR0 and SRR1 in SPRG0-2 and
// returns from the exception into external_entry with translation on.
static void install_handler(void) {
    const u32 entry = (u32)external_entry;
    const u32 words[] = {
        0x7C7043A6,                    // mtsprg0 r3
        0x7C7A02A6,                    // mfsrr0 r3
        0x7C7143A6,                    // mtsprg1 r3
        0x7C7B02A6,                    // mfsrr1 r3
        0x7C7243A6,                    // mtsprg2 r3
        0x3C600000 | entry >> 16,      // lis r3, entry@h
        0x60630000 | (entry & 0xFFFF), // ori r3, r3, entry@l
        0x7C7A03A6,                    // mtsrr0 r3
        0x7C6000A6,                    // mfmsr r3
        0x60630030,                    // ori r3, r3, MSR_IR | MSR_DR
        0x7C7B03A6,                    // mtsrr1 r3
        RFI,
    };
    install_vector(EXTERNAL_VECTOR, words, sizeof words / sizeof words[0]);
}

// The request record, read and written by IOS through the uncached view.
static u32 record_store[8] __attribute__((aligned(32)));
static char path_store[32] __attribute__((aligned(32)));
#define UNCACHED_VIEW(p) ((volatile u32*)(((u32)(p)&0x3FFFFFFFu) | UNCACHED))
#define PHYSICAL(p) ((u32)(p)&0x3FFFFFFFu)

static void request(u32 command, u32 fd, u32 arg0, u32 arg1, u32 interrupts) {
    volatile u32* r = UNCACHED_VIEW(record_store);
    r[0] = command;
    r[1] = 0;
    r[2] = fd;
    r[3] = arg0;
    r[4] = arg1;
    for (u32 i = 5; i < 8; ++i) {
        r[i] = 0;
    }
    reply_address = 0;
    IPC_PPCMSG = PHYSICAL(record_store);
    IPC_PPCCTRL = interrupts | IPC_SEND;
}

// A second of the time base at most; whether done() came true.
static int wait_for(int (*done)(void)) {
    const u64 start = timebase();
    while (!done()) {
        if (timebase() - start > TB_TICKS_PER_SECOND) {
            return 0;
        }
    }
    return 1;
}

static int replied_by_interrupt(void) {
    return reply_address != 0;
}

static int acknowledged_by_interrupt(void) {
    return ack_interrupts != 0;
}

static int reply_polled(void) {
    const u32 ctrl = IPC_PPCCTRL;
    if ((ctrl & IPC_REPLY) == 0) {
        return 0;
    }
    reply_address = IPC_ARMMSG;
    IPC_PPCCTRL = (ctrl & IPC_INTERRUPTS) | IPC_REPLY;
    IPC_PPCCTRL = (ctrl & IPC_INTERRUPTS) | IPC_RELAUNCH;
    return 1;
}

void sample_main(void) {
    OSReport("INTRPT: counting display interrupts 0 and 1, one a field, for one second\n");
    const u32 msr = mfmsr();
    mtmsr(msr & ~MSR_EE);
    install_handler();
    // What the loader left in the mask and in display interrupts 0 and 1, put back at the end.
    const u32 mask = PI_INTMR;
    const u32 di0 = VI_DI(0) & ~VI_DI_RAISED;
    const u32 di1 = VI_DI(1) & ~VI_DI_RAISED;
    HW_PPCIRQMASK = HW_IPC;
    PI_INTMR = PI_VI | PI_HOLLYWOOD;
    VI_DI(0) = VI_DI_ENABLE | VI_DI_LINE(1) | 1;
    VI_DI(1) = VI_DI_ENABLE | VI_DI_LINE(vi_second_field_line()) | 1;
    mtmsr(msr | MSR_EE);
    const u64 start = timebase();
    while (timebase() - start < TB_TICKS_PER_SECOND) {
    }
    VI_DI(0) = di0;
    VI_DI(1) = di1;
    const u32 displays = display_interrupts;
    OSReport("INTRPT: %u display interrupts in one second\n", displays);

    const char path[] = "/dev/sdio/slot0";
    volatile u32* p = UNCACHED_VIEW(path_store);
    for (u32 i = 0; i < sizeof path; i += 4) {
        p[i / 4] = (u32)path[i] << 24 | (u32)path[i + 1] << 16 | (u32)path[i + 2] << 8 |
                   (i + 3 < sizeof path ? (u32)path[i + 3] : 0);
    }
    request(1, 0, PHYSICAL(path_store), 0, IPC_INTERRUPTS);
    const int opened = wait_for(replied_by_interrupt);
    const int fd = (int)UNCACHED_VIEW(record_store)[1];
    OSReport("INTRPT: open %s %s by interrupt, %u reply and %u acknowledgement interrupts\n", path,
             opened ? "answered" : "not answered", reply_interrupts, ack_interrupts);

    request(2, (u32)fd, 0, 0, IPC_ACK_INTERRUPT);
    const int acknowledged = wait_for(acknowledged_by_interrupt);
    const int closed = wait_for(reply_polled);
    OSReport("INTRPT: close %s by interrupt, %s, result %d; %u reply and %u acknowledgement "
             "interrupts\n",
             acknowledged ? "acknowledged" : "not acknowledged",
             closed ? "answered" : "not answered", (int)UNCACHED_VIEW(record_store)[1],
             reply_interrupts, ack_interrupts);

    mtmsr(msr & ~MSR_EE);
    IPC_PPCCTRL = 0;
    PI_INTMR = mask;
    const u32 closed_vector = RFI;
    install_vector(EXTERNAL_VECTOR, &closed_vector, 1);
    mtmsr(msr);
    OSReport("INTRPT: done\n");
}
