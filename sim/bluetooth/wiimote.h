// A virtual Wii Remote in range of the console: found for about 20 seconds after its sync
// gesture, linked by the console's page, its HID channels on PSM 0x11 and 0x13 set up by its
// L2CAP responder, and its output reports answered as a real one answers them.
#pragma once

#include "sim/bluetooth/l2cap.h"
#include "sim/bluetooth/wiimote_reports.h"
#include "sim/bluetooth/world.h"
#include "sim/clock.h"
#include "sim/scheduler.h"
#include "sim/trace.h"

#include <array>
#include <optional>

namespace sim::bluetooth {

class Wiimote : public Peer {
  public:
    // How long the sync gesture keeps it discoverable.
    static constexpr u64 kSyncUs = 20'000'000;
    // In continuous reporting, a report this often.
    static constexpr u64 kReportUs = 10'000;

    // number: 1 to 4, which sets its address. It is in sync mode from now on.
    Wiimote(int number, Clock& clock, Scheduler& iop, Trace& trace, World& world);

    std::optional<u64> discoverable_since(u64 now) const override;
    bool connectable(u64 now) const override;
    void link_up(Link& link) override;
    void link_down() override;
    void receive(std::span<const u8> frame) override { l2cap_.receive(frame); }

    // The user's side.
    void sync();                   // the sync button, or 1+2 held together
    void power_off();              // its power button: the link goes
    void set_buttons(u16 buttons); // the buttons held from now on
    void attach(wiimote::Extension extension);
    void detach() { attach(wiimote::Extension::None); }

    // What it shows, for the trace and the front ends.
    int number() const { return number_; }
    bool on() const { return on_; }
    bool connected() const {
        return l2cap_.open(wiimote::kControlPsm) && l2cap_.open(wiimote::kInterruptPsm);
    }
    u8 leds() const { return leds_ >> 4; } // bit 0 is LED 1
    bool rumble() const { return rumble_; }
    u16 buttons() const { return buttons_; }
    u8 report_mode() const { return mode_; }

  private:
    void output(u8 id, std::span<const u8> payload);
    void input(u8 id, std::span<const u8> payload);
    void send_status();
    void acknowledge(u8 report, u8 result);
    void read_memory(u32 address, u16 size);
    void write_memory(u32 address, std::span<const u8> data);
    void data_report();
    void continuous(u32 generation);
    void show() const;
    u8 button_byte(size_t i) const;

    int number_;
    Clock& clock_;
    Scheduler& iop_;
    Trace& trace_;
    World& world_;
    l2cap::Responder l2cap_;
    Link* link_ = nullptr;
    bool on_ = true;
    u64 sync_at_ = 0;
    u16 buttons_ = 0;
    u8 leds_ = 0;
    bool rumble_ = false;
    bool ir_ = false;
    bool speaker_ = false;
    u8 mode_ = wiimote::DataButtons;
    bool continuous_ = false;
    bool reporting_ = true; // off after a status report it sent unasked, until the mode is set
    u32 generation_ = 0;    // of the continuous reports
    std::array<u8, wiimote::memory::kEepromSize> eeprom_{};
    wiimote::Extension extension_ = wiimote::Extension::None;
    std::array<u8, 256> ext_registers_{};
    bool ext_ready_ = false; // the two initialisation writes were made
};

} // namespace sim::bluetooth
