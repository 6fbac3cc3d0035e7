// /dev/sdio/slot0: the SD host controller of the console's front slot, with the card behind it.
#pragma once

#include "sim/clock.h"
#include "sim/ios/device.h"
#include "sim/memory.h"

#include <string>

namespace sim::ios {

// The card in the slot and the faults to inject, from the simulator's options.
struct SdConfig {
    std::string image; // card image file, opened read-only; empty: no card

    // Adds one fault to inject, given as the simulator's --sd-fault option spells it. Returns
    // an empty string, or a one-line reason why spec is not a fault this device knows.
    std::string add_fault(const std::string& spec);
};

class SdioSlot0 : public Device {
  public:
    SdioSlot0(Memory& memory, Clock& clock, const SdConfig& config);

    // Takes the card out of the slot.
    void eject();
    // Puts the card with this image into the slot; false if the image cannot be opened.
    bool insert(const std::string& image);

  private:
    Memory& memory_;
    Clock& clock_;
    SdConfig config_;
};

} // namespace sim::ios
