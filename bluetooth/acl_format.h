// The HCI ACL data packet's header as the host stack and the controller write and read it: a
// 16-bit little-endian word of the connection handle (bits 0-11), the packet-boundary flag
// (bits 12-13) and the broadcast flag (bits 14-15), then the 16-bit little-endian length of the
// data after the header.
#pragma once

#include "platform/gctypes.h"

namespace acl {

constexpr u32 HEADER_SIZE = 4;
constexpr u16 HANDLE_MASK = 0x0FFF;
constexpr unsigned BOUNDARY_SHIFT = 12;
constexpr unsigned BROADCAST_SHIFT = 14;

// Packet-boundary flags: the first packet of an L2CAP frame (non-flushable ones only from the
// host), and each packet after it.
constexpr u8 FIRST_NON_FLUSHABLE = 0;
constexpr u8 CONTINUING = 1;
constexpr u8 FIRST_FLUSHABLE = 2;
// Broadcast flag of a packet to one link, the only kind either side sends.
constexpr u8 POINT_TO_POINT = 0;

constexpr u16 handle_of(u16 word) {
    return word & HANDLE_MASK;
}
constexpr u8 boundary_of(u16 word) {
    return static_cast<u8>(word >> BOUNDARY_SHIFT & 3);
}
constexpr u8 broadcast_of(u16 word) {
    return static_cast<u8>(word >> BROADCAST_SHIFT);
}
// The first header word of a point-to-point packet on handle (a 12-bit connection handle).
constexpr u16 header_word(u16 handle, u8 boundary) {
    return static_cast<u16>(handle | boundary << BOUNDARY_SHIFT);
}

static_assert(HANDLE_MASK >> BOUNDARY_SHIFT == 0 && HANDLE_MASK + 1 == 1u << BOUNDARY_SHIFT,
              "the handle fills the bits below the packet-boundary flag");
static_assert(BOUNDARY_SHIFT + 2 == BROADCAST_SHIFT, "two bits of packet boundary, then broadcast");
static_assert(handle_of(header_word(0x0ABC, CONTINUING)) == 0x0ABC &&
                  boundary_of(header_word(0x0ABC, CONTINUING)) == CONTINUING &&
                  broadcast_of(header_word(0x0FFF, FIRST_FLUSHABLE)) == POINT_TO_POINT,
              "the header word's fields come back as they went in");

} // namespace acl
