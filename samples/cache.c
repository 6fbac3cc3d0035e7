// The data-cache program: one case of the processor's data cache a run, chosen by the word at
// CACHE_CASE (cache.h), its answers stored at CACHE_RESULTS. It talks to IOS through the IPC
// registers itself, and carries out the cache instructions itself, so that what it sees is
// what the console's cache rules give: memory (IOS, the uncached view) gets the program's
// stores only when their lines are written back, and the program sees what memory got only
// once it drops its lines.
#include "cache.h"
#include "hardware.h"

// IPC registers: the request's physical address, control, the reply's physical address;
// control bits: send, acknowledged, reply waiting, let IOS go on.
#define IPC_PPCMSG REG32(0xCD000000u)
#define IPC_PPCCTRL REG32(0xCD000004u)
#define IPC_ARMMSG REG32(0xCD000008u)
#define IPC_SEND 0x1u
#define IPC_ACK 0x2u
#define IPC_REPLY 0x4u
#define IPC_RELAUNCH 0x8u
#define IPC_KEEP 0x30u
#define IOS_OPEN 1u

#define PHYSICAL(addr) ((addr)&0x3FFFFFFFu)
#define CACHED_WORD(addr) (*(volatile u32*)(addr))
#define UNCACHED_WORD(addr) (*(volatile u32*)(PHYSICAL(addr) | UNCACHED))

static void dcbst(u32 addr) {
    __asm__ volatile("dcbst 0, %0; sync" : : "r"(addr) : "memory");
}
static void dcbi(u32 addr) {
    __asm__ volatile("dcbi 0, %0; sync" : : "r"(addr) : "memory");
}
static void icbi(u32 addr) {
    __asm__ volatile("icbi 0, %0; sync; isync" : : "r"(addr) : "memory");
}

static void answer(u32 first, u32 second) {
    UNCACHED_WORD(CACHE_RESULTS) = first;
    UNCACHED_WORD(CACHE_RESULTS + 4) = second;
}

// Sends the open of the SD slot's device, the record written back or not, and waits for the
// reply; returns the record's result word, read after dropping its line or not.
static u32 request(int store_record, int invalidate_reply) {
    static const char path[] = "/dev/sdio/slot0";
    for (u32 i = 0; i < sizeof path; ++i) {
        *(volatile char*)(CACHE_PATH + i) = path[i];
    }
    dcbst(CACHE_PATH);
    CACHED_WORD(CACHE_RECORD) = IOS_OPEN;
    CACHED_WORD(CACHE_RECORD + 4) = CACHE_NO_ANSWER;
    CACHED_WORD(CACHE_RECORD + 8) = 0;
    CACHED_WORD(CACHE_RECORD + 12) = PHYSICAL(CACHE_PATH);
    CACHED_WORD(CACHE_RECORD + 16) = 0;
    if (store_record) {
        dcbst(CACHE_RECORD);
    }
    IPC_PPCMSG = PHYSICAL(CACHE_RECORD);
    IPC_PPCCTRL = (IPC_PPCCTRL & IPC_KEEP) | IPC_SEND;
    while ((IPC_PPCCTRL & IPC_ACK) == 0) {
    }
    IPC_PPCCTRL = (IPC_PPCCTRL & IPC_KEEP) | IPC_ACK;
    while ((IPC_PPCCTRL & IPC_REPLY) == 0) {
    }
    (void)IPC_ARMMSG;
    IPC_PPCCTRL = (IPC_PPCCTRL & IPC_KEEP) | IPC_REPLY;
    IPC_PPCCTRL = (IPC_PPCCTRL & IPC_KEEP) | IPC_RELAUNCH;
    if (invalidate_reply) {
        dcbi(CACHE_RECORD);
    }
    return CACHED_WORD(CACHE_RECORD + 4);
}

// Stores li r3, CACHE_PLACED_ANSWER; blr at CACHE_CODE through the cached view, tells the
// caches as asked, and calls it.
static u32 placed_code(int store_code) {
    CACHED_WORD(CACHE_CODE) = 0x38600000u | CACHE_PLACED_ANSWER;
    CACHED_WORD(CACHE_CODE + 4) = 0x4E800020u;
    if (store_code) {
        dcbst(CACHE_CODE);
    }
    icbi(CACHE_CODE);
    return ((u32(*)(void))CACHE_CODE)();
}

void sample_main(void) {
    switch (CACHED_WORD(CACHE_CASE)) {
    case CACHE_REQUEST_NOT_STORED:
        answer(request(0, 1), 0);
        break;
    case CACHE_REQUEST_STORED:
        answer(request(1, 1), 0);
        break;
    case CACHE_REPLY_NOT_INVALIDATED:
        answer(request(1, 0), 0);
        break;
    case CACHE_DCBI_DROPS_THE_STORE:
        CACHED_WORD(CACHE_LINE) = 0xAAAAAAAAu;
        dcbst(CACHE_LINE);
        CACHED_WORD(CACHE_LINE) = 0xBBBBBBBBu;
        dcbi(CACHE_LINE);
        answer(CACHED_WORD(CACHE_LINE), UNCACHED_WORD(CACHE_LINE));
        break;
    case CACHE_UNCACHED_STORE: {
        UNCACHED_WORD(CACHE_LINE) = 0xCCCCCCCCu;
        const u32 before = CACHED_WORD(CACHE_LINE);
        dcbi(CACHE_LINE);
        answer(before, CACHED_WORD(CACHE_LINE));
        break;
    }
    case CACHE_DCBZ: {
        CACHED_WORD(CACHE_LINE + 28) = 0xAAAAAAAAu;
        dcbst(CACHE_LINE);
        __asm__ volatile("dcbz 0, %0" : : "r"(CACHE_LINE) : "memory");
        const u32 before = UNCACHED_WORD(CACHE_LINE + 28);
        dcbst(CACHE_LINE);
        answer(before, UNCACHED_WORD(CACHE_LINE + 28));
        break;
    }
    case CACHE_CODE_STORED:
        answer(placed_code(1), 0);
        break;
    case CACHE_CODE_NOT_STORED:
        answer(placed_code(0), 0);
        break;
    default:
        answer(0xFFFFFFFFu, 0xFFFFFFFFu);
        break;
    }
}
