// hci: the host side of the Bluetooth host controller interface, over the controller's USB
// device "/dev/usb/oh1/57e/305": commands in control transfers, events from the interrupt
// endpoint 0x81, ACL data out on bulk endpoint 0x02 and in on 0x82.
//
// Commands go out one at a time, each only while the controller has given a command credit.
// ACL packets are held until the controller has room for them (its packet count from Read Buffer
// Size, given back by Number of Completed Packets). Everything the controller sends is bounded
// against what the buffers hold: it is outside input.
//
// A controller that leaves a command unanswered, reports a hardware error or fails a transfer
// is started afresh: from Reset, or by opening its device again at the next call.
#include "bluetooth/stack.h"

#include "bluetooth/acl_format.h"
#include "platform/ios.h"
#include "platform/memory.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

constexpr const char* bt_path = "/dev/usb/oh1/57e/305";

// Requests of IOS's USB device.
enum : s32 {
    USB_IOCTL_CTRLMSG = 0,
    USB_IOCTL_BLKMSG = 1,
    USB_IOCTL_INTRMSG = 2,
};

// Endpoints of the Bluetooth USB transport.
constexpr u8 EP_HCI_EVENT = 0x81;
constexpr u8 EP_ACL_OUT = 0x02;
constexpr u8 EP_ACL_IN = 0x82;
// bmRequestType of the control transfer that carries an HCI command: host to device, class
// request, recipient device.
constexpr u8 USB_HCI_COMMAND_REQUEST = 0x20;

// HCI command opcodes (OGF << 10 | OCF).
enum : u16 {
    HCI_INQUIRY = 0x0401,
    HCI_CREATE_CONNECTION = 0x0405,
    HCI_DISCONNECT = 0x0406,
    HCI_REJECT_CONNECTION_REQUEST = 0x040A,
    HCI_LINK_KEY_REQUEST_NEGATIVE_REPLY = 0x040C,
    HCI_PIN_CODE_REQUEST_NEGATIVE_REPLY = 0x040E,
    HCI_RESET = 0x0C03,
    HCI_SET_EVENT_FILTER = 0x0C05,
    HCI_WRITE_PIN_TYPE = 0x0C0A,
    HCI_WRITE_LOCAL_NAME = 0x0C13,
    HCI_WRITE_PAGE_TIMEOUT = 0x0C18,
    HCI_WRITE_SCAN_ENABLE = 0x0C1A,
    HCI_WRITE_CLASS_OF_DEVICE = 0x0C24,
    HCI_READ_LOCAL_VERSION = 0x1001,
    HCI_READ_BUFFER_SIZE = 0x1005,
    HCI_READ_BD_ADDR = 0x1009,
};

// HCI event codes.
enum : u8 {
    HCI_EV_INQUIRY_COMPLETE = 0x01,
    HCI_EV_INQUIRY_RESULT = 0x02,
    HCI_EV_CONNECTION_COMPLETE = 0x03,
    HCI_EV_CONNECTION_REQUEST = 0x04,
    HCI_EV_DISCONNECTION_COMPLETE = 0x05,
    HCI_EV_COMMAND_COMPLETE = 0x0E,
    HCI_EV_COMMAND_STATUS = 0x0F,
    HCI_EV_HARDWARE_ERROR = 0x10,
    HCI_EV_NUMBER_OF_COMPLETED_PACKETS = 0x13,
    HCI_EV_PIN_CODE_REQUEST = 0x16,
    HCI_EV_LINK_KEY_REQUEST = 0x17,
};

constexpr u8 HCI_SUCCESS = 0x00;
// Statuses of a failed page: no answer in time, and the device refusing the link.
constexpr u8 HCI_PAGE_TIMEOUT = 0x04;
constexpr u8 HCI_CONNECTION_TIMEOUT = 0x08;
constexpr u8 HCI_ACCEPT_TIMEOUT = 0x10;
constexpr u8 HCI_REJECTED_LIMITED_RESOURCES = 0x0D;
constexpr u8 HCI_REJECTED_SECURITY = 0x0E;
// Reasons given when the stack refuses or ends a link.
constexpr u8 HCI_REJECTED_BD_ADDR = 0x0F;
constexpr u8 HCI_REMOTE_USER_TERMINATED = 0x13;

constexpr u8 HCI_LINK_ACL = 0x01;

// The start-up sequence: values written to the controller.
constexpr u32 GIAC = 0x9E8B33;              // general inquiry access code
constexpr u8 INQUIRY_LENGTH = 4;            // x 1.28 s
constexpr u16 PAGE_TIMEOUT = 0x8000;        // x 0.625 ms: 20.48 s
constexpr u32 CLASS_OF_DEVICE = 0x000814;   // toy, game
constexpr u32 FILTER_CLASS = 0x000500;      // inquiry results pass with both bits set
constexpr u8 FILTER_INQUIRY_RESULT = 0x01;  // filter type
constexpr u8 FILTER_CLASS_OF_DEVICE = 0x01; // condition type
constexpr u8 PIN_TYPE_VARIABLE = 0x00;
constexpr u8 SCAN_DISABLED = 0x00;   // the stack only calls; it takes no calls
constexpr u16 PACKET_TYPES = 0xCC18; // DM1 DH1 DM3 DH3 DM5 DH5
constexpr u8 PAGE_SCAN_R1 = 0x01;    // repetition mode when no inquiry gave one
constexpr u16 CLOCK_OFFSET_VALID = 0x8000;
constexpr char LOCAL_NAME[] = "Pellowin";
// Seconds, counted by the stack's one-second timer, the controller has to answer a command;
// every command is answered at once by Command Complete or Command Status.
constexpr u8 HCI_COMMAND_TIMEOUT = 5;

constexpr std::array<u16, 10> startup = {
    HCI_RESET,
    HCI_READ_BUFFER_SIZE,
    HCI_READ_BD_ADDR,
    HCI_READ_LOCAL_VERSION,
    HCI_WRITE_CLASS_OF_DEVICE,
    HCI_WRITE_LOCAL_NAME,
    HCI_WRITE_PIN_TYPE,
    HCI_WRITE_PAGE_TIMEOUT,
    HCI_SET_EVENT_FILTER,
    HCI_WRITE_SCAN_ENABLE,
};

// --- records the I/O processor reads and writes ---

// Each buffer handed to the I/O processor starts on a 32-byte boundary.
struct Slot {
    u8 b[32];
};

// A control transfer: bmRequestType, bRequest, wValue, wIndex, wLength (little-endian, as USB
// has it) and one extra byte in, the HCI command packet as the data stage.
struct ControlMessage {
    ioctlv vec[7];
    u8 pad[8];
    Slot request_type, request, value, index, length, extra;
    u8 packet[288]; // opcode, parameter length, up to 255 parameter bytes
};
static_assert(sizeof(ControlMessage) == 544);
static_assert(offsetof(ControlMessage, request_type) == 64 &&
              offsetof(ControlMessage, packet) == 256);

// A bulk or interrupt transfer: endpoint and length (console byte order) in, the data.
template <u32 N> struct TransferMessage {
    ioctlv vec[3];
    u8 pad[8];
    Slot endpoint, length;
    u8 data[N];
};
using EventMessage = TransferMessage<288>; // event code, parameter length, 255 bytes
using AclInMessage = TransferMessage<1056>;
using AclOutMessage = TransferMessage<352>;
static_assert(sizeof(EventMessage) == 384 && offsetof(EventMessage, data) == 96);
static_assert(offsetof(EventMessage, length) == 64);
static_assert(sizeof(AclInMessage) % 32 == 0 && sizeof(AclOutMessage) % 32 == 0);

// ACL packet buffers for the data the stack sends.
constexpr int PACKETS = 16;
constexpr u32 ACL_OUT_MAX = sizeof(AclOutMessage::data) - acl::HEADER_SIZE;

struct AclOutPool {
    AclOutMessage p[PACKETS];
};

void set_vector(ioctlv& v, u32 addr, u32 len) {
    v.data = addr;
    v.len = len;
}

// Fills the transfer m, which lies at console address base: its endpoint, its length of len data
// bytes and the three vectors that point at them.
template <u32 N> void set_transfer(TransferMessage<N>& m, u32 base, u8 endpoint, u16 len) {
    m.endpoint.b[0] = endpoint;
    store_be16(m.length.b, len);
    set_vector(m.vec[0], base + offsetof(TransferMessage<N>, endpoint), 1);
    set_vector(m.vec[1], base + offsetof(TransferMessage<N>, length), 2);
    set_vector(m.vec[2], base + offsetof(TransferMessage<N>, data), len);
}

IoBuffer<ControlMessage> control;
IoBuffer<EventMessage> event_in;
IoBuffer<AclInMessage> acl_in;
IoBuffer<AclOutPool> acl_out;

// --- the controller ---

struct Command {
    u16 opcode;
    u8 len;
    u8 params[255];
};
// Commands the queue holds.
constexpr int COMMANDS = 8;

// --- links ---

enum class LinkState { Free, Paging, Up };
enum class LinkEvent { Page, Connected, Lost };

// Largest L2CAP frame taken in.
constexpr u32 RX_FRAME = L2CAP_HEADER + L2CAP_MTU;

struct Link {
    LinkState state;
    u16 handle;
    u8 address[6];
    u16 unacked; // packets with the controller, not yet reported completed
    u16 rx_len;  // bytes of the frame being put together
    u8 rx[RX_FRAME];
};

// --- ACL flow control ---

struct Packet {
    bool used;
    s8 link;
    u16 len; // ACL header included
};

// --- inquiry ---

struct Answer {
    inquiry_entry entry;
    u8 page_scan_mode;
    u16 clock_offset;
};
constexpr int ANSWERS = 255;

// --- the stack's state ---

// All the stack keeps from one call to the next, at its power-on values: a fresh one is Stack{}.
// (The transfer buffers above are not in it: they hold nothing from one transfer to the next.)
struct Stack {
    // The controller.
    s32 bt_fd = -1;
    HciState state = HciState::Closed;
    size_t start_step = 0;
    // Counts the openings of the device: a transfer of an earlier one that completes late is
    // ignored (its number is the transfer's user word).
    uintptr_t session = 0;
    // Commands waiting for a credit, first in first out.
    std::array<Command, COMMANDS> queue{};
    int queue_head = 0;
    int queue_count = 0;
    // The command sent and not yet answered (opcode 0: none), and whether its control transfer
    // is still with the I/O processor.
    Command sent{};
    bool control_busy = false;
    u8 credits = 1;
    // Seconds left for the answer to sent.
    u8 command_timer = 0;

    // The links.
    std::array<Link, HCI_MAX_LINKS> links{};

    // ACL flow control.
    u16 acl_mtu = 0;     // data bytes per packet
    u16 acl_count = 0;   // packets the controller holds
    u16 acl_credits = 0; // packets it has room for now
    std::array<Packet, PACKETS> packets{};
    int packets_free = PACKETS;
    // Packets waiting for room in the controller, first in first out.
    std::array<u8, PACKETS> held{};
    int held_head = 0;
    int held_count = 0;

    // The inquiry.
    std::array<Answer, ANSWERS> answers{};
    int answer_count = 0;
    bool inquiring = false;
    u8 inquiry_limit = 0;
};
Stack hci;

void* session_tag() {
    return reinterpret_cast<void*>(hci.session);
}

void command_pump();
void acl_pump();
void event_read();
void acl_read();

// --- commands ---

// Queues a command: false when the queue is full.
bool command(u16 opcode, std::span<const u8> params) {
    if (hci.queue_count == COMMANDS) {
        return false;
    }
    Command& c = hci.queue[(hci.queue_head + hci.queue_count++) % COMMANDS];
    c.opcode = opcode;
    c.len = static_cast<u8>(params.size());
    std::copy(params.begin(), params.end(), c.params);
    command_pump();
    return true;
}

// Queues a command whose parameters are a device address and extra.
bool command_address(u16 opcode, const u8* address, std::span<const u8> extra = {}) {
    u8 params[6 + 7];
    std::memcpy(params, address, 6);
    std::copy(extra.begin(), extra.end(), params + 6);
    return command(opcode, {params, 6 + extra.size()});
}

// The command of a start-up step, with its parameters.
Command startup_command(size_t step) {
    Command c{};
    c.opcode = startup[step];
    switch (c.opcode) {
    case HCI_WRITE_CLASS_OF_DEVICE:
        store_le24(c.params, CLASS_OF_DEVICE);
        c.len = 3;
        break;
    case HCI_WRITE_LOCAL_NAME:
        std::memcpy(c.params, LOCAL_NAME, sizeof LOCAL_NAME);
        c.len = 248; // the name field, zero-padded
        break;
    case HCI_WRITE_PIN_TYPE:
        c.params[0] = PIN_TYPE_VARIABLE;
        c.len = 1;
        break;
    case HCI_WRITE_PAGE_TIMEOUT:
        store_le16(c.params, PAGE_TIMEOUT);
        c.len = 2;
        break;
    case HCI_SET_EVENT_FILTER:
        c.params[0] = FILTER_INQUIRY_RESULT;
        c.params[1] = FILTER_CLASS_OF_DEVICE;
        store_le24(c.params + 2, FILTER_CLASS); // class
        store_le24(c.params + 5, FILTER_CLASS); // mask
        c.len = 8;
        break;
    case HCI_WRITE_SCAN_ENABLE:
        c.params[0] = SCAN_DISABLED;
        c.len = 1;
        break;
    default: // no parameters
        break;
    }
    return c;
}

s32 control_done(s32 result, void*);

// Sends the next command when a credit is held and no other command is unanswered: a start-up
// step while starting, otherwise the queue's head.
void command_pump() {
    if (hci.state == HciState::Closed || hci.control_busy || hci.sent.opcode != 0 ||
        hci.credits == 0) {
        return;
    }
    if (hci.state == HciState::Starting) {
        hci.sent = startup_command(hci.start_step);
    } else if (hci.queue_count > 0) {
        hci.sent = hci.queue[hci.queue_head];
        hci.queue_head = (hci.queue_head + 1) % COMMANDS;
        --hci.queue_count;
    } else {
        return;
    }
    ControlMessage& m = *control;
    m.request_type.b[0] = USB_HCI_COMMAND_REQUEST;
    m.request.b[0] = 0;
    store_le16(m.value.b, 0);
    store_le16(m.index.b, 0);
    store_le16(m.length.b, static_cast<u16>(3 + hci.sent.len));
    m.extra.b[0] = 0;
    store_le16(m.packet, hci.sent.opcode);
    m.packet[2] = hci.sent.len;
    std::memcpy(m.packet + 3, hci.sent.params, hci.sent.len);
    const u32 base = control.addr();
    const std::array<std::pair<size_t, u32>, 7> fields = {{
        {offsetof(ControlMessage, request_type), 1},
        {offsetof(ControlMessage, request), 1},
        {offsetof(ControlMessage, value), 2},
        {offsetof(ControlMessage, index), 2},
        {offsetof(ControlMessage, length), 2},
        {offsetof(ControlMessage, extra), 1},
        {offsetof(ControlMessage, packet), 3u + hci.sent.len},
    }};
    for (size_t i = 0; i < fields.size(); ++i) {
        set_vector(m.vec[i], base + static_cast<u32>(fields[i].first), fields[i].second);
    }
    --hci.credits;
    hci.control_busy = true;
    hci.command_timer = HCI_COMMAND_TIMEOUT;
    if (IOS_IoctlvAsync(hci.bt_fd, USB_IOCTL_CTRLMSG, 6, 1, base, control_done, session_tag()) <
        0) {
        control_done(IPC_EIO, session_tag());
    }
}

// --- links ---

int link_by_handle(u16 handle) {
    for (int i = 0; i < HCI_MAX_LINKS; ++i) {
        if (hci.links[i].state == LinkState::Up && hci.links[i].handle == handle) {
            return i;
        }
    }
    return -1;
}

int link_by_address(const u8* address, LinkState in) {
    for (int i = 0; i < HCI_MAX_LINKS; ++i) {
        if (hci.links[i].state == in && std::memcmp(hci.links[i].address, address, 6) == 0) {
            return i;
        }
    }
    return -1;
}

const Answer* answer_for(const u8* address) {
    for (int i = 0; i < hci.answer_count; ++i) {
        if (std::memcmp(hci.answers[i].entry.address, address, 6) == 0) {
            return &hci.answers[i];
        }
    }
    return nullptr;
}

void release_packet(int p) {
    hci.packets[p].used = false;
    ++hci.packets_free;
}

// Drops the held packets of one link, or of every link for -1.
void drop_held(int link) {
    int kept = 0;
    for (int i = 0; i < hci.held_count; ++i) {
        const u8 p = hci.held[(hci.held_head + i) % PACKETS];
        if (link < 0 || hci.packets[p].link == link) {
            release_packet(p);
        } else {
            hci.held[(hci.held_head + kept++) % PACKETS] = p;
        }
    }
    hci.held_count = kept;
}

// The link state machine. Page asks the controller for the link (the address already set),
// Connected brings it up with its handle, Lost ends it from any state: a connection waiting for
// it fails with error.
void link_step(int i, LinkEvent ev, u16 handle = 0, int error = EIO) {
    Link& l = hci.links[i];
    switch (ev) {
    case LinkEvent::Page: {
        if (l.state != LinkState::Free) {
            return;
        }
        const Answer* a = answer_for(l.address);
        u8 extra[7] = {};
        store_le16(extra, PACKET_TYPES);
        extra[2] = a ? a->page_scan_mode : PAGE_SCAN_R1;
        extra[3] = 0; // reserved
        store_le16(extra + 4, a ? static_cast<u16>(a->clock_offset | CLOCK_OFFSET_VALID) : 0);
        extra[6] = 0; // no role switch: the console stays master of every remote
        l.state = LinkState::Paging;
        l.unacked = 0;
        l.rx_len = 0;
        command_address(HCI_CREATE_CONNECTION, l.address, extra);
        return;
    }
    case LinkEvent::Connected:
        if (l.state != LinkState::Paging) {
            return;
        }
        l.state = LinkState::Up;
        l.handle = handle;
        l2cap_link_up(i);
        return;
    case LinkEvent::Lost:
        if (l.state == LinkState::Free) {
            return;
        }
        // The controller frees the packets it held for a link that is gone.
        hci.acl_credits =
            static_cast<u16>(std::min<u32>(hci.acl_count, hci.acl_credits + l.unacked));
        l.unacked = 0;
        l.state = LinkState::Free;
        drop_held(i);
        l2cap_link_down(i, error);
        acl_pump();
        return;
    }
}

// --- the start-up sequence ---

// Drops every link, pending inquiry and queued command, and runs the start-up sequence from
// step on (1: the controller was reset already). The command the controller has not answered is
// forgotten (a reset controller answers nothing sent before), and Reset goes on the one credit
// a controller takes it with.
void restart_from(size_t step) {
    hci.queue_count = 0;
    hci.sent.opcode = 0;
    hci.credits = 1;
    drop_held(-1);
    hci.acl_credits = 0;
    hci.acl_count = 0;
    hci.state = HciState::Starting;
    hci.start_step = step;
    if (hci.inquiring) {
        hci.inquiring = false;
        bte_complete(BteWait::Inquiry, ERR_CONN, EIO);
    }
    for (int i = 0; i < HCI_MAX_LINKS; ++i) {
        link_step(i, LinkEvent::Lost);
    }
    command_pump();
}

void startup_result(bool ok, const u8* ret, u8 len) {
    if (ok && startup[hci.start_step] == HCI_READ_BUFFER_SIZE) {
        // status, ACL packet length, SCO length, ACL packet count, SCO count
        const u16 mtu = len >= 8 ? load_le16(ret + 1) : 0;
        hci.acl_mtu = static_cast<u16>(std::min<u32>(mtu, ACL_OUT_MAX));
        hci.acl_count = len >= 8 ? load_le16(ret + 4) : 0;
        hci.acl_credits = hci.acl_count;
        // A controller with no packet of room could never carry a frame.
        ok = hci.acl_mtu > 0 && hci.acl_count > 0;
    }
    if (!ok) {
        hci.state = HciState::Down;
        hci.queue_count = 0;
        bte_abort(ERR_CONN, EIO);
        return;
    }
    if (++hci.start_step == startup.size()) {
        hci.state = HciState::Ready;
        bte_complete(BteWait::Start, 0);
    }
}

void inquiry_send() {
    u8 params[5];
    store_le24(params, GIAC);
    params[3] = INQUIRY_LENGTH;
    params[4] = hci.inquiry_limit;
    if (!command(HCI_INQUIRY, params)) {
        hci.inquiring = false;
        bte_complete(BteWait::Inquiry, ERR_MEM, ENOMEM);
    }
}

// The answer to the command sent: ok when its status is success; ret are its return values
// (status first) when it came with Command Complete.
void command_result(const Command& c, bool ok, const u8* ret, u8 len) {
    if (hci.state == HciState::Starting && c.opcode == startup[hci.start_step]) {
        startup_result(ok, ret, len);
        return;
    }
    if (ok) {
        return;
    }
    switch (c.opcode) {
    case HCI_INQUIRY:
        if (hci.inquiring) {
            hci.inquiring = false;
            bte_complete(BteWait::Inquiry, ERR_CONN, EIO);
        }
        break;
    case HCI_CREATE_CONNECTION: {
        const int i = link_by_address(c.params, LinkState::Paging);
        if (i >= 0) {
            link_step(i, LinkEvent::Lost);
        }
        break;
    }
    default: // a refused reply to the controller's request: nothing waits for it
        break;
    }
}

void answered(bool ok, const u8* ret, u8 len) {
    const Command c = hci.sent;
    hci.sent.opcode = 0;
    command_result(c, ok, ret, len);
}

s32 control_done(s32 result, void* tag) {
    if (tag != session_tag()) {
        return 0; // a transfer of the device's earlier opening
    }
    hci.control_busy = false;
    if (result < 0 && hci.sent.opcode != 0) {
        ++hci.credits; // the controller never saw the command
        answered(false, nullptr, 0);
    }
    command_pump();
    return 0;
}

// --- events ---

void add_answer(const u8* address, u8 page_scan_mode, const u8* cod, u16 clock_offset) {
    // A device that answered before moves up from its entry; a new one takes the next entry, or
    // the oldest answer's when the table is full.
    const Answer* known = answer_for(address);
    const int at = known != nullptr ? static_cast<int>(known - hci.answers.data())
                                    : std::min(hci.answer_count, ANSWERS - 1);
    if (known == nullptr) {
        hci.answer_count = at + 1;
    }
    // The newest answer goes first.
    std::memmove(&hci.answers[1], &hci.answers[0], static_cast<size_t>(at) * sizeof(Answer));
    Answer& a = hci.answers[0];
    std::memcpy(a.entry.address, address, 6);
    std::memcpy(a.entry.cod, cod, 3);
    a.page_scan_mode = page_scan_mode;
    a.clock_offset = clock_offset;
}

void inquiry_result(const u8* p, u8 len) {
    // Responses grouped field by field: addresses, page scan repetition modes, two reserved
    // fields, classes of device, clock offsets.
    constexpr u32 RESPONSE = 6 + 1 + 2 + 3 + 2;
    if (!hci.inquiring || len < 1 || len < 1 + p[0] * RESPONSE) {
        return;
    }
    const u32 n = p[0];
    for (u32 i = 0; i < n; ++i) {
        add_answer(p + 1 + 6 * i, p[1 + 6 * n + i], p + 1 + 9 * n + 3 * i,
                   load_le16(p + 1 + 12 * n + 2 * i));
    }
}

void inquiry_complete(const u8* p, u8 len) {
    if (!hci.inquiring) {
        return;
    }
    if (len < 1 || p[0] != HCI_SUCCESS) {
        hci.inquiring = false;
        bte_complete(BteWait::Inquiry, ERR_CONN, EIO);
    } else if (hci.answer_count == 0) {
        inquiry_send(); // nobody answered: at once again
    } else {
        hci.inquiring = false;
        bte_complete(BteWait::Inquiry, hci.answer_count);
    }
}

// The error of a page that failed with status.
int page_error(u8 status) {
    switch (status) {
    case HCI_PAGE_TIMEOUT:
    case HCI_CONNECTION_TIMEOUT:
    case HCI_ACCEPT_TIMEOUT:
        return ETIMEDOUT;
    case HCI_REJECTED_LIMITED_RESOURCES:
    case HCI_REJECTED_SECURITY:
    case HCI_REJECTED_BD_ADDR:
        return ECONNREFUSED;
    default:
        return EIO;
    }
}

void connection_complete(const u8* p, u8 len) {
    // status, handle, address, link type, encryption
    if (len < 11) {
        return;
    }
    const u16 handle = load_le16(p + 1) & acl::HANDLE_MASK;
    const int i = link_by_address(p + 3, LinkState::Paging);
    if (i < 0) {
        if (p[0] == HCI_SUCCESS) { // a link the stack never asked for
            u8 params[3];
            store_le16(params, handle);
            params[2] = HCI_REMOTE_USER_TERMINATED;
            command(HCI_DISCONNECT, params);
        }
        return;
    }
    if (p[0] == HCI_SUCCESS && p[9] == HCI_LINK_ACL) {
        link_step(i, LinkEvent::Connected, handle);
    } else {
        link_step(i, LinkEvent::Lost, 0, page_error(p[0]));
    }
}

void completed_packets(const u8* p, u8 len) {
    // count, then a handle and its number of completed packets for each
    if (len < 1 || len < 1 + 4 * p[0]) {
        return;
    }
    for (int k = 0; k < p[0]; ++k) {
        const int i = link_by_handle(load_le16(p + 1 + 4 * k) & acl::HANDLE_MASK);
        if (i < 0) {
            continue;
        }
        const u16 done = std::min(load_le16(p + 3 + 4 * k), hci.links[i].unacked);
        hci.links[i].unacked = static_cast<u16>(hci.links[i].unacked - done);
        hci.acl_credits = static_cast<u16>(std::min<u32>(hci.acl_count, hci.acl_credits + done));
    }
    acl_pump();
}

void hci_event(const u8* e, u32 got) {
    if (got < 2 || got < 2u + e[1]) {
        return;
    }
    const u8* p = e + 2;
    const u8 len = e[1];
    switch (e[0]) {
    case HCI_EV_COMMAND_COMPLETE:
        // credits, opcode, return values
        if (len >= 3) {
            hci.credits = p[0];
            const u16 opcode = load_le16(p + 1);
            if (opcode != 0 && opcode == hci.sent.opcode) {
                answered(len >= 4 && p[3] == HCI_SUCCESS, p + 3, static_cast<u8>(len - 3));
            } else if (opcode == HCI_RESET &&
                       (hci.state == HciState::Ready || hci.state == HciState::Starting)) {
                restart_from(1); // reset by someone else: every link is gone
            }
        }
        break;
    case HCI_EV_COMMAND_STATUS:
        // status, credits, opcode
        if (len >= 4) {
            hci.credits = p[1];
            if (load_le16(p + 2) == hci.sent.opcode && hci.sent.opcode != 0) {
                if (p[0] == HCI_SUCCESS) {
                    hci.sent.opcode = 0; // under way; its own event follows
                } else {
                    answered(false, nullptr, 0);
                }
            }
        }
        break;
    case HCI_EV_INQUIRY_RESULT:
        inquiry_result(p, len);
        break;
    case HCI_EV_INQUIRY_COMPLETE:
        inquiry_complete(p, len);
        break;
    case HCI_EV_CONNECTION_COMPLETE:
        connection_complete(p, len);
        break;
    case HCI_EV_CONNECTION_REQUEST:
        // address, class, link type: the stack takes no calls
        if (len >= 10) {
            command_address(HCI_REJECT_CONNECTION_REQUEST, p, {&HCI_REJECTED_BD_ADDR, 1});
        }
        break;
    case HCI_EV_DISCONNECTION_COMPLETE:
        // status, handle, reason
        if (len >= 4 && p[0] == HCI_SUCCESS) {
            const int i = link_by_handle(load_le16(p + 1) & acl::HANDLE_MASK);
            if (i >= 0) {
                link_step(i, LinkEvent::Lost);
            }
        }
        break;
    case HCI_EV_NUMBER_OF_COMPLETED_PACKETS:
        completed_packets(p, len);
        break;
    case HCI_EV_LINK_KEY_REQUEST:
        if (len >= 6) { // no key is kept for any device
            command_address(HCI_LINK_KEY_REQUEST_NEGATIVE_REPLY, p);
        }
        break;
    case HCI_EV_PIN_CODE_REQUEST:
        if (len >= 6) { // the stack does not pair
            command_address(HCI_PIN_CODE_REQUEST_NEGATIVE_REPLY, p);
        }
        break;
    case HCI_EV_HARDWARE_ERROR:
        restart_from(0);
        break;
    default: // role changes, mode changes and the like need no answer
        break;
    }
    command_pump();
}

// --- ACL data ---

void acl_input(const u8* b, u32 got) {
    if (got < acl::HEADER_SIZE || got != acl::HEADER_SIZE + load_le16(b + 2)) {
        return;
    }
    const u16 header = load_le16(b);
    const int i = link_by_handle(acl::handle_of(header));
    if (i < 0) {
        return;
    }
    Link& l = hci.links[i];
    const u32 len = got - acl::HEADER_SIZE;
    if (acl::boundary_of(header) != acl::CONTINUING) {
        l.rx_len = 0; // a new frame begins
    } else if (l.rx_len == 0) {
        return; // a continuation of nothing
    }
    if (l.rx_len + len > RX_FRAME) {
        l.rx_len = 0; // longer than any frame the stack takes
        return;
    }
    std::memcpy(l.rx + l.rx_len, b + acl::HEADER_SIZE, len);
    l.rx_len = static_cast<u16>(l.rx_len + len);
    if (l.rx_len < L2CAP_HEADER) {
        return;
    }
    const u32 frame = L2CAP_HEADER + load_le16(l.rx);
    if (l.rx_len >= frame) {
        const u16 whole = l.rx_len;
        l.rx_len = 0;
        if (whole == frame) {
            l2cap_input(i, l.rx, whole);
        }
    }
}

s32 acl_out_done(s32 result, void* usrdata) {
    const int p = static_cast<int>(static_cast<Packet*>(usrdata) - hci.packets.data());
    Link& l = hci.links[hci.packets[p].link];
    if (result < 0 && l.unacked > 0) { // the controller never took it
        --l.unacked;
        ++hci.acl_credits;
    }
    release_packet(p);
    acl_pump();
    return 0;
}

// Hands held packets to the controller while it has room.
void acl_pump() {
    while (hci.acl_credits > 0 && hci.held_count > 0) {
        const u8 p = hci.held[hci.held_head];
        hci.held_head = (hci.held_head + 1) % PACKETS;
        --hci.held_count;
        const u32 base = acl_out.addr() + p * static_cast<u32>(sizeof(AclOutMessage));
        set_transfer(acl_out->p[p], base, EP_ACL_OUT, hci.packets[p].len);
        if (IOS_IoctlvAsync(hci.bt_fd, USB_IOCTL_BLKMSG, 2, 1, base, acl_out_done,
                            &hci.packets[p]) < 0) {
            release_packet(p); // lost, as on a failed radio link
            continue;
        }
        --hci.acl_credits;
        ++hci.links[hci.packets[p].link].unacked;
    }
}

// --- the reads kept outstanding ---

// A read failed: the device is left closed, and the next call opens it again.
void transport_failed() {
    hci.state = HciState::Closed;
    hci.queue_count = 0;
    hci.inquiring = false;
    for (int i = 0; i < HCI_MAX_LINKS; ++i) {
        link_step(i, LinkEvent::Lost);
    }
    bte_abort(ERR_CONN, EIO);
}

template <u32 N>
s32 submit_read(const IoBuffer<TransferMessage<N>>& b, s32 request, u8 endpoint, ipccallback done) {
    set_transfer(*b, b.addr(), endpoint, static_cast<u16>(N));
    return IOS_IoctlvAsync(hci.bt_fd, request, 2, 1, b.addr(), done, session_tag());
}

s32 event_done(s32 result, void* tag) {
    if (tag != session_tag()) {
        return 0;
    }
    if (result < 0) {
        transport_failed();
        return 0;
    }
    hci_event(event_in->data, static_cast<u32>(result));
    event_read();
    return 0;
}

s32 acl_done(s32 result, void* tag) {
    if (tag != session_tag()) {
        return 0;
    }
    if (result < 0) {
        transport_failed();
        return 0;
    }
    acl_input(acl_in->data, static_cast<u32>(result));
    acl_read();
    return 0;
}

void event_read() {
    if (hci.state != HciState::Closed &&
        submit_read(event_in, USB_IOCTL_INTRMSG, EP_HCI_EVENT, event_done) < 0) {
        transport_failed();
    }
}

void acl_read() {
    if (hci.state != HciState::Closed &&
        submit_read(acl_in, USB_IOCTL_BLKMSG, EP_ACL_IN, acl_done) < 0) {
        transport_failed();
    }
}

} // namespace

s32 hci_open() {
    if (hci.bt_fd >= 0) {
        IOS_Close(hci.bt_fd); // ends the transfers still with it: they belong to the last session
    }
    ++hci.session;
    hci.control_busy = false;
    hci.sent.opcode = 0;
    hci.credits = 1;
    hci.bt_fd = IOS_Open(bt_path, 0);
    if (hci.bt_fd < 0) {
        return hci.bt_fd;
    }
    hci.state = HciState::Down;
    event_read();
    acl_read();
    return hci.state == HciState::Closed ? IPC_EIO : 0;
}

HciState hci_state() {
    return hci.state;
}

void hci_tick() {
    if (hci.state != HciState::Closed && hci.sent.opcode != 0 && hci.command_timer > 0 &&
        --hci.command_timer == 0) {
        // The controller lost the command: the call waiting fails, and the controller starts
        // afresh from Reset.
        bte_abort(ERR_CONN, ETIMEDOUT);
        restart_from(0);
    }
}

void hci_start() {
    if (hci.state == HciState::Down) {
        restart_from(0);
    }
}

void hci_restart() {
    if (hci.state != HciState::Closed) {
        restart_from(0);
    }
}

s32 hci_inquiry(u8 max_responses) {
    if (hci.queue_count == COMMANDS) {
        return ERR_MEM;
    }
    hci.answer_count = 0;
    hci.inquiry_limit = max_responses;
    hci.inquiring = true;
    inquiry_send();
    return 0;
}

int hci_inquiry_results(inquiry_entry* entries, int max) {
    const int n = std::min(max, hci.answer_count);
    for (int i = 0; i < n; ++i) {
        entries[i] = hci.answers[i].entry;
    }
    return n;
}

int hci_link_open(const u8* address) {
    for (const LinkState s : {LinkState::Up, LinkState::Paging}) {
        if (const int i = link_by_address(address, s); i >= 0) {
            return i;
        }
    }
    if (hci.queue_count == COMMANDS) {
        return -1;
    }
    for (int i = 0; i < HCI_MAX_LINKS; ++i) {
        if (hci.links[i].state == LinkState::Free) {
            std::memcpy(hci.links[i].address, address, 6);
            link_step(i, LinkEvent::Page);
            return i;
        }
    }
    return -1;
}

bool hci_link_up(int link) {
    return link >= 0 && link < HCI_MAX_LINKS && hci.links[link].state == LinkState::Up;
}

s32 hci_send_frame(int link, u16 cid, const u8* data, u16 len) {
    if (!hci_link_up(link)) {
        return ERR_CONN;
    }
    const u32 total = L2CAP_HEADER + len;
    const u32 count = (total + hci.acl_mtu - 1) / hci.acl_mtu;
    if (count > static_cast<u32>(hci.packets_free)) {
        return ERR_MEM;
    }
    u8 header[L2CAP_HEADER];
    store_le16(header, len);
    store_le16(header + 2, cid);
    u32 at = 0; // bytes of the frame (header and data) placed
    for (int p = 0; at < total; ++p) {
        if (hci.packets[p].used) {
            continue;
        }
        const u32 chunk = std::min<u32>(hci.acl_mtu, total - at);
        u8* d = acl_out->p[p].data;
        const u8 boundary = at == 0 ? acl::FIRST_FLUSHABLE : acl::CONTINUING;
        store_le16(d, acl::header_word(hci.links[link].handle, boundary));
        store_le16(d + 2, static_cast<u16>(chunk));
        for (u32 k = 0; k < chunk; ++k, ++at) {
            d[acl::HEADER_SIZE + k] = at < L2CAP_HEADER ? header[at] : data[at - L2CAP_HEADER];
        }
        hci.packets[p] = {true, static_cast<s8>(link), static_cast<u16>(acl::HEADER_SIZE + chunk)};
        --hci.packets_free;
        hci.held[(hci.held_head + hci.held_count++) % PACKETS] = static_cast<u8>(p);
    }
    acl_pump();
    return 0;
}

void hci_test_reset() {
    hci = {};
}
