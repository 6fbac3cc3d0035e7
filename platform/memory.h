// Console memory as the loader sees it: 32-bit console addresses, big-endian data.
//
// Every read or write of console memory goes through mem_ptr(). On the console the address is
// the pointer; in the simulated console it is a checked translation into simulated RAM, and an
// address outside RAM stops the machine as the console would crash.
#pragma once

#include "platform/gctypes.h"

#include <bit>
#include <cstddef>
#include <optional>

// Memory map of the two banks, in the processor's cached view.
constexpr u32 MEM1_BASE = 0x80000000;
constexpr u32 MEM1_SIZE = 24u << 20;
constexpr u32 MEM2_BASE = 0x90000000;
constexpr u32 MEM2_SIZE = 64u << 20;
// Adding this to a cached address gives the uncached view of the same memory.
constexpr u32 UNCACHED_OFFSET = 0x40000000;

// The processor's address segments: the top two bits 10 for the cached view, 11 for the
// uncached one; the low 30 bits are the physical address.
constexpr u32 SEGMENT_MASK = 0xC0000000;
constexpr u32 CACHED_SEGMENT = 0x80000000;
constexpr u32 UNCACHED_SEGMENT = 0xC0000000;
constexpr u32 PHYSICAL_MASK = 0x3FFFFFFF;

// Whether len bytes at addr lie within the size bytes at base (no wrap-around of the sum).
constexpr bool range_within(u32 addr, u32 len, u32 base, u32 size) {
    return addr >= base && addr - base <= size && len <= size - (addr - base);
}

// The physical address behind len bytes at processor address addr, when they lie in one bank
// of RAM seen through the cached or uncached segment; nullopt otherwise.
constexpr std::optional<u32> ram_physical(u32 addr, u32 len) {
    const u32 segment = addr & SEGMENT_MASK;
    if (segment != CACHED_SEGMENT && segment != UNCACHED_SEGMENT) {
        return std::nullopt;
    }
    const u32 phys = addr & PHYSICAL_MASK;
    if (range_within(phys, len, MEM1_BASE & PHYSICAL_MASK, MEM1_SIZE) ||
        range_within(phys, len, MEM2_BASE & PHYSICAL_MASK, MEM2_SIZE)) {
        return phys;
    }
    return std::nullopt;
}

// The loader's own memory: its image (linked here), its stacks and its first arena.
constexpr u32 LOADER_BASE = 0x80A00000;
constexpr u32 LOADER_TOP = MEM1_BASE + MEM1_SIZE;

// Host pointer to len bytes of console memory at address addr (cached or uncached view).
// Never null: a range outside RAM is a machine fault.
u8* mem_ptr(u32 addr, u32 len);

// Top of the second bank's free arena (0x933E0000 at link time, lowered when the platform
// takes buffers from it).
u32 SYS_GetArena2Hi();

// Byte-order loaders and storers: console data is big-endian; FAT and USB fields are
// little-endian. Written byte by byte so they hold on hosts of either byte order.
constexpr u16 load_be16(const u8* p) {
    return static_cast<u16>(p[0] << 8 | p[1]);
}
constexpr u32 load_be32(const u8* p) {
    return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | u32{p[3]};
}
constexpr u16 load_le16(const u8* p) {
    return static_cast<u16>(p[1] << 8 | p[0]);
}
constexpr u32 load_le24(const u8* p) {
    return u32{p[2]} << 16 | u32{p[1]} << 8 | u32{p[0]};
}
constexpr u32 load_le32(const u8* p) {
    return u32{p[3]} << 24 | u32{p[2]} << 16 | u32{p[1]} << 8 | u32{p[0]};
}
constexpr void store_be16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
constexpr void store_be32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}
// Stores v at the word-aligned p in the console's byte order as one 32-bit store: on the
// big-endian console a single `stw`. For memory that must see whole words, such as a frame buffer
// of 4:2:2 pixel pairs, where the byte-by-byte store_be32 makes four stores.
inline void store_word(u8* p, u32 v) {
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap32(v);
    }
    // The builtin, not the library call, also where the build is freestanding.
    __builtin_memcpy(p, &v, sizeof v);
}
constexpr void store_le16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
constexpr void store_le24(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
}
constexpr void store_le32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// A big-endian 32-bit field of a record in console memory. Records built from these have no
// padding and the same layout on every host; static_assert their sizes and offsets.
struct be32 {
    u8 b[4];
    constexpr operator u32() const { return load_be32(b); }
    constexpr be32& operator=(u32 v) {
        store_be32(b, v);
        return *this;
    }
};
static_assert(sizeof(be32) == 4 && alignof(be32) == 1);

struct be16 {
    u8 b[2];
    constexpr operator u16() const { return load_be16(b); }
    constexpr be16& operator=(u16 v) {
        store_be16(b, v);
        return *this;
    }
};
static_assert(sizeof(be16) == 2 && alignof(be16) == 1);

// Address of a fresh size-byte block of console memory, 32-byte aligned, for the loader's
// static buffers that the I/O processor reads or writes. Called once per buffer, at start-up.
u32 io_buffer_alloc(u32 size);

// A static buffer in console memory, 32-byte aligned, handed to the I/O processor by address.
// T is the record type laid out in it (made of be32/be16/u8 fields).
template <typename T> class IoBuffer {
  public:
    IoBuffer() : addr_(io_buffer_alloc(sizeof(T))) {}
    IoBuffer(const IoBuffer&) = delete;
    IoBuffer& operator=(const IoBuffer&) = delete;

    u32 addr() const { return addr_; }
    static constexpr u32 size() { return sizeof(T); }
    T& operator*() const { return *reinterpret_cast<T*>(mem_ptr(addr_, sizeof(T))); }
    T* operator->() const { return &**this; }

  private:
    u32 addr_;
};
