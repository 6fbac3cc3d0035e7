#include "common/netload.h"

#include "common/driver.h"
#include "common/inflate.h"
#include "platform/ios.h"
#include "platform/memory.h"
#include "platform/network.h"
#include "platform/processor.h"

#include <cstdio>
#include <cstring>

namespace {

// Off: not started, or stopped. Idle: no network to listen on (no socket device, or it would
// not start): the receiver stays quiet. Listening: waiting for a sender. Header, Body, Arguments:
// a transfer under way.
enum class State { Off, Idle, Listening, Header, Body, Arguments };

// Offsets in the header.
constexpr u32 HDR_MAGIC = 0;
constexpr u32 HDR_MAJOR = 4;
constexpr u32 HDR_MINOR = 5;
constexpr u32 HDR_ARGS_LEN = 6;
constexpr u32 HDR_COMPRESSED_LEN = 8;
constexpr u32 HDR_UNCOMPRESSED_LEN = 12;
constexpr u8 kMagic[4] = {'H', 'A', 'X', 'X'};

// Receive requests in one frame at most, and the bytes of each.
constexpr u32 PIECES_PER_FRAME = 8;
constexpr u32 PIECE_SIZE = 64 * 1024;
// Connections that wait while one transfer runs.
constexpr u32 BACKLOG = 1;
// How often the console's address is asked again while the network has none.
constexpr u64 ADDRESS_RETRY_TICKS = TB_TIMER_CLOCK_HZ;
constexpr u64 STALL_TICKS = NETLOAD_STALL_SECONDS * TB_TIMER_CLOCK_HZ;
constexpr u32 LINE_SIZE = 128;
constexpr s32 NO_SOCKET = -1;

IoBuffer<u8[NETLOAD_HEADER_SIZE]> header;
// The arguments are read into this and dropped.
IoBuffer<u8[512]> discard;

State state = State::Off;
const NetloadMessages* messages = nullptr;
u32 line_row = 0;
u32 line_column = 0;
u32 line_width = 0;
char line[LINE_SIZE];

s32 listener = NO_SOCKET;
s32 connection = NO_SOCKET;
u32 host_ip = 0;
u64 next_address_try = 0;

// The transfer under way: its sender, what the header stated, where the body goes, how much of
// the part being read has come, and when a byte last came.
u32 peer = 0;
u32 args_len = 0;
u32 compressed_len = 0;
u32 uncompressed_len = 0;
u32 body_addr = 0;
u32 received = 0;
u32 percent = 0;
u64 last_progress = 0;

// Prints the line at its spot, or blanks over it where the line is empty.
void print_spot() {
    // Exactly the line's room: the text cut, or blanks after it over what an earlier one left.
    char shown[LINE_SIZE];
    const u32 width = line_width < LINE_SIZE - 1 ? line_width : LINE_SIZE - 1;
    const size_t len = strlen(line);
    for (u32 i = 0; i < width; ++i) {
        shown[i] = i < len ? line[i] : ' ';
    }
    shown[width] = '\0';
    printf("\x1b[s\x1b[%u;%uH%s\x1b[u", line_row, line_column, shown);
}

void print_line() {
    if (line_width != 0 && line[0] != '\0') {
        print_spot();
    }
}

// Sets the status line (a printf format and its arguments) and shows it.
template <typename... Args> void set_line(const char* format, Args... args) {
    snprintf(line, sizeof line, format, args...);
    print_line();
}

u32 octet(u32 address, u32 n) {
    return address >> (24 - 8 * n) & 0xFF;
}

// The line for a sender: the format's arguments, then the sender's address (a format too short
// to show it leaves it out).
template <typename... Args> void set_peer_line(const char* format, Args... args) {
    set_line(format, args..., octet(peer, 0), octet(peer, 1), octet(peer, 2), octet(peer, 3));
}

void show_listening() {
    set_line(messages->listening, octet(host_ip, 0), octet(host_ip, 1), octet(host_ip, 2),
             octet(host_ip, 3), u32{NETLOAD_PORT});
}

void close_socket(s32* s) {
    if (*s >= 0) {
        net_close(*s);
        *s = NO_SOCKET;
    }
}

// The network started and a socket listening on the port: Listening, or Idle after saying why
// not (nothing said when the console has no socket device at all).
void start() {
    const s32 r = net_init();
    if (r == IPC_ENOENT) {
        state = State::Idle;
        return;
    }
    s32 s = r < 0 ? r : net_socket(SO_AF_INET, SO_SOCK_STREAM, SO_IPPROTO_IP);
    s32 result = s;
    if (s >= 0) {
        result = net_bind(s, NETLOAD_PORT);
        if (result >= 0) {
            result = net_listen(s, BACKLOG);
        }
        if (result < 0) {
            net_close(s);
        }
    }
    if (result < 0) {
        set_line(messages->not_started, result);
        net_deinit();
        state = State::Idle;
        return;
    }
    listener = s;
    host_ip = net_gethostip();
    next_address_try = gettime() + ADDRESS_RETRY_TICKS;
    state = State::Listening;
    show_listening();
}

// Ends the transfer under way: its line stays, the receiver listens again.
void end_transfer() {
    close_socket(&connection);
    state = State::Listening;
}

// Checks the header's fields and places the body: the load buffer's start for a program sent as
// it is, else the top of the room, below which it is inflated. False after the refusal's line.
bool take_header() {
    const u8* h = *header;
    if (memcmp(h + HDR_MAGIC, kMagic, sizeof kMagic) != 0) {
        set_peer_line(messages->bad_magic);
        return false;
    }
    if (h[HDR_MAJOR] != NETLOAD_MAJOR || h[HDR_MINOR] != NETLOAD_MINOR) {
        set_peer_line(messages->bad_version, u32{h[HDR_MAJOR]}, u32{h[HDR_MINOR]});
        return false;
    }
    args_len = load_be16(h + HDR_ARGS_LEN);
    compressed_len = load_be32(h + HDR_COMPRESSED_LEN);
    uncompressed_len = load_be32(h + HDR_UNCOMPRESSED_LEN);
    const u32 top = SYS_GetArena2Hi();
    const u32 room = top > LOAD_BUFFER ? top - LOAD_BUFFER : 0;
    if (compressed_len == 0) {
        set_peer_line(messages->empty);
        return false;
    }
    if (uncompressed_len == 0) {
        if (compressed_len > room) {
            set_peer_line(messages->too_large, compressed_len, room);
            return false;
        }
        body_addr = LOAD_BUFFER;
        return true;
    }
    // The stream lies above the program it inflates to, 32-byte aligned, apart from it.
    const u32 stream_offset = compressed_len <= room ? (room - compressed_len) & ~u32{31} : 0;
    if (compressed_len > room || uncompressed_len > stream_offset) {
        const u32 size = uncompressed_len > compressed_len ? uncompressed_len : compressed_len;
        set_peer_line(messages->too_large, size, room);
        return false;
    }
    body_addr = LOAD_BUFFER + stream_offset;
    return true;
}

// The program in the load buffer, inflated where it came compressed: its size, or 0 after the
// refusal's line.
u32 take_body() {
    if (uncompressed_len == 0) {
        return compressed_len;
    }
    u32 inflated = 0;
    const s32 r = zlib_inflate(mem_ptr(body_addr, compressed_len), compressed_len,
                               mem_ptr(LOAD_BUFFER, uncompressed_len), uncompressed_len, &inflated);
    if (r == INFLATE_TOO_LONG) {
        set_peer_line(messages->inflates_past, uncompressed_len);
        return 0;
    }
    if (r != INFLATE_OK) {
        set_peer_line(messages->broken);
        return 0;
    }
    if (inflated != uncompressed_len) {
        set_peer_line(messages->inflates_short, inflated, uncompressed_len);
        return 0;
    }
    return uncompressed_len;
}

// The part of the transfer that the state reads: where it goes and how long it is.
struct Part {
    u32 addr;
    u32 len;
};

Part part() {
    switch (state) {
    case State::Header:
        return {header.addr() + received, NETLOAD_HEADER_SIZE - received};
    case State::Body:
        return {body_addr + received, compressed_len - received};
    default:
        return {discard.addr(),
                args_len - received < discard.size() ? args_len - received : discard.size()};
    }
}

u32 part_len() {
    switch (state) {
    case State::Header:
        return NETLOAD_HEADER_SIZE;
    case State::Body:
        return compressed_len;
    default:
        return args_len;
    }
}

// One part is whole: on to the next. False when the transfer ends here (refused, or the program
// is ready: then *size is set).
bool next_part(u32* size) {
    received = 0;
    if (state == State::Header) {
        if (!take_header()) {
            end_transfer();
            return false;
        }
        state = State::Body;
        percent = 0;
        set_peer_line(messages->receiving, percent);
        return true;
    }
    if (state == State::Body) {
        state = State::Arguments;
        if (args_len != 0) {
            return true;
        }
    }
    *size = take_body();
    end_transfer();
    if (*size != 0) {
        // The menu is left for the program's load, whose lines take the screen.
        netload_leave();
    }
    return false;
}

// Reads what has come of the transfer, a few pieces at most. True when the program is ready.
bool transfer(u32* size) {
    *size = 0;
    for (u32 i = 0; i < PIECES_PER_FRAME; ++i) {
        const u32 whole = part_len();
        if (received == whole) {
            if (!next_part(size)) {
                return *size != 0;
            }
            continue;
        }
        if (net_poll(connection, SO_POLLIN, 0) == 0) {
            break;
        }
        const Part p = part();
        const s32 got = net_recv(connection, p.addr, p.len < PIECE_SIZE ? p.len : PIECE_SIZE);
        if (got <= 0) {
            // The sender closed the connection, or it failed, before the transfer was whole.
            const u32 before = state == State::Header ? 0
                               : state == State::Body ? NETLOAD_HEADER_SIZE
                                                      : NETLOAD_HEADER_SIZE + compressed_len;
            const u32 stated = state == State::Header
                                   ? NETLOAD_HEADER_SIZE
                                   : NETLOAD_HEADER_SIZE + compressed_len + args_len;
            set_peer_line(messages->cut_off, before + received, stated);
            end_transfer();
            return false;
        }
        received += static_cast<u32>(got);
        last_progress = gettime();
        if (state == State::Body) {
            const u32 now = static_cast<u32>(u64{received} * 100 / compressed_len);
            if (now != percent) {
                percent = now;
                set_peer_line(messages->receiving, percent);
            }
        }
    }
    if (gettime() - last_progress >= STALL_TICKS) {
        set_peer_line(messages->stalled, NETLOAD_STALL_SECONDS);
        end_transfer();
    }
    return false;
}

void listen_frame() {
    if (host_ip == 0 && gettime() >= next_address_try) {
        host_ip = net_gethostip();
        next_address_try = gettime() + ADDRESS_RETRY_TICKS;
        if (host_ip != 0) {
            show_listening();
        }
    }
    if (net_poll(listener, SO_POLLIN, 0) <= 0) {
        return;
    }
    const s32 s = net_accept(listener, &peer);
    if (s < 0) {
        return;
    }
    connection = s;
    state = State::Header;
    received = 0;
    last_progress = gettime();
    set_peer_line(messages->receiving, 0u);
}

} // namespace

void netload_leave() {
    if (line_width != 0 && line[0] != '\0') {
        line[0] = '\0';
        print_spot();
    }
    line_width = 0;
    // The next menu shows the address again, whatever the last line said.
    if (state == State::Listening) {
        show_listening();
    }
}

void netload_show(const NetloadMessages& m, u32 row, u32 column, u32 width) {
    messages = &m;
    line_row = row;
    line_column = column;
    line_width = width;
    print_line();
}

bool netload_frame(u32* size) {
    *size = 0;
    switch (state) {
    case State::Off:
        if (messages != nullptr) {
            start();
        }
        return false;
    case State::Idle:
        return false;
    case State::Listening:
        listen_frame();
        return false;
    default:
        return transfer(size);
    }
}

void netload_stop() {
    close_socket(&connection);
    close_socket(&listener);
    net_deinit();
    state = State::Idle;
}

void netload_test_reset() {
    state = State::Off;
    messages = nullptr;
    line_width = 0;
    line[0] = '\0';
    listener = NO_SOCKET;
    connection = NO_SOCKET;
    host_ip = 0;
    net_test_reset();
}
