// The hardware registers a started program reaches with loads and stores once the loader has
// handed the machine over: the video interface (display configuration, the frame buffer shown,
// the current line), the processor interface (the Reset button), the serial interface
// (controllers 1 to 4), the expansion interface with the USB Gecko debug adapter on channel 1,
// and the Hollywood GPIO outputs.
//
// Pure logic over the machine's video, input and trace: the processor that issues the accesses
// lives apart (sim/cpu/cpu.h), so these registers are tested on every build.
#pragma once

#include "platform/gctypes.h"

#include <array>
#include <optional>
#include <string>

namespace sim {

class Machine;

namespace hw {

// Video interface.
constexpr u32 VI_DCR = 0xCC002002;  // 16-bit display configuration
constexpr u32 VI_TFBL = 0xCC00201C; // top-field frame buffer
constexpr u32 VI_BFBL = 0xCC002024; // bottom-field frame buffer
constexpr u32 VI_VCT = 0xCC00202C;  // 16-bit current line, 1 at the start of a field
constexpr u32 VI_HCT = 0xCC00202E;  // 16-bit position in the line, 1 at its start
// Frame-buffer register: bit 28 set means the low 24 bits hold the address shifted right by 5.
constexpr u32 VI_FBL_SHIFTED = 0x10000000;
// Display configuration bits.
constexpr u16 VI_DCR_ENABLE = 0x0001;
constexpr u16 VI_DCR_NONINTERLACED = 0x0004;
constexpr int VI_DCR_FORMAT_SHIFT = 8; // 0 NTSC, 1 PAL, 2 MPAL

// Processor interface: interrupt cause (bit 16 the Reset switch's state, 1 = released; the
// sources' bits below it, cleared by writing them) and interrupt mask. The processor takes the
// external interrupt while a source's cause and mask bits are both set.
constexpr u32 PI_INTSR = 0xCC003000;
constexpr u32 PI_INTMR = 0xCC003004;
constexpr u32 PI_RSW = 0x00000002; // the Reset switch was pressed

// Serial interface: channel n's output and input words at 0x0C * n; poll, communication
// control and status after them.
constexpr u32 SI_BASE = 0xCC006400;
constexpr u32 SI_CHANNEL_STRIDE = 0x0C;
constexpr u32 SI_OUT = 0x00;
constexpr u32 SI_IN_HIGH = 0x04;
constexpr u32 SI_IN_LOW = 0x08;
constexpr u32 SI_POLL = 0xCC006430;
constexpr u32 SI_COMCSR = 0xCC006434;
constexpr u32 SI_SR = 0xCC006438;
// A standard controller's input: bit 0x0080 of the button word always set, sticks centred.
constexpr u16 SI_BUTTONS_FIXED = 0x0080;
constexpr u32 SI_STICKS_CENTRED = 0x8080;
constexpr u32 SI_LOW_CENTRED = 0x80800000; // C stick centred, triggers released

// Expansion interface: three channels of five words (parameter, DMA address, DMA length,
// control, data).
constexpr u32 EXI_BASE = 0xCC006800;
constexpr u32 EXI_CHANNEL_STRIDE = 0x14;
constexpr u32 EXI_PARAM = 0x00;
constexpr u32 EXI_DMA_ADDR = 0x04;
constexpr u32 EXI_DMA_LEN = 0x08;
constexpr u32 EXI_CONTROL = 0x0C;
constexpr u32 EXI_DATA = 0x10;
constexpr u32 EXI_DEVICE_SELECT = 0x380; // parameter bits 7-9: one bit per device, 0x80 device 0
constexpr u32 EXI_DEVICE_0 = 0x080;
constexpr u32 EXI_START = 0x01; // control: transfer started, cleared when done
constexpr u32 EXI_DMA = 0x02;   // control: DMA instead of an immediate transfer
// USB Gecko, channel 1 device 0: the command in the data word's top nibble, the byte below it;
// the reply's bit 26 says the adapter took the byte.
constexpr u32 GECKO_SEND = 0xB;
constexpr int GECKO_BYTE_SHIFT = 20;
constexpr u32 GECKO_TAKEN = 0x04000000;

// Hollywood GPIO outputs.
constexpr u32 HW_GPIO_OUT = 0xCD0000C0;

} // namespace hw

class Registers {
  public:
    explicit Registers(Machine& m);

    // Where the video beam is: cycle processor cycles into a field of frame_cycles; the
    // processor says it before each access, since the current line follows virtual time.
    void at_cycle(u64 cycle, u64 frame_cycles) {
        cycle_ = cycle;
        frame_cycles_ = frame_cycles;
    }

    // The retrace: a press of the Reset button since the last one raises its interrupt cause.
    void on_retrace();
    // Whether an interrupt source asks for the external interrupt (cause and mask).
    bool interrupt_asserted() const { return (pi_cause_ & pi_mask_) != 0; }

    // An access of size bytes (1, 2 or 4) at addr. nullopt (read) or false (write) where no
    // register of that size answers: the processor takes it as a machine fault.
    std::optional<u32> read(u32 addr, unsigned size);
    bool write(u32 addr, unsigned size, u32 value);

  private:
    struct ExiChannel {
        u32 param = 0;
        u32 dma_addr = 0;
        u32 dma_len = 0;
        u32 control = 0;
        u32 data = 0;
    };

    std::optional<u16> video_half(u32 offset) const;
    u32 serial_in(u32 channel, u32 word) const;
    bool expansion_write(u32 channel, u32 word, u32 value);
    // The Gecko's answer to the immediate transfer of data.
    u32 gecko(u32 data);

    Machine& m_;
    u64 cycle_ = 0;
    u64 frame_cycles_ = 1;
    u32 pi_cause_ = 0;
    u32 pi_mask_ = 0;
    bool reset_was_down_ = false;
    std::array<u32, 4> si_out_{};
    u32 si_poll_ = 0;
    u32 si_comcsr_ = 0;
    u32 si_sr_ = 0;
    std::array<ExiChannel, 3> exi_{};
    std::string line_; // debug output since the last line feed
};

} // namespace sim
