#include "sim/memory.h"

#include "sim/fault.h"

#include <cstdio>
#include <new>
#include <sys/mman.h>

namespace sim {

namespace {

u8* zeroed(u32 size) {
    // Anonymous pages: the host hands out zero pages lazily, so a fresh machine costs no 88 MiB
    // memset, in any build (a sanitizer's calloc clears what it hands out).
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<u8*>(p);
}

} // namespace

Memory::Memory()
    : mem1_(zeroed(kMem1Size), Unmap{kMem1Size}), mem2_(zeroed(kMem2Size), Unmap{kMem2Size}) {}

void Memory::Unmap::operator()(u8* p) const {
    munmap(p, size);
}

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
