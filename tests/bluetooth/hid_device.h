// A HID device in range for the Bluetooth stack's tests, and the frames it sends the host.
#pragma once

#include "sim/bluetooth/l2cap.h"
#include "sim/bluetooth/world.h"

#include <optional>
#include <span>

namespace bte_test {

// A HID device in range with a Wii Remote's class: it takes channels on PSM 0x11 and 0x13 (as
// the world's refusal faults let it) and answers a status request (output report 0x15) on the
// control channel with a status report on the interrupt channel.
class HidDevice : public sim::bluetooth::Peer {
  public:
    HidDevice(sim::bluetooth::Address address, sim::bluetooth::World& world)
        : Peer(address, sim::bluetooth::kWiimoteClass),
          l2cap_(
              185,
              [&world](u16 psm) -> u16 {
                  return psm == 0x11 || psm == 0x13 ? world.admit(psm)
                                                    : u16{sim::bluetooth::l2cap::PsmNotSupported};
              },
              [this](u16 psm, std::span<const u8> p) {
                  if (psm == 0x11 && p.size() >= 2 && p[0] == 0x52 && p[1] == 0x15) {
                      const u8 status[] = {0xA1, 0x20, 0, 0, 0, 0, 0, 0xC0};
                      l2cap_.send(0x13, status);
                  }
              },
              [this](sim::bluetooth::Bytes f) { inject(std::move(f)); }) {}
    std::optional<u64> discoverable_since(u64 /*now*/) const override { return 0; }
    bool connectable(u64 /*now*/) const override { return true; }
    void link_up(sim::bluetooth::Link& link) override { link_ = &link; }
    void link_down() override {
        link_ = nullptr;
        l2cap_.reset();
    }
    void receive(std::span<const u8> frame) override { l2cap_.receive(frame); }

    // Sends the host any L2CAP frame, well-formed or not, while the link is up.
    void inject(sim::bluetooth::Bytes frame) {
        if (link_ != nullptr) {
            link_->send(std::move(frame));
        }
    }
    // Sends payload on the open channel of psm.
    bool send(u16 psm, const sim::bluetooth::Bytes& payload) { return l2cap_.send(psm, payload); }

  private:
    sim::bluetooth::Link* link_ = nullptr;
    sim::bluetooth::l2cap::Responder l2cap_;
};

// The address of the n-th HID device a test puts in range.
constexpr sim::bluetooth::Address hid_address(int n) {
    return 0x00191D000001 + static_cast<sim::bluetooth::Address>(n);
}

} // namespace bte_test
