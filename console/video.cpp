// Video interface, frame buffer and text console on the console's hardware. The display's
// timing stays as the system set it up; this platform chooses the format, the interlacing and
// the frame buffer, and takes the retrace from two display interrupts, one per field.
#include "platform/video.h"
#include "console/hardware.h"
#include "platform/memory.h"
#include "textcon/console.h"

#include <optional>

extern "C" u8 __image_end[];

namespace {

// Video interface registers.
constexpr u32 VI_DCR = 0xCC002002;  // display configuration (16-bit)
constexpr u32 VI_TFBL = 0xCC00201C; // top field's frame buffer
constexpr u32 VI_BFBL = 0xCC002024; // bottom field's frame buffer
constexpr u32 VI_DI0 = 0xCC002030;  // display interrupt 0
constexpr u32 VI_DI1 = 0xCC002034;  // display interrupt 1
// Display configuration: enable, non-interlaced, format (bits 8-9).
constexpr u16 DCR_ENABLE = 0x1;
constexpr u16 DCR_NON_INTERLACED = 0x4;
constexpr int DCR_FORMAT_SHIFT = 8;
constexpr u16 DCR_FORMAT_MASK = 0x300;
// Frame buffer registers: the physical address shifted right by 5.
constexpr u32 FBL_SHIFTED = 0x10000000;
// Display interrupts: raised (write 0 to clear), enabled, the line (bits 16-25), the pixel.
constexpr u32 DI_RAISED = 0x80000000;
constexpr u32 DI_ENABLE = 0x10000000;
constexpr int DI_LINE_SHIFT = 16;
// Lines of a frame: 625 in PAL, 525 in the others; each field starts a half after the other.
constexpr u32 kLinesPal = 625;
constexpr u32 kLinesOther = 525;
// Between two looks at the display interrupts: a frame is 16.7 or 20 ms.
constexpr u32 kRetracePollUs = 100;

// The mode's format in the TV-mode word's bits 2 and up, interlacing in bit 0.
constexpr u32 kTvModeFormatShift = 2;

u16 next_dcr = 0;
u32 next_fb = 0;
u32 next_width = 0;
bool black = true;

// Frame buffers come from the top of the first bank down to the end of the image's stacks.
u32 arena1_hi = MEM1_BASE + MEM1_SIZE;

std::optional<textcon::Console> text_console;

u32 fbl(u32 addr) {
    return FBL_SHIFTED | console::physical(addr) >> 5;
}

} // namespace

// The mode records: TV-mode word, frame-buffer width, embedded and external frame-buffer
// heights. All three are interlaced (bit 0 clear).
GXRModeObj TVNtsc480IntDf{0, 640, 480, 480};
GXRModeObj TVPal528IntDf{4, 640, 528, 528};
GXRModeObj TVMpal480IntDf{8, 640, 480, 480};

void VIDEO_Init() {
    // One display interrupt at the first line of each field marks its retrace.
    const u32 lines = VIDEO_GetCurrentTvMode() == VI_PAL ? kLinesPal : kLinesOther;
    console::write32(VI_DI0, DI_ENABLE | 1u << DI_LINE_SHIFT | 1);
    console::write32(VI_DI1, DI_ENABLE | (lines / 2 + 1) << DI_LINE_SHIFT | 1);
    next_dcr = console::read16(VI_DCR);
}

u32 VIDEO_GetCurrentTvMode() {
    const u32 format = (console::read16(VI_DCR) & DCR_FORMAT_MASK) >> DCR_FORMAT_SHIFT;
    return format <= VI_MPAL ? format : VI_NTSC;
}

void VIDEO_Configure(const GXRModeObj* mode) {
    next_dcr =
        static_cast<u16>(DCR_ENABLE | (mode->viTVMode >> kTvModeFormatShift) << DCR_FORMAT_SHIFT |
                         ((mode->viTVMode & VI_NON_INTERLACE) ? DCR_NON_INTERLACED : 0));
    next_width = mode->fbWidth;
}

void VIDEO_SetNextFramebuffer(u32 fb) {
    next_fb = fb;
}

void VIDEO_SetBlack(bool b) {
    black = b;
}

void VIDEO_Flush() {
    if (next_fb != 0) {
        // Interlaced, the bottom field shows the lines in between: it starts one line down.
        const bool interlaced = !(next_dcr & DCR_NON_INTERLACED);
        console::write32(VI_TFBL, fbl(next_fb));
        console::write32(VI_BFBL, fbl(next_fb + (interlaced ? next_width * 2 : 0)));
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
    if (arena1_hi < lo || size > arena1_hi - lo) {
        return 0;
    }
    arena1_hi = (arena1_hi - size) & ~u32{31};
    return arena1_hi;
}

void CON_Init(u32 fb, int /*x*/, int /*y*/, int w, int h, int stride) {
    text_console.emplace(mem_ptr(fb, static_cast<u32>(stride * h)), w, h, stride);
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
