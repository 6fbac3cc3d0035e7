// The Wii Remote library: the per-remote record, the reports sent to a Wii Remote and the handling
// of the reports it sends.
//
// The report code knows neither the console nor the Bluetooth stack: its only way out is
// wiiuse_io_write, its only way in wiiuse_recv. The port (io_wii) carries both over the stack.
// A record is written by the main thread until it is connected; from then on the receive context
// writes its buttons, event fields and state bits, and the main thread changes state only with
// interrupts masked (wiiuse_rumble).
#pragma once

#include "platform/gctypes.h"

#include <cstddef>

// The Bluetooth stack's record of one L2CAP channel (bluetooth/bte.h).
struct bte_pcb;

struct wiimote_record;

// The application's event callback: the record and the code of the event found in a frame.
using wiiuse_event_fn = void (*)(wiimote_record* record, s32 event_code);
// A finished read: the bytes asked for, or null and 0 when the remote refused the read.
using wiiuse_read_fn = void (*)(wiimote_record* record, const u8* data, u16 len);

// Bits of wiimote_record::state.
constexpr u32 WIIMOTE_STATE_DEV_FOUND = 0x0001;          // the search took a remote in
constexpr u32 WIIMOTE_STATE_HANDSHAKE = 0x0002;          // handshake in progress
constexpr u32 WIIMOTE_STATE_HANDSHAKE_COMPLETE = 0x0004; // handshake done
constexpr u32 WIIMOTE_STATE_CONNECTED = 0x0008;          // both channels open
constexpr u32 WIIMOTE_STATE_RUMBLE = 0x0010;             // rumble on
constexpr u32 WIIMOTE_STATE_ACC = 0x0020;                // motion sensing on
constexpr u32 WIIMOTE_STATE_EXP = 0x0040;                // an expansion is attached and known
constexpr u32 WIIMOTE_STATE_IR = 0x0080;                 // IR camera on
constexpr u32 WIIMOTE_STATE_STATUS = 0x0100;             // a status report asked for, not yet in
constexpr u32 WIIMOTE_STATE_IR_SENS_LVL1 = 0x0200;       // IR sensitivity levels 1 to 5
constexpr u32 WIIMOTE_STATE_IR_SENS_LVL2 = 0x0400;
constexpr u32 WIIMOTE_STATE_IR_SENS_LVL3 = 0x0800;
constexpr u32 WIIMOTE_STATE_IR_SENS_LVL4 = 0x1000;
constexpr u32 WIIMOTE_STATE_IR_SENS_LVL5 = 0x2000;

// Event codes handed to the callback. 3, 4 and 5 are never produced.
constexpr s32 WIIUSE_NONE = 0;      // the frame changed nothing watched
constexpr s32 WIIUSE_EVENT = 1;     // buttons or another watched part of the state changed
constexpr s32 WIIUSE_STATUS = 2;    // status report received
constexpr s32 WIIUSE_READ_DATA = 6; // a read without a callback of its own finished
constexpr s32 WIIUSE_NUNCHUK_INSERTED = 7;
constexpr s32 WIIUSE_NUNCHUK_REMOVED = 8;
constexpr s32 WIIUSE_CLASSIC_CTRL_INSERTED = 9;
constexpr s32 WIIUSE_CLASSIC_CTRL_REMOVED = 10;
constexpr s32 WIIUSE_GUITAR_HERO_3_CTRL_INSERTED = 11;
constexpr s32 WIIUSE_GUITAR_HERO_3_CTRL_REMOVED = 12;

// Buttons of the remote's button word; the word holds only the bits of WIIMOTE_BUTTON_ALL.
constexpr u16 WIIMOTE_BUTTON_TWO = 0x0001;
constexpr u16 WIIMOTE_BUTTON_ONE = 0x0002;
constexpr u16 WIIMOTE_BUTTON_B = 0x0004;
constexpr u16 WIIMOTE_BUTTON_A = 0x0008;
constexpr u16 WIIMOTE_BUTTON_MINUS = 0x0010;
constexpr u16 WIIMOTE_BUTTON_HOME = 0x0080;
constexpr u16 WIIMOTE_BUTTON_LEFT = 0x0100;
constexpr u16 WIIMOTE_BUTTON_RIGHT = 0x0200;
constexpr u16 WIIMOTE_BUTTON_DOWN = 0x0400;
constexpr u16 WIIMOTE_BUTTON_UP = 0x0800;
constexpr u16 WIIMOTE_BUTTON_PLUS = 0x1000;
constexpr u16 WIIMOTE_BUTTON_ALL = 0x1F9F;

// LED mask of wiiuse_set_leds: the high nibble, one bit per LED.
constexpr u8 WIIMOTE_LED_NONE = 0x00;
constexpr u8 WIIMOTE_LED_1 = 0x10;
constexpr u8 WIIMOTE_LED_2 = 0x20;
constexpr u8 WIIMOTE_LED_3 = 0x40;
constexpr u8 WIIMOTE_LED_4 = 0x80;

// Option bits of wiimote_record::flags.
constexpr u32 WIIUSE_SMOOTHING = 0x01; // smooth the orientation angles; on from creation

// Expansion types.
enum class Expansion : u8 { none, nunchuk, classic, guitar };

// Accelerometer calibration: the raw readings at rest (zero) and at 1 g on each axis.
struct accel_calibration {
    u8 zero[3];
    u8 g[3];
};

// A three-axis accelerometer and the orientation derived from it.
struct accel_state {
    u8 raw[3];           // x, y, z as last reported
    float gforce[3];     // in units of g, by the calibration
    float roll, pitch;   // degrees, as measured
    float sroll, spitch; // degrees, smoothed
};

struct ir_dot {
    u16 x, y;
    u8 size;
    bool visible;
};

struct nunchuk_state {
    accel_calibration cal;
    u8 js_min[2], js_max[2], js_center[2];
    u8 js[2]; // stick x, y
    accel_state accel;
    u8 buttons; // 0x01 Z, 0x02 C
};

struct classic_state {
    u8 ljs[2], rjs[2]; // sticks x, y (6 and 5 bits)
    u8 lt, rt;         // analog shoulders (5 bits)
    u16 buttons;       // pressed = 1
};

struct guitar_state {
    u8 js[2];    // stick x, y (6 bits)
    u8 whammy;   // 5 bits
    u16 buttons; // pressed = 1
};

struct expansion_state {
    Expansion type;
    nunchuk_state nunchuk;
    classic_state classic;
    guitar_state guitar;
};

// What change detection compares between two reports.
struct watched_state {
    u16 buttons;
    u8 accel[3];
    float roll, pitch;
    ir_dot dots[4];
    u8 exp_js[4];
    u8 exp_analog[3];
    u16 exp_buttons;
};

// One read of the remote's memory: asked for, being answered, or finished (dirty).
struct read_request {
    wiiuse_read_fn callback; // null: the read ends with event code 6
    u8* buffer;
    u32 addr;
    u16 size;
    u16 received;
    bool sent;
    bool dirty;
};

// Reads that may wait at once: the handshake's and an expansion's follow one another, so few
// are ever pending.
constexpr size_t WIIUSE_MAX_READS = 4;

// Steps of an expansion's handshake.
enum class ExpHandshake : u8 { none, identify, calibrate };

// Bytes a record keeps of the current frame.
constexpr size_t WIIUSE_EVENT_BUFFER = 32;

struct wiimote_record {
    s32 id;                  // slot number, 1 to 4
    u8 address[6];           // Bluetooth address, least significant byte first
    char address_text[18];   // printable address, zero-terminated
    bte_pcb* output_channel; // control channel (PSM 0x11); null when not open
    bte_pcb* input_channel;  // interrupt channel (PSM 0x13); null when not open
    wiiuse_event_fn event_callback;
    u32 state; // WIIMOTE_STATE_* bits

    u8 leds;             // LED mask last set
    float battery_level; // 0 to about 1
    u32 flags;           // WIIUSE_* options
    ExpHandshake exp_handshake;
    float smooth_alpha; // weight of a new angle in the smoothed one

    // Pending reads, oldest first.
    read_request reads[WIIUSE_MAX_READS];
    u8 read_count;

    accel_calibration accel_calib;
    accel_state accel;
    ir_dot ir[4];
    expansion_state exp;
    u8 cal_block[20]; // the two calibration copies, as read
    u8 exp_block[16]; // an expansion's identifier or calibration, as read

    u16 current_buttons;  // down in the latest report, masked with WIIMOTE_BUTTON_ALL
    u16 held_buttons;     // down in the latest and the previous report
    u16 released_buttons; // down in the previous report and up in the latest
    watched_state lstate; // taken before each report, for change detection
    s32 event_code;
    u8 event_buffer[WIIUSE_EVENT_BUFFER]; // the current frame
};
static_assert(offsetof(wiimote_record, id) == 0 && offsetof(wiimote_record, address) == 4 &&
              offsetof(wiimote_record, address_text) == 10);
static_assert(offsetof(wiimote_record, output_channel) < offsetof(wiimote_record, input_channel) &&
              offsetof(wiimote_record, input_channel) < offsetof(wiimote_record, event_callback) &&
              offsetof(wiimote_record, event_callback) < offsetof(wiimote_record, state) &&
              offsetof(wiimote_record, state) < offsetof(wiimote_record, current_buttons) &&
              offsetof(wiimote_record, current_buttons) < offsetof(wiimote_record, held_buttons) &&
              offsetof(wiimote_record, held_buttons) < offsetof(wiimote_record, released_buttons) &&
              offsetof(wiimote_record, released_buttons) < offsetof(wiimote_record, event_code) &&
              offsetof(wiimote_record, event_code) < offsetof(wiimote_record, event_buffer));
static_assert(sizeof(wiimote_record::event_buffer) == 32 &&
              sizeof(wiimote_record::address_text) == 18);

// --- The library ---

// count new zeroed records, with ids 1 to count, state WIIMOTE_STATE_IR_SENS_LVL3, smoothing on
// and callback as their event callback: the array of their pointers, or null for a count of 0 or
// less or when memory runs out. The first call of a run prints the library's banner.
wiimote_record** wiiuse_init(s32 count, wiiuse_event_fn callback);
// Prints "[INFO] wiiuse clean up...", disconnects and frees each of the count records, then the
// array. Nothing for a null array.
void wiiuse_cleanup(wiimote_record** records, s32 count);
// Tests only: the library as at power-on (the banner not yet printed).
void wiiuse_test_reset();

// Sends output report id with len payload bytes (at most 22): 0x52, id, payload. The rumble bit
// is set in the first payload byte of every report while rumble is on. The port's
// result, or -1 for a payload too long.
s32 wiiuse_send(wiimote_record* record, u8 report, const u8* payload, size_t len);
// On a connected record: keeps the high nibble of leds and sends it (report 0x11).
void wiiuse_set_leds(wiimote_record* record, u8 leds);
// On a connected record: rumble on (non-zero) or off, sent at once (report 0x13).
void wiiuse_rumble(wiimote_record* record, s32 on);
// On a connected record: motion sensing on (non-zero) or off, and the report mode asked anew.
void wiiuse_motion_sensing(wiimote_record* record, s32 on);
// On a connected record: asks for the report mode that motion sensing, IR and expansion call
// for (report 0x12): 0x30 without continuous reporting while all three are off.
void wiiuse_set_report_type(wiimote_record* record);
// On a connected record: asks for a status report (report 0x15).
void wiiuse_status(wiimote_record* record);
// Writes len bytes (1 to 16) to the remote's memory at addr (report 0x16): the port's result, -1
// for a bad length or a record that is not connected.
s32 wiiuse_write_data(wiimote_record* record, u32 addr, const u8* data, u8 len);
// Queues a read of len bytes (1 or more) of the remote's memory at addr into buffer, sent at once
// when no other read is pending (report 0x17). When all bytes are in, callback runs, or with
// none the frame gets event code 6. 0 once queued, -1 for a bad length, a record that is not
// connected or a full queue (with a warning line).
s32 wiiuse_read_data_cb(wiimote_record* record, wiiuse_read_fn callback, u8* buffer, u32 addr,
                        u16 len);
// Drops the finished reads at the head of the queue.
void clear_dirty_reads(wiimote_record* record);
// Starts the connection handshake: LEDs off, the accelerometer calibration read, then a status
// request. The data and len arguments are unused: the record's state bits say how far the
// handshake is, and its read queue holds the calibration read.
void wiiuse_handshake(wiimote_record* record, const u8* data, u16 len);
// wiiuse_pressed_buttons: new = the report's button word & WIIMOTE_BUTTON_ALL; held = new & old;
// released = old & ~new; current = new. bytes is the big-endian word.
void wiiuse_pressed_buttons(wiimote_record* record, const u8* bytes);
// One smoothing step of the orientation angle type: 1 roll, 2 pitch.
void apply_smoothing(wiimote_record* record, s32 type);

// --- The port (io_wii) ---

// Searches for Wii Remotes and takes up to max of them into records, in the order the stack
// lists them: the number taken. timeout is unused: the stack's inquiry has its own length.
s32 wiiuse_find(wiimote_record** records, s32 max, s32 timeout);
// Opens both channels of every found, unconnected record among the first max, one after another,
// and starts its handshake: the number connected by this call.
s32 wiiuse_connect(wiimote_record** records, s32 max);
// Forgets the link of a connected record; its channels no longer hand frames to it.
void wiiuse_disconnect(wiimote_record* record);
// Sends a frame on the record's control channel: the stack's result, or -6 without a channel.
s32 wiiuse_io_write(wiimote_record* record, const u8* bytes, s32 length);

// --- The receive entry (events) ---

// One frame from the interrupt channel of the record arg (null: dropped): the report handling,
// then the event callback. A null or empty frame is the idle step, without callback. Returns 0.
s32 wiiuse_recv(void* arg, void* bytes, u16 length);
