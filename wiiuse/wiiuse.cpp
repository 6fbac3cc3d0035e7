// The library's records and the reports it sends: LEDs, rumble, report mode, status, memory
// writes and the queue of memory reads; the connection handshake.
#include "wiiuse/internal.h"

#include "platform/processor.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

bool banner_shown = false;

// Weight of a new orientation angle in the smoothed one.
constexpr float kSmoothAlpha = 0.07f;

bool connected(const wiimote_record* record) {
    return record != nullptr && (record->state & WIIMOTE_STATE_CONNECTED) != 0;
}

// A calibration copy is good when its last byte is the sum of the others plus 0x55.
bool calibration_valid(const u8* block) {
    u8 sum = 0x55;
    for (u16 i = 0; i + 1 < WM_CALIBRATION_BLOCK; ++i) {
        sum = static_cast<u8>(sum + block[i]);
    }
    return sum == block[WM_CALIBRATION_BLOCK - 1];
}

// The handshake's calibration read is in: the first good copy of the two is taken. The handshake
// then ends with a status request.
void handshake_calibrated(wiimote_record* record, const u8* data, u16) {
    const u8* block = nullptr;
    if (data != nullptr) {
        if (calibration_valid(data)) {
            block = data;
        } else if (calibration_valid(data + WM_CALIBRATION_BLOCK)) {
            block = data + WM_CALIBRATION_BLOCK;
        }
    }
    if (block != nullptr) {
        memcpy(record->accel_calib.zero, block, 3);
        memcpy(record->accel_calib.g, block + 4, 3);
    } else {
        fprintf(stderr,
                "[WARNING] Wii Remote %i has no valid accelerometer calibration; using "
                "defaults.\n",
                record->id);
        record->accel_calib = accel_default_calibration();
    }
    record->state = (record->state & ~WIIMOTE_STATE_HANDSHAKE) | WIIMOTE_STATE_HANDSHAKE_COMPLETE;
    wiiuse_status(record);
}

} // namespace

wiimote_record** wiiuse_init(s32 count, wiiuse_event_fn callback) {
    if (!banner_shown) {
        banner_shown = true;
        puts("wiiuse v0.12: the Wii Remote library of this program, its own implementation.");
        puts("It builds and parses Wii Remote reports after the public protocol notes;");
        puts("thanks to everyone who documented the Wii Remote.");
    }
    if (count <= 0) {
        return nullptr;
    }
    auto** records = new (std::nothrow) wiimote_record*[count]();
    if (records == nullptr) {
        return nullptr;
    }
    for (s32 i = 0; i < count; ++i) {
        auto* r = new (std::nothrow) wiimote_record{};
        if (r == nullptr) {
            wiiuse_cleanup(records, i);
            return nullptr;
        }
        r->id = i + 1;
        r->event_callback = callback;
        r->state = WIIMOTE_STATE_IR_SENS_LVL3;
        r->flags = WIIUSE_SMOOTHING;
        r->smooth_alpha = kSmoothAlpha;
        r->accel_calib = accel_default_calibration();
        records[i] = r;
    }
    return records;
}

void wiiuse_cleanup(wiimote_record** records, s32 count) {
    if (records == nullptr) {
        return;
    }
    fprintf(stderr, "[INFO] wiiuse clean up...\n");
    for (s32 i = 0; i < count; ++i) {
        // The port detaches both channels here: no frame reaches the record once it is freed.
        wiiuse_disconnect(records[i]);
        delete records[i];
    }
    delete[] records;
}

s32 wiiuse_send(wiimote_record* record, u8 report, const u8* payload, size_t len) {
    u8 frame[24];
    if (len > sizeof frame - 2) {
        return -1;
    }
    frame[0] = WM_SET_REPORT;
    frame[1] = report;
    memcpy(frame + 2, payload, len);
    // A remote takes bit 0 of every output report's first byte as its motor's state: a report
    // without it while rumble is on (a report-mode request in reply to a status report, say)
    // would stop the rumble. So every report carries it, not only LEDs, IR and status.
    if (len != 0 && (record->state & WIIMOTE_STATE_RUMBLE)) {
        frame[2] |= WM_RUMBLE;
    }
    return wiiuse_io_write(record, frame, static_cast<s32>(len + 2));
}

void state_update(wiimote_record* record, u32 set, u32 clear) {
    const u32 msr = cpu_isr_disable();
    record->state = (record->state & ~clear) | set;
    cpu_isr_restore(msr);
}

void wiiuse_set_leds(wiimote_record* record, u8 leds) {
    if (!connected(record)) {
        return;
    }
    record->leds = leds & 0xF0;
    wiiuse_send(record, WM_CMD_LED, &record->leds, 1);
}

void wiiuse_rumble(wiimote_record* record, s32 on) {
    if (!connected(record)) {
        return;
    }
    // The receive context sends with the rumble bit too: the change and the report that carries
    // it go out together, with no frame handled in between.
    const u32 msr = cpu_isr_disable();
    if (on) {
        record->state |= WIIMOTE_STATE_RUMBLE;
    } else {
        record->state &= ~WIIMOTE_STATE_RUMBLE;
    }
    const u8 ir = (record->state & WIIMOTE_STATE_IR) ? WM_IR_ENABLE : 0;
    wiiuse_send(record, WM_CMD_IR, &ir, 1);
    cpu_isr_restore(msr);
}

void wiiuse_motion_sensing(wiimote_record* record, s32 on) {
    if (!connected(record)) {
        return;
    }
    state_update(record, on ? WIIMOTE_STATE_ACC : 0, on ? 0 : WIIMOTE_STATE_ACC);
    wiiuse_set_report_type(record);
}

void wiiuse_set_report_type(wiimote_record* record) {
    if (!connected(record)) {
        return;
    }
    const bool acc = record->state & WIIMOTE_STATE_ACC;
    const bool ir = record->state & WIIMOTE_STATE_IR;
    const bool exp = record->state & WIIMOTE_STATE_EXP;
    u8 mode = WM_RPT_BTN;
    if (exp && ir) {
        mode = acc ? WM_RPT_BTN_ACC_IR_EXP : WM_RPT_BTN_IR_EXP;
    } else if (exp) {
        mode = acc ? WM_RPT_BTN_ACC_EXP : WM_RPT_BTN_EXP;
    } else if (ir) {
        mode = WM_RPT_BTN_ACC_IR;
    } else if (acc) {
        mode = WM_RPT_BTN_ACC;
    }
    // Buttons alone are reported when they change; anything that moves, continuously.
    const u8 payload[2] = {static_cast<u8>(acc || ir || exp ? WM_CONTINUOUS : 0), mode};
    wiiuse_send(record, WM_CMD_REPORT_TYPE, payload, sizeof payload);
}

void wiiuse_status(wiimote_record* record) {
    if (!connected(record)) {
        return;
    }
    state_update(record, WIIMOTE_STATE_STATUS, 0);
    const u8 payload = 0;
    wiiuse_send(record, WM_CMD_CTRL_STATUS, &payload, 1);
}

s32 wiiuse_write_data(wiimote_record* record, u32 addr, const u8* data, u8 len) {
    if (!connected(record) || len == 0 || len > 16) {
        return -1;
    }
    u8 payload[22] = {};
    store_be32(payload, addr);
    payload[4] = len;
    memcpy(payload + 5, data, len);
    return wiiuse_send(record, WM_CMD_WRITE_DATA, payload, 21);
}

void send_next_read(wiimote_record* record) {
    for (u8 i = 0; i < record->read_count; ++i) {
        read_request& req = record->reads[i];
        if (req.dirty) {
            continue;
        }
        if (!req.sent) {
            req.sent = true;
            u8 payload[6];
            store_be32(payload, req.addr);
            store_be16(payload + 4, req.size);
            wiiuse_send(record, WM_CMD_READ_DATA, payload, sizeof payload);
        }
        return;
    }
}

s32 wiiuse_read_data_cb(wiimote_record* record, wiiuse_read_fn callback, u8* buffer, u32 addr,
                        u16 len) {
    if (!connected(record) || buffer == nullptr || len == 0) {
        return -1;
    }
    if (record->read_count == WIIUSE_MAX_READS) {
        fprintf(stderr, "[WARNING] Wii Remote %i: too many reads pending; read of 0x%x dropped.\n",
                record->id, addr);
        return -1;
    }
    record->reads[record->read_count++] =
        read_request{callback, buffer, addr, len, 0, false, false};
    send_next_read(record);
    return 0;
}

void clear_dirty_reads(wiimote_record* record) {
    u8 done = 0;
    while (done < record->read_count && record->reads[done].dirty) {
        ++done;
    }
    if (done != 0) {
        memmove(record->reads, record->reads + done,
                (record->read_count - done) * sizeof record->reads[0]);
        record->read_count = static_cast<u8>(record->read_count - done);
    }
}

void wiiuse_handshake(wiimote_record* record, const u8*, u16) {
    if (!connected(record)) {
        return;
    }
    state_update(record, WIIMOTE_STATE_HANDSHAKE, 0);
    wiiuse_set_leds(record, WIIMOTE_LED_NONE);
    // Both copies at once: the backup is taken when the first fails its checksum.
    wiiuse_read_data_cb(record, handshake_calibrated, record->cal_block, WM_MEM_CALIBRATION,
                        2 * WM_CALIBRATION_BLOCK);
}

void wiiuse_test_reset() {
    banner_shown = false;
}
