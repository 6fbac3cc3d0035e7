/*
 * Gives each RAM bank two shadow copies beside the machine's memory and finds dirty lines by
 * comparing bytes, so no store has to be intercepted. The constructor seeds both copies from
 * memory, the line operations copy 32 bytes one way or the other, and write_back_all sweeps up
 * what is still dirty at the end. Both whole-bank passes first ask the host which pages are
 * populated, so that they neither read nor allocate the untouched ones.
 */
#include "sim/cpu/data_cache.h"

#include "platform/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

namespace sim::cpu {

namespace {

constexpr u32 kHostPage = 4096;

// Fresh zero-filled host memory, given pages as it is written.
u8* host_pages(u32 size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<u8*>(p);
}

// Which host pages of the size bytes at p hold anything: those the host has given memory to
// (present or swapped out, from /proc/self/pagemap); the others were never written and read as
// zeros. All of them where the map cannot be read.
std::vector<bool> populated(const u8* p, u32 size) {
    // The map holds one 64-bit entry per virtual page, so the entry for address p is at byte p /
    // 4096 * 8: address 0x10000 is page 16, at offset 128. A failed open or a short read leaves
    // every page marked as held, which costs time but loses no data.
    constexpr u64 kPresent = u64{1} << 63;
    constexpr u64 kSwapped = u64{1} << 62;
    std::vector<u64> entries(size / kHostPage);
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(u64));
    const bool read = fd >= 0 && pread(fd, entries.data(), static_cast<size_t>(bytes),
                                       static_cast<off_t>(reinterpret_cast<uintptr_t>(p) /
                                                          kHostPage * sizeof(u64))) == bytes;
    if (fd >= 0) {
        close(fd);
    }
    std::vector<bool> held(entries.size(), true);
    for (size_t i = 0; read && i < entries.size(); ++i) {
        held[i] = (entries[i] & (kPresent | kSwapped)) != 0;
    }
    return held;
}

// Comparing the range with itself shifted by one byte proves each byte equal to the next, so a
// zero first byte makes them all zero. len must be at least 1.
bool all_zero(const u8* p, u32 len) {
    return p[0] == 0 && std::memcmp(p, p + 1, len - 1) == 0;
}

} // namespace

DataCache::DataCache(Memory& memory)
    : banks_{{Memory::kMem1Phys, Memory::kMem1Size, nullptr, nullptr, nullptr},
             {Memory::kMem2Phys, Memory::kMem2Size, nullptr, nullptr, nullptr}} {
    for (Bank& b : banks_) {
        b.memory = *memory.phys(b.phys, b.size);
        b.cached = host_pages(b.size);
        b.filled = host_pages(b.size);
        const std::vector<bool> held = populated(b.memory, b.size);
        for (u32 at = 0; at < b.size; at += kHostPage) {
            // A skipped page already reads as zeros in both copies, as memory does, so the three
            // still agree.
            if (held[at / kHostPage] && !all_zero(b.memory + at, kHostPage)) {
                std::memcpy(b.cached + at, b.memory + at, kHostPage);
                std::memcpy(b.filled + at, b.memory + at, kHostPage);
            }
        }
    }
}

DataCache::~DataCache() {
    for (const Bank& b : banks_) {
        munmap(b.cached, b.size);
        munmap(b.filled, b.size);
    }
}

std::optional<DataCache::Line> DataCache::line_of(u32 phys) const {
    for (const Bank& b : banks_) {
        if (range_within(phys, 1, b.phys, b.size)) {
            const u32 at = (phys - b.phys) & ~(kLine - 1);
            return Line{b.memory + at, b.cached + at, b.filled + at};
        }
    }
    return std::nullopt;
}

DataCache::Code DataCache::code(u32 addr, u32 len) const {
    const auto phys = ram_physical(addr, len);
    if (!phys) {
        return {nullptr, nullptr};
    }
    // ram_physical has already refused addresses outside RAM, so one comparison picks the bank; it
    // relies on banks_ being in ascending physical order.
    const Bank& b = *phys < banks_[1].phys ? banks_[0] : banks_[1];
    const u8* fetched = b.memory + (*phys - b.phys);
    return {(addr & SEGMENT_MASK) == CACHED_SEGMENT ? b.cached + (*phys - b.phys) : fetched,
            fetched};
}

u32 DataCache::write_back(const Line& l) {
    if (!dirty(l)) {
        return 0;
    }
    // Compared before the copy, since afterwards the two are equal. A dirty line can still match
    // memory, and then nothing made from memory needs dropping.
    const bool changed = std::memcmp(l.memory, l.cached, kLine) != 0;
    std::memcpy(l.memory, l.cached, kLine);
    std::memcpy(l.filled, l.cached, kLine);
    return changed ? kMemoryChanged : 0;
}

// Overwrites the line even if it is dirty: a caller that must keep the stores writes back first,
// as flush does, or tests dirty, as refetch does.
u32 DataCache::fill(const Line& l) {
    const bool changed = std::memcmp(l.cached, l.memory, kLine) != 0;
    std::memcpy(l.cached, l.memory, kLine);
    std::memcpy(l.filled, l.memory, kLine);
    return changed ? kCachedChanged : 0;
}

void DataCache::write_back_all() {
    for (const Bank& b : banks_) {
        // A page of the cached view never written holds zeros, as its filled copy does.
        const std::vector<bool> held = populated(b.cached, b.size);
        for (u32 at = 0; at < b.size; at += kHostPage) {
            if (!held[at / kHostPage] ||
                std::memcmp(b.cached + at, b.filled + at, kHostPage) == 0) {
                continue;
            }
            for (u32 line = at; line < at + kHostPage; line += kLine) {
                // Clean lines of a dirty page are left alone by write_back, so bytes a device put
                // in memory under them survive.
                write_back(Line{b.memory + line, b.cached + line, b.filled + line});
            }
        }
    }
}

} // namespace sim::cpu
