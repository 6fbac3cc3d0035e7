/*
 * Decodes one HID frame into a JSON object for the trace, without keeping any state. The header
 * byte gives the direction, the report id selects the fields, and a field is added only when the
 * payload is long enough to hold it. A truncated report therefore still yields its header, id and
 * name.
 */
#include "sim/bluetooth/wiimote_reports.h"

#include "platform/memory.h"

namespace sim::bluetooth::wiimote {

namespace {

const char* report_name(u8 id) {
    switch (id) {
    case Rumble:
        return "rumble";
    case Leds:
        return "LEDs";
    case ReportMode:
        return "report mode";
    case IrEnable:
    case IrEnable2:
        return "IR camera enable";
    case SpeakerEnable:
        return "speaker enable";
    case StatusRequest:
        return "status request";
    case WriteMemory:
        return "write memory";
    case ReadMemory:
        return "read memory";
    case SpeakerData:
        return "speaker data";
    case SpeakerMute:
        return "speaker mute";
    case Status:
        return "status";
    case ReadData:
        return "read data";
    case Acknowledge:
        return "acknowledge";
    default:
        // The data ids form a range, 0x30 to 0x37, so they share one name.
        return id >= DataButtons && id <= DataLast ? "data" : "unknown";
    }
}

} // namespace

json describe(std::span<const u8> f) {
    if (f.size() < kReportHeader ||
        (f[0] != kSetReportOutput && f[0] != kDataOutput && f[0] != kDataInput)) {
        return nullptr;
    }
    const u8 id = f[1];
    const std::span<const u8> p = f.subspan(kReportHeader);
    json d{{"header", f[0]}, {"report", id}, {"name", report_name(id)}};
    if (f[0] != kDataInput) {
        if (!p.empty()) {
            // The rumble bit is read before the id is looked at, since it means the same in each
            // output report.
            d["rumble"] = (p[0] & kRumbleBit) != 0;
        }
        if (id == Leds && !p.empty()) {
            d["leds"] = p[0] >> 4;
        } else if (id == ReportMode && p.size() >= 2) {
            d["mode"] = p[1];
            d["continuous"] = (p[0] & kContinuousBit) != 0;
        } else if ((id == ReadMemory || id == WriteMemory) && p.size() >= 6) {
            d["address"] = load_be32(p.data());
            // Both sizes start at offset 4, but a read has two bytes there and a write has one,
            // followed by its data.
            d["size"] = id == ReadMemory ? load_be16(p.data() + 4) : p[4];
        }
        return d;
    }
    if (p.size() >= 2) {
        // The mask removes accelerometer bits: 0x4048 becomes 0x0008, the A button alone.
        d["buttons"] = load_be16(p.data()) & kButtonsMask;
    }
    if (id == Status && p.size() >= status::kSize) {
        d["flags"] = p[status::kFlags];
        d["battery"] = p[status::kBattery];
    } else if (id == ReadData && p.size() >= read_reply::kSize) {
        // The nibble holds the size minus one, so 0xF0 means 16 bytes and no error.
        d["size"] = (p[read_reply::kSizeError] >> 4) + 1;
        d["error"] = p[read_reply::kSizeError] & 0x0F;
        d["offset"] = load_be16(p.data() + read_reply::kOffset);
    } else if (id == Acknowledge && p.size() >= ack::kSize) {
        d["of"] = p[ack::kReport];
        d["result"] = p[ack::kResult];
    }
    return d;
}

} // namespace sim::bluetooth::wiimote
