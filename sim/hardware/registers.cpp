/*
 * Decodes the address of a load or store and hands the access to the video or IPC model, or serves
 * it from plain fields kept here. Interrupt state is partly stored and partly derived: the Reset
 * press is latched at the retrace, while the video and Hollywood causes are worked out anew at
 * each look. Accesses are evaluated at the time held in cycle_, frame_cycles_ and now_us_, so
 * these must be current before a call. Reads of the status words a program waits on also feed
 * waiting_, and any write starts that observation afresh.
 */
#include "sim/hardware/registers.h"

#include "platform/memory.h"
#include "platform/processor.h"
#include "sim/latin1.h"
#include "sim/machine.h"

#include <algorithm>

namespace sim {

using namespace hw;

namespace {

// Longest debug line kept whole; a longer one is cut there.
constexpr size_t kLineMax = 256;

// The difference is taken only once addr is known not to be below base, so it can't wrap, and no
// end address has to be computed.
constexpr bool in(u32 addr, u32 base, u32 size) {
    return addr >= base && addr - base < size;
}

} // namespace

// The button's present state is the starting point, so one already held down at construction does
// not count as a press.
Registers::Registers(Machine& m) : m_(m), video_(m), ipc_(m), reset_was_down_(m.reset_down) {}

void Registers::on_retrace() {
    video_.on_retrace();
    // Only a change from up to down between two retraces raises the cause: holding the button
    // raises it once.
    if (m_.reset_down && !reset_was_down_) {
        pi_cause_ |= PI_RSW;
    }
    reset_was_down_ = m_.reset_down;
}

u32 Registers::hollywood_flags() {
    // The flag is latched: it outlasts the IPC's request until the program clears it, and comes
    // back at the next look if the IPC still asks.
    if (ipc_.interrupting(now_us_)) {
        hw_flags_ |= HW_IRQ_IPC;
    }
    return hw_flags_;
}

// The video and Hollywood bits are never stored in pi_cause_, so writing them to PI_INTSR does not
// clear them; their source has to stop asking.
u32 Registers::cause() {
    return pi_cause_ | (video_.interrupting(cycle_, frame_cycles_) ? PI_VI : 0) |
           ((hollywood_flags() & hw_mask_) != 0 ? PI_HOLLYWOOD : 0);
}

// Tells a program that spins on a status word from one that looks once. Reading a quiet 0 sets
// waiting_ to false the first time and to true the second; a changed or non-quiet value makes it
// false again.
void Registers::polled(u32 addr, u32 value, bool quiet) {
    const auto [it, first] = polled_.try_emplace(addr, value);
    waiting_ = quiet && !first && it->second == value;
    it->second = value;
}

u32 Registers::serial_in(u32 channel, u32 word) const {
    if (word == SI_IN_HIGH) {
        m_.input().polled();
        // The buttons take the upper half and the sticks the lower: with nothing pressed the word
        // is 0x00808080.
        const u16 buttons = m_.input().pressed(static_cast<int>(channel)) | SI_BUTTONS_FIXED;
        return u32{buttons} << 16 | SI_STICKS_CENTRED;
    }
    return SI_LOW_CENTRED;
}

std::optional<u32> Registers::read(u32 addr, unsigned size) {
    if (size != 4 && size != 2) {
        return std::nullopt;
    }
    if (in(addr, VI_BASE, VI_SIZE) && addr % size == 0) {
        const u32 offset = addr - VI_BASE;
        const u16 hi = video_.read(offset, cycle_, frame_cycles_);
        if (size == 2) {
            return hi;
        }
        const u32 value = u32{hi} << 16 | video_.read(offset + 2, cycle_, frame_cycles_);
        // Of the video registers only the display interrupt words count as polled, and they are
        // quiet until their raised bit is set.
        if (offset >= VI_DI0 - VI_BASE && offset < VI_DI0 - VI_BASE + 16) {
            polled(addr, value, (value & VI_DI_RAISED) == 0);
        }
        return value;
    }
    if (addr == DSP_AUDIO_DMA_CONTROL && size == 2) {
        return dsp_dma_control_;
    }
    if (size != 4) {
        return std::nullopt;
    }
    // The IPC gives nullopt for addresses that are not its own, which lets the decoding go on
    // below.
    if (const auto value = ipc_.read(addr, now_us_)) {
        if (addr == IPC_PPCCTRL) {
            polled(addr, *value, (*value & (IPC_ACK | IPC_REPLY)) == 0);
        }
        return value;
    }
    if (addr == PI_INTSR) {
        return cause() | (m_.reset_down ? 0 : PI_RESET_RELEASED);
    }
    if (addr == PI_INTMR) {
        return pi_mask_;
    }
    if (addr == HW_PPCIRQFLAG) {
        return hollywood_flags();
    }
    if (addr == HW_PPCIRQMASK) {
        return hw_mask_;
    }
    if (addr == AI_CONTROL) {
        return ai_control_;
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
        // The order must follow the register offsets, as the index is the byte offset within the
        // channel divided by 4: control, at 0x0C, is words[3].
        const u32 words[] = {c.param, c.dma_addr, c.dma_len, c.control, c.data};
        return words[(addr - EXI_BASE) % EXI_CHANNEL_STRIDE / 4];
    }
    return std::nullopt;
}

bool Registers::write(u32 addr, unsigned size, u32 value) {
    // The program acts: what it waits for may be something else now.
    polled_.clear();
    if (in(addr, VI_BASE, VI_SIZE) && (size == 2 || size == 4) && addr % size == 0) {
        const u32 offset = addr - VI_BASE;
        if (size == 4) {
            // A word is stored as two halves, the upper one at the lower address, both at the same
            // beam position.
            video_.write(offset, static_cast<u16>(value >> 16), cycle_, frame_cycles_);
            video_.write(offset + 2, static_cast<u16>(value), cycle_, frame_cycles_);
        } else {
            video_.write(offset, static_cast<u16>(value), cycle_, frame_cycles_);
        }
        return true;
    }
    if (addr == DSP_AUDIO_DMA_CONTROL && size == 2) {
        dsp_dma_control_ = static_cast<u16>(value);
        return true;
    }
    if (size != 4) {
        return false;
    }
    if (ipc_.write(addr, value, now_us_)) {
        return true;
    }
    if (addr == PI_INTSR) {
        // Bits written as 1 are cleared and the others stay, so a program can acknowledge one
        // cause without losing another.
        pi_cause_ &= ~value;
        return true;
    }
    if (addr == PI_INTMR) {
        pi_mask_ = value;
        return true;
    }
    if (addr == HW_PPCIRQFLAG) {
        hw_flags_ &= ~value;
        return true;
    }
    if (addr == HW_PPCIRQMASK) {
        hw_mask_ = value;
        return true;
    }
    if (addr == AI_CONTROL) {
        ai_control_ = value;
        return true;
    }
    if (addr == HW_GPIO_OUT) {
        m_.gpio_out = value;
        m_.trace().add({{"ev", "hw_write"}, {"addr", addr}, {"value", value}});
        return true;
    }
    // Only the output words accept a store; one to an input word matches nothing further down and
    // ends as false.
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
    // Without the start bit the control word is just stored and the data word keeps its value.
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
    // The reply replaces the byte sent in the same data word, so the program must read it before
    // loading the next one.
    c.data = gecko_selected ? gecko(c.data) : 0;
    // The start bit is dropped here, so a program that waits for it to clear goes on at its first
    // read.
    c.control = value & ~EXI_START;
    return true;
}

u32 Registers::gecko(u32 data) {
    if (data >> 28 != GECKO_SEND) {
        return 0;
    }
    // The cast keeps the low 8 bits after the shift: 0xB4100000 becomes 0xB41, and then 0x41, 'A'.
    const char c = static_cast<char>(data >> GECKO_BYTE_SHIFT);
    if (c != '\n' && c != '\r') {
        line_ += c;
    }
    // One character is added per call and a full line is emptied at once, so the equality can't be
    // skipped over. What follows a cut goes on as a new line.
    if (c == '\n' || line_.size() == kLineMax) {
        m_.debug_line = latin1_to_utf8(line_);
        m_.trace().add({{"ev", "debug"}, {"text", m_.debug_line}}, now_us_);
        // The program's text channel, as Dolphin's log gives it too: a script's wait sees it.
        m_.reports.push_back(m_.debug_line);
        line_.clear();
    }
    return GECKO_TAKEN;
}

} // namespace sim
