// libFuzzer target: the network receiver's parser on any bytes a sender could send. The socket
// device is a fake here: one connection whose bytes are the input (after its first, which sets
// the sizes the receives come in), then closed. The receiver must end every transfer (refused,
// cut off, or a program in the load buffer of the size its header stated) and store nothing
// past the load buffer's room.
#include "common/driver.h"
#include "common/netload.h"
#include "platform/memory.h"
#include "platform/network.h"
#include "sim/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr s32 kListener = 3;
constexpr s32 kConnection = 4;
// The bytes just above the load buffer's room, which must stay as they were.
constexpr u32 kGuard = 4096;

const u8* input = nullptr;
size_t input_len = 0;
size_t taken = 0;
u8 piece_seed = 0;
bool accepted = false;
bool closed = false;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_netload: %s\n", what);
        std::abort();
    }
}

sim::MachineConfig quiet() {
    sim::MachineConfig config;
    config.echo_stdio = false;
    config.keep_trace = false;
    return config;
}

constexpr NetloadMessages kMessages = {
    .listening = "%u.%u.%u.%u %u",
    .receiving = "%u",
    .not_started = "%d",
    .bad_magic = "",
    .bad_version = "%u.%u",
    .empty = "",
    .too_large = "%u %u",
    .stalled = "%u",
    .cut_off = "%u %u",
    .broken = "",
    .inflates_past = "%u",
    .inflates_short = "%u %u",
};

} // namespace

// The fake socket device.
s32 net_init() {
    return 0;
}
void net_deinit() {}
void net_test_reset() {}
u32 net_gethostip() {
    return 0x0A000001;
}
s32 net_socket(u32, u32, u32) {
    return kListener;
}
s32 net_bind(s32, u16) {
    return 0;
}
s32 net_listen(s32, u32) {
    return 0;
}
s32 net_accept(s32 s, u32* peer) {
    require(s == kListener && !accepted, "accept on the wrong socket, or twice");
    accepted = true;
    *peer = 0x0A000002;
    return kConnection;
}
s32 net_close(s32 s) {
    if (s == kConnection) {
        closed = true;
    }
    return 0;
}
s32 net_poll(s32 s, u32, s32 timeout_ms) {
    require(timeout_ms == 0, "a poll that waits");
    if (s == kListener) {
        return accepted ? 0 : SO_POLLIN;
    }
    return SO_POLLIN;
}
s32 net_recv(s32 s, u32 addr, u32 len) {
    require(s == kConnection && !closed, "a receive on a socket not open");
    require(len != 0, "a receive of nothing");
    const size_t piece = 1 + (piece_seed * 37 + taken) % 1500;
    const size_t n = std::min({size_t{len}, piece, input_len - taken});
    if (n == 0) {
        return 0;
    }
    std::memcpy(mem_ptr(addr, static_cast<u32>(n)), input + taken, n);
    taken += n;
    return static_cast<s32>(n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::Machine machine(quiet());
    sim::MachineScope scope(machine);
    if (size == 0) {
        return 0;
    }
    piece_seed = data[0];
    input = data + 1;
    input_len = size - 1;
    taken = 0;
    accepted = false;
    closed = false;
    netload_test_reset();
    netload_show(kMessages, 0, 0, 0);
    const u32 top = SYS_GetArena2Hi();
    std::memset(mem_ptr(top, kGuard), 0, kGuard);

    u32 got = 0;
    bool ready = false;
    // Each frame takes at least one byte, or ends the transfer.
    for (size_t frame = 0; frame < input_len + 4 && !closed; ++frame) {
        ready = netload_frame(&got);
    }
    require(closed, "the transfer did not end");
    for (u32 i = 0; i < kGuard; ++i) {
        require(mem_ptr(top + i, 1)[0] == 0, "a byte stored past the load buffer's room");
    }
    if (ready) {
        require(input_len >= NETLOAD_HEADER_SIZE, "a program from less than a header");
        const u32 compressed = load_be32(input + 8);
        const u32 uncompressed = load_be32(input + 12);
        require(got == (uncompressed != 0 ? uncompressed : compressed),
                "a program of another size than its header stated");
        require(got <= top - LOAD_BUFFER, "a program larger than the room");
        if (uncompressed == 0) {
            require(std::memcmp(mem_ptr(LOAD_BUFFER, got), input + NETLOAD_HEADER_SIZE, got) == 0,
                    "a program sent as it is, not as it was sent");
        }
    }
    netload_stop();
    return 0;
}
