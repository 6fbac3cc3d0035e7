// The processor's data cache between the program and memory (sim/cpu/cpu.h runs the program
// over it).
#pragma once

#include "platform/gctypes.h"
#include "sim/memory.h"

#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

namespace sim::cpu {

// The processor's data cache, strict: every line of RAM is taken to be in it from the run's
// start, so that what the program reads through the cached view is what its own stores and its
// cache instructions left there, and memory (what the devices, IOS and the uncached view see)
// gets its stores only when a line is written back. Three copies of each bank:
//   memory   the machine's store, mapped at the uncached segment;
//   cached   the cache's view, mapped at the cached segment: the program's loads, stores and
//            code there cost the emulator nothing more than memory's;
//   filled   each line as it was last filled from memory or written back to it: a line whose
//            cached bytes differ from these is dirty (a store that leaves a line's bytes as they
//            were filled is not told from none).
// The run starts with the loader's caches flushed (all three the same); copies are made of the
// pages that hold anything, the rest stay the host's zero pages.
class DataCache {
  public:
    static constexpr u32 kLine = 32;
    // What a cache operation changed, for the translations made from it to be dropped.
    static constexpr u32 kCachedChanged = 1;
    static constexpr u32 kMemoryChanged = 2;

    explicit DataCache(Memory& memory);
    ~DataCache();
    DataCache(const DataCache&) = delete;
    DataCache& operator=(const DataCache&) = delete;

    // The host store behind each bank's segment, to map: the cached view, memory.
    u8* cached(u32 phys) { return line_of(phys)->cached; }
    u8* memory(u32 phys) { return line_of(phys)->memory; }
    // The code of len bytes at a processor address: as the processor runs it, and as memory
    // holds it, where the instruction fetch reads it (the same bytes through the uncached
    // view); nulls outside RAM.
    struct Code {
        const u8* run;
        const u8* fetched;
    };
    Code code(u32 addr, u32 len) const;
    // len bytes at a processor address as the processor sees them: a cached address through
    // the cache, an uncached one in memory; nullptr outside RAM.
    const u8* seen(u32 addr, u32 len) const { return code(addr, len).run; }
    // The cache instructions, on the line of a physical address of RAM: dcbst writes a dirty
    // line back; dcbf does that and drops the line (the next access fills it from memory);
    // dcbi drops it, its stores lost; icbi makes the instruction fetch read memory, which
    // refills a clean line (a dirty one keeps the program's stores until they are written
    // back). Each says what it changed.
    u32 store(u32 phys) { return write_back(*line_of(phys)); }
    u32 flush(u32 phys) {
        const Line l = *line_of(phys);
        return write_back(l) | fill(phys, l);
    }
    u32 invalidate(u32 phys) { return fill(phys, *line_of(phys)); }
    u32 refetch(u32 phys) {
        const Line l = *line_of(phys);
        return dirty(l) ? 0 : fill(phys, l);
    }
    // Writes every dirty line back: the run is over and the host sees memory as the program
    // left it.
    void write_back_all();

    // Guards against writes the host page of the cached view that holds phys, so that a write
    // to the code the processor checked there, by whatever writes it (the program's stores
    // through the emulator, the cache instructions), is known: the write lifts the guard and
    // changes the generation. False where the page cannot be guarded: its guard was lifted
    // kGuardLifts times already (code beside data that is written), or no guard works here.
    bool guard(u32 phys);
    bool guarded(u32 phys) const { return guarded_[phys / kHostPage] != 0; }
    // Lifts the guard of the page that holds phys before a write of the simulator's own (the
    // generation changes): one that does not count towards kGuardLifts.
    void unguard(u32 phys);
    // Lifts every guard.
    void lift_guards();
    // A count that changes whenever code the processor checked may have changed: a guarded
    // page written, or the processor's own word (changed(): memory written under code, or
    // devices that may have written memory).
    u64 generation() const { return generation_; }
    void changed() { ++generation_; }

    static constexpr u32 kHostPage = 4096;
    static constexpr u8 kGuardLifts = 2;

  private:
    struct Bank {
        u32 phys;
        u32 size;
        u8* memory;
        u8* cached;
        u8* filled;
    };
    struct Line {
        u8* memory;
        u8* cached;
        u8* filled;
    };
    std::optional<Line> line_of(u32 phys) const;
    static bool dirty(const Line& l) { return std::memcmp(l.cached, l.filled, kLine) != 0; }
    static u32 write_back(const Line& l);
    u32 fill(u32 phys, const Line& l);

    // The write fault at host address at, if it is a guarded page's: lifts the guard.
    bool lift_guard(const void* at);
    static void on_write_fault(int signal, siginfo_t* info, void* context);

    Bank banks_[2];
    // By physical page: guarded now, and how many times a write lifted its guard.
    std::vector<u8> guarded_;
    std::vector<u8> lifts_;
    u64 generation_ = 0;
    bool registered_ = false; // where the write fault handler finds it
};

} // namespace sim::cpu
