// The IPC registers (0xCD000000-0xCD00000C) between the processor and the I/O processor, in
// front of the simulated IOS kernel: a started program that talks to IOS itself, as the
// console's system library does, reaches the same devices as the loader's own platform calls.
//
// A request is the 32-byte record at the physical address written to 0xCD000000: command (1
// open, 2 close, 3 read, 5 seek, 6 ioctl, 7 ioctlv), result, descriptor, five arguments, every
// address in it and in its vector table physical. Setting bit 0x1 of the control register
// (0xCD000004) sends it: it is acknowledged at once (bit 0x2) and passed to the kernel as an
// asynchronous request; its reply comes when the kernel answers, one at a time: the record's result
// word is written, its address is put in 0xCD000008 and bit 0x4 is set. The program writes 0x2 and
// 0x4 back to clear them and 0x8 to let the next reply come. Bits 0x10 and 0x20, kept as written,
// enable the interrupt of the reply (0x4) and of the acknowledgement (0x2): while one is set with
// its enable, the IPC asks for Hollywood's interrupt to the processor (sim/cpu/registers.h).
//
// The simulator does not model the processor's data cache: IOS sees memory as the program's
// stores left it, flushed or not, and the program reads what IOS wrote without invalidating.
#pragma once

#include "platform/gctypes.h"

#include <deque>
#include <map>
#include <optional>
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

  private:
    // A request the kernel has: its record, and the vector table entries rewritten for the
    // kernel with the physical addresses they held.
    struct Pending {
        u32 record;
        u32 table = 0;
        std::vector<u32> table_words{};
    };

    void send();
    // The kernel's reply to request id.
    void replied(u64 id, s32 result);
    void post();
    static s32 on_reply(s32 result, void* id);

    Machine& m_;
    u32 ppcmsg_ = 0;
    u32 ctrl_ = 0;
    u32 armmsg_ = 0;
    u32 armctrl_ = 0;
    bool relaunched_ = true;
    std::deque<u32> replies_; // records answered, in order, not yet posted
    std::map<u64, Pending> pending_;
};

} // namespace sim
