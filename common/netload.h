// netload: programs sent over the network while a menu is up, received into the load buffer.
//
// A sender connects to TCP port 4299 and sends, big-endian: "HAXX", the protocol's version
// (major 0, minor 5, a byte each), the arguments' length (2 bytes), the program's compressed
// and uncompressed lengths (4 bytes each), the program as a zlib stream (as it is when the
// uncompressed length is 0), then the arguments, which are read and dropped. The receiver takes
// one connection at a time (others wait in the listening socket's backlog), a little each
// frame, and checks every length against the load buffer's room before it stores a byte.
#pragma once

#include "platform/gctypes.h"

// The port the receiver listens on, as the senders developers use expect it.
constexpr u16 NETLOAD_PORT = 4299;
// A sender that sends nothing for this long is dropped.
constexpr u32 NETLOAD_STALL_SECONDS = 10;
// The header's size and the protocol version taken.
constexpr u32 NETLOAD_HEADER_SIZE = 16;
constexpr u8 NETLOAD_MAJOR = 0;
constexpr u8 NETLOAD_MINOR = 5;

// The status line's texts, in the driver's language, with the printf arguments each takes: an
// address is four %u, most significant first. A sender's address comes last, so a text for a
// narrow spot can leave it out. Each refusal is one whole line.
struct NetloadMessages {
    const char* listening;      // the console's address, port
    const char* receiving;      // percent, sender
    const char* not_started;    // the socket device's result
    const char* bad_magic;      // sender
    const char* bad_version;    // major, minor, sender
    const char* empty;          // sender
    const char* too_large;      // size, room, sender
    const char* stalled;        // seconds, sender
    const char* cut_off;        // bytes received, bytes stated, sender
    const char* broken;         // sender
    const char* inflates_past;  // stated size, sender
    const char* inflates_short; // size inflated, stated size, sender
};

// Where the menu shows the status line: its console row and column and the room it has
// (width 0: no room, nothing shown). Each driver shows it where its menu leaves room and prints
// it again after each redraw of the menu; the line is printed with the console's cursor saved
// and restored, so the menu's own text goes on where it was.
void netload_show(const NetloadMessages& m, u32 row, u32 column, u32 width);

// The receiver's work of one frame, called once a frame while a menu is up: the network started
// the first time, then a connection taken, or up to a few pieces of the transfer under way
// read. True when a whole program lies in the load buffer, *size its length: the caller then
// takes it as a program read from the card. A refused transfer leaves one line on the status
// line and the receiver listening again. Never waits.
bool netload_frame(u32* size);

// What a menu returns for the program received, beside the slots of its program table.
constexpr u32 NETLOAD_CHOICE = 0xFFFFFFFF;

// The menu is left (a program chosen, or received): the status line is blanked, and shown again
// only by the next netload_show.
void netload_leave();

// Closes the receiver's sockets and the socket device: before the hand-over to a program.
void netload_stop();

// Tests only: forgets the receiver's state (its sockets with the machine that held them).
void netload_test_reset();
