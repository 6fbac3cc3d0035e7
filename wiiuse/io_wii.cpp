// The port: the library's Wii Remotes found, connected and written to over the console's
// Bluetooth stack. Frames from a remote come in through wiiuse_recv (events), which the stack
// calls on each remote's interrupt channel.
#include "bluetooth/bte.h"
#include "platform/processor.h"
#include "wiiuse/wiiuse.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Answers the search lists at once.
constexpr s32 kInquiryEntries = 128;
// HID over L2CAP: the control channel carries what is sent, the interrupt channel what comes in.
constexpr u8 kPsmControl = 0x11;
constexpr u8 kPsmInterrupt = 0x13;
// A Wii Remote's class of device, 0x002504, least significant byte first.
constexpr u8 kWiimoteClass[3] = {0x04, 0x25, 0x00};

// Takes the channel off the record and the record off the channel: the stack keeps the channel
// open (it cannot close one) but hands its frames to no one.
void detach(bte_pcb*& channel) {
    if (channel != nullptr) {
        bte_arg(channel, nullptr);
        channel = nullptr;
    }
}

} // namespace

s32 wiiuse_find(wiimote_record** records, s32 max, s32) {
    if (max < 0) {
        max = 0;
    }
    for (s32 i = 0; i < max; ++i) {
        memset(records[i]->address, 0, sizeof records[i]->address);
    }
    inquiry_entry entries[kInquiryEntries]{};
    const s32 found = bte_inquiry(entries, kInquiryEntries, 1);
    if (found < 0) {
        perror("bte_inquiry"); // the stack has set errno to what went wrong
        return 0;
    }
    fprintf(stderr, "[INFO] Found %i bluetooth device(s).\n", found);
    const s32 filled = found < kInquiryEntries ? found : kInquiryEntries;
    s32 taken = 0;
    for (s32 i = 0; i < filled && taken < max; ++i) {
        const inquiry_entry& e = entries[i];
        if (memcmp(e.cod, kWiimoteClass, sizeof kWiimoteClass) != 0) {
            continue;
        }
        wiimote_record* r = records[taken++];
        snprintf(r->address_text, sizeof r->address_text, "%x:%x:%x:%x:%x:%x", e.address[0],
                 e.address[1], e.address[2], e.address[3], e.address[4], e.address[5]);
        fprintf(stderr, "[INFO] Found wiimote (%s) [id %i].\n", r->address_text, r->id);
        memcpy(r->address, e.address, sizeof r->address);
        r->state |= WIIMOTE_STATE_DEV_FOUND;
    }
    return taken;
}

s32 wiiuse_connect(wiimote_record** records, s32 max) {
    s32 connected = 0;
    for (s32 i = 0; i < max; ++i) {
        wiimote_record* r = records[i];
        if (!(r->state & WIIMOTE_STATE_DEV_FOUND) || (r->state & WIIMOTE_STATE_CONNECTED)) {
            continue;
        }
        r->output_channel = bte_new();
        if (r->output_channel == nullptr) {
            continue;
        }
        bte_arg(r->output_channel, r);
        s32 result = bte_connect(r->output_channel, r->address, kPsmControl, nullptr);
        if (result < 0) {
            perror("bte_connect() output sock");
            detach(r->output_channel);
            continue;
        }
        r->input_channel = bte_new();
        if (r->input_channel == nullptr) {
            // The control channel is open and named in the record: without an interrupt channel
            // it is of no use, and the record is not connected.
            detach(r->output_channel);
            continue;
        }
        bte_arg(r->input_channel, r);
        result = bte_connect(r->input_channel, r->address, kPsmInterrupt, wiiuse_recv);
        if (result < 0) {
            perror("bte_connect() input sock");
            detach(r->input_channel);
            detach(r->output_channel);
            continue;
        }
        fprintf(stderr, "[INFO] Connected to wiimote [id %i].\n", r->id);
        ++connected;
        // Frames may come in from now on: the handshake's first requests go out before any
        // reply is handled.
        const u32 msr = cpu_isr_disable();
        r->state |= WIIMOTE_STATE_CONNECTED;
        wiiuse_handshake(r, nullptr, 0);
        wiiuse_set_report_type(r);
        cpu_isr_restore(msr);
    }
    return connected;
}

void wiiuse_disconnect(wiimote_record* record) {
    if (record == nullptr || !(record->state & WIIMOTE_STATE_CONNECTED)) {
        return;
    }
    // Detached first: from here on the stack hands this record no frame, so it may be freed.
    detach(record->input_channel);
    detach(record->output_channel);
    record->event_code = 0;
    record->state &= ~(WIIMOTE_STATE_CONNECTED | WIIMOTE_STATE_HANDSHAKE);
}

s32 wiiuse_io_write(wiimote_record* record, const u8* bytes, s32 length) {
    if (record->output_channel == nullptr) {
        return ERR_CONN;
    }
    return bte_sendmessage(record->output_channel, bytes, static_cast<u16>(length));
}
