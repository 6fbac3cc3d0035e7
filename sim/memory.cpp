#include "sim/memory.h"

#include "sim/fault.h"

#include <cstdio>
#include <new>

namespace sim {

namespace {

u8* zeroed(u32 size) {
    // calloc lets the host hand out zero pages lazily: a fresh machine costs no 88 MiB memset.
    auto* p = static_cast<u8*>(std::calloc(size, 1));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

Memory::Memory() : mem1_(zeroed(kMem1Size)), mem2_(zeroed(kMem2Size)) {}

std::optional<u8*> Memory::phys(u32 addr, u32 len) {
    if (range_within(addr, len, kMem1Phys, kMem1Size)) {
        return mem1_.get() + (addr - kMem1Phys);
    }
    if (range_within(addr, len, kMem2Phys, kMem2Size)) {
        return mem2_.get() + (addr - kMem2Phys);
    }
    return std::nullopt;
}

u8* Memory::cpu(u32 addr, u32 len) {
    if (const auto p = ram_physical(addr, len)) {
        return *phys(*p, len);
    }
    char what[96];
    std::snprintf(what, sizeof what, "access outside RAM: 0x%08X, %u bytes", addr, len);
    throw MachineFault(what, addr);
}

} // namespace sim
