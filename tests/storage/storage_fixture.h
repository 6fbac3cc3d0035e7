// A powered-on machine with a card in the slot, for the SD driver and the disk glue, and the
// requests they sent as the trace recorded them.
#pragma once

#include "storage/sdio.h"
#include "tests/sim/ios/card_image.h"
#include "tests/support/card_machine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace storage_test {

using card_image::pattern_sector;
using card_image::Sector;
using card_image::TempImage;

// The requests of a whole bring-up on the open device, in order.
inline const std::vector<std::string> kBringUp = {"reset",      "get_status",  "CMD7",
                                                  "CMD16",      "CMD55",       "ACMD6",
                                                  "read_hcreg", "write_hcreg", "set_clock"};

inline std::vector<std::string> opened(std::vector<std::string> requests) {
    requests.insert(requests.begin(), "open");
    return requests;
}

// The R1 card status of a card in transfer state: state 4 in bits 12-9, READY_FOR_DATA bit 8.
constexpr u32 kTransfer = 4 << 9 | 0x100;

class StorageTest : public testing::Test {
  protected:
    // Powers the machine on as the runtime does (platform services open, so the driver's
    // descriptor is positive), by default with a card of 64 pattern sectors.
    void power_on(const std::vector<std::string>& faults = {}) {
        if (!image) {
            image.emplace(64 * 512);
        }
        power_on_with(image->path(), faults);
    }
    void power_on_with(const std::string& path, const std::vector<std::string>& faults = {}) {
        sim::ios::SdConfig sd;
        sd.image = path;
        for (const std::string& f : faults) {
            ASSERT_EQ(sd.add_fault(f), "");
        }
        // One machine at a time: it owns the process's standard streams.
        machine.reset();
        machine.emplace(sd);
    }
    // The driver is left closed, as at start, for whatever runs next in this process.
    void TearDown() override {
        if (machine) {
            sd_deinit();
        }
    }

    size_t mark() { return machine->trace().events().size(); }
    // The IOS requests traced since mark.
    std::vector<sim::json> requests_since(size_t from) {
        std::vector<sim::json> out;
        const auto& events = machine->trace().events();
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i]["ev"] == "ios") {
                out.push_back(events[i]);
            }
        }
        return out;
    }
    // The same, each by a short name: the request's, or the SD command's ("CMD7", "ACMD6").
    std::vector<std::string> names_since(size_t from) {
        std::vector<std::string> out;
        for (const sim::json& e : requests_since(from)) {
            const sim::json& d = e["decoded"];
            if (e["op"] != "ioctl" && e["op"] != "ioctlv") {
                out.push_back(e["op"]);
            } else if (d.contains("cmd")) {
                const std::string cmd = d["cmd"];
                out.push_back(cmd.substr(0, cmd.find(' ')));
            } else {
                out.push_back(d["name"]);
            }
        }
        return out;
    }
    // What the program wrote on the console since mark.
    std::string console_since(size_t from) {
        std::string text;
        const auto& events = machine->trace().events();
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i]["ev"] == "console") {
                text += events[i]["text"];
            }
        }
        return text;
    }
    Sector read_sector(u32 sector, s32 expected = 0) {
        Sector s{};
        EXPECT_EQ(sd_read(sector, s.data()), expected) << "sector " << sector;
        return s;
    }

    std::optional<TempImage> image;
    std::optional<support::CardMachine> machine;
};

} // namespace storage_test
