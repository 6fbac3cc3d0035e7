// The hardware registers a started program reaches with loads and stores once the loader has
// handed the machine over, or a program started directly reaches from its first instruction:
// the video interface (sim/hardware/video_interface.h), the processor interface (interrupt
// cause and mask: the Reset button, the video interface's and Hollywood's interrupts), the
// serial interface (controllers 1 to 4), the expansion interface with the USB Gecko debug
// adapter on channel 1, the audio interface's and the DSP's controls (kept, nothing plays), the
// IPC registers to IOS (sim/hardware/ipc.h), Hollywood's interrupt flags and mask for the
// processor (the IPC's) and its GPIO outputs.
//
// Pure logic over the machine's video, input and trace: the processor that issues the accesses
// lives apart (sim/cpu/cpu.h), so these registers are tested on every build.
#pragma once

#include "platform/gctypes.h"
#include "sim/hardware/ipc.h"
#include "sim/hardware/video_interface.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace sim {

class Machine;

namespace hw {

// Processor interface: interrupt cause (bit 16 the Reset switch's state, 1 = released; the
// sources' bits below it) and interrupt mask. The processor takes the external interrupt while a
// source's cause and mask bits are both set. The Reset switch's press is kept until the program
// writes its bit; the video interface's and Hollywood's bits stand while their source asks, and
// are cleared there.
constexpr u32 PI_INTSR = 0xCC003000;
constexpr u32 PI_INTMR = 0xCC003004;
constexpr u32 PI_RSW = 0x00000002;       // the Reset switch was pressed
constexpr u32 PI_VI = 0x00000100;        // an enabled display interrupt is raised
constexpr u32 PI_HOLLYWOOD = 0x00004000; // Hollywood's flags and mask for the processor meet
// Hollywood's interrupt flags for the processor (a source's bit is set while it asks, and stays
// until the program writes it 1 and the source has stopped asking) and their mask. The IPC's is
// bit 30.
constexpr u32 HW_PPCIRQFLAG = 0xCD000030;
constexpr u32 HW_PPCIRQMASK = 0xCD000034;
constexpr u32 HW_IRQ_IPC = 0x40000000;
// The DSP's 16-bit audio DMA control; the audio interface's control.
constexpr u32 DSP_AUDIO_DMA_CONTROL = 0xCC005036;
constexpr u32 AI_CONTROL = 0xCD006C00;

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
    // The virtual time of the next access, for the registers of the I/O processor's side.
    void at_time(u64 now_us) { now_us_ = now_us; }
    // Whether the last read was a wait: a register that tells of an event (the IPC control,
    // a display interrupt) read again, unchanged and telling of none, with no register
    // written since. The
    // processor then lets time pass to the next event instead of spending it on the loop.
    bool take_wait() { return std::exchange(waiting_, false); }

    // The retrace: a press of the Reset button since the last one raises its interrupt cause;
    // a field the display would scan out against its TV standard is a machine fault
    // (MachineFault).
    void on_retrace();
    // Whether an interrupt source asks for the external interrupt (cause and mask), with the
    // beam and the I/O processor where at_cycle() and at_time() put them.
    bool interrupt_asserted() { return (cause() & pi_mask_) != 0; }
    // The cycle of this field, after the one at_cycle() gave, at which the beam reaches an
    // enabled display interrupt's line; nullopt when none is in the rest of the field.
    std::optional<u64> next_display_interrupt() {
        return video_.next_interrupt(cycle_, frame_cycles_);
    }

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

    u32 serial_in(u32 channel, u32 word) const;
    bool expansion_write(u32 channel, u32 word, u32 value);
    // The Gecko's answer to the immediate transfer of data.
    u32 gecko(u32 data);

    // The processor interface's interrupt cause, and Hollywood's flags for the processor, as
    // their sources stand now.
    u32 cause();
    u32 hollywood_flags();

    // Notes a read of a register that tells of an event; quiet: it tells of none now.
    void polled(u32 addr, u32 value, bool quiet);

    Machine& m_;
    VideoInterface video_;
    IpcInterface ipc_;
    u64 cycle_ = 0;
    u64 frame_cycles_ = 1;
    u64 now_us_ = 0;
    // The event registers read since the last write, with the values they read.
    std::map<u32, u32> polled_;
    bool waiting_ = false;
    u16 dsp_dma_control_ = 0;
    u32 ai_control_ = 0;
    u32 pi_cause_ = 0;
    u32 pi_mask_ = 0;
    u32 hw_flags_ = 0;
    u32 hw_mask_ = 0;
    bool reset_was_down_ = false;
    std::array<u32, 4> si_out_{};
    u32 si_poll_ = 0;
    u32 si_comcsr_ = 0;
    u32 si_sr_ = 0;
    std::array<ExiChannel, 3> exi_{};
    std::string line_; // debug output since the last line feed
};

} // namespace sim
