// The DOL file layout as the loader, the ELF-to-DOL converter and the tests read and write it:
// a header of 32-bit big-endian words, by offset from the file's first byte. The text and the
// data sections each have three tables, one word per slot: the file offsets, the load
// addresses and the sizes of the sections.
#pragma once

#include "platform/gctypes.h"

namespace dol {

constexpr u32 TEXT_SLOTS = 7;
constexpr u32 DATA_SLOTS = 11;

constexpr u32 TEXT_OFFSETS = 0x00;
constexpr u32 DATA_OFFSETS = 0x1C;
constexpr u32 TEXT_ADDRESSES = 0x48;
constexpr u32 DATA_ADDRESSES = 0x64;
constexpr u32 TEXT_SIZES = 0x90;
constexpr u32 DATA_SIZES = 0xAC;
constexpr u32 BSS_ADDRESS = 0xD8;
constexpr u32 BSS_SIZE = 0xDC;
constexpr u32 ENTRY_POINT = 0xE0;
constexpr u32 HEADER_SIZE = 0xE4;

static_assert(TEXT_OFFSETS + 4 * TEXT_SLOTS == DATA_OFFSETS &&
                  DATA_OFFSETS + 4 * DATA_SLOTS == TEXT_ADDRESSES &&
                  TEXT_ADDRESSES + 4 * TEXT_SLOTS == DATA_ADDRESSES &&
                  DATA_ADDRESSES + 4 * DATA_SLOTS == TEXT_SIZES &&
                  TEXT_SIZES + 4 * TEXT_SLOTS == DATA_SIZES &&
                  DATA_SIZES + 4 * DATA_SLOTS == BSS_ADDRESS,
              "the six slot tables follow one another, one word per slot");
static_assert(BSS_ADDRESS + 4 == BSS_SIZE && BSS_SIZE + 4 == ENTRY_POINT &&
                  ENTRY_POINT + 4 == HEADER_SIZE,
              "the region's words and the entry point end the header");

} // namespace dol
