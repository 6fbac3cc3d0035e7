// /dev/sdio/slot0: the SD host controller of the console's front slot, with the card behind it.
//
// The card is backed by an image file opened read-only; nothing is ever written to it: a
// standard-capacity card (byte addresses, up to 4 GiB) or a high-capacity one (block numbers, in
// units of 512 KiB, up to 2 TiB: SDHC, and SDXC above 32 GiB), with the registers each has (the
// card specific data by CMD9, the operating conditions by request 12). Every
// record is checked as the host controller and the I/O processor would check it: a malformed
// request gets IPC_EINVAL, a command the card refuses or does not answer gets IPC_EIO (with the
// card's R1 status in the first response word when it answered). Nothing is silently accepted.
#pragma once

#include "sim/clock.h"
#include "sim/ios/device.h"
#include "sim/trace.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim::ios {

// The card in the slot and the faults to inject, from the simulator's options.
struct SdConfig {
    // A request that fails by injection (IPC_EACCES for the open, IPC_EIO otherwise), or a
    // block that fails to read a number of times.
    enum class Step { Open, Reset, Clock, WriteRegister, ReadRegister, Status, Command, Block };
    struct Failure {
        Step step;
        u32 command = 0;          // the SD command index, for Step::Command
        std::optional<u32> times; // fails this many times, then works; always when empty
        u32 block = 0;            // the 512-byte block, for Step::Block
    };

    std::string image;             // card image file, opened read-only; empty: no card
    bool no_card = false;          // the slot is empty at power-on; `insert` puts the image in
    bool high_capacity = false;    // a block-addressed card (also for an image above 4 GiB)
    std::optional<u64> capacity;   // a high-capacity card's size in bytes; the image's otherwise
                                   // (a card above 32 GiB is an SDXC card; 2 TiB at most)
    std::set<u32> bad_sectors;     // 512-byte blocks of the card that always fail to read
    std::vector<Failure> failures; // requests that fail, blocks that fail for a while
    std::optional<u32> pull;       // the card leaves the slot when a read first asks for this block

    // Adds one fault to inject, given as the simulator's --sd-fault option spells it. Returns
    // an empty string, or a one-line reason why spec is not a fault this device knows.
    std::string add_fault(const std::string& spec);
};

class SdioSlot0 : public Device {
  public:
    // The device's requests: by ioctl, and SendCommand by ioctlv too.
    enum class Request : u32 {
        WriteRegister = 1, // write a host controller register
        ReadRegister = 2,  // read a host controller register
        ResetCard = 4,     // reset and identify the card; the reply carries its RCA
        SetClock = 6,      // set the card clock (the word is half the divisor)
        SendCommand = 7,   // send an SD command (ioctl), or one that moves data (ioctlv)
        GetStatus = 11,    // the slot's status word
        GetOcr = 12,       // the card's operating conditions register
    };
    enum class CardState { Idle, Standby, Transfer };

    // Throws std::runtime_error when config names an image that cannot be opened.
    SdioSlot0(Clock& clock, Trace& trace, const SdConfig& config);

    // Takes the card out of the slot.
    void eject();
    // Puts the card with this image (the configured one when empty) into the slot, freshly
    // powered. False, and the slot as it was, if the image cannot be opened.
    bool insert(const std::string& image);

    // The card's state, or nullopt with the slot empty.
    std::optional<CardState> card_state() const;
    // The Host Control register as last written.
    u8 host_control() const { return host_control_; }

    s32 open(u32 mode, Decoded& decoded) override;
    s32 ioctl(const IoctlRequest& req, Decoded& decoded) override;
    s32 ioctlv(const IoctlvRequest& req, Decoded& decoded) override;

  private:
    struct CloseFile {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    struct Card {
        // Read by block with pread: no stream position or buffer to keep.
        std::unique_ptr<std::FILE, CloseFile> image;
        u64 image_size = 0;
        u64 blocks = 0; // capacity in 512-byte blocks
        bool high_capacity = false;
        CardState state = CardState::Idle;
        u16 rca = 0;
        bool app_cmd = false; // the previous command was CMD55
        u32 bus_width = 1;
    };
    struct Command;

    std::optional<Card> load(const std::string& path) const;
    bool fails(SdConfig::Step step, u32 command = 0, u64 block = 0);
    bool pulled_by(u32 index, u32 argument, u32 block_count);
    s32 write_register(const IoctlRequest& req, Decoded& decoded);
    s32 read_register(const IoctlRequest& req, Decoded& decoded);
    s32 reset(const IoctlRequest& req, Decoded& decoded);
    s32 set_clock(const IoctlRequest& req, Decoded& decoded);
    s32 get_status(const IoctlRequest& req, Decoded& decoded);
    s32 get_ocr(const IoctlRequest& req, Decoded& decoded);
    s32 send_command(const Buffer& record, const Buffer* data, const Buffer& response,
                     Decoded& decoded);
    s32 card_command(Card& card, const Command& cmd, const Buffer* data, u32 (&response)[4],
                     Decoded& decoded);
    s32 read_blocks(Card& card, const Command& cmd, const Buffer& data, u32& r1, Decoded& decoded);

    Clock& clock_;
    Trace& trace_;
    SdConfig config_;
    std::optional<Card> card_;
    u8 host_control_ = 0;
    std::optional<u32> clock_word_; // transfer clock; unset after a reset (identification clock)
    u32 resets_ = 0;                // card resets so far: each hands out a new RCA
};

} // namespace sim::ios
