// Video interface, frame buffer and text console on the console's hardware. The mode's whole
// timing is programmed here (console/video_timing.h), never what a launcher left; the TV mode is
// the console's own video setting; the retrace comes from two display interrupts, one per field.
#include "platform/video.h"
#include "common/system_files.h"
#include "console/hardware.h"
#include "console/video_timing.h"
#include "platform/ios.h"
#include "platform/memory.h"
#include "textcon/console.h"

#include <optional>

extern "C" u8 __image_end[];

namespace {

// Video interface registers, 16-bit halves; the 32-bit ones are pairs of them.
constexpr u32 VI_VTR = 0xCC002000;  // vertical timing: active lines << 4 | equalisation
constexpr u32 VI_DCR = 0xCC002002;  // display configuration
constexpr u32 VI_HTR0 = 0xCC002004; // horizontal timing 0: HCS << 24 | HCE << 16 | HLW
constexpr u32 VI_HTR1 = 0xCC002008; // horizontal timing 1: HBS640 << 17 | HBE640 << 7 | HSY
constexpr u32 VI_VTO = 0xCC00200C;  // odd field's vertical blanking: PSB << 16 | PRB
constexpr u32 VI_VTE = 0xCC002010;  // even field's
constexpr u32 VI_BBOI = 0xCC002014; // burst blanking, fields 1 and 3: BE3 << 21 | BS3 << 16 |
                                    // BE1 << 5 | BS1
constexpr u32 VI_BBEI = 0xCC002018; // fields 2 and 4
constexpr u32 VI_TFBL = 0xCC00201C; // top field's frame buffer
constexpr u32 VI_BFBL = 0xCC002024; // bottom field's frame buffer
constexpr u32 VI_DI0 = 0xCC002030;  // display interrupts 0 to 3
constexpr u32 VI_DI1 = 0xCC002034;
constexpr u32 VI_DI2 = 0xCC002038;
constexpr u32 VI_DI3 = 0xCC00203C;
constexpr u32 VI_PICCONF = 0xCC002048; // picture configuration: WPL << 8 | STD (16-pixel units)
constexpr u32 VI_HSR = 0xCC00204A;     // horizontal scaling: enable (bit 12), step (1.0 = 256)
constexpr u32 VI_FCT0 = 0xCC00204C;    // the filter coefficient table, seven words
constexpr u32 VI_CLK = 0xCC00206C;     // clock: 0 27 MHz, 1 54 MHz
// Display configuration: enable, reset, non-interlaced, format (bits 8-9).
constexpr u16 DCR_ENABLE = 0x1;
constexpr u16 DCR_RESET = 0x2;
constexpr u16 DCR_NON_INTERLACED = 0x4;
constexpr int DCR_FORMAT_SHIFT = 8;
// Frame buffer registers: the physical address shifted right by 5.
constexpr u32 FBL_SHIFTED = 0x10000000;
// Display interrupts: raised (write 0 to clear), enabled, the line (bits 16-25), the pixel.
constexpr u32 DI_RAISED = 0x80000000;
constexpr u32 DI_ENABLE = 0x10000000;
constexpr int DI_LINE_SHIFT = 16;
// Horizontal scaling off, step 1.0; the 27 MHz clock of the interlaced modes.
constexpr u16 kNoScaling = 256;
constexpr u16 kClock27MHz = 0;
// Pixels per unit of the picture configuration.
constexpr u32 kPixelsPerUnit = 16;
// Between two looks at the display interrupts: a frame is 16.7 or 20 ms.
constexpr u32 kRetracePollUs = 100;

// The mode's format in the TV-mode word's bits 2 and up, interlacing in bit 0.
constexpr u32 kTvModeFormatShift = 2;

u16 next_dcr = 0;
u32 next_fb = 0;
u32 next_width = 0;
u32 flushed_fb = 0; // the frame buffer the fields' registers show
bool black = true;
u32 tv_mode = VI_NTSC;

// Frame buffers come from the top of the first bank down to the end of the image's stacks.
u32 arena1_hi = MEM1_BASE + MEM1_SIZE;

// The frame buffer SYS_AllocateFramebuffer gave last (physical) and its size: as many bytes
// again come before it, room for a text console over it to scroll through.
u32 room_fb = 0;
u32 room_size = 0;

std::optional<textcon::Console> text_console;
// The console's frame buffer, and where the frame the console shows started at the last look.
u32 console_fb = 0;
u32 console_shown = 0;

u32 fbl(u32 addr) {
    return FBL_SHIFTED | console::physical(addr) >> 5;
}

// Points both fields at the frame buffer at fb: interlaced, the bottom field shows the lines in
// between, starting one line down.
void show_fields(u32 fb) {
    const bool interlaced = !(next_dcr & DCR_NON_INTERLACED);
    console::write32(VI_TFBL, fbl(fb));
    console::write32(VI_BFBL, fbl(fb + (interlaced ? next_width * 2 : 0)));
    flushed_fb = fb;
}

// The text console's frame moves through the room before its frame buffer as it scrolls, and
// back to the frame buffer as it clears: a frame buffer next to be shown, or shown, that is the
// console's frame moves with it, the fields' registers at once (the video interface takes them
// at the next field).
void follow_console() {
    const u32 shown = console_fb + static_cast<u32>(text_console->shown_offset());
    if (shown == console_shown) {
        return;
    }
    const u32 moved = shown - console_shown;
    if (console::physical(next_fb) == console::physical(console_shown)) {
        next_fb += moved;
    }
    if (console::physical(flushed_fb) == console::physical(console_shown)) {
        show_fields(flushed_fb + moved);
    }
    console_shown = shown;
}

// The console's video setting, in the system's files on its storage: setting.txt's VIDEO line
// (NTSC, PAL or MPAL) and, for PAL, the system configuration's IPL.E60 byte (PAL colour at 60 Hz).
constexpr u32 kIosRead = 1;
alignas(32) u8 setting_file[SYSCONF_SIZE];

// Reads up to size bytes of path into setting_file: the count read, or a negative error.
s32 read_system_file(const char* path, u32 size) {
    const s32 fd = IOS_Open(path, kIosRead);
    if (fd < 0) {
        return fd;
    }
    const s32 n = console::ios_read(fd, reinterpret_cast<u32>(setting_file), size);
    IOS_Close(fd);
    return n;
}

// The standard setting.txt says; NTSC when it cannot be read.
u32 setting_txt_format() {
    const s32 n = read_system_file(SETTING_TXT_PATH, SETTING_TXT_SIZE);
    return n > 0 ? setting_txt_video(setting_file, static_cast<u32>(n)) : VI_NTSC;
}

// Whether the system configuration sets PAL colour at 60 Hz; not when it cannot be read.
bool sysconf_pal60() {
    const s32 n = read_system_file(SYSCONF_PATH, SYSCONF_SIZE);
    return n > 0 &&
           sysconf_byte(setting_file, static_cast<u32>(n), SYSCONF_IPL_E60).value_or(0) != 0;
}

u32 console_tv_mode() {
    const u32 format = setting_txt_format();
    return format == VI_PAL && sysconf_pal60() ? VI_EURGB60 : format;
}

// Resets the video interface and programs it for timing t and a picture width pixels wide:
// vertical timing, both fields' blanking, horizontal timing, burst blanking, picture
// configuration, the filter coefficients, the retrace's display interrupts and the clock. The
// display stays off (the reset leaves it so) until the display configuration, at the next flush.
void program_timing(const console::VideoTiming& t, u32 width, bool interlaced) {
    console::write16(VI_DCR, DCR_RESET);
    console::write16(VI_DCR, 0);
    console::write16(VI_VTR, static_cast<u16>(t.acv << 4 | t.equ));
    console::write32(VI_VTO, u32{t.odd.psb} << 16 | t.odd.prb);
    console::write32(VI_VTE, u32{t.even.psb} << 16 | t.even.prb);
    console::write32(VI_HTR0, u32{t.hcs} << 24 | u32{t.hce} << 16 | t.hlw);
    console::write32(VI_HTR1, u32{t.hbs640} << 17 | u32{t.hbe640} << 7 | t.hsy);
    console::write32(VI_BBOI, t.burst.odd_word());
    console::write32(VI_BBEI, t.burst.even_word());
    // Interlaced from one frame buffer, a field takes every other line.
    const u32 wpl = (width + kPixelsPerUnit - 1) / kPixelsPerUnit;
    console::write16(VI_PICCONF, static_cast<u16>(wpl << 8 | (interlaced ? 2 * wpl : wpl)));
    console::write16(VI_HSR, kNoScaling);
    for (u32 i = 0; i < console::kFilterCoefficients.size(); ++i) {
        console::write32(VI_FCT0 + 4 * i, console::kFilterCoefficients[i]);
    }
    // One display interrupt at the first line of each field marks its retrace; the others off.
    // The second field starts half-way through line lines / 2 + 1, whose start is still the
    // first field's: its first whole line, one further, is the first after the field's start.
    console::write32(VI_DI0, DI_ENABLE | 1u << DI_LINE_SHIFT | 1);
    console::write32(VI_DI1, DI_ENABLE | (t.lines / 2u + 2) << DI_LINE_SHIFT | 1);
    console::write32(VI_DI2, 0);
    console::write32(VI_DI3, 0);
    console::write16(VI_CLK, kClock27MHz);
}

} // namespace

// The mode records: TV-mode word, frame-buffer width, embedded and external frame-buffer
// heights. All three are interlaced (bit 0 clear).
GXRModeObj TVNtsc480IntDf{0, 640, 480, 480};
GXRModeObj TVPal528IntDf{4, 640, 528, 528};
GXRModeObj TVMpal480IntDf{8, 640, 480, 480};

void VIDEO_Init() {
    // The display off until a program shows a frame buffer.
    console::write16(VI_DCR, 0);
    tv_mode = console_tv_mode();
    const GXRModeObj& mode = tv_mode == VI_PAL    ? TVPal528IntDf
                             : tv_mode == VI_MPAL ? TVMpal480IntDf
                                                  : TVNtsc480IntDf;
    VIDEO_Configure(&mode);
}

// The console's video setting as VIDEO_Init read it, whatever a launcher left in the display
// configuration.
u32 VIDEO_GetCurrentTvMode() {
    return tv_mode;
}

void VIDEO_Configure(const GXRModeObj* mode) {
    const console::VideoTiming& t = console::video_timing(mode->viTVMode >> kTvModeFormatShift);
    const bool interlaced = !(mode->viTVMode & VI_NON_INTERLACE);
    program_timing(t, mode->fbWidth, interlaced);
    next_dcr = static_cast<u16>(DCR_ENABLE | t.format << DCR_FORMAT_SHIFT |
                                (interlaced ? 0 : DCR_NON_INTERLACED));
    next_width = mode->fbWidth;
}

void VIDEO_SetNextFramebuffer(u32 fb) {
    next_fb = fb;
}

u32 VIDEO_GetNextFramebuffer() {
    return next_fb;
}

void VIDEO_SetBlack(bool b) {
    black = b;
}

void VIDEO_Flush() {
    if (next_fb != 0) {
        show_fields(next_fb);
    }
    // Black is the display switched off: no picture until it is shown again.
    console::write16(VI_DCR, black ? next_dcr & ~DCR_ENABLE : next_dcr);
}

void VIDEO_WaitVSync() {
    console::write32(VI_DI0, console::read32(VI_DI0) & ~DI_RAISED);
    console::write32(VI_DI1, console::read32(VI_DI1) & ~DI_RAISED);
    while (!((console::read32(VI_DI0) | console::read32(VI_DI1)) & DI_RAISED)) {
        console::wait_us(kRetracePollUs);
    }
}

u32 SYS_AllocateFramebuffer(const GXRModeObj* mode) {
    const u32 width = (u32{mode->fbWidth} + 15) & ~u32{15};
    const u32 size = width * mode->xfbHeight * 2;
    const u32 lo = reinterpret_cast<u32>(__image_end);
    if (arena1_hi < lo || size > (arena1_hi - lo) / 2) {
        return 0;
    }
    arena1_hi = (arena1_hi - 2 * size) & ~u32{31};
    room_size = size;
    room_fb = console::physical(arena1_hi + size);
    return arena1_hi + size;
}

// Over the frame buffer SYS_AllocateFramebuffer gave last, the console scrolls through the room
// before it: a scroll moves the frame shown down a row instead of copying the frame's rows.
void CON_Init(u32 fb, int /*x*/, int /*y*/, int w, int h, int stride) {
    const u32 frame = static_cast<u32>(stride * h);
    const u32 row = static_cast<u32>(stride) * textcon::Console::kCellHeight;
    const u32 room_rows = console::physical(fb) == room_fb ? room_size / row : 0;
    const u32 room = room_rows * row;
    text_console.emplace(mem_ptr(fb - room, room + frame) + room, w, h, stride,
                         static_cast<int>(room_rows));
    console_fb = fb;
    console_shown = fb;
}

void console::console_home() {
    if (text_console) {
        text_console->home();
        follow_console();
    }
}

namespace {

// The debug mirror: the console's text also goes to OSReport, a line at a time. A line ends at a
// line feed, and before each escape sequence: the sequences that place the cursor start a new
// one, so that text written row by row reads as it stands. The emulator's log reads the text as
// Shift-JIS, whose single bytes are ASCII's but for two: a Latin-1 letter goes as ^HH (its code
// in hexadecimal), a caret as ^^.
constexpr u32 kMirrorLine = 256;
char mirror[kMirrorLine];
u32 mirror_len = 0;

void mirror_flush() {
    mirror[mirror_len] = '\0';
    OSReport("%s\n", mirror);
    mirror_len = 0;
}

void mirror_put(char c) {
    // Room for the longest form, ^HH, and the terminating NUL.
    if (mirror_len + 4 > kMirrorLine) {
        mirror_flush();
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
        constexpr char kHex[] = "0123456789ABCDEF";
        mirror[mirror_len++] = '^';
        mirror[mirror_len++] = kHex[byte >> 4];
        mirror[mirror_len++] = kHex[byte & 0xF];
        return;
    }
    if (c == '^') {
        mirror[mirror_len++] = '^';
    }
    mirror[mirror_len++] = c;
}

} // namespace

void console::console_write(const char* text, u32 len) {
    if (text_console) {
        text_console->write({text, len});
        follow_console();
    }
    for (u32 i = 0; i < len; ++i) {
        if (text[i] == '\n') {
            mirror_flush();
            continue;
        }
        if (text[i] == '\x1b' && mirror_len != 0) {
            mirror_flush();
        }
        mirror_put(text[i]);
    }
}
