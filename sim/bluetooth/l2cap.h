// L2CAP as a device in range speaks it over its baseband link: the frame and signalling layout,
// a decoder for the trace, and the responder side of channel set-up (connection, configuration
// both ways, disconnection) that the simulated devices use.
#pragma once

#include "platform/gctypes.h"
#include "sim/trace.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sim::bluetooth {

using Bytes = std::vector<u8>;

// Little-endian appends, as HCI and L2CAP lay out their fields.
inline void put8(Bytes& b, u32 v) {
    b.push_back(static_cast<u8>(v));
}
inline void put16(Bytes& b, u32 v) {
    put8(b, v);
    put8(b, v >> 8);
}
// Hexadecimal text of bytes, for the trace.
std::string hex_bytes(std::span<const u8> bytes);

namespace l2cap {

// Frame: payload length (2), channel id (2), payload.
constexpr size_t kHeader = 4;
constexpr u16 kSignalling = 0x0001;
constexpr u16 kFirstDynamicCid = 0x0040;
// The smallest MTU every device must take.
constexpr u16 kMinMtu = 48;

// Signalling command: code, identifier, data length (2), data.
constexpr size_t kCommandHeader = 4;
enum Code : u8 {
    CommandReject = 0x01,
    ConnectionRequest = 0x02,
    ConnectionResponse = 0x03,
    ConfigurationRequest = 0x04,
    ConfigurationResponse = 0x05,
    DisconnectionRequest = 0x06,
    DisconnectionResponse = 0x07,
    EchoRequest = 0x08,
    EchoResponse = 0x09,
    InformationRequest = 0x0A,
    InformationResponse = 0x0B,
};
// Connection Response results.
enum ConnectResult : u16 {
    ConnectSuccess = 0,
    PsmNotSupported = 2,
    SecurityBlock = 3,
    NoResources = 4,
};
// Configuration Response results.
enum ConfigResult : u16 {
    ConfigSuccess = 0,
    ConfigUnacceptable = 1,
    ConfigUnknownOptions = 3,
};
// Command Reject reasons.
enum RejectReason : u16 {
    NotUnderstood = 0,
    InvalidCid = 2,
};
// Configuration options: type (the top bit marks a hint), length, value.
constexpr u8 kOptionHint = 0x80;
constexpr u8 kOptionMtu = 0x01;
constexpr u8 kOptionFlushTimeout = 0x02;
constexpr u8 kOptionQos = 0x03;
// Information Response result: the request's type is not supported.
constexpr u16 kInfoNotSupported = 1;

// A whole frame for channel cid.
Bytes frame(u16 cid, std::span<const u8> payload);
// What a frame holds, decoded for the trace: channel, and for signalling each command by name.
json describe(std::span<const u8> frame);

// The device's side of channel set-up. The owner says which PSMs it takes; data on an open
// channel goes to the owner, and the owner sends on an open channel by its PSM.
class Responder {
  public:
    // What the owner answers a Connection Request for psm with (ConnectSuccess to take it).
    using Accept = std::function<u16(u16 psm)>;
    // A frame's payload that came on the open channel for psm.
    using Data = std::function<void(u16 psm, std::span<const u8> payload)>;
    // Sends a frame to the host over the link.
    using Send = std::function<void(Bytes frame)>;

    Responder(u16 mtu, Accept accept, Data data, Send send);

    // A whole L2CAP frame from the host.
    void receive(std::span<const u8> frame);
    // Sends payload on psm's channel: false when that channel is not open.
    bool send(u16 psm, std::span<const u8> payload);
    // The link is gone: every channel with it, and the identifiers its requests used.
    void reset() {
        channels_.clear();
        recent_ids_.clear();
    }
    bool open(u16 psm) const;

  private:
    // Configuration goes both ways: the host's request answered with success, and the device's
    // own request answered by the host with success; the channel is open once both are done.
    enum class State { Configuring, HostConfigured, DeviceConfigured, Open };
    enum class Step { HostRequestTaken, DeviceRequestTaken };
    struct Channel {
        u16 psm;
        u16 local_cid;
        u16 remote_cid;
        State state;
    };
    static State next(State s, Step step);

    void command(u8 code, u8 id, std::span<const u8> data);
    // Whether a request of the host may carry id: a new identifier for each successive request,
    // one used again only after all the others; false refuses it.
    bool fresh_id(u8 id);
    void reply(u8 code, u8 id, const Bytes& data);
    // Command Reject for the command id: reason, then the channel ids it names, if any.
    void reject(u8 id, u16 reason, std::span<const u8> cids = {});
    void connection_request(u8 id, std::span<const u8> data);
    void configuration_request(u8 id, std::span<const u8> data);
    void configuration_response(std::span<const u8> data);
    void disconnection_request(u8 id, std::span<const u8> data);
    Channel* by_local(u16 cid);
    const Channel* by_psm(u16 psm) const;

    u16 mtu_;
    Accept accept_;
    Data data_;
    Send send_;
    std::vector<Channel> channels_;
    u16 next_cid_ = kFirstDynamicCid;
    u8 next_id_ = 1;
    std::vector<u8> recent_ids_; // of the host's latest requests on the link, oldest first
};

} // namespace l2cap
} // namespace sim::bluetooth
