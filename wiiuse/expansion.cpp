// Expansions plugged into a remote: the nunchuk, the classic controller and the guitar. A status
// report that says one is plugged in starts its handshake: the expansion is switched to plain
// (unencrypted) data, its identifier read and, for the nunchuk and the classic controller, its
// calibration; the handshake ends with the expansion's event and a new report mode.
#include "wiiuse/internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Identifiers, the last four of their six bytes.
constexpr u32 kNunchukId = 0xA4200000;
constexpr u32 kClassicId = 0xA4200101;
constexpr u32 kGuitarId = 0xA4200103;

// The event codes of an expansion's insertion and of its removal.
struct ExpansionEvents {
    s32 inserted;
    s32 removed;
};

ExpansionEvents events_of(Expansion type) {
    switch (type) {
    case Expansion::nunchuk:
        return {WIIUSE_NUNCHUK_INSERTED, WIIUSE_NUNCHUK_REMOVED};
    case Expansion::classic:
        return {WIIUSE_CLASSIC_CTRL_INSERTED, WIIUSE_CLASSIC_CTRL_REMOVED};
    case Expansion::guitar:
        return {WIIUSE_GUITAR_HERO_3_CTRL_INSERTED, WIIUSE_GUITAR_HERO_3_CTRL_REMOVED};
    case Expansion::none:
        break;
    }
    return {WIIUSE_NONE, WIIUSE_NONE};
}

void finish(wiimote_record* record) {
    record->exp_handshake = ExpHandshake::none;
    record->state |= WIIMOTE_STATE_EXP;
    record->event_code = events_of(record->exp.type).inserted;
    wiiuse_set_report_type(record);
}

// Ends a handshake that cannot go on: the expansion stays unknown until the next status report.
void give_up(wiimote_record* record, const char* why) {
    fprintf(stderr, "[WARNING] Expansion of Wii Remote %i %s: ignored.\n", record->id, why);
    record->exp_handshake = ExpHandshake::none;
    record->exp.type = Expansion::none;
}

void calibrated(wiimote_record* record, const u8* data, u16) {
    if (record->exp_handshake != ExpHandshake::calibrate) {
        return; // removed while the read was on its way
    }
    if (data == nullptr) {
        give_up(record, "did not give its calibration");
        return;
    }
    if (record->exp.type == Expansion::nunchuk) {
        nunchuk_state& n = record->exp.nunchuk;
        memcpy(n.cal.zero, data, 3);
        memcpy(n.cal.g, data + 4, 3);
        n.js_max[0] = data[8];
        n.js_min[0] = data[9];
        n.js_center[0] = data[10];
        n.js_max[1] = data[11];
        n.js_min[1] = data[12];
        n.js_center[1] = data[13];
    }
    finish(record);
}

void identified(wiimote_record* record, const u8* data, u16) {
    if (record->exp_handshake != ExpHandshake::identify) {
        return;
    }
    if (data == nullptr) {
        give_up(record, "did not give its identifier");
        return;
    }
    const u32 id = load_be32(data + 2);
    if (id == kNunchukId) {
        record->exp.type = Expansion::nunchuk;
    } else if (id == kClassicId) {
        record->exp.type = Expansion::classic;
    } else if (id == kGuitarId) {
        record->exp.type = Expansion::guitar;
        finish(record);
        return;
    } else {
        char why[48];
        snprintf(why, sizeof why, "is of an unknown kind (0x%08x)", id);
        give_up(record, why);
        return;
    }
    record->exp_handshake = ExpHandshake::calibrate;
    if (wiiuse_read_data_cb(record, calibrated, record->exp_block, WM_EXP_CALIBRATION,
                            WM_EXP_CALIBRATION_LEN) != 0) {
        give_up(record, "could not be asked for its calibration");
    }
}

} // namespace

void expansion_handshake(wiimote_record* record) {
    record->exp_handshake = ExpHandshake::identify;
    const u8 plain = 0x55;
    const u8 zero = 0x00;
    wiiuse_write_data(record, WM_EXP_INIT1, &plain, 1);
    wiiuse_write_data(record, WM_EXP_INIT2, &zero, 1);
    if (wiiuse_read_data_cb(record, identified, record->exp_block, WM_EXP_ID, WM_EXP_ID_LEN) != 0) {
        give_up(record, "could not be asked for its identifier");
    }
}

s32 expansion_removed(wiimote_record* record) {
    const s32 code =
        (record->state & WIIMOTE_STATE_EXP) ? events_of(record->exp.type).removed : WIIUSE_NONE;
    record->state &= ~WIIMOTE_STATE_EXP;
    record->exp_handshake = ExpHandshake::none;
    record->exp = expansion_state{};
    return code;
}

void expansion_parse(wiimote_record* record, const u8* b) {
    expansion_state& e = record->exp;
    switch (e.type) {
    case Expansion::nunchuk: {
        nunchuk_state& n = e.nunchuk;
        n.js[0] = b[0];
        n.js[1] = b[1];
        // The buttons are active low: 0x01 Z, 0x02 C.
        n.buttons = static_cast<u8>(~b[5] & 0x03);
        accel_update(n.accel, n.cal, b + 2, false, 0);
        break;
    }
    case Expansion::classic: {
        classic_state& c = e.classic;
        c.ljs[0] = b[0] & 0x3F;
        c.ljs[1] = b[1] & 0x3F;
        c.rjs[0] = static_cast<u8>((b[0] & 0xC0) >> 3 | (b[1] & 0xC0) >> 5 | (b[2] & 0x80) >> 7);
        c.rjs[1] = b[2] & 0x1F;
        c.lt = static_cast<u8>((b[2] & 0x60) >> 2 | (b[3] & 0xE0) >> 5);
        c.rt = b[3] & 0x1F;
        c.buttons = static_cast<u16>(~load_be16(b + 4));
        break;
    }
    case Expansion::guitar: {
        guitar_state& g = e.guitar;
        g.js[0] = b[0] & 0x3F;
        g.js[1] = b[1] & 0x3F;
        g.whammy = b[3] & 0x1F;
        g.buttons = static_cast<u16>(~load_be16(b + 4));
        break;
    }
    case Expansion::none:
        break;
    }
}
