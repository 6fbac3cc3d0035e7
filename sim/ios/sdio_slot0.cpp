#include "sim/ios/sdio_slot0.h"

namespace sim::ios {

std::string SdConfig::add_fault(const std::string& spec) { return "unknown SD fault: " + spec; }

SdioSlot0::SdioSlot0(Memory& memory, Clock& clock, const SdConfig& config)
    : Device("/dev/sdio/slot0"), memory_(memory), clock_(clock), config_(config) {}

void SdioSlot0::eject() {
    config_.image.clear();
}

bool SdioSlot0::insert(const std::string& image) {
    config_.image = image;
    return true;
}

} // namespace sim::ios
