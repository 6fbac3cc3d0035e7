// libFuzzer target: the receive entry over arbitrary frames on a connected record. The input's
// first byte picks the record's options (bit 0 motion sensing, bit 1 the handshake answered
// first, bit 2 an expansion known); then each frame is a length byte and that many bytes, so
// frames longer than the event buffer come too. The sanitizers catch any read, copy or count
// past what a frame or a buffer holds.
#include "sim/machine.h"
#include "tests/wiiuse/fake_stack.h"
#include "wiiuse/wiiuse.h"

#include <cstddef>
#include <vector>

namespace {

void on_event(wiimote_record*, s32 code) {
    if (code < 0 || code > 12 || (code >= 3 && code <= 5)) {
        __builtin_trap(); // no other code exists
    }
}

void feed(wiimote_record* r, std::vector<u8> frame) {
    wiiuse_recv(r, frame.data(), static_cast<u16>(frame.size()));
}

// Both calibration copies and the status report, as a remote answers the handshake.
void answer_handshake(wiimote_record* r) {
    std::vector<u8> reply(23, 0);
    reply[0] = 0xA1;
    reply[1] = 0x21;
    reply[4] = 0xF0;
    reply[6] = 0x16;
    feed(r, reply);
    reply[4] = 0x30;
    reply[6] = 0x26;
    feed(r, reply);
    feed(r, {0xA1, 0x20, 0, 0, 0, 0, 0, 0xC8});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static sim::Machine machine([] {
        sim::MachineConfig c;
        c.echo_stdio = false;
        c.keep_trace = false;
        return c;
    }());
    static sim::MachineScope scope(machine);
    if (size == 0) {
        return 0;
    }
    fake_bte::reset();
    fake_bte::stack().devices = {fake_bte::device({1, 2, 3, 4, 5, 6}, 0x002504)};
    wiimote_record** records = wiiuse_init(1, on_event);
    wiiuse_find(records, 1, 5);
    wiiuse_connect(records, 1);
    wiimote_record* r = records[0];
    const u8 options = data[0];
    if (options & 1) {
        wiiuse_motion_sensing(r, 1);
    }
    if (options & 2) {
        answer_handshake(r);
    }
    if (options & 4) {
        r->state |= WIIMOTE_STATE_EXP;
        r->exp.type = static_cast<Expansion>(1 + (options >> 3) % 3);
    }
    size_t at = 1;
    while (at < size) {
        const size_t len = data[at++];
        const size_t take = len < size - at ? len : size - at;
        if (take == 0) {
            wiiuse_recv(r, nullptr, 0);
        } else {
            feed(r, {data + at, data + at + take});
        }
        at += take;
    }
    wiiuse_cleanup(records, 1);
    return 0;
}
