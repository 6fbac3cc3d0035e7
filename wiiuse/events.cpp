// The receive entry: every frame from a remote's interrupt channel, handled by its report id,
// compared with the state before it, and handed to the application's callback.
//
// A frame is outside input: every report is checked against the length its layout needs before
// a byte of it is read, and a read reply against the read it answers, so nothing is read, copied
// or counted past what the frame or the read's buffer holds. Such a report is dropped with a
// warning line.
#include "wiiuse/internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Change of a raw accelerometer reading, and of an orientation angle in degrees, that counts as
// a change of state.
constexpr int kAccelThreshold = 5;
constexpr float kOrientThreshold = 0.5f;

// Where a data report carries what, as offsets in the frame (0: not carried).
struct DataLayout {
    u8 id;
    u8 len; // the frame's length with header and id
    u8 accel;
    u8 ir;
    u8 ir_len; // 10: two dots in 5 bytes each; 12: four dots in 3 bytes each
    u8 exp;
};
constexpr DataLayout kDataReports[] = {
    {WM_RPT_BTN, 4, 0, 0, 0, 0},
    {WM_RPT_BTN_ACC, 7, 4, 0, 0, 0},
    {WM_RPT_BTN_ACC_IR, 19, 4, 7, 12, 0},
    {WM_RPT_BTN_EXP, 23, 0, 0, 0, 4},
    {WM_RPT_BTN_ACC_EXP, 23, 4, 0, 0, 7},
    {WM_RPT_BTN_IR_EXP, 23, 0, 4, 10, 14},
    {WM_RPT_BTN_ACC_IR_EXP, 23, 4, 7, 10, 17},
};
// Lengths of the other reports handled: status (buttons, flags, two reserved bytes, battery),
// read reply up to its data (buttons, size and error, address offset), acknowledgement (buttons,
// report, result).
constexpr size_t kStatusLen = 8;
constexpr size_t kReadHeaderLen = 7;
constexpr size_t kAckLen = 6;
// Status report: offsets of the flags and the battery level in the frame.
constexpr size_t STATUS_FLAGS = 4;
constexpr size_t STATUS_BATTERY = 7;
// Read reply: offsets of the size and error byte, the address offset and the data.
constexpr size_t READ_SIZE_ERR = 4;
constexpr size_t READ_OFFSET = 5;
constexpr size_t READ_DATA = 7;

// A report whose layout needs more bytes than the frame has: dropped with a warning line.
bool long_enough(const wiimote_record* record, size_t len, size_t need) {
    if (len >= need) {
        return true;
    }
    fprintf(stderr,
            "[WARNING] Report 0x%x from Wii Remote %i is %u bytes long, %u needed: dropped.\n",
            record->event_buffer[RPT_ID], record->id, static_cast<unsigned>(len),
            static_cast<unsigned>(need));
    return false;
}

watched_state watched(const wiimote_record* record) {
    watched_state w{};
    w.buttons = record->current_buttons;
    memcpy(w.accel, record->accel.raw, 3);
    w.roll = record->accel.roll;
    w.pitch = record->accel.pitch;
    memcpy(w.dots, record->ir, sizeof w.dots);
    const expansion_state& e = record->exp;
    switch (e.type) {
    case Expansion::nunchuk:
        memcpy(w.exp_js, e.nunchuk.js, 2);
        memcpy(w.exp_analog, e.nunchuk.accel.raw, 3);
        w.exp_buttons = e.nunchuk.buttons;
        break;
    case Expansion::classic:
        memcpy(w.exp_js, e.classic.ljs, 2);
        memcpy(w.exp_js + 2, e.classic.rjs, 2);
        w.exp_analog[0] = e.classic.lt;
        w.exp_analog[1] = e.classic.rt;
        w.exp_buttons = e.classic.buttons;
        break;
    case Expansion::guitar:
        memcpy(w.exp_js, e.guitar.js, 2);
        w.exp_analog[0] = e.guitar.whammy;
        w.exp_buttons = e.guitar.buttons;
        break;
    case Expansion::none:
        break;
    }
    return w;
}

bool accel_moved(const u8* a, const u8* b) {
    for (int i = 0; i < 3; ++i) {
        const int d = a[i] - b[i];
        if (d > kAccelThreshold || d < -kAccelThreshold) {
            return true;
        }
    }
    return false;
}

bool changed(const watched_state& before, const watched_state& now) {
    if (before.buttons != now.buttons || before.exp_buttons != now.exp_buttons ||
        accel_moved(before.accel, now.accel) || accel_moved(before.exp_analog, now.exp_analog) ||
        memcmp(before.exp_js, now.exp_js, sizeof now.exp_js) != 0) {
        return true;
    }
    if (std::fabs(before.roll - now.roll) > kOrientThreshold ||
        std::fabs(before.pitch - now.pitch) > kOrientThreshold) {
        return true;
    }
    for (int i = 0; i < 4; ++i) {
        const ir_dot& a = before.dots[i];
        const ir_dot& b = now.dots[i];
        if (a.visible != b.visible || (b.visible && (a.x != b.x || a.y != b.y))) {
            return true;
        }
    }
    return false;
}

// Two dots in 5 bytes each: low bytes of x1, y1, then the high bits of both, then x2, y2.
void ir_basic(ir_dot* dots, const u8* p) {
    for (int pair = 0; pair < 2; ++pair, p += 5) {
        const u8 hi = p[2];
        ir_dot& a = dots[2 * pair];
        ir_dot& b = dots[2 * pair + 1];
        a.x = static_cast<u16>(p[0] | (hi >> 4 & 3) << 8);
        a.y = static_cast<u16>(p[1] | (hi >> 6 & 3) << 8);
        b.x = static_cast<u16>(p[3] | (hi & 3) << 8);
        b.y = static_cast<u16>(p[4] | (hi >> 2 & 3) << 8);
        a.size = b.size = 0;
        a.visible = a.x != 0x3FF || a.y != 0x3FF;
        b.visible = b.x != 0x3FF || b.y != 0x3FF;
    }
}

// Four dots in 3 bytes each: low bytes of x and y, then their high bits and the dot's size.
void ir_extended(ir_dot* dots, const u8* p) {
    for (int i = 0; i < 4; ++i, p += 3) {
        dots[i].x = static_cast<u16>(p[0] | (p[2] >> 4 & 3) << 8);
        dots[i].y = static_cast<u16>(p[1] | (p[2] >> 6 & 3) << 8);
        dots[i].size = p[2] & 0x0F;
        dots[i].visible = p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF;
    }
}

void data_report(wiimote_record* record, const DataLayout& layout, size_t len) {
    if (!long_enough(record, len, layout.len)) {
        return;
    }
    const u8* frame = record->event_buffer;
    wiiuse_pressed_buttons(record, frame + RPT_BUTTONS);
    if (layout.accel != 0) {
        accel_update(record->accel, record->accel_calib, frame + layout.accel,
                     (record->flags & WIIUSE_SMOOTHING) != 0, record->smooth_alpha);
    }
    if (layout.ir_len == 10) {
        ir_basic(record->ir, frame + layout.ir);
    } else if (layout.ir_len == 12) {
        ir_extended(record->ir, frame + layout.ir);
    }
    if (layout.exp != 0 && (record->state & WIIMOTE_STATE_EXP)) {
        expansion_parse(record, frame + layout.exp);
    }
}

void status_report(wiimote_record* record, size_t len) {
    if (!long_enough(record, len, kStatusLen)) {
        return;
    }
    const u8* frame = record->event_buffer;
    wiiuse_pressed_buttons(record, frame + RPT_BUTTONS);
    record->battery_level = frame[STATUS_BATTERY] / 200.0f;
    record->state &= ~WIIMOTE_STATE_STATUS;
    record->event_code = WIIUSE_STATUS;
    const bool plugged = frame[STATUS_FLAGS] & WM_STATUS_EXPANSION;
    const bool known =
        (record->state & WIIMOTE_STATE_EXP) || record->exp_handshake != ExpHandshake::none;
    if (plugged && !known) {
        expansion_handshake(record);
    } else if (!plugged && known) {
        // The removal is the more telling event of the two this report brings.
        if (const s32 code = expansion_removed(record); code != WIIUSE_NONE) {
            record->event_code = code;
        }
    }
    wiiuse_set_report_type(record);
}

// A read reply goes to the oldest read not yet finished, and must carry the next bytes that
// read expects, within its buffer.
void read_reply(wiimote_record* record, size_t len) {
    if (!long_enough(record, len, kReadHeaderLen)) {
        return;
    }
    const u8* frame = record->event_buffer;
    wiiuse_pressed_buttons(record, frame + RPT_BUTTONS);
    const u8 size = static_cast<u8>((frame[READ_SIZE_ERR] >> 4) + 1);
    const u8 err = frame[READ_SIZE_ERR] & 0x0F;
    const u16 offset = load_be16(frame + READ_OFFSET);

    read_request* req = nullptr;
    for (u8 i = 0; i < record->read_count; ++i) {
        if (!record->reads[i].dirty) {
            req = &record->reads[i];
            break;
        }
    }
    if (req == nullptr || !req->sent) {
        fprintf(stderr, "[WARNING] Read reply from Wii Remote %i with no read pending: dropped.\n",
                record->id);
        return;
    }
    if (err != 0) {
        fprintf(stderr, "[WARNING] Wii Remote %i refused the read of 0x%x: error %u.\n", record->id,
                req->addr, err);
        req->dirty = true;
        if (req->callback != nullptr) {
            req->callback(record, nullptr, 0);
        }
        send_next_read(record);
        return;
    }
    const u16 expected = static_cast<u16>(req->addr + req->received);
    if (offset != expected || size > req->size - req->received) {
        fprintf(stderr,
                "[WARNING] Read reply from Wii Remote %i for 0x%x+%u does not fit the read of "
                "0x%x: dropped.\n",
                record->id, offset, size, req->addr);
        return;
    }
    if (!long_enough(record, len, READ_DATA + size)) {
        return;
    }
    memcpy(req->buffer + req->received, frame + READ_DATA, size);
    req->received = static_cast<u16>(req->received + size);
    if (req->received < req->size) {
        return;
    }
    req->dirty = true;
    if (req->callback != nullptr) {
        req->callback(record, req->buffer, req->size);
    } else {
        record->event_code = WIIUSE_READ_DATA;
    }
    send_next_read(record);
}

// The report in the record's event buffer, len bytes long (at most its 32).
void handle_report(wiimote_record* record, size_t len) {
    if (len < RPT_ID + 1) {
        fprintf(stderr, "[WARNING] Frame from Wii Remote %i has no report id: dropped.\n",
                record->id);
        return;
    }
    const u8 id = record->event_buffer[RPT_ID];
    record->lstate = watched(record);
    switch (id) {
    case WM_RPT_CTRL_STATUS:
        status_report(record, len);
        return;
    case WM_RPT_READ:
        read_reply(record, len);
        return;
    case WM_RPT_WRITE:
        if (!long_enough(record, len, kAckLen)) {
            return;
        }
        break;
    default: {
        const DataLayout* layout = nullptr;
        for (const DataLayout& l : kDataReports) {
            if (l.id == id) {
                layout = &l;
            }
        }
        if (layout == nullptr) {
            fprintf(stderr, "[WARNING] Unknown event, can not handle it [Code 0x%x].\n", id);
            return;
        }
        data_report(record, *layout, len);
        break;
    }
    }
    if (changed(record->lstate, watched(record))) {
        record->event_code = WIIUSE_EVENT;
    }
}

} // namespace

void wiiuse_pressed_buttons(wiimote_record* record, const u8* bytes) {
    const u16 now = load_be16(bytes) & WIIMOTE_BUTTON_ALL;
    const u16 old = record->current_buttons;
    record->held_buttons = now & old;
    record->released_buttons = old & static_cast<u16>(~now);
    record->current_buttons = now;
}

void apply_smoothing(wiimote_record* record, s32 type) {
    accel_smooth(record->accel, type, record->smooth_alpha);
}

s32 wiiuse_recv(void* arg, void* bytes, u16 length) {
    auto* record = static_cast<wiimote_record*>(arg);
    if (record == nullptr) {
        return 0;
    }
    if (bytes == nullptr || length == 0) {
        puts("idle_cycle()");
        if ((record->state & WIIMOTE_STATE_ACC) && (record->flags & WIIUSE_SMOOTHING)) {
            apply_smoothing(record, 1);
            apply_smoothing(record, 2);
        }
        clear_dirty_reads(record);
        puts("  done: idle_cycle()");
        return 0;
    }
    record->event_code = WIIUSE_NONE;
    memset(record->event_buffer, 0, sizeof record->event_buffer);
    clear_dirty_reads(record);
    if (length > sizeof record->event_buffer) {
        // No report is this long (the longest is 23 bytes): nothing of it is taken.
        fprintf(stderr,
                "[WARNING] Frame of %u bytes from Wii Remote %i is longer than any report: "
                "dropped.\n",
                length, record->id);
    } else {
        memcpy(record->event_buffer, bytes, length);
        handle_report(record, length);
    }
    if (record->event_callback != nullptr) {
        record->event_callback(record, record->event_code);
    }
    return 0;
}
