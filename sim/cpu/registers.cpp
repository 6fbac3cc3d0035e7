/*
 * Answers the program's loads and stores of hardware registers: read() and write() route an
 * address to its group, and nullopt or false tells the caller that it was not handled. Video
 * registers are worked out at each read from the shown mode, the frame buffer and the cycle within
 * the frame, while the interrupt, serial output and expansion words are kept as state. Bytes sent
 * through expansion channel 1 gather into a debug line for the machine and its trace. on_retrace()
 * turns a press of the reset button into an interrupt cause.
 */
#include "sim/cpu/registers.h"

#include "platform/memory.h"
#include "platform/processor.h"
#include "sim/latin1.h"
#include "sim/machine.h"

#include <algorithm>

namespace sim {

using namespace hw;

namespace {

constexpr u32 kVideoBase = 0xCC002000;
constexpr u32 kVideoSize = 0x100;
// Lines of one field (one retrace): 525 and 625 lines a frame, two fields to a frame; and
// samples of one line at 13.5 MHz.
constexpr u64 kLinesNtsc = 263;
// Half of 525 is 262.5 and half of 625 is 312.5; both counts are rounded up.
constexpr u64 kLinesPal = 313;
constexpr u64 kLineSamples = 858;
// Longest debug line kept whole; a longer one is cut there.
constexpr size_t kLineMax = 256;

// Subtracting before comparing avoids computing base + size, which could wrap for a range at the
// top of the address space.
constexpr bool in(u32 addr, u32 base, u32 size) {
    return addr >= base && addr - base < size;
}

// The standard sits in bits 2 and 3 of the TV mode: a mode of 4 gives 1, the value that selects
// kLinesPal.
u32 pal_standard(const GXRModeObj& mode) {
    return (mode.viTVMode >> 2) & 3;
}

} // namespace

// A button already down at construction counts as seen, so only a later press raises PI_RSW.
Registers::Registers(Machine& m) : m_(m), reset_was_down_(m.reset_down) {}

// Acts on the change from up to down: holding the button does not raise the cause again once the
// program has cleared it. A press that starts and ends between two retraces goes unnoticed.
void Registers::on_retrace() {
    if (m_.reset_down && !reset_was_down_) {
        pi_cause_ |= PI_RSW;
    }
    reset_was_down_ = m_.reset_down;
}

std::optional<u16> Registers::video_half(u32 offset) const {
    const Video& video = m_.video();
    const GXRModeObj& mode = video.shown_mode();
    const u32 fb = video.shown_framebuffer();
    // The bottom field starts one line down: the interlaced modes show every other line in it.
    const u32 bottom = fb == 0 ? 0 : fb + u32{mode.fbWidth} * 2;
    // The register holds the address in units of 32 bytes, with a flag saying so: physical
    // 0x00C00000 becomes 0x60000. No frame buffer stays a plain 0, without the flag.
    const auto fbl = [](u32 addr) {
        return addr == 0 ? 0 : VI_FBL_SHIFTED | (addr & PHYSICAL_MASK) >> 5;
    };
    const u64 lines = pal_standard(mode) == 1 ? kLinesPal : kLinesNtsc;
    const u64 position = std::min(cycle_, frame_cycles_ - 1) * lines;
    switch (offset) {
    case VI_DCR - kVideoBase:
        return static_cast<u16>(VI_DCR_ENABLE |
                                ((mode.viTVMode & 1) != 0 ? VI_DCR_NONINTERLACED : 0) |
                                pal_standard(mode) << VI_DCR_FORMAT_SHIFT);
    case VI_TFBL - kVideoBase:
        return static_cast<u16>(fbl(fb) >> 16);
    case VI_TFBL + 2 - kVideoBase:
        return static_cast<u16>(fbl(fb));
    case VI_BFBL - kVideoBase:
        return static_cast<u16>(fbl(bottom) >> 16);
    case VI_BFBL + 2 - kVideoBase:
        return static_cast<u16>(fbl(bottom));
    case VI_VCT - kVideoBase:
        return static_cast<u16>(1 + position / frame_cycles_);
    case VI_HCT - kVideoBase:
        return static_cast<u16>(1 + position % frame_cycles_ * kLineSamples / frame_cycles_);
    default:
        return std::nullopt;
    }
}

// Built from the input at the moment of the read; the poll register is not consulted, so the
// program need not have set it up.
u32 Registers::serial_in(u32 channel, u32 word) const {
    if (word == SI_IN_HIGH) {
        const u16 buttons = m_.input().pressed(static_cast<int>(channel)) | SI_BUTTONS_FIXED;
        return u32{buttons} << 16 | SI_STICKS_CENTRED;
    }
    return SI_LOW_CENTRED;
}

std::optional<u32> Registers::read(u32 addr, unsigned size) {
    if (size != 4 && size != 2) {
        return std::nullopt;
    }
    if (in(addr, kVideoBase, kVideoSize) && addr % 2 == 0) {
        const auto hi = video_half(addr - kVideoBase);
        if (size == 2 || !hi) {
            return hi;
        }
        // The half at the lower address is the upper one, as on a big-endian bus. A 32-bit read
        // succeeds only if both halves are modelled.
        const auto lo = video_half(addr + 2 - kVideoBase);
        return lo ? std::optional<u32>(u32{*hi} << 16 | *lo) : std::nullopt;
    }
    if (size != 4) {
        return std::nullopt;
    }
    if (addr == PI_INTSR) {
        // This bit is set while the button is up and follows it at once, whereas PI_RSW waits for
        // the next retrace and then stays until cleared.
        return pi_cause_ | (m_.reset_down ? 0 : PI_RESET_RELEASED);
    }
    if (addr == PI_INTMR) {
        return pi_mask_;
    }
    if (addr == HW_GPIO_OUT) {
        return m_.gpio_out;
    }
    if (in(addr, SI_BASE, 4 * SI_CHANNEL_STRIDE)) {
        const u32 channel = (addr - SI_BASE) / SI_CHANNEL_STRIDE;
        const u32 word = (addr - SI_BASE) % SI_CHANNEL_STRIDE;
        return word == SI_OUT ? si_out_[channel] : serial_in(channel, word);
    }
    switch (addr) {
    case SI_POLL:
        return si_poll_;
    case SI_COMCSR:
        return si_comcsr_;
    case SI_SR:
        return si_sr_;
    default:
        break;
    }
    if (in(addr, EXI_BASE, 3 * EXI_CHANNEL_STRIDE) && addr % 4 == 0) {
        const ExiChannel& c = exi_[(addr - EXI_BASE) / EXI_CHANNEL_STRIDE];
        // The order must match the register offsets, as the offset divided by 4 is the index: 12
        // gives control.
        const u32 words[] = {c.param, c.dma_addr, c.dma_len, c.control, c.data};
        return words[(addr - EXI_BASE) % EXI_CHANNEL_STRIDE / 4];
    }
    return std::nullopt;
}

bool Registers::write(u32 addr, unsigned size, u32 value) {
    if (size != 4) {
        return false;
    }
    if (addr == PI_INTSR) {
        // Writing a 1 clears that cause: with causes 0b11, writing 0b01 leaves 0b10.
        pi_cause_ &= ~value;
        return true;
    }
    if (addr == PI_INTMR) {
        pi_mask_ = value;
        return true;
    }
    if (addr == HW_GPIO_OUT) {
        m_.gpio_out = value;
        m_.trace().add({{"ev", "hw_write"}, {"addr", addr}, {"value", value}});
        return true;
    }
    if (in(addr, SI_BASE, 4 * SI_CHANNEL_STRIDE) &&
        (addr - SI_BASE) % SI_CHANNEL_STRIDE == SI_OUT) {
        si_out_[(addr - SI_BASE) / SI_CHANNEL_STRIDE] = value;
        return true;
    }
    switch (addr) {
    case SI_POLL:
        si_poll_ = value;
        return true;
    case SI_COMCSR:
        si_comcsr_ = value;
        return true;
    case SI_SR:
        si_sr_ = value;
        return true;
    default:
        break;
    }
    if (in(addr, EXI_BASE, 3 * EXI_CHANNEL_STRIDE) && addr % 4 == 0) {
        return expansion_write((addr - EXI_BASE) / EXI_CHANNEL_STRIDE,
                               (addr - EXI_BASE) % EXI_CHANNEL_STRIDE, value);
    }
    return false;
}

bool Registers::expansion_write(u32 channel, u32 word, u32 value) {
    ExiChannel& c = exi_[channel];
    switch (word) {
    case EXI_PARAM:
        c.param = value;
        return true;
    case EXI_DMA_ADDR:
        c.dma_addr = value;
        return true;
    case EXI_DMA_LEN:
        c.dma_len = value;
        return true;
    case EXI_DATA:
        c.data = value;
        return true;
    case EXI_CONTROL:
        break;
    default:
        return false;
    }
    // Without the start bit the control word is just stored. A transfer uses the param and data
    // words already there, so the program has to write those first.
    if ((value & EXI_START) == 0) {
        c.control = value;
        return true;
    }
    // Only immediate transfers are modelled: a DMA transfer is refused.
    if ((value & EXI_DMA) != 0) {
        return false;
    }
    // The transfer completes at once. Only the Gecko answers; with no device selected nothing
    // drives the data lines.
    const bool gecko_selected = channel == 1 && (c.param & EXI_DEVICE_SELECT) == EXI_DEVICE_0;
    c.data = gecko_selected ? gecko(c.data) : 0;
    // The start bit reads back clear, so a program waiting for the end of the transfer sees it on
    // its first poll.
    c.control = value & ~EXI_START;
    return true;
}

// The top four bits are the command, and anything but a send is answered with 0.
u32 Registers::gecko(u32 data) {
    if (data >> 28 != GECKO_SEND) {
        return 0;
    }
    // The cast keeps the low 8 bits after the shift, which drops the command above them.
    const char c = static_cast<char>(data >> GECKO_BYTE_SHIFT);
    if (c != '\n' && c != '\r') {
        line_ += c;
    }
    // A carriage return is dropped without ending the line, so "ab\r\n" is reported once, as "ab".
    // A line also goes out on reaching 256 bytes, and what follows starts a new one.
    if (c == '\n' || line_.size() == kLineMax) {
        m_.debug_line = latin1_to_utf8(line_);
        m_.trace().add({{"ev", "debug"}, {"text", m_.debug_line}});
        line_.clear();
    }
    return GECKO_TAKEN;
}

} // namespace sim
