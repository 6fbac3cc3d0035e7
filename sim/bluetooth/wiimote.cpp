/*
 * Plays a Wii Remote towards the console. Output reports arrive through the L2CAP responder and
 * reach output, which updates the remote's state and answers through acknowledge, send_status or
 * read_memory; these replies leave through input. Button changes and the continuous timer both end
 * in data_report, which builds a payload for the current mode. Frames leave only between link_up
 * and link_down, and link_down puts the reporting settings back to their defaults. Extension data
 * stays zero until the console has made the two initialisation writes.
 */
#include "sim/bluetooth/wiimote.h"

#include "platform/memory.h"

#include <algorithm>
#include <numeric>

namespace sim::bluetooth {

using namespace wiimote;

namespace {

// Nintendo's address block; the last byte is the remote's number.
constexpr Address kAddressBase = 0x001F32B00000;

// Accelerometer at rest, face up, as 10-bit values: 1 g on Z.
constexpr u16 kRestX = 0x202;
constexpr u16 kRestY = 0x201;
constexpr u16 kRestZ = 0x26A;
// Calibration: zero points and 1 g points (their upper 8 bits), no low bits, speaker volume.
constexpr std::array<u8, 9> kCalibrationValues = {0x80, 0x80, 0x80, 0x00, 0x9A,
                                                  0x9A, 0x9A, 0x00, 0x40};
constexpr u8 kBatteryLevel = 0xC0;

// An extension's data bytes at rest (unencrypted, after initialisation), and its calibration.
struct ExtensionInfo {
    Extension kind;
    const char* name;
    ExtensionId id;
    // Copied to registers 0x00 to 0x05 at initialisation, from where data reports take their
    // extension bytes.
    std::array<u8, 6> rest;
    std::array<u8, 16> calibration;
};
// attach and write_memory use the lookup's result directly, so each kind except None needs an
// entry here.
constexpr ExtensionInfo kExtensions[] = {
    // Stick centred, accelerometer at 1 g on Z, C and Z up (set bits).
    {Extension::Nunchuk,
     "nunchuk",
     kNunchukId,
     {0x80, 0x80, 0x80, 0x80, 0xB3, 0x03},
     {0x80, 0x80, 0x80, 0x00, 0xB3, 0xB3, 0xB3, 0x00, 0xE0, 0x20, 0x80, 0xE0, 0x20, 0x80, 0, 0}},
    // Sticks centred, triggers up, every button up (set bits).
    {Extension::Classic,
     "classic",
     kClassicId,
     {0x5F, 0xDF, 0x8F, 0x00, 0xFF, 0xFF},
     {0xFC, 0x04, 0x7E, 0xFC, 0x04, 0x7E, 0xFC, 0x04, 0x7E, 0xFC, 0x04, 0x7E, 0, 0, 0, 0}},
    {Extension::Guitar,
     "guitar",
     kGuitarId,
     {0x20, 0x20, 0x00, 0x0F, 0xFF, 0xFF},
     {0x3F, 0x00, 0x20, 0x3F, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

const ExtensionInfo* extension_info(Extension e) {
    for (const ExtensionInfo& x : kExtensions) {
        if (x.kind == e) {
            return &x;
        }
    }
    return nullptr;
}

// The destination must hold at least ten bytes. The checksum is the low byte of the sum:
// kCalibrationValues add up to 0x38E, with the seed 0x3E3, so the tenth byte is 0xE3.
void put_calibration(std::span<u8> to, std::span<const u8, 9> values) {
    std::copy(values.begin(), values.end(), to.begin());
    to[9] =
        static_cast<u8>(std::accumulate(values.begin(), values.end(), u32{memory::kChecksumSeed}));
}

} // namespace

// The number fills the low bits of the address: 2 gives 00:1F:32:B0:00:02. The callbacks capture
// this, so the object must stay at one place in memory.
Wiimote::Wiimote(int number, Clock& clock, Scheduler& iop, Trace& trace, World& world)
    : Peer(kAddressBase | static_cast<Address>(number), kWiimoteClass), number_(number),
      clock_(clock), iop_(iop), trace_(trace), world_(world),
      l2cap_(
          kMtu,
          [this](u16 psm) {
              // admit uses up the configured refusals, so it is asked for the two HID channels
              // only.
              return psm == kControlPsm || psm == kInterruptPsm ? world_.admit(psm)
                                                                : u16{l2cap::PsmNotSupported};
          },
          [this](u16 psm, std::span<const u8> p) {
              // Output reports come as SET_REPORT on the control channel or as DATA on the
              // interrupt channel; nothing else is taken.
              const u8 header = psm == kControlPsm ? kSetReportOutput : kDataOutput;
              // A frame with no payload passes this test and is turned away by the length check in
              // output.
              if (p.size() >= kReportHeader && p[0] == header) {
                  output(p[1], p.subspan(kReportHeader));
              } else {
                  trace_.add({{"ev", "wiimote"}, {"id", number_}, {"dropped", hex_bytes(p)}});
              }
          },
          [this](Bytes f) {
              if (link_ != nullptr) {
                  link_->send(std::move(f));
              }
          }),
      sync_at_(clock.now_us()) {
    // The two blocks adjoin, 0x16 to 0x1F and 0x20 to 0x29, and each carries its own checksum.
    put_calibration(std::span(eeprom_).subspan(memory::kCalibration, memory::kCalibrationSize),
                    kCalibrationValues);
    put_calibration(
        std::span(eeprom_).subspan(memory::kCalibrationBackup, memory::kCalibrationSize),
        kCalibrationValues);
}

std::optional<u64> Wiimote::discoverable_since(u64 now) const {
    // The end of the window is exclusive: after a sync at 5,000,000 us it is found at 24,999,999
    // but not at 25,000,000.
    if (!on_ || link_ != nullptr || now >= sync_at_ + kSyncUs) {
        return std::nullopt;
    }
    return sync_at_;
}

bool Wiimote::connectable(u64 /*now*/) const {
    // There is no time limit here, so a console that already knows the address can page the remote
    // after the sync window has closed.
    return on_ && link_ == nullptr;
}

void Wiimote::link_up(Link& link) {
    link_ = &link;
    show();
}

void Wiimote::link_down() {
    // Cleared before the reset, so a frame sent during it would be discarded by the send callback.
    link_ = nullptr;
    l2cap_.reset();
    // A continuous report still waiting in the scheduler carries the old number and ends without
    // sending.
    ++generation_;
    leds_ = 0;
    rumble_ = false;
    mode_ = DataButtons;
    continuous_ = false;
    reporting_ = true;
    show();
}

void Wiimote::sync() {
    if (link_ != nullptr) {
        return; // linked already: nothing to find
    }
    // This also switches the remote back on after power_off.
    on_ = true;
    sync_at_ = clock_.now_us();
    trace_.add({{"ev", "wiimote"}, {"id", number_}, {"sync", true}});
}

void Wiimote::power_off() {
    // Cleared first, so code that runs during the drop already finds the remote neither
    // discoverable nor connectable.
    on_ = false;
    if (link_ != nullptr) {
        link_->drop(0x15); // remote device terminated the connection: power off
    }
    show();
}

void Wiimote::set_buttons(u16 buttons) {
    // The mask also keeps 0x6060 clear, where data_report ORs in accelerometer bits.
    buttons &= kButtonsMask;
    if (buttons == buttons_) {
        return;
    }
    buttons_ = buttons;
    // Holding 1 and 2 together is the sync gesture.
    if ((buttons & (One | Two)) == (One | Two) && link_ == nullptr) {
        // The test looks at what is held, not what was just pressed, so adding a third button
        // starts the window again.
        sync();
    }
    // In continuous mode the next timed report carries the change.
    if (!continuous_) {
        data_report();
    }
}

void Wiimote::attach(Extension extension) {
    if (extension == extension_) {
        return;
    }
    extension_ = extension;
    ext_ready_ = false;
    // With 0xFF everywhere, register 0xF0 cannot pass for initialised until the console writes
    // 0x55 there.
    ext_registers_.fill(0xFF);
    trace_.add(
        {{"ev", "wiimote"},
         {"id", number_},
         {"extension", extension == Extension::None ? "none" : extension_info(extension)->name}});
    // A status report, unasked: data reports stop until the mode is set again.
    if (connected()) {
        // extension_ has already changed, so the flag in this report tells the console what was
        // plugged in or removed.
        send_status();
        reporting_ = false;
    }
}

u8 Wiimote::button_byte(size_t i) const {
    // The cast keeps the low byte: Plus with A is 0x1008, sent as 0x10 and then 0x08.
    return static_cast<u8>(i == 0 ? buttons_ >> 8 : buttons_);
}

void Wiimote::input(u8 id, std::span<const u8> payload) {
    // Replies go out on the interrupt channel even when the request came on the control channel.
    Bytes p{kDataInput, id};
    p.insert(p.end(), payload.begin(), payload.end());
    l2cap_.send(kInterruptPsm, p);
}

void Wiimote::show() const {
    trace_.add({{"ev", "wiimote"},
                {"id", number_},
                {"connected", link_ != nullptr},
                {"leds", leds_ >> 4},
                {"rumble", rumble_}});
}

void Wiimote::output(u8 id, std::span<const u8> p) {
    // Ids index the length table from 0x10, so 0x16 takes entry 6 and needs 21 bytes; longer
    // payloads pass. The cases below read fixed offsets on the strength of this check. A rejected
    // report leaves the rumble state alone.
    if (id < kFirstOutput || id > kLastOutput || p.size() < kOutputLength[id - kFirstOutput]) {
        trace_.add({{"ev", "wiimote"}, {"id", number_}, {"ignored_report", id}});
        return;
    }
    // Every output report carries the rumble bit.
    const bool rumble = (p[0] & kRumbleBit) != 0;
    const u8 old_leds = leds_;
    const bool old_rumble = rumble_;
    rumble_ = rumble;
    const bool ack = (p[0] & kAcknowledgeBit) != 0;
    switch (id) {
    case Rumble:
        break;
    case Leds:
        leds_ = p[0] & kLedMask;
        break;
    case ReportMode:
        if (data_layout(p[1]) == nullptr) {
            acknowledge(id, ack::kError);
            break;
        }
        // Only a mode with a layout gets this far, and data_report depends on that when it
        // dereferences the lookup. Setting a mode also ends the pause begun by attach.
        mode_ = p[1];
        continuous_ = (p[0] & kContinuousBit) != 0;
        reporting_ = true;
        if (continuous_) {
            // The new number retires any earlier timer chain; otherwise two chains would run side
            // by side and double the report rate.
            continuous(++generation_);
        }
        break;
    case IrEnable:
    case IrEnable2:
        ir_ = (p[0] & 0x04) != 0;
        break;
    case SpeakerEnable:
        speaker_ = (p[0] & 0x04) != 0;
        break;
    case StatusRequest:
        send_status();
        break;
    case WriteMemory:
        // At most the 16 data bytes the report holds.
        if (p[memory::kWriteSize] == 0 || p[memory::kWriteSize] > memory::kWriteMax) {
            acknowledge(WriteMemory, ack::kError);
            break;
        }
        write_memory(load_be32(p.data() + memory::kAddress),
                     p.subspan(memory::kWriteData, p[memory::kWriteSize]));
        break;
    case ReadMemory:
        read_memory(load_be32(p.data() + memory::kAddress),
                    load_be16(p.data() + memory::kReadSize));
        break;
    default:
        break;
    }
    // These three are answered, if at all, by their own handlers.
    if (ack && id != WriteMemory && id != StatusRequest && id != ReadMemory) {
        acknowledge(id, ack::kOk);
    }
    if (leds_ != old_leds || rumble_ != old_rumble) {
        show();
    }
}

void Wiimote::acknowledge(u8 report, u8 result) {
    std::array<u8, ack::kSize> p{button_byte(0), button_byte(1)};
    p[ack::kReport] = report;
    p[ack::kResult] = result;
    input(Acknowledge, p);
}

void Wiimote::send_status() {
    std::array<u8, status::kSize> p{button_byte(0), button_byte(1)};
    // The LEDs already sit in the high nibble and the flags in the low one: LED 1 with an
    // extension gives 0x12.
    p[status::kFlags] =
        static_cast<u8>(leds_ | (extension_ != Extension::None ? status::Extension : 0) |
                        (speaker_ ? status::Speaker : 0) | (ir_ ? status::Ir : 0));
    p[status::kBattery] = kBatteryLevel;
    input(Status, p);
}

void Wiimote::read_memory(u32 address, u16 size) {
    // Address 0x04A400FA splits into the register space, block 0xA4 and register 0xFA.
    const bool registers = (address >> 24 & memory::kRegisterSpace) != 0;
    const u32 offset = address & 0xFFFFFF;
    const auto reply = [&](u32 at, u8 n, u8 error, std::span<const u8> data) {
        std::array<u8, read_reply::kSize> p{button_byte(0), button_byte(1)};
        // n runs from 1 to 16: a full chunk without error gives 0xF0, and an error reply with n =
        // 1 and error 8 gives 0x08.
        p[read_reply::kSizeError] = static_cast<u8>((n - 1) << 4 | error);
        store_be16(p.data() + read_reply::kOffset, static_cast<u16>(at));
        std::copy(data.begin(), data.end(), p.begin() + read_reply::kData);
        input(ReadData, p);
    };
    // The size field holds the size minus one and cannot express an empty read, so none is
    // answered.
    if (size == 0) {
        return;
    }
    // Where the bytes come from: the EEPROM, or a register block; error if none.
    std::span<const u8> source;
    u32 base = 0;
    u8 error = read_reply::kOk;
    if (!registers) {
        if (offset + size > memory::kEepromSize) {
            error = read_reply::kNoSuchAddress;
        }
        source = eeprom_;
    } else if (offset >> 16 == memory::kExtension) {
        if (extension_ == Extension::None) {
            error = read_reply::kWriteOnly;
        }
        source = ext_registers_;
        base = memory::kExtension << 16;
    } else if (offset >> 16 == memory::kCamera) {
        // The camera block reads as zeros whatever was written, because write_memory stores
        // nothing for it.
        static const std::array<u8, 256> kCameraRegisters{};
        source = kCameraRegisters;
        base = memory::kCamera << 16;
    } else {
        error = read_reply::kWriteOnly; // the speaker, and nothing at all elsewhere
    }
    // The whole range is checked before any data goes out, so a failed read gives one error reply
    // and no partial data. Six bytes from extension register 0xFA just fit, as 0xFA + 6 = 256;
    // seven do not.
    if (error != read_reply::kOk || offset - base + size > source.size()) {
        return reply(offset, 1, error != read_reply::kOk ? error : read_reply::kNoSuchAddress, {});
    }
    // A read of 20 bytes at 0x0016 becomes two replies: 16 bytes at 0x0016 and 4 at 0x0026.
    for (u32 done = 0; done < size; done += read_reply::kChunk) {
        const u8 n = static_cast<u8>(std::min<u32>(read_reply::kChunk, size - done));
        reply(offset + done, n, read_reply::kOk, source.subspan(offset - base + done, n));
    }
}

void Wiimote::write_memory(u32 address, std::span<const u8> data) {
    const bool registers = (address >> 24 & memory::kRegisterSpace) != 0;
    const u32 offset = address & 0xFFFFFF;
    if (!registers) {
        if (offset + data.size() > memory::kEepromSize) {
            return acknowledge(WriteMemory, read_reply::kNoSuchAddress);
        }
        std::copy(data.begin(), data.end(), eeprom_.begin() + offset);
        return acknowledge(WriteMemory, ack::kOk);
    }
    if (offset >> 16 == memory::kExtension) {
        if (extension_ == Extension::None) {
            return acknowledge(WriteMemory, read_reply::kWriteOnly);
        }
        const u8 reg = static_cast<u8>(offset);
        if (reg + data.size() > ext_registers_.size()) {
            return acknowledge(WriteMemory, read_reply::kNoSuchAddress);
        }
        // Stored before the test below, which finds the 0x55 left at 0xF0 by an earlier write.
        std::copy(data.begin(), data.end(), ext_registers_.begin() + reg);
        // The unencrypted initialisation: 0x55 at F0, then 0x00 at FB. The extension then
        // shows its identifier and calibration.
        if (reg == memory::kExtInit2 && data[0] == memory::kExtInit2Value &&
            ext_registers_[memory::kExtInit1] == memory::kExtInit1Value) {
            const ExtensionInfo& x = *extension_info(extension_);
            std::copy(x.calibration.begin(), x.calibration.end(),
                      ext_registers_.begin() + memory::kExtCalibration);
            // The identifier fills 0xFA to 0xFF and so replaces what was just written from 0xFB
            // on.
            std::copy(x.id.begin(), x.id.end(), ext_registers_.begin() + memory::kExtId);
            std::copy(x.rest.begin(), x.rest.end(), ext_registers_.begin());
            ext_ready_ = true;
        }
    }
    // Writes to the other register blocks also end here: acknowledged, with nothing stored.
    acknowledge(WriteMemory, ack::kOk);
}

void Wiimote::data_report() {
    if (!connected() || !reporting_) {
        return;
    }
    const DataLayout& l = *data_layout(mode_);
    std::array<u8, kLongestData> p{button_byte(0), button_byte(1)};
    size_t at = kAccel;
    if (l.accel) {
        // Bits 9-2 in the accelerometer bytes, the low bits in the buttons word (0x6060).
        p[0] |= static_cast<u8>((kRestX & 3) << 5);
        // Y and Z send only bit 1 of their low two. At rest X gives 2 << 5 = 0x40 in the first
        // byte, and Z, whose bit 1 is set, gives 0x40 in the second.
        p[1] |= static_cast<u8>((kRestY >> 1 & 1) << 5 | (kRestZ >> 1 & 1) << 6);
        p[at++] = static_cast<u8>(kRestX >> 2);
        p[at++] = static_cast<u8>(kRestY >> 2);
        p[at++] = static_cast<u8>(kRestZ >> 2);
    }
    // No object before the camera: IR bytes all set when it is on.
    std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(at), l.ir, ir_ ? 0xFF : 0x00);
    at += l.ir;
    if (ext_ready_) {
        // Only six bytes are kept, so a longer extension part ends in zeros: 13 of them in mode
        // 0x34, which has room for 19.
        std::copy_n(ext_registers_.begin(), std::min<size_t>(l.ext, 6),
                    p.begin() + static_cast<std::ptrdiff_t>(at));
    }
    input(l.id, std::span(p).first(l.size));
}

void Wiimote::continuous(u32 generation) {
    if (generation != generation_ || !continuous_) {
        return;
    }
    data_report();
    // Scheduled again even when data_report held back, for instance because a channel was not open
    // yet; only the test at the top ends the chain. The callback holds this, so the remote must
    // outlive its pending events.
    iop_.at(clock_.now_us() + kReportUs, [this, generation] { continuous(generation); });
}

} // namespace sim::bluetooth
