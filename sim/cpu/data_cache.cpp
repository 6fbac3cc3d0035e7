/*
 * Models a write-back cache over both RAM banks by comparing bytes: the constructor makes the
 * cached and filled copies agree with memory, and the line operations then copy 32 bytes at a time
 * between the three. Alongside that, guard() makes host pages of the cached view read-only; the
 * SIGSEGV handler searches a process-wide table of caches, and the one whose page faulted makes it
 * writable again and raises the generation. A cache enters the table at its first guard() and
 * leaves it in the destructor, after its guards are lifted and before its views are unmapped.
 */
#include "sim/cpu/data_cache.h"

#include "platform/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace sim::cpu {

namespace {

constexpr u32 kHostPage = DataCache::kHostPage;
// Physical pages from 0 to the end of the second bank.
constexpr u32 kPhysicalPages = (Memory::kMem2Phys + Memory::kMem2Size) / kHostPage;

// The data caches whose guards the write fault handler lifts (one per processor that runs),
// and the handler that was in place before it, which takes every other fault.
std::atomic<DataCache*> guarding[8];
struct sigaction previous_handler;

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
    constexpr u64 kPresent = u64{1} << 63;
    constexpr u64 kSwapped = u64{1} << 62;
    std::vector<u64> entries(size / kHostPage);
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    // The map holds one 8-byte entry per virtual page, so the entries for p start at p / 4096 * 8:
    // address 0x10000 is page 16, at file offset 128. A short read counts as a failure, and every
    // page is then reported as held.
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

// Compares the block with itself one byte further on: if the first byte is zero and each byte
// equals the next, all are zero. len must be at least 1, as p[0] is read and len - 1 would wrap.
bool all_zero(const u8* p, u32 len) {
    return p[0] == 0 && std::memcmp(p, p + 1, len - 1) == 0;
}

} // namespace

DataCache::DataCache(Memory& memory)
    : banks_{{Memory::kMem1Phys, Memory::kMem1Size, nullptr, nullptr, nullptr},
             {Memory::kMem2Phys, Memory::kMem2Size, nullptr, nullptr, nullptr}},
      guarded_(kPhysicalPages), lifts_(kPhysicalPages) {
    for (Bank& b : banks_) {
        // This store stays the Memory's; the destructor unmaps just the two copies made below.
        b.memory = *memory.phys(b.phys, b.size);
        b.cached = host_pages(b.size);
        b.filled = host_pages(b.size);
        const std::vector<bool> held = populated(b.memory, b.size);
        for (u32 at = 0; at < b.size; at += kHostPage) {
            // Skipped pages need no copy, since the fresh mappings already read as zeros, and
            // leaving them untouched costs no host memory. held is tested first so that a page
            // never written is not even read.
            if (held[at / kHostPage] && !all_zero(b.memory + at, kHostPage)) {
                std::memcpy(b.cached + at, b.memory + at, kHostPage);
                std::memcpy(b.filled + at, b.memory + at, kHostPage);
            }
        }
    }
}

DataCache::~DataCache() {
    lift_guards();
    if (registered_) {
        for (auto& slot : guarding) {
            // A failed exchange overwrites self with what the slot held, so it is set afresh for
            // each slot.
            DataCache* self = this;
            slot.compare_exchange_strong(self, nullptr);
        }
    }
    for (const Bank& b : banks_) {
        munmap(b.cached, b.size);
        munmap(b.filled, b.size);
    }
}

// Rounds down to the start of the line: offset 0x47 in a bank gives 0x40. Callers that dereference
// the result directly must pass an address of RAM.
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
    const Bank& b = *phys < banks_[1].phys ? banks_[0] : banks_[1];
    const u8* fetched = b.memory + (*phys - b.phys);
    return {(addr & SEGMENT_MASK) == CACHED_SEGMENT ? b.cached + (*phys - b.phys) : fetched,
            fetched};
}

// A clean line is left alone, so bytes that a device put in memory under it are not overwritten
// with older ones. A dirty line can still match memory, for instance when the same value was also
// stored through the uncached view; it then becomes clean and no change is reported.
u32 DataCache::write_back(const Line& l) {
    if (!dirty(l)) {
        return 0;
    }
    const bool changed = std::memcmp(l.memory, l.cached, kLine) != 0;
    std::memcpy(l.memory, l.cached, kLine);
    std::memcpy(l.filled, l.cached, kLine);
    return changed ? kMemoryChanged : 0;
}

// Stores not yet written back are lost here, which is why flush() calls write_back() first. The
// comparison comes before the copy, as afterwards the two sides would be equal.
u32 DataCache::fill(u32 phys, const Line& l) {
    const bool changed = std::memcmp(l.cached, l.memory, kLine) != 0;
    if (changed) {
        unguard(phys);
    }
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
                write_back(Line{b.memory + line, b.cached + line, b.filled + line});
            }
        }
    }
}

bool DataCache::guard(u32 phys) {
    const u32 page = phys / kHostPage;
    if (guarded_[page] != 0) {
        return true;
    }
    if (lifts_[page] >= kGuardLifts) {
        return false;
    }
    if (!registered_) {
        // Installed once for the process, whatever the number of caches: a second sigaction would
        // save on_write_fault itself as the previous handler, and a fault that is not a guard's
        // would then call it without end.
        static std::once_flag installed;
        std::call_once(installed, [] {
            struct sigaction handler {};
            handler.sa_sigaction = on_write_fault;
            handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&handler.sa_mask);
            sigaction(SIGSEGV, &handler, &previous_handler);
        });
        // The slot has to be held before the page turns read-only, because the handler finds a
        // cache through this table alone. With all eight slots taken the guard is refused, and a
        // later call tries again.
        for (auto& slot : guarding) {
            DataCache* none = nullptr;
            if (slot.compare_exchange_strong(none, this)) {
                registered_ = true;
                break;
            }
        }
        if (!registered_) {
            return false;
        }
    }
    const auto page_start = line_of(phys & ~(kHostPage - 1));
    if (!page_start || mprotect(page_start->cached, kHostPage, PROT_READ) != 0) {
        return false;
    }
    guarded_[page] = 1;
    return true;
}

// Where the page has no guard this does nothing, and the generation stays as it is.
void DataCache::unguard(u32 phys) {
    const u32 page = phys / kHostPage;
    if (guarded_[page] != 0) {
        mprotect(cached(phys & ~(kHostPage - 1)), kHostPage, PROT_READ | PROT_WRITE);
        guarded_[page] = 0;
        ++generation_;
    }
}

void DataCache::lift_guards() {
    for (u32 page = 0; page < kPhysicalPages; ++page) {
        if (guarded_[page] != 0) {
            // line_of() has a value here, since guard() marks a page only after finding it in a
            // bank.
            mprotect(line_of(page * kHostPage)->cached, kHostPage, PROT_READ | PROT_WRITE);
            guarded_[page] = 0;
        }
    }
}

// Runs inside the signal handler, so it only indexes vectors sized in the constructor and
// allocates nothing. A fault at cached + 0x1234 belongs to offset 0x1000 of the bank, whose
// physical page is then looked up. False for an unguarded page matters: claiming that fault would
// repeat the access forever.
bool DataCache::lift_guard(const void* at) {
    const auto* p = static_cast<const u8*>(at);
    for (const Bank& b : banks_) {
        if (p >= b.cached && p < b.cached + b.size) {
            const u32 offset = static_cast<u32>(p - b.cached) & ~(kHostPage - 1);
            const u32 page = (b.phys + offset) / kHostPage;
            if (guarded_[page] == 0 ||
                mprotect(b.cached + offset, kHostPage, PROT_READ | PROT_WRITE) != 0) {
                return false;
            }
            guarded_[page] = 0;
            ++lifts_[page];
            ++generation_;
            return true;
        }
    }
    return false;
}

void DataCache::on_write_fault(int signal, siginfo_t* info, void* context) {
    for (auto& slot : guarding) {
        DataCache* cache = slot.load();
        if (cache != nullptr && cache->lift_guard(info->si_addr)) {
            return; // the write is made again, and lands
        }
    }
    // Not a guard's: the handler before takes it, or the fault ends the process as it would have.
    if ((previous_handler.sa_flags & SA_SIGINFO) != 0 && previous_handler.sa_sigaction != nullptr) {
        previous_handler.sa_sigaction(signal, info, context);
    } else if (previous_handler.sa_handler != SIG_DFL && previous_handler.sa_handler != SIG_IGN) {
        previous_handler.sa_handler(signal);
    } else {
        // Returning repeats the access that faulted, which now meets the default action and ends
        // the process. A previous SIG_IGN is handled the same way.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
    }
}

} // namespace sim::cpu
