// Console RAM: MEM1 (24 MiB) and MEM2 (64 MiB), each seen at a physical address and through
// the processor's cached and uncached segments; the aliases share one store.
#pragma once

#include "platform/gctypes.h"

#include <cstdlib>
#include <memory>
#include <optional>

namespace sim {

class Memory {
  public:
    static constexpr u32 kMem1Phys = 0x00000000;
    static constexpr u32 kMem1Size = 24u << 20;
    static constexpr u32 kMem2Phys = 0x10000000;
    static constexpr u32 kMem2Size = 64u << 20;

    Memory();

    // Host pointer for len bytes at a processor address (cached 0x8/0x9 or uncached 0xC/0xD
    // segment). A range outside RAM, or one that leaves its bank, is a MachineFault.
    u8* cpu(u32 addr, u32 len);
    // Host pointer for len bytes at a physical address, as the I/O processor addresses memory.
    // nullopt for a range outside RAM: devices answer that with an IOS error.
    std::optional<u8*> phys(u32 addr, u32 len);
    // The physical address behind a processor address, or nullopt outside RAM.
    static std::optional<u32> to_phys(u32 addr, u32 len);

  private:
    struct Free {
        void operator()(u8* p) const { std::free(p); }
    };
    std::unique_ptr<u8, Free> mem1_;
    std::unique_ptr<u8, Free> mem2_;
};

} // namespace sim
