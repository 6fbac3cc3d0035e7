// l2cap: the channel records and the signalling that opens them; bte_new, bte_arg, bte_connect
// and bte_sendmessage.
//
// A channel is opened by the stack (Connection Request, then configuration both ways) and is
// open once its own configuration request and the peer's have both been accepted. Requests the
// peer makes of the stack are answered as a host without services answers them: it offers no
// channel of its own. Every length and identifier the peer sends is checked against the frame.
#include "bluetooth/stack.h"

#include "platform/memory.h"
#include "platform/processor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

// Signalling command codes.
enum : u8 {
    L2CAP_COMMAND_REJECT = 0x01,
    L2CAP_CONNECTION_REQUEST = 0x02,
    L2CAP_CONNECTION_RESPONSE = 0x03,
    L2CAP_CONFIGURATION_REQUEST = 0x04,
    L2CAP_CONFIGURATION_RESPONSE = 0x05,
    L2CAP_DISCONNECTION_REQUEST = 0x06,
    L2CAP_DISCONNECTION_RESPONSE = 0x07,
    L2CAP_ECHO_REQUEST = 0x08,
    L2CAP_ECHO_RESPONSE = 0x09,
    L2CAP_INFORMATION_REQUEST = 0x0A,
    L2CAP_INFORMATION_RESPONSE = 0x0B,
};

constexpr u16 L2CAP_SIGNALLING_CID = 0x0001;
constexpr u16 L2CAP_FIRST_CID = 0x0040;
constexpr u32 SIG_HEADER = 4;
// The signalling MTU every device takes: the longest signalling frame the stack sends.
constexpr u16 L2CAP_SIG_MTU = 48;

// Connection Response results.
constexpr u16 L2CAP_CONN_SUCCESS = 0;
constexpr u16 L2CAP_CONN_PENDING = 1;
constexpr u16 L2CAP_CONN_PSM_NOT_SUPPORTED = 2;
// Configuration Response results.
constexpr u16 L2CAP_CONF_SUCCESS = 0;
constexpr u16 L2CAP_CONF_UNACCEPTABLE = 1;
constexpr u16 L2CAP_CONF_REJECTED = 2;
constexpr u16 L2CAP_CONF_UNKNOWN = 3;
constexpr u16 L2CAP_CONF_CONTINUATION = 0x0001; // flags
// Command Reject reasons.
constexpr u16 L2CAP_REJ_NOT_UNDERSTOOD = 0;
constexpr u16 L2CAP_REJ_INVALID_CID = 2;
// Configuration options; bit 7 of the type marks a hint, which may be ignored.
constexpr u8 L2CAP_OPT_MTU = 0x01;
constexpr u8 L2CAP_OPT_FLUSH_TIMEOUT = 0x02;
constexpr u8 L2CAP_OPT_QOS = 0x03;
constexpr u8 L2CAP_OPT_HINT = 0x80;
constexpr u16 L2CAP_DEFAULT_MTU = 672;
constexpr u16 L2CAP_MIN_MTU = 48;
// Information Request types and results.
constexpr u16 L2CAP_INFO_EXTENDED_FEATURES = 2;
constexpr u16 L2CAP_INFO_SUCCESS = 0;
constexpr u16 L2CAP_INFO_NOT_SUPPORTED = 1;

// Seconds the stack waits for the answer to a request, and for a pending connection.
constexpr u8 L2CAP_RTX = 10;
constexpr u8 L2CAP_ERTX = 60;

constexpr int CHANNELS = 14;

enum class ChanState {
    Closed,           // fresh, refused, or closed by the peer or a lost link
    WaitLink,         // the baseband link is being created
    WaitConnect,      // Connection Request sent
    Config,           // connected: neither side's configuration done
    ConfigLocalDone,  // the stack's request accepted, the peer's not yet made
    ConfigRemoteDone, // the peer's request accepted, the stack's not yet answered
    Open,
};

enum class ChanEvent {
    Connect,        // bte_connect
    LinkUp,         // the baseband link came up
    Accepted,       // Connection Response: success
    Pending,        // Connection Response: pending
    Configured,     // the stack's configuration accepted
    PeerConfigured, // the peer's configuration accepted
    Refused,        // connection or configuration refused, or the request rejected
    Timeout,        // no answer in time
    PeerClosed,     // the peer's Disconnection Request
    Lost,           // the link failed or was dropped
};

} // namespace

struct bte_pcb {
    ChanState state;
    s8 link;
    u8 ident; // identifier of the request the channel waits for an answer to
    u8 timer; // seconds left for that answer; 0: not waiting
    u16 psm;
    u16 local_cid;
    u16 remote_cid;
    u16 remote_mtu;
    void* arg;
    bte_recv_fn recv;
};

namespace {

std::array<bte_pcb, CHANNELS> channels;
int channels_taken = 0;
// The channel bte_connect waits for.
bte_pcb* connecting = nullptr;
// The next signalling identifier of each link (never 0).
std::array<u8, HCI_MAX_LINKS> next_ident;

s32 sig_send(int link, u8 code, u8 ident, const u8* data, u16 len) {
    u8 frame[L2CAP_SIG_MTU];
    len = std::min<u16>(len, L2CAP_SIG_MTU - SIG_HEADER);
    frame[0] = code;
    frame[1] = ident;
    store_le16(frame + 2, len);
    std::memcpy(frame + SIG_HEADER, data, len);
    return hci_send_frame(link, L2CAP_SIGNALLING_CID, frame, static_cast<u16>(SIG_HEADER + len));
}

// Sends a request of the channel and waits for its answer.
s32 request(bte_pcb& c, u8 code, const u8* data, u16 len) {
    c.ident = next_ident[c.link];
    next_ident[c.link] = static_cast<u8>(c.ident == 0xFF ? 1 : c.ident + 1);
    c.timer = L2CAP_RTX;
    return sig_send(c.link, code, c.ident, data, len);
}

s32 request_connection(bte_pcb& c) {
    u8 d[4];
    store_le16(d, c.psm);
    store_le16(d + 2, c.local_cid);
    return request(c, L2CAP_CONNECTION_REQUEST, d, sizeof d);
}

s32 request_configuration(bte_pcb& c) {
    u8 d[8];
    store_le16(d, c.remote_cid);
    store_le16(d + 2, 0); // flags
    d[4] = L2CAP_OPT_MTU;
    d[5] = 2;
    store_le16(d + 6, L2CAP_MTU);
    return request(c, L2CAP_CONFIGURATION_REQUEST, d, sizeof d);
}

// Ends the channel's opening or its life, a connection waiting for it failing with result and
// error; with restart, the controller is started afresh, which drops every link.
void close(bte_pcb& c, s32 result, int error, bool restart) {
    c.state = ChanState::Closed;
    c.timer = 0;
    if (connecting == &c) {
        connecting = nullptr;
        bte_complete(BteWait::Connect, result, error);
    }
    if (restart) {
        hci_restart();
    }
}

// The error of a request that could not be sent.
int send_error(s32 result) {
    return result == ERR_MEM ? ENOBUFS : EIO;
}

// The channel waits in next for the answer to the request it sent, whose sending gave result:
// one that could not be sent fails the opening.
void requested(bte_pcb& c, s32 result, ChanState next) {
    c.state = next;
    if (result < 0) {
        close(c, result, send_error(result), false);
    }
}

// The channel state machine; lost is the error of a Lost link.
void chan_step(bte_pcb& c, ChanEvent ev, int lost = EIO) {
    const bool failed =
        ev == ChanEvent::Refused || ev == ChanEvent::Timeout || ev == ChanEvent::PeerClosed;
    switch (c.state) {
    case ChanState::Closed:
        if (ev == ChanEvent::Connect) {
            c.state = ChanState::WaitLink;
            if (hci_link_up(c.link)) {
                chan_step(c, ChanEvent::LinkUp);
            }
        }
        return;
    case ChanState::WaitLink:
        if (ev == ChanEvent::LinkUp) {
            requested(c, request_connection(c), ChanState::WaitConnect);
        } else if (ev == ChanEvent::Lost) {
            close(c, ERR_CONN, lost, false);
        }
        return;
    case ChanState::WaitConnect:
        if (ev == ChanEvent::Accepted) {
            requested(c, request_configuration(c), ChanState::Config);
        } else if (ev == ChanEvent::Pending) {
            c.timer = L2CAP_ERTX;
        }
        break;
    case ChanState::Config:
        if (ev == ChanEvent::Configured) {
            c.state = ChanState::ConfigLocalDone;
        } else if (ev == ChanEvent::PeerConfigured) {
            c.state = ChanState::ConfigRemoteDone;
        }
        break;
    case ChanState::ConfigLocalDone:
    case ChanState::ConfigRemoteDone:
        if ((c.state == ChanState::ConfigLocalDone && ev == ChanEvent::PeerConfigured) ||
            (c.state == ChanState::ConfigRemoteDone && ev == ChanEvent::Configured)) {
            c.state = ChanState::Open;
            c.timer = 0;
            if (connecting == &c) {
                connecting = nullptr;
                bte_complete(BteWait::Connect, 0);
            }
        }
        break;
    case ChanState::Open:
        if (ev == ChanEvent::PeerClosed || ev == ChanEvent::Lost) {
            close(c, ERR_CONN, 0, false); // no call waits for an open channel
        }
        return;
    }
    // Opening: a refusal, a time-out or the peer's close fails it, and the controller restarts;
    // a lost link fails it alone.
    if (failed || ev == ChanEvent::Lost) {
        const int error = ev == ChanEvent::Timeout ? ETIMEDOUT
                          : ev == ChanEvent::Lost  ? lost
                                                   : ECONNREFUSED;
        close(c, ERR_CONN, error, failed);
    }
}

bool opening(const bte_pcb& c) {
    return c.state != ChanState::Closed && c.state != ChanState::Open;
}

// The channel of the link with local CID cid, unless closed.
bte_pcb* by_cid(int link, u16 cid) {
    for (int i = 0; i < channels_taken; ++i) {
        bte_pcb& c = channels[i];
        if (c.link == link && c.local_cid == cid && c.state != ChanState::Closed) {
            return &c;
        }
    }
    return nullptr;
}

// The opening channel of the link whose request carried ident.
bte_pcb* by_ident(int link, u8 ident) {
    for (int i = 0; i < channels_taken; ++i) {
        bte_pcb& c = channels[i];
        if (c.link == link && c.ident == ident && opening(c) && c.state != ChanState::WaitLink) {
            return &c;
        }
    }
    return nullptr;
}

void reject(int link, u8 ident, u16 reason, u16 local_cid = 0, u16 remote_cid = 0) {
    u8 d[6];
    store_le16(d, reason);
    store_le16(d + 2, local_cid);
    store_le16(d + 4, remote_cid);
    sig_send(link, L2CAP_COMMAND_REJECT, ident, d, reason == L2CAP_REJ_INVALID_CID ? 6 : 2);
}

// The peer's Configuration Request: destination CID, flags, options.
void configuration_request(int link, u8 ident, const u8* p, u16 len) {
    const u16 cid = load_le16(p);
    const u16 flags = load_le16(p + 2);
    bte_pcb* c = by_cid(link, cid);
    if (c == nullptr || c->state == ChanState::WaitLink || c->state == ChanState::WaitConnect) {
        reject(link, ident, L2CAP_REJ_INVALID_CID, cid, 0);
        return;
    }
    u8 rsp[L2CAP_SIG_MTU - SIG_HEADER];
    u16 rlen = 6; // source CID, flags, result, then options
    u16 result = L2CAP_CONF_SUCCESS;
    u16 mtu = L2CAP_DEFAULT_MTU;
    // One result, the gravest: a malformed option rejects the whole request (nothing after it
    // is read); unknown options, listed, come before an unacceptable value.
    for (u16 at = 4; at < len && result != L2CAP_CONF_REJECTED;) {
        if (len - at < 2 || len - at - 2 < p[at + 1]) {
            result = L2CAP_CONF_REJECTED; // an option runs past the command
            break;
        }
        const u8 type = p[at];
        const u8 olen = p[at + 1];
        const u8* value = p + at + 2;
        switch (type & ~L2CAP_OPT_HINT) {
        case L2CAP_OPT_MTU:
            if (olen != 2) {
                result = L2CAP_CONF_REJECTED;
            } else {
                mtu = load_le16(value);
            }
            break;
        case L2CAP_OPT_FLUSH_TIMEOUT:
        case L2CAP_OPT_QOS:
            break; // taken as given
        default:
            // Unknown options that are not hints are listed in the answer.
            if ((type & L2CAP_OPT_HINT) == 0) {
                result = L2CAP_CONF_UNKNOWN;
                if (rlen + 2u + olen <= sizeof rsp) {
                    std::memcpy(rsp + rlen, p + at, 2u + olen);
                    rlen = static_cast<u16>(rlen + 2 + olen);
                }
            }
            break;
        }
        at = static_cast<u16>(at + 2 + olen);
    }
    if (result == L2CAP_CONF_SUCCESS && mtu < L2CAP_MIN_MTU) {
        result = L2CAP_CONF_UNACCEPTABLE;
        rsp[rlen] = L2CAP_OPT_MTU;
        rsp[rlen + 1] = 2;
        store_le16(rsp + rlen + 2, L2CAP_MIN_MTU);
        rlen = static_cast<u16>(rlen + 4);
    }
    if (result != L2CAP_CONF_UNKNOWN && result != L2CAP_CONF_UNACCEPTABLE) {
        rlen = 6;
    }
    store_le16(rsp, c->remote_cid);
    store_le16(rsp + 2, flags & L2CAP_CONF_CONTINUATION);
    store_le16(rsp + 4, result);
    sig_send(link, L2CAP_CONFIGURATION_RESPONSE, ident, rsp, rlen);
    if (result == L2CAP_CONF_SUCCESS) {
        c->remote_mtu = mtu;
        if ((flags & L2CAP_CONF_CONTINUATION) == 0) {
            chan_step(*c, ChanEvent::PeerConfigured);
        }
    }
}

// One signalling command: code, identifier and len bytes of data.
void sig_command(int link, u8 code, u8 ident, const u8* p, u16 len) {
    switch (code) {
    case L2CAP_COMMAND_REJECT:
        if (bte_pcb* c = by_ident(link, ident)) {
            chan_step(*c, ChanEvent::Refused);
        }
        return;
    case L2CAP_CONNECTION_REQUEST:
        // PSM, source CID: the stack offers no channel
        if (len >= 4) {
            u8 d[8];
            store_le16(d, 0);
            std::memcpy(d + 2, p + 2, 2);
            store_le16(d + 4, L2CAP_CONN_PSM_NOT_SUPPORTED);
            store_le16(d + 6, 0);
            sig_send(link, L2CAP_CONNECTION_RESPONSE, ident, d, sizeof d);
        }
        return;
    case L2CAP_CONNECTION_RESPONSE:
        // destination CID, source CID, result, status
        if (len >= 8) {
            bte_pcb* c = by_ident(link, ident);
            if (c == nullptr || c->state != ChanState::WaitConnect ||
                load_le16(p + 2) != c->local_cid) {
                return;
            }
            const u16 result = load_le16(p + 4);
            c->remote_cid = load_le16(p);
            if (result == L2CAP_CONN_PENDING) {
                chan_step(*c, ChanEvent::Pending);
            } else if (result == L2CAP_CONN_SUCCESS && c->remote_cid >= L2CAP_FIRST_CID) {
                chan_step(*c, ChanEvent::Accepted);
            } else {
                chan_step(*c, ChanEvent::Refused);
            }
        }
        return;
    case L2CAP_CONFIGURATION_REQUEST:
        if (len >= 4) {
            configuration_request(link, ident, p, len);
        }
        return;
    case L2CAP_CONFIGURATION_RESPONSE:
        // source CID, flags, result
        if (len >= 6) {
            bte_pcb* c = by_ident(link, ident);
            if (c == nullptr || load_le16(p) != c->local_cid ||
                (c->state != ChanState::Config && c->state != ChanState::ConfigRemoteDone)) {
                return;
            }
            const bool accepted = load_le16(p + 4) == L2CAP_CONF_SUCCESS &&
                                  (load_le16(p + 2) & L2CAP_CONF_CONTINUATION) == 0;
            chan_step(*c, accepted ? ChanEvent::Configured : ChanEvent::Refused);
        }
        return;
    case L2CAP_DISCONNECTION_REQUEST:
        // destination CID (the stack's), source CID (the peer's)
        if (len >= 4) {
            bte_pcb* c = by_cid(link, load_le16(p));
            if (c == nullptr || c->remote_cid != load_le16(p + 2)) {
                reject(link, ident, L2CAP_REJ_INVALID_CID, load_le16(p), load_le16(p + 2));
                return;
            }
            sig_send(link, L2CAP_DISCONNECTION_RESPONSE, ident, p, 4);
            chan_step(*c, ChanEvent::PeerClosed);
        }
        return;
    case L2CAP_ECHO_REQUEST:
        sig_send(link, L2CAP_ECHO_RESPONSE, ident, p, len);
        return;
    case L2CAP_INFORMATION_REQUEST:
        // type: the extended features are none; nothing else is offered
        if (len >= 2) {
            const u16 type = load_le16(p);
            u8 d[8] = {};
            store_le16(d, type);
            const bool features = type == L2CAP_INFO_EXTENDED_FEATURES;
            store_le16(d + 2, features ? L2CAP_INFO_SUCCESS : L2CAP_INFO_NOT_SUPPORTED);
            sig_send(link, L2CAP_INFORMATION_RESPONSE, ident, d, features ? 8 : 4);
        }
        return;
    case L2CAP_DISCONNECTION_RESPONSE:
    case L2CAP_ECHO_RESPONSE:
    case L2CAP_INFORMATION_RESPONSE:
        return; // the stack asks none of these
    default:
        reject(link, ident, L2CAP_REJ_NOT_UNDERSTOOD);
        return;
    }
}

void signalling(int link, const u8* p, u16 len) {
    while (len >= SIG_HEADER) {
        const u16 clen = load_le16(p + 2);
        if (clen > len - SIG_HEADER) {
            return; // a command that runs past the frame: the rest is not trusted
        }
        sig_command(link, p[0], p[1], p + SIG_HEADER, clen);
        p += SIG_HEADER + clen;
        len = static_cast<u16>(len - SIG_HEADER - clen);
    }
}

} // namespace

void l2cap_input(int link, u8* frame, u16 len) {
    const u16 cid = load_le16(frame + 2);
    u8* payload = frame + L2CAP_HEADER;
    const u16 plen = static_cast<u16>(len - L2CAP_HEADER);
    if (cid == L2CAP_SIGNALLING_CID) {
        signalling(link, payload, plen);
        return;
    }
    bte_pcb* c = by_cid(link, cid);
    if (c != nullptr && c->state == ChanState::Open && c->recv != nullptr) {
        c->recv(c->arg, payload, plen);
    }
}

void l2cap_link_up(int link) {
    next_ident[link] = 1;
    for (int i = 0; i < channels_taken; ++i) {
        if (channels[i].link == link && channels[i].state == ChanState::WaitLink) {
            chan_step(channels[i], ChanEvent::LinkUp);
        }
    }
}

void l2cap_link_down(int link, int error) {
    for (int i = 0; i < channels_taken; ++i) {
        if (channels[i].link == link && channels[i].state != ChanState::Closed) {
            chan_step(channels[i], ChanEvent::Lost, error);
        }
    }
}

void l2cap_tick() {
    for (int i = 0; i < channels_taken; ++i) {
        bte_pcb& c = channels[i];
        if (c.timer > 0 && opening(c) && --c.timer == 0) {
            chan_step(c, ChanEvent::Timeout);
        }
    }
}

bte_pcb* bte_new() {
    const u32 level = cpu_isr_disable();
    bte_pcb* c = nullptr;
    if (channels_taken < CHANNELS) {
        c = &channels[channels_taken];
        *c = {};
        c->state = ChanState::Closed;
        c->link = -1;
        c->local_cid = static_cast<u16>(L2CAP_FIRST_CID + channels_taken++);
    }
    cpu_isr_restore(level);
    return c;
}

void bte_arg(bte_pcb* pcb, void* arg) {
    const u32 level = cpu_isr_disable();
    pcb->arg = arg;
    cpu_isr_restore(level);
}

s32 bte_connect(bte_pcb* pcb, const u8* address, u8 psm, bte_recv_fn receive) {
    if (pcb == nullptr || address == nullptr) {
        return bte_fail(ERR_VAL, pcb == nullptr ? ENOBUFS : EINVAL);
    }
    const u32 level = cpu_isr_disable();
    s32 result = 0;
    if (pcb->state != ChanState::Closed) {
        result = bte_fail(ERR_CONN, EALREADY);
    } else if (hci_state() == HciState::Closed && bte_start() < 0) {
        result = ERR_CONN; // after a failed transfer the controller could not start again
    } else if (hci_state() == HciState::Down) {
        result = bte_fail(ERR_CONN, ENOTCONN);
    }
    if (result == 0) {
        bte_arm(BteWait::Connect);
        const int link = hci_link_open(address);
        if (link < 0) {
            bte_complete(BteWait::Connect, ERR_MEM, ENOMEM);
        } else {
            pcb->link = static_cast<s8>(link);
            pcb->psm = psm;
            pcb->recv = receive;
            pcb->remote_cid = 0;
            pcb->remote_mtu = L2CAP_DEFAULT_MTU;
            connecting = pcb;
            chan_step(*pcb, ChanEvent::Connect);
        }
        result = bte_wait();
    }
    cpu_isr_restore(level);
    return result;
}

s32 bte_sendmessage(bte_pcb* pcb, const void* message, u16 len) {
    if (pcb == nullptr) {
        return bte_fail(ERR_CONN, ENOTCONN);
    }
    const u32 level = cpu_isr_disable();
    s32 result = 0;
    if (pcb->state != ChanState::Open) {
        result = bte_fail(ERR_CONN, ENOTCONN);
    } else if (len > pcb->remote_mtu) {
        // A frame longer than the peer takes has no packet buffer that may carry it.
        result = bte_fail(ERR_MEM, EMSGSIZE);
    } else {
        result = hci_send_frame(pcb->link, pcb->remote_cid, static_cast<const u8*>(message), len);
        if (result < 0) {
            errno = result == ERR_MEM ? ENOBUFS : ENOTCONN;
        }
    }
    cpu_isr_restore(level);
    return result;
}

void l2cap_test_reset() {
    channels = {};
    channels_taken = 0;
    connecting = nullptr;
    next_ident = {};
}
