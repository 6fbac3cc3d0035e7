/*
 * Plays the device's end of L2CAP over a link and turns frames into JSON for the trace. A frame
 * from the host enters at receive(): payloads for an open channel go to the owner's data callback,
 * while signalling is split into commands, whose handlers update the channel list and answer
 * through reply(). A channel starts with an accepted connection request and carries data once
 * configuration has succeeded in both directions. The decoder shares only the layout constants
 * with the responder: it changes no channel state and shows damaged frames that receive() would
 * drop.
 */
#include "sim/bluetooth/l2cap.h"

#include "platform/memory.h"
#include "sim/bluetooth/wiimote_reports.h"

#include <algorithm>
#include <cstdio>

namespace sim::bluetooth {

// Two upper-case digits a byte with no separator: 0x0A, 0xFF gives "0AFF". The buffer has room for
// both digits and the terminating zero.
std::string hex_bytes(std::span<const u8> bytes) {
    std::string s;
    char two[4];
    for (const u8 b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        s += two;
    }
    return s;
}

namespace l2cap {

namespace {

const char* code_name(u8 code) {
    switch (code) {
    case CommandReject:
        return "Command Reject";
    case ConnectionRequest:
        return "Connection Request";
    case ConnectionResponse:
        return "Connection Response";
    case ConfigurationRequest:
        return "Configuration Request";
    case ConfigurationResponse:
        return "Configuration Response";
    case DisconnectionRequest:
        return "Disconnection Request";
    case DisconnectionResponse:
        return "Disconnection Response";
    case EchoRequest:
        return "Echo Request";
    case EchoResponse:
        return "Echo Response";
    case InformationRequest:
        return "Information Request";
    case InformationResponse:
        return "Information Response";
    default:
        return "unknown";
    }
}

// The 16-bit fields of each command's data, in order, by name.
std::vector<const char*> fields_of(u8 code) {
    switch (code) {
    case CommandReject:
        return {"reason"};
    case ConnectionRequest:
        return {"psm", "scid"};
    case ConnectionResponse:
        return {"dcid", "scid", "result", "status"};
    case ConfigurationRequest:
        return {"dcid", "flags"};
    case ConfigurationResponse:
        return {"scid", "flags", "result"};
    case DisconnectionRequest:
    case DisconnectionResponse:
        return {"dcid", "scid"};
    case InformationRequest:
        return {"type"};
    case InformationResponse:
        return {"type", "result"};
    default:
        return {};
    }
}

// Options of a configuration command: type, length, value.
json describe_options(std::span<const u8> o) {
    json out = json::array();
    while (o.size() >= 2 && o.size() >= 2u + o[1]) {
        json opt{{"type", o[0]}, {"value", hex_bytes(o.subspan(2, o[1]))}};
        if ((o[0] & ~kOptionHint) == kOptionMtu && o[1] == 2) {
            opt["mtu"] = load_le16(o.data() + 2);
        }
        out.push_back(std::move(opt));
        o = o.subspan(2u + o[1]);
    }
    return out;
}

} // namespace

// The length field counts the payload alone: three bytes for channel 0x0040 make a frame of seven
// that starts 03 00 40 00.
Bytes frame(u16 cid, std::span<const u8> payload) {
    Bytes f(kHeader + payload.size());
    store_le16(f.data(), static_cast<u16>(payload.size()));
    store_le16(f.data() + 2, cid);
    std::copy(payload.begin(), payload.end(), f.begin() + kHeader);
    return f;
}

json describe(std::span<const u8> f) {
    if (f.size() < kHeader) {
        return {{"error", "shorter than an L2CAP header"}};
    }
    const u16 cid = load_le16(f.data() + 2);
    json out{{"cid", cid}, {"length", load_le16(f.data())}};
    std::span<const u8> p = f.subspan(kHeader);
    if (cid != kSignalling) {
        out["payload"] = hex_bytes(p);
        // The payload is also offered to the Wii Remote report decoder, whose result is added only
        // when it is not null.
        if (json hid = wiimote::describe(p); !hid.is_null()) {
            out["hid"] = std::move(hid);
        }
        return out;
    }
    json commands = json::array();
    while (p.size() >= kCommandHeader) {
        const u8 code = p[0];
        // The declared length is cut to the bytes present, so a truncated command still appears in
        // the trace. The responder is stricter and stops at such a command.
        const size_t len = std::min<size_t>(load_le16(p.data() + 2), p.size() - kCommandHeader);
        std::span<const u8> data = p.subspan(kCommandHeader, len);
        json c{{"code", code}, {"name", code_name(code)}, {"id", p[1]}};
        size_t at = 0;
        for (const char* name : fields_of(code)) {
            // A field that the data is too short for is left out, yet the offset still moves on.
            if (at + 2 <= data.size()) {
                c[name] = load_le16(data.data() + at);
            }
            at += 2;
        }
        if (code == ConfigurationRequest || code == ConfigurationResponse) {
            // The offset may have passed the end of short data, and subspan must not start beyond
            // it.
            c["options"] = describe_options(data.subspan(std::min(at, data.size())));
        }
        commands.push_back(std::move(c));
        p = p.subspan(kCommandHeader + len);
    }
    out["signalling"] = std::move(commands);
    return out;
}

// The three callbacks are called without a check for emptiness, so the owner must supply each of
// them.
Responder::Responder(u16 mtu, Accept accept, Data data, Send send)
    : mtu_(mtu), accept_(std::move(accept)), data_(std::move(data)), send_(std::move(send)) {}

// The two steps may come in either order. HostRequestTaken then DeviceRequestTaken goes
// Configuring, HostConfigured, Open; the reverse passes through DeviceConfigured. A repeated step
// changes nothing, so a host that configures an open channel again leaves it open.
Responder::State Responder::next(State s, Step step) {
    switch (s) {
    case State::Configuring:
        return step == Step::HostRequestTaken ? State::HostConfigured : State::DeviceConfigured;
    case State::HostConfigured:
        return step == Step::DeviceRequestTaken ? State::Open : s;
    case State::DeviceConfigured:
        return step == Step::HostRequestTaken ? State::Open : s;
    case State::Open:
        return s;
    }
    return s;
}

// The pointer leads into the channel vector, so adding or erasing a channel makes it invalid.
Responder::Channel* Responder::by_local(u16 cid) {
    for (Channel& c : channels_) {
        if (c.local_cid == cid) {
            return &c;
        }
    }
    return nullptr;
}

// At most one channel matches, because connection_request() refuses a PSM that already has one.
const Responder::Channel* Responder::by_psm(u16 psm) const {
    for (const Channel& c : channels_) {
        if (c.psm == psm) {
            return &c;
        }
    }
    return nullptr;
}

bool Responder::open(u16 psm) const {
    const Channel* c = by_psm(psm);
    return c != nullptr && c->state == State::Open;
}

void Responder::receive(std::span<const u8> f) {
    if (f.size() < kHeader || load_le16(f.data()) != f.size() - kHeader) {
        return; // a frame that does not hold what its header says is dropped
    }
    const u16 cid = load_le16(f.data() + 2);
    std::span<const u8> p = f.subspan(kHeader);
    if (cid != kSignalling) {
        const Channel* c = by_local(cid);
        // Data that comes before configuration is complete, or for an unknown channel, is dropped
        // without an answer.
        if (c != nullptr && c->state == State::Open) {
            data_(c->psm, p);
        }
        return;
    }
    while (p.size() >= kCommandHeader) {
        const size_t len = load_le16(p.data() + 2);
        // The rest of the frame cannot be split once a length overruns it. Commands ahead of this
        // one have already been carried out.
        if (len > p.size() - kCommandHeader) {
            return;
        }
        command(p[0], p[1], p.subspan(kCommandHeader, len));
        p = p.subspan(kCommandHeader + len);
    }
}

void Responder::reply(u8 code, u8 id, const Bytes& data) {
    Bytes cmd;
    put8(cmd, code);
    put8(cmd, id);
    put16(cmd, static_cast<u32>(data.size()));
    cmd.insert(cmd.end(), data.begin(), data.end());
    send_(frame(kSignalling, cmd));
}

// The channel ids are copied as raw bytes, so the caller passes them already in little-endian
// order.
void Responder::reject(u8 id, u16 reason, std::span<const u8> cids) {
    Bytes r;
    put16(r, reason);
    r.insert(r.end(), cids.begin(), cids.end());
    reply(CommandReject, id, r);
}

bool Responder::fresh_id(u8 id) {
    // Identifier 0 is never used; 254 others must come between two uses of one.
    constexpr size_t kBetween = 254;
    if (id == 0 || std::find(recent_ids_.begin(), recent_ids_.end(), id) != recent_ids_.end()) {
        return false;
    }
    recent_ids_.push_back(id);
    // The list keeps the latest 254 identifiers. After 1 to 254 a second 1 is refused; 255 is
    // taken and pushes 1 out, and then 1 is accepted again. A refused identifier is not recorded.
    if (recent_ids_.size() > kBetween) {
        recent_ids_.erase(recent_ids_.begin());
    }
    return true;
}

void Responder::command(u8 code, u8 id, std::span<const u8> data) {
    const bool request = code == ConnectionRequest || code == ConfigurationRequest ||
                         code == DisconnectionRequest || code == EchoRequest ||
                         code == InformationRequest;
    // Only requests are checked, since a response carries the identifier of the request it
    // answers. The identifier counts as used even when the handler then rejects the request.
    if (request && !fresh_id(id)) {
        return reject(id, NotUnderstood); // an identifier still in use: its answer is ambiguous
    }
    switch (code) {
    case ConnectionRequest:
        return connection_request(id, data);
    case ConfigurationRequest:
        return configuration_request(id, data);
    case ConfigurationResponse:
        return configuration_response(data);
    case DisconnectionRequest:
        return disconnection_request(id, data);
    case EchoRequest:
        return reply(EchoResponse, id, Bytes(data.begin(), data.end()));
    case InformationRequest:
        if (data.size() == 2) {
            Bytes r;
            put16(r, load_le16(data.data()));
            put16(r, kInfoNotSupported);
            return reply(InformationResponse, id, r);
        }
        // An information request of the wrong size leaves the switch and gets the same reject as
        // an unknown code.
        break;
    case CommandReject:
    case ConnectionResponse:
    case DisconnectionResponse:
    case EchoResponse:
    case InformationResponse:
        return; // answers to requests this side never makes
    default:
        break;
    }
    reject(id, NotUnderstood);
}

void Responder::connection_request(u8 id, std::span<const u8> data) {
    if (data.size() != 4) {
        return reject(id, NotUnderstood);
    }
    const u16 psm = load_le16(data.data());
    const u16 scid = load_le16(data.data() + 2);
    // The owner is asked only when the PSM has no channel yet. On refusal no channel is made and
    // the response carries 0 as the device's channel id.
    u16 result = by_psm(psm) != nullptr ? static_cast<u16>(NoResources) : accept_(psm);
    u16 local = 0;
    if (result == ConnectSuccess) {
        local = next_cid_++;
        channels_.push_back({psm, local, scid, State::Configuring});
    }
    Bytes r;
    put16(r, local);
    put16(r, scid);
    put16(r, result);
    put16(r, 0);
    reply(ConnectionResponse, id, r);
    if (result == ConnectSuccess) {
        // The device's own configuration request follows at once: its incoming MTU.
        Bytes req;
        // The request names the host's own channel id, as the receiver looks a channel up by its
        // local end. An MTU of 185 is sent as the option 01 02 B9 00.
        put16(req, scid);
        put16(req, 0);
        put8(req, kOptionMtu);
        put8(req, 2);
        put16(req, mtu_);
        reply(ConfigurationRequest, next_id_++, req);
    }
}

void Responder::configuration_request(u8 id, std::span<const u8> data) {
    Channel* c = data.size() >= 4 ? by_local(load_le16(data.data())) : nullptr;
    if (c == nullptr && data.size() < 4) {
        return reject(id, NotUnderstood);
    }
    if (c == nullptr) {
        const u8 cids[] = {data[0], data[1], 0, 0}; // the destination CID asked for, no source
        return reject(id, InvalidCid, cids);
    }
    u16 result = ConfigSuccess;
    Bytes options;
    std::span<const u8> o = data.subspan(4);
    while (o.size() >= 2 && o.size() >= 2u + o[1]) {
        const u8 type = o[0] & ~kOptionHint;
        const bool hint = (o[0] & kOptionHint) != 0;
        if (type == kOptionMtu && o[1] == 2) {
            // A smaller MTU is answered with the least acceptable one: 01 02 20 00 asks for 32,
            // and the response carries result 1 with 01 02 30 00, which is 48.
            if (load_le16(o.data() + 2) < kMinMtu) {
                result = ConfigUnacceptable;
                put8(options, kOptionMtu);
                put8(options, 2);
                put16(options, kMinMtu);
            }
        } else if (type != kOptionFlushTimeout && type != kOptionQos && !hint) {
            result = ConfigUnknownOptions;
            put8(options, o[0]);
        }
        o = o.subspan(2u + o[1]);
    }
    Bytes r;
    put16(r, c->remote_cid);
    put16(r, 0);
    put16(r, result);
    r.insert(r.end(), options.begin(), options.end());
    reply(ConfigurationResponse, id, r);
    // After a refusal the state stays as it was, so the channel cannot open until the host sends a
    // request that succeeds.
    if (result == ConfigSuccess) {
        c->state = next(c->state, Step::HostRequestTaken);
    }
}

void Responder::configuration_response(std::span<const u8> data) {
    // The first field is the device's own channel id and the result sits at byte 4, hence the
    // minimum of six bytes. Without a success result the channel's state is unchanged.
    Channel* c = data.size() >= 6 ? by_local(load_le16(data.data())) : nullptr;
    if (c != nullptr && load_le16(data.data() + 4) == ConfigSuccess) {
        c->state = next(c->state, Step::DeviceRequestTaken);
    }
}

void Responder::disconnection_request(u8 id, std::span<const u8> data) {
    Channel* c = data.size() == 4 ? by_local(load_le16(data.data())) : nullptr;
    // Both ends must match the recorded channel. The null test comes first, so the second id is
    // read only when four bytes are present.
    if (c == nullptr || c->remote_cid != load_le16(data.data() + 2)) {
        return reject(id, InvalidCid, data.size() == 4 ? data : std::span<const u8>{});
    }
    Bytes r(data.begin(), data.end());
    // The id is copied out because erasing moves the elements that c points into.
    const u16 local = c->local_cid;
    std::erase_if(channels_, [local](const Channel& ch) { return ch.local_cid == local; });
    reply(DisconnectionResponse, id, r);
}

bool Responder::send(u16 psm, std::span<const u8> payload) {
    const Channel* c = by_psm(psm);
    if (c == nullptr || c->state != State::Open) {
        return false;
    }
    // Outgoing frames carry the host's channel id, whereas receive() looks up the device's.
    send_(frame(c->remote_cid, payload));
    return true;
}

} // namespace l2cap
} // namespace sim::bluetooth
