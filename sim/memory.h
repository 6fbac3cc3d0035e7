// Console RAM: MEM1 (24 MiB) and MEM2 (64 MiB), each seen at a physical address and through
// the processor's cached and uncached segments; the aliases share one store, which is memory as
// the devices see it (the emulated processor keeps its data cache's view apart: sim/cpu/cpu.h).
#pragma once

#include "platform/gctypes.h"
#include "platform/memory.h"

#include <cstdlib>
#include <memory>
#include <optional>

namespace sim {

class Memory {
  public:
    static constexpr u32 kMem1Phys = MEM1_BASE & PHYSICAL_MASK;
    static constexpr u32 kMem1Size = MEM1_SIZE;
    static constexpr u32 kMem2Phys = MEM2_BASE & PHYSICAL_MASK;
    static constexpr u32 kMem2Size = MEM2_SIZE;

    Memory();

    // Host pointer for len bytes at a processor address (cached 0x8/0x9 or uncached 0xC/0xD
    // segment; ram_physical() says which are RAM). A range outside RAM, or one that leaves its
    // bank, is a MachineFault.
    u8* cpu(u32 addr, u32 len);
    // Host pointer for len bytes at a physical address, as the I/O processor addresses memory.
    // nullopt for a range outside RAM: devices answer that with an IOS error.
    std::optional<u8*> phys(u32 addr, u32 len);

  private:
    // A bank's pages go back to the host with the machine.
    struct Unmap {
        u32 size;
        void operator()(u8* p) const;
    };
    std::unique_ptr<u8, Unmap> mem1_;
    std::unique_ptr<u8, Unmap> mem2_;
};

} // namespace sim
