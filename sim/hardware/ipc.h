// The IPC registers (0xCD000000-0xCD00000C) between the processor and the I/O processor, in
// front of the simulated IOS kernel: a started program that talks to IOS itself, as the
// console's system library does, reaches the same devices as the loader's own platform calls.
//
// A request is the 32-byte record at the physical address written to 0xCD000000: command (1
// open, 2 close, 3 read, 5 seek, 6 ioctl, 7 ioctlv), result, descriptor, five arguments, every
// address in it and in its vector table physical. Setting bit 0x1 of the control register
// (0xCD000004) sends it: the bit reads set until the I/O processor takes the request, about
// 10 microseconds later, from 0xCD000000 as it is then; it acknowledges it (bit 0x2) and passes
// it to the kernel as an asynchronous request. Its reply comes when the kernel answers, one at a
// time: the record's result word is written, its address is put in 0xCD000008 and bit 0x4 is
// set. The program writes 0x2 and 0x4 back to clear them and 0x8 to let the next reply come.
// Bits 0x10 and 0x20, kept as written, enable the interrupt of the reply (0x4) and of the
// acknowledgement (0x2): while one is set with its enable, the IPC asks for Hollywood's
// interrupt to the processor (sim/hardware/registers.h).
//
// What the interface holds is bounded as the console's is: one request in 0xCD000000, one reply
// in 0xCD000008, and in the I/O processor at most kHeld requests from their take to the post of
// their reply. With that many held (a program that sends and never relaunches), it takes no
// more: the request sent stays in 0xCD000000 until a reply is posted. The trace says, once a
// run, each thing a program did that the console's IPC does not take: a request sent again or
// overwritten before it was taken, replies left waiting for the relaunch until IOS is full.
//
// IOS reads and writes memory, behind the processor's data cache (sim/cpu/cpu.cpp): a record or
// buffer the program has not written back from the cache is seen as memory held it, and what
// IOS wrote is seen by the program through the cached view only once it drops those lines.
#pragma once

#include "platform/gctypes.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

namespace hw {

constexpr u32 IPC_PPCMSG = 0xCD000000;
constexpr u32 IPC_PPCCTRL = 0xCD000004;
constexpr u32 IPC_ARMMSG = 0xCD000008;
constexpr u32 IPC_ARMCTRL = 0xCD00000C;
constexpr u32 IPC_SEND = 0x1;
constexpr u32 IPC_ACK = 0x2;
constexpr u32 IPC_REPLY = 0x4;
constexpr u32 IPC_RELAUNCH = 0x8;
constexpr u32 IPC_REPLY_INTERRUPT = 0x10;
constexpr u32 IPC_ACK_INTERRUPT = 0x20;
constexpr u32 IPC_KEPT = IPC_REPLY_INTERRUPT | IPC_ACK_INTERRUPT;

} // namespace hw

class IpcInterface {
  public:
    explicit IpcInterface(Machine& m);
    ~IpcInterface();
    IpcInterface(const IpcInterface&) = delete;
    IpcInterface& operator=(const IpcInterface&) = delete;

    // A 32-bit access of one of the four registers at virtual time now_us: the machine's
    // device events and replies due by then have run first. nullopt / false elsewhere.
    std::optional<u32> read(u32 addr, u64 now_us);
    bool write(u32 addr, u32 value, u64 now_us);
    // Whether the reply or the acknowledgement is there with its interrupt enabled, at virtual
    // time now_us (the device events due by then run first).
    bool interrupting(u64 now_us);

    // Requests the I/O processor holds from their take to the post of their reply: its
    // kernel's queue of asynchronous requests.
    static constexpr size_t kHeld = 32;

  private:
    // A request the kernel has: its record, and the vector table entries rewritten for the
    // kernel with the physical addresses they held.
    struct Pending {
        u32 record;
        u32 table = 0;
        std::vector<u32> table_words{};
    };
    // What a program did that the console's IPC does not take, told once a run each.
    enum Misuse : u32 { kSentAgain = 1, kOverwritten = 2, kNotRelaunched = 4 };

    // The I/O processor takes the request in 0xCD000000, if it has room for it.
    void take();
    // Passes the request record to the kernel.
    void send(u32 record);
    // The kernel's reply to request id.
    void replied(u64 id, s32 result);
    void post();
    static s32 on_reply(s32 result, void* id);
    void misuse(Misuse kind, const std::string& what);

    Machine& m_;
    u32 ppcmsg_ = 0;
    u32 ctrl_ = 0;
    u32 armmsg_ = 0;
    u32 armctrl_ = 0;
    bool relaunched_ = true;
    // The take of the request sent, while it waits for the I/O processor (on the machine's
    // device events).
    std::optional<u64> take_event_;
    // The request sent waits for room in the I/O processor.
    bool take_waits_ = false;
    u32 told_ = 0;            // Misuse bits traced
    std::deque<u32> replies_; // records answered, in order, not yet posted
    std::map<u64, Pending> pending_;
};

} // namespace sim
