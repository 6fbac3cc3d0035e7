/*
 * Simulates a USB Bluetooth controller driven by vector requests: HCI commands go out by control
 * transfer, ACL data by bulk transfer, and events and ACL data come back through reads. Reads and
 * incoming data wait in paired queues until pump matches them, so a read may be answered long
 * after it was made. A command is normally answered by an event, and reading that event gives the
 * host its next command credit. Inquiries, pages, disconnections and packets in flight are actions
 * on the virtual clock, tied to generation counters so that a reset turns the pending ones into
 * nothing.
 */
#include "sim/ios/usb_oh1_57e_305.h"

#include "bluetooth/acl_format.h"
#include "platform/memory.h"

#include <algorithm>
#include <cstring>

namespace sim::ios {

using bluetooth::Address;
using bluetooth::Bytes;
using bluetooth::load_address;
using bluetooth::put16;
using bluetooth::put8;

namespace {

enum class Request : u32 {
    ControlTransfer = 0,   // an HCI command on the control endpoint
    BulkTransfer = 1,      // ACL data out on 0x02, in on 0x82
    InterruptTransfer = 2, // an HCI event in on 0x81
};

// Endpoints of the Bluetooth USB transport.
constexpr u8 kEventsIn = 0x81;
constexpr u8 kAclOut = 0x02;
constexpr u8 kAclIn = 0x82;

// The control transfer's set-up stage that carries an HCI command: host to device, class
// request, recipient device; request 0, value 0, index 0.
constexpr u8 kHciCommandRequestType = 0x20;
// The sizes control demands of the set-up vectors, in their order, so that its one-byte and 16-bit
// loads stay inside them.
constexpr u32 kSetupSizes[] = {1, 1, 2, 2, 2, 1};

// HCI commands: OGF << 10 | OCF.
enum Opcode : u16 {
    // For example, 0x0401 is group 1, command 1, and 0x0C03 is group 3, command 3.
    Inquiry = 0x0401,
    InquiryCancel = 0x0402,
    CreateConnection = 0x0405,
    Disconnect = 0x0406,
    AcceptConnectionRequest = 0x0409,
    LinkKeyRequestNegativeReply = 0x040C,
    WriteLinkPolicySettings = 0x080D,
    Reset = 0x0C03,
    SetEventFilter = 0x0C05,
    WritePinType = 0x0C0A,
    WriteLocalName = 0x0C13,
    WritePageTimeout = 0x0C18,
    WriteScanEnable = 0x0C1A,
    WriteClassOfDevice = 0x0C24,
    ReadLocalVersion = 0x1001,
    ReadBufferSize = 0x1005,
    ReadBdAddr = 0x1009,
};

// HCI events.
enum EventCode : u8 {
    InquiryComplete = 0x01,
    InquiryResult = 0x02,
    ConnectionComplete = 0x03,
    DisconnectionComplete = 0x05,
    CommandComplete = 0x0E,
    CommandStatus = 0x0F,
    HardwareError = 0x10,
    NumberOfCompletedPackets = 0x13,
};

// HCI status codes.
enum Status : u8 {
    Success = 0x00,
    UnknownCommand = 0x01,
    UnknownConnection = 0x02,
    HardwareFailure = 0x03,
    PageTimeout = 0x04,
    ConnectionExists = 0x0B,
    CommandDisallowed = 0x0C,
    InvalidParameters = 0x12,
    RemoteUserTerminated = 0x13,
    LocalHostTerminated = 0x16,
};

// One row per command the controller knows. command() tests length before it dispatches, so the
// handlers can index their parameters, and picks the kind of answering event by with_status.
struct CommandInfo {
    u16 opcode;
    const char* name;
    int length;       // of the parameters; -1: by the first parameter (Set Event Filter)
    bool with_status; // answered with Command Status (its outcome comes in later events)
};
constexpr CommandInfo kCommands[] = {
    {Inquiry, "HCI_Inquiry", 5, true},
    {InquiryCancel, "HCI_Inquiry_Cancel", 0, false},
    {CreateConnection, "HCI_Create_Connection", 13, true},
    {Disconnect, "HCI_Disconnect", 3, true},
    {AcceptConnectionRequest, "HCI_Accept_Connection_Request", 7, true},
    {LinkKeyRequestNegativeReply, "HCI_Link_Key_Request_Negative_Reply", 6, false},
    {WriteLinkPolicySettings, "HCI_Write_Link_Policy_Settings", 4, false},
    {Reset, "HCI_Reset", 0, false},
    {SetEventFilter, "HCI_Set_Event_Filter", -1, false},
    {WritePinType, "HCI_Write_PIN_Type", 1, false},
    {WriteLocalName, "HCI_Write_Local_Name", 248, false},
    {WritePageTimeout, "HCI_Write_Page_Timeout", 2, false},
    {WriteScanEnable, "HCI_Write_Scan_Enable", 1, false},
    {WriteClassOfDevice, "HCI_Write_Class_of_Device", 3, false},
    {ReadLocalVersion, "HCI_Read_Local_Version_Information", 0, false},
    {ReadBufferSize, "HCI_Read_Buffer_Size", 0, false},
    {ReadBdAddr, "HCI_Read_BD_ADDR", 0, false},
};

// Null for an opcode outside the table, which command() answers as an unknown command and
// command_name shows as "unknown".
const CommandInfo* find_command(u16 opcode) {
    for (const CommandInfo& c : kCommands) {
        if (c.opcode == opcode) {
            return &c;
        }
    }
    return nullptr;
}

const char* command_name(u16 opcode) {
    const CommandInfo* c = find_command(opcode);
    return c != nullptr ? c->name : "unknown";
}

// Timing on the virtual clock.
constexpr u64 kInquiryUnitUs = 1'280'000; // inquiry length unit
// An answer goes out at the first tick on or after its due time: one due 185 ms into the inquiry
// is sent at 190 ms.
constexpr u64 kInquiryTickUs = 10'000;    // the inquiry looks for answers this often
// A device answers this long after the inquiry starts (or it becomes discoverable), later
// for each device before it in range.
constexpr u64 kAnswerUs = 100'000;
// The third device in the list, index 2, answers after 100 + 2 * 80 = 260 ms.
constexpr u64 kAnswerStepUs = 80'000;
constexpr u64 kPageUs = 30'000; // a page reaches a device in page scan
constexpr u64 kSlotUs = 625;    // baseband slot: 0.625 ms
constexpr u64 kAirUs = 1'250;   // one ACL packet over the air
// Inquiry access codes: the general one (GIAC) within the range of the reserved ones.
constexpr u32 kGiac = 0x9E8B33;
// inquiry takes all 64 codes of this range and treats them alike; it only records whether the code
// was the general one.
constexpr u32 kLapFirst = 0x9E8B00;
constexpr u32 kLapLast = 0x9E8B3F;
// In units of 1.28 s, so the longest inquiry lasts 48 * 1.28 = 61.44 s.
constexpr u8 kMaxInquiryLength = 0x30;
// Events, and ACL packets, the controller keeps for a host that does not read them; later ones
// are lost.
constexpr size_t kMaxQueued = 256;

// The code a Hardware Error event carries.
constexpr u8 kHardwareCode = 0x01;

// Version information the controller reports: Bluetooth 2.0, Broadcom.
constexpr u8 kHciVersion = 3;
constexpr u16 kHciRevision = 0x40A9;
constexpr u8 kLmpVersion = 3;
constexpr u16 kManufacturer = 15;
constexpr u16 kLmpSubversion = 0x430E;
constexpr u8 kScoLength = 64;

// Read Local Version Information's values.
Bytes local_version() {
    // Eight bytes in the order the event carries them, 1 + 2 + 1 + 2 + 2.
    Bytes v{kHciVersion};
    put16(v, kHciRevision);
    put8(v, kLmpVersion);
    put16(v, kManufacturer);
    put16(v, kLmpSubversion);
    return v;
}

// Appends the address in HCI's byte order.
void put_address(Bytes& b, Address a) {
    // The vector is grown first and filled in place, since store_address writes through a raw
    // pointer and needs the six bytes to exist.
    b.resize(b.size() + 6);
    bluetooth::store_address(b.data() + b.size() - 6, a);
}

Bytes address_bytes(Address a) {
    Bytes b;
    put_address(b, a);
    return b;
}

void put24(Bytes& b, u32 v) {
    b.resize(b.size() + 3);
    store_le24(b.data() + b.size() - 3, v);
}

std::string hex(u32 v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

// An HCI event decoded for the trace.
json describe_event(std::span<const u8> e) {
    // Code and parameter length come first, so the parameters start at byte 2. The fixed offsets
    // below rely on the event having its full parameters, as the ones built in this controller do.
    json d{{"code", e[0]}, {"params", bluetooth::hex_bytes(e.subspan(2))}};
    const u8* p = e.data() + 2;
    const size_t n = e.size() - 2;
    switch (e[0]) {
    case InquiryComplete:
        d["event"] = "Inquiry Complete";
        d["status"] = p[0];
        break;
    case InquiryResult:
        d["event"] = "Inquiry Result";
        // One response is 15 bytes: count 1, address 6, repetition mode 1, reserved 2, class 3,
        // clock offset 2. That puts the address at 1 and the class at 1 + 6 + 1 + 2 = 10.
        if (n >= 15) {
            d["address"] = bluetooth::address_text(load_address(p + 1));
            d["class"] = hex(load_le24(p + 10));
        }
        break;
    case ConnectionComplete:
        d["event"] = "Connection Complete";
        d["status"] = p[0];
        d["handle"] = load_le16(p + 1);
        d["address"] = bluetooth::address_text(load_address(p + 3));
        break;
    case DisconnectionComplete:
        d["event"] = "Disconnection Complete";
        d["status"] = p[0];
        d["handle"] = load_le16(p + 1);
        d["reason"] = p[3];
        break;
    // Command Complete has the credits first and the status after the opcode, while Command Status
    // begins with the status, so the two cases need different offsets.
    case CommandComplete:
        d["event"] = "Command Complete";
        d["credits"] = p[0];
        d["command"] = command_name(load_le16(p + 1));
        d["status"] = p[3];
        break;
    case CommandStatus:
        d["event"] = "Command Status";
        d["status"] = p[0];
        d["credits"] = p[1];
        d["command"] = command_name(load_le16(p + 2));
        break;
    case HardwareError:
        d["event"] = "Hardware Error";
        d["hardware_code"] = p[0];
        break;
    case NumberOfCompletedPackets:
        d["event"] = "Number Of Completed Packets";
        d["handle"] = load_le16(p + 1);
        d["packets"] = load_le16(p + 3);
        break;
    default:
        d["event"] = "unknown";
        break;
    }
    return d;
}

json describe_acl(std::span<const u8> packet) {
    // The first 16-bit word packs the handle together with the boundary and broadcast flags; the
    // second is the length of the data.
    const u16 hf = load_le16(packet.data());
    json d{{"handle", acl::handle_of(hf)},
           {"boundary", acl::boundary_of(hf)},
           {"length", load_le16(packet.data() + 2)}};
    // Only a first packet begins with an L2CAP header. A continuing one starts in the middle of a
    // frame, where there is no header to decode.
    if (acl::boundary_of(hf) != acl::CONTINUING) {
        d["l2cap"] = bluetooth::l2cap::describe(packet.subspan(acl::HEADER_SIZE));
    }
    return d;
}

} // namespace

// One baseband link: the controller's end as the device sees it, and the reassembly of the
// host's L2CAP frames from its ACL packets.
class UsbOh1_57e_305::AclLink : public bluetooth::Link {
  public:
    AclLink(UsbOh1_57e_305& controller, u16 handle, bluetooth::Peer& peer)
        : controller_(controller), handle_(handle), peer_(peer) {}

    // Both calls pass the handle on, and the scheduled actions look it up again when they run, so
    // a frame still in the air when its link goes is discarded.
    void send(Bytes frame) override { controller_.acl_in(handle_, std::move(frame)); }
    void drop(u8 reason) override { controller_.disconnect_later(handle_, reason); }

    bluetooth::Peer& peer() { return peer_; }
    // Takes one ACL packet's data: a whole frame once it is complete.
    std::optional<Bytes> take(u8 boundary, std::span<const u8> data) {
        // A first packet replaces whatever was gathered, so an unfinished frame is dropped when a
        // new one starts. A continuing packet with nothing before it is ignored, because the start
        // of its frame is missing.
        if (boundary != acl::CONTINUING) {
            frame_.assign(data.begin(), data.end());
        } else if (!frame_.empty()) {
            frame_.insert(frame_.end(), data.begin(), data.end());
        }
        // The frame's first two bytes give its payload length and are read only once the header is
        // there. With the 4-byte L2CAP header and a length of 8, the frame is whole at 12 bytes:
        // packets of 10 and 2 bytes give nothing, then the frame.
        if (frame_.size() < bluetooth::l2cap::kHeader ||
            frame_.size() < bluetooth::l2cap::kHeader + load_le16(frame_.data())) {
            return std::nullopt;
        }
        Bytes whole = std::move(frame_);
        // A moved-from container has no guaranteed content, and an empty frame_ is what tells the
        // next call that no frame has begun.
        frame_.clear();
        return whole;
    }

  private:
    UsbOh1_57e_305& controller_;
    u16 handle_;
    bluetooth::Peer& peer_;
    Bytes frame_;
};

// All ACL buffers start free. Their number comes from the same configuration value that Read
// Buffer Size reports to the host.
UsbOh1_57e_305::UsbOh1_57e_305(Clock& clock, Scheduler& iop, Trace& trace, bluetooth::World& world)
    : Device("/dev/usb/oh1/57e/305"), clock_(clock), iop_(iop), trace_(trace), world_(world),
      free_acl_(world.config().acl_packets) {}

// Defined here, where AclLink is a complete type, because destroying links_ destroys the links it
// owns.
UsbOh1_57e_305::~UsbOh1_57e_305() = default;

// A successful open returns 0 each time: there is one set of queues, links and credit, however
// often the device is opened.
s32 UsbOh1_57e_305::open(u32 mode, Decoded& decoded) {
    if (world_.config().absent) {
        decoded["error"] = "the console has no Bluetooth controller (injected fault)";
        return IPC_ENOENT;
    }
    if (mode > 3) {
        return refuse(decoded, "open mode " + std::to_string(mode) + " is not 0 to 3");
    }
    return 0;
}

// Only the waiting reads end here. Links, queued events and the command credit stay as they are,
// and a program that opens the device again finds them so; HCI Reset is what drops links and
// empties queues.
s32 UsbOh1_57e_305::close(s32 /*handle*/, Decoded& /*decoded*/) {
    // Transfers still waiting end with the descriptor.
    for (auto* reads : {&event_reads_, &acl_reads_}) {
        for (const Read& r : *reads) {
            r.later.answer(IPC_EIO, {{"error", "the device was closed"}});
        }
        reads->clear();
    }
    return 0;
}

// Fails the reads waiting at this moment on one kind of endpoint, ACL data or events. Reads made
// later are queued as usual.
void UsbOh1_57e_305::fail_reads(bool acl) {
    auto& reads = acl ? acl_reads_ : event_reads_;
    for (const Read& r : reads) {
        r.later.answer(IPC_EIO, {{"error", "the transfer failed (injected fault)"}});
    }
    reads.clear();
}

// Bulk and interrupt transfers share one vector layout, so one method serves both and the bool
// tells it which endpoints to accept.
s32 UsbOh1_57e_305::ioctlv(const IoctlvRequest& req, Decoded& decoded) {
    switch (static_cast<Request>(req.request)) {
    case Request::ControlTransfer:
        return control(req, decoded);
    case Request::BulkTransfer:
        return transfer(req, true, decoded);
    case Request::InterruptTransfer:
        return transfer(req, false, decoded);
    }
    return refuse(decoded, "unknown vector request " + std::to_string(req.request));
}

// Takes one HCI command packet, checking from the outside in: vectors, set-up values, data stage,
// packet length, credit. A refusal leaves credit_ as it was, so a malformed transfer does not use
// up the host's turn. The return value is only the byte count of the data stage; how the command
// itself fared comes as an event.
s32 UsbOh1_57e_305::control(const IoctlvRequest& req, Decoded& decoded) {
    decoded["transfer"] = "control";
    if (req.in.size() != 6 || req.io.size() != 1) {
        return refuse(decoded, "a control transfer takes six set-up vectors (bmRequestType, "
                               "bRequest, wValue, wIndex, wLength, one more byte) and the data "
                               "stage");
    }
    for (size_t i = 0; i < 6; ++i) {
        if (req.in[i].data == nullptr || req.in[i].len != kSetupSizes[i]) {
            return refuse(decoded, "set-up vector " + std::to_string(i + 1) + " is " +
                                       std::to_string(req.in[i].len) + " bytes, not " +
                                       std::to_string(kSetupSizes[i]));
        }
    }
    const Buffer& data = req.io[0];
    const u8 request_type = req.in[0].data[0];
    const u16 length = load_le16(req.in[4].data);
    decoded["bmRequestType"] = request_type;
    decoded["wLength"] = length;
    if (request_type != kHciCommandRequestType || req.in[1].data[0] != 0 ||
        load_le16(req.in[2].data) != 0 || load_le16(req.in[3].data) != 0) {
        return refuse(decoded, "set-up " + bluetooth::hex_bytes({req.in[0].data, 1}) + " " +
                                   bluetooth::hex_bytes({req.in[1].data, 1}) + " " +
                                   bluetooth::hex_bytes({req.in[2].data, 2}) + " " +
                                   bluetooth::hex_bytes({req.in[3].data, 2}) +
                                   " is not an HCI command's (20 00 0000 0000)");
    }
    if (data.data == nullptr || data.phys % 32 != 0) {
        return refuse(decoded, "the data stage is missing or not 32-byte aligned");
    }
    // This length is least significant byte first, whereas transfer reads its own length most
    // significant byte first.
    if (length != data.len) {
        return refuse(decoded, "wLength " + std::to_string(length) +
                                   " (least significant byte "
                                   "first) is not the data "
                                   "stage's " +
                                   std::to_string(data.len) + " bytes");
    }
    // The opcode takes 2 bytes and the length 1, so Create Connection with its 13 parameter bytes
    // is a 16-byte stage whose third byte is 13. The size is tested first so that this third byte
    // exists.
    if (data.len < 3 || data.data[2] != data.len - 3) {
        return refuse(decoded, "the data stage is not one HCI command packet (opcode, parameter "
                               "length, parameters)");
    }
    const u16 opcode = load_le16(data.data);
    decoded["opcode"] = opcode;
    decoded["command"] = command_name(opcode);
    decoded["params"] = bluetooth::hex_bytes({data.data + 3, data.len - 3u});
    // HCI Reset is taken at any time: it is how a host starts over.
    if (!credit_ && opcode != Reset) {
        return refuse(decoded, "no command credit: the event answering the previous command "
                               "has not been read");
    }
    // Taken away before the command runs: if an event read is already waiting, the answer is
    // delivered inside command() and pump gives the credit back there. Clearing it afterwards
    // would throw that new credit away.
    credit_ = false;
    command(opcode, {data.data + 3, data.len - 3u}, decoded);
    return static_cast<s32>(data.len);
}

// Data for the ACL out endpoint is handled at once by acl_out and its result returned. The two in
// endpoints only queue a read, whose result comes through the request's later handle.
s32 UsbOh1_57e_305::transfer(const IoctlvRequest& req, bool bulk, Decoded& decoded) {
    decoded["transfer"] = bulk ? "bulk" : "interrupt";
    if (req.in.size() != 2 || req.io.size() != 1 || req.in[0].len != 1 || req.in[1].len != 2 ||
        req.in[0].data == nullptr || req.in[1].data == nullptr) {
        return refuse(decoded, "a transfer takes the endpoint (1 byte) and the length (2 bytes) "
                               "in, and the buffer");
    }
    const u8 endpoint = req.in[0].data[0];
    const u16 length = load_be16(req.in[1].data);
    const Buffer& buffer = req.io[0];
    decoded["endpoint"] = endpoint;
    decoded["length"] = length;
    if (bulk ? endpoint != kAclOut && endpoint != kAclIn : endpoint != kEventsIn) {
        return refuse(decoded, "endpoint " + hex(endpoint) + " is not " +
                                   (bulk ? "the ACL data endpoint 0x02 or 0x82"
                                         : "the HCI event endpoint 0x81"));
    }
    if (buffer.data == nullptr || buffer.phys % 32 != 0 || length != buffer.len || length == 0) {
        return refuse(decoded, "the buffer is missing, empty, not 32-byte aligned or not of the "
                               "length given");
    }
    if (endpoint == kAclOut) {
        return acl_out(buffer, decoded);
    }
    auto& reads = bulk ? acl_reads_ : event_reads_;
    // The read is queued even when data is already waiting; pump then answers it before this
    // method returns. kAnswerLater is right in both cases, because the result does not travel by
    // the return value.
    reads.push_back({req.later, buffer});
    pump(bulk ? acl_in_ : events_, reads, !bulk);
    return kAnswerLater;
}

// Pairs the oldest read with the oldest item until either side runs out, one whole event or packet
// to a read. It is called both when a read arrives and when data does, so neither is left waiting
// for the other.
void UsbOh1_57e_305::pump(std::deque<Bytes>& queue, std::deque<Read>& reads, bool events) {
    while (!queue.empty() && !reads.empty()) {
        // Copied, because pop_front destroys the original.
        const Read r = reads.front();
        reads.pop_front();
        const Bytes& data = queue.front();
        if (data.size() > r.buffer.len) {
            // The data stays for a read that can hold it.
            r.later.answer(
                IPC_EIO, {{"error", std::to_string(data.size()) + " bytes waiting do not fit the " +
                                        std::to_string(r.buffer.len) + "-byte buffer"}});
            // The next read is tried with the same item: a 17-byte Inquiry Result fails a 16-byte
            // read and then goes to the following one if that is large enough.
            continue;
        }
        std::memcpy(r.buffer.data, data.data(), data.size());
        json d;
        // Described only while tracing, and before the pop below, since data refers to the front
        // of the queue.
        if (trace_.active()) {
            d = events ? describe_event(data) : describe_acl(data);
        }
        // The credit comes back when the host has read the answer, not when the answer was queued.
        // A Hardware Error does not bring it back.
        if (events && (data[0] == CommandComplete || data[0] == CommandStatus)) {
            credit_ = true;
        }
        const s32 n = static_cast<s32>(data.size());
        queue.pop_front();
        r.later.answer(n, std::move(d));
    }
}

void UsbOh1_57e_305::event(u8 code, const Bytes& params) {
    // A full queue keeps its older events and drops the new one, leaving a note in the trace.
    if (events_.size() >= kMaxQueued) {
        trace_.add({{"ev", "bt"}, {"lost_event", code}});
        return;
    }
    // Command Complete for a successful Reset is 0E 04 01 03 0C 00: the code, four parameter
    // bytes, one credit, opcode 0x0C03 low byte first, and status 0.
    Bytes e{code, static_cast<u8>(params.size())};
    e.insert(e.end(), params.begin(), params.end());
    events_.push_back(std::move(e));
    pump(events_, event_reads_, true);
}

void UsbOh1_57e_305::complete(u16 opcode, u8 status, const Bytes& values) {
    Bytes p{1}; // command credits
    put16(p, opcode);
    put8(p, status);
    p.insert(p.end(), values.begin(), values.end());
    event(CommandComplete, p);
}

// Reports that a command was begun or refused; its outcome follows in a later event. An accepted
// Create Connection gives 0F 04 00 01 05 04, with the status ahead of the credit and the opcode.
void UsbOh1_57e_305::status(u16 opcode, u8 status) {
    Bytes p{status, 1};
    put16(p, opcode);
    event(CommandStatus, p);
}

// Every path but the dropped command sends one event. An unknown opcode has no table row to say
// which kind, so it gets Command Status.
void UsbOh1_57e_305::command(u16 opcode, std::span<const u8> p, Decoded& decoded) {
    const CommandInfo* info = find_command(opcode);
    if (info == nullptr) {
        return status(opcode, UnknownCommand);
    }
    const auto answer = [&](const Answer& a) {
        decoded["status"] = a.status;
        if (info->with_status) {
            status(opcode, a.status);
        } else {
            complete(opcode, a.status, a.values);
        }
    };
    // Checked here for all fixed-length commands, so that the handlers may read p without testing
    // its size. Set Event Filter, marked -1, checks its own.
    if (info->length >= 0 && p.size() != static_cast<size_t>(info->length)) {
        return answer({InvalidParameters});
    }
    // Injected faults: the command is lost, or a hardware error comes instead of its answer;
    // either way the controller takes no other command before a Reset.
    if (world_.drops_command(opcode)) {
        decoded["error"] = "the controller drops the command (injected fault)";
        return;
    }
    if (world_.hardware_error_for(opcode)) {
        decoded["error"] = "a hardware error instead of the answer (injected fault)";
        return event(HardwareError, {kHardwareCode});
    }
    // The answer is sent after the handler has run. Reset depends on this order: its handler
    // empties the event queue, and an answer queued earlier would be lost with the rest.
    answer(dispatch(opcode, p, decoded));
}

// A handler returns the status and, for Command Complete, the values that follow it. Work that
// takes time is only scheduled here, so its events come after the command's own answer.
UsbOh1_57e_305::Answer UsbOh1_57e_305::dispatch(u16 opcode, std::span<const u8> p,
                                                Decoded& decoded) {
    switch (opcode) {
    case Inquiry:
        return inquiry(p, decoded);
    case InquiryCancel:
        return inquiry_cancel();
    case CreateConnection:
        return create_connection(p, decoded);
    case Disconnect:
        return disconnect(p);
    case AcceptConnectionRequest:
        // No device in range asks to connect: there is never a request to accept.
        return {UnknownConnection};
    case LinkKeyRequestNegativeReply:
        return link_key_request_negative_reply(p);
    case WriteLinkPolicySettings:
        return write_link_policy_settings(p);
    case Reset:
        reset();
        return {Success};
    case SetEventFilter:
        return {set_event_filter(p)};
    case WritePinType:
        return {p[0] <= 1 ? Success : InvalidParameters};
    case WriteLocalName:
    case WriteClassOfDevice:
        return {Success};
    case WritePageTimeout:
        return write_page_timeout(p, decoded);
    case WriteScanEnable:
        // Inquiry and page scan: no device in range inquires or pages the console.
        return {p[0] <= 3 ? Success : InvalidParameters};
    case ReadLocalVersion:
        return {Success, local_version()};
    case ReadBufferSize:
        return read_buffer_size();
    case ReadBdAddr:
        return {Success, address_bytes(kLocalAddress)};
    default:
        return {UnknownCommand};
    }
}

// Starts a run of ticks that look for answering devices. The parameters are the access code in
// three bytes, the length, and the greatest number of responses, where 0 sets no limit.
UsbOh1_57e_305::Answer UsbOh1_57e_305::inquiry(std::span<const u8> p, Decoded& decoded) {
    const u32 lap = load_le24(p.data());
    const u8 length = p[3];
    if (lap < kLapFirst || lap > kLapLast || length == 0 || length > kMaxInquiryLength) {
        return {InvalidParameters};
    }
    if (inquiry_) {
        return {CommandDisallowed};
    }
    if (world_.config().inquiry_fails) {
        return {HardwareFailure};
    }
    decoded["giac"] = lap == kGiac;
    decoded["inquiry_length"] = length;
    // A length of 5 puts the end 5 * 1.28 = 6.4 s from now.
    inquiry_ = InquiryRun{clock_.now_us(), clock_.now_us() + length * kInquiryUnitUs, p[4], 0, {}};
    // Raised before scheduling, since at() notes the value it finds: this run's ticks carry the
    // new number, and any left from an earlier run no longer match.
    ++inquiry_generation_;
    at(clock_.now_us() + kInquiryTickUs, inquiry_generation_, [this] { inquiry_tick(); });
    return {Success};
}

UsbOh1_57e_305::Answer UsbOh1_57e_305::inquiry_cancel() {
    if (!inquiry_) {
        return {CommandDisallowed};
    }
    // A cancelled inquiry sends no Inquiry Complete. Raising the generation stops the pending
    // tick, which would otherwise use the inquiry_ emptied here.
    inquiry_.reset();
    ++inquiry_generation_;
    return {Success};
}

UsbOh1_57e_305::Answer UsbOh1_57e_305::create_connection(std::span<const u8> p, Decoded& decoded) {
    const Address a = load_address(p.data());
    decoded["address"] = bluetooth::address_text(a);
    if (linked(a)) {
        return {ConnectionExists};
    }
    if (paging(a)) {
        return {CommandDisallowed};
    }
    // The address stays in paging_ until the page connects, times out or is wiped by a reset, and
    // a second request for it is disallowed meanwhile. The outcome comes from page() as Connection
    // Complete.
    paging_.push_back(a);
    const u64 started = clock_.now_us();
    at(started + kPageUs, generation_, [this, a, started] { page(a, started); });
    return {Success};
}

UsbOh1_57e_305::Answer UsbOh1_57e_305::disconnect(std::span<const u8> p) {
    const u16 handle = load_le16(p.data()) & acl::HANDLE_MASK;
    const u8 reason = p[2];
    constexpr u8 kReasons[] = {0x05, 0x13, 0x14, 0x15, 0x1A, 0x29};
    // An unknown handle is reported ahead of a bad reason. Whatever accepted reason the host
    // gives, the later event carries LocalHostTerminated.
    if (links_.count(handle) == 0) {
        return {UnknownConnection};
    }
    if (std::find(std::begin(kReasons), std::end(kReasons), reason) == std::end(kReasons)) {
        return {InvalidParameters};
    }
    disconnect_later(handle, LocalHostTerminated);
    return {Success};
}

UsbOh1_57e_305::Answer
UsbOh1_57e_305::link_key_request_negative_reply(std::span<const u8> p) const {
    const Address a = load_address(p.data());
    // The address goes back with either status, so the host can tell which device the answer is
    // about.
    return {linked(a) || paging(a) ? Success : UnknownConnection, address_bytes(a)};
}

UsbOh1_57e_305::Answer UsbOh1_57e_305::write_link_policy_settings(std::span<const u8> p) const {
    // The mask removes the bits above the handle in the 16-bit field, and the answer repeats the
    // masked value with either status.
    const u16 handle = load_le16(p.data()) & acl::HANDLE_MASK;
    Bytes values;
    put16(values, handle);
    return {links_.count(handle) != 0 ? Success : UnknownConnection, values};
}

UsbOh1_57e_305::Answer UsbOh1_57e_305::write_page_timeout(std::span<const u8> p, Decoded& decoded) {
    const u16 slots = load_le16(p.data());
    if (slots == 0) {
        return {InvalidParameters};
    }
    // page() reads this when it finds no device, 30 ms into a page, so a change made before then
    // also applies to a page already begun. As an example, 8192 slots are 8192 * 0.625 = 5120 ms.
    page_timeout_ = slots;
    decoded["page_timeout_ms"] = slots * kSlotUs / 1000.0;
    return {Success};
}

UsbOh1_57e_305::Answer UsbOh1_57e_305::read_buffer_size() const {
    Bytes v;
    // Seven bytes: ACL data length, SCO data length, ACL packet count and a SCO packet count of 0.
    // acl_out holds the host to both ACL figures.
    put16(v, world_.config().acl_size);
    put8(v, kScoLength);
    put16(v, world_.config().acl_packets);
    put16(v, 0);
    return {Success, v};
}

bool UsbOh1_57e_305::linked(Address a) const {
    return std::any_of(links_.begin(), links_.end(),
                       [a](const auto& l) { return l.second->peer().address() == a; });
}

bool UsbOh1_57e_305::paging(Address a) const {
    return std::find(paging_.begin(), paging_.end(), a) != paging_.end();
}

// Inquiry result filters add up, one per command, until ClearAll or a reset removes them all. The
// parameters vary in length, so the sizes are checked here and not in command().
u8 UsbOh1_57e_305::set_event_filter(std::span<const u8> p) {
    enum : u8 { ClearAll = 0, InquiryResultFilter = 1, ConnectionSetup = 2 };
    if (p.empty()) {
        return InvalidParameters;
    }
    const u8 type = p[0];
    // A missing condition becomes 0xFF, which fails the range test below. ClearAll has no
    // condition and does not look at it.
    const u8 condition = p.size() >= 2 ? p[1] : 0xFF;
    // Parameters after the condition type: none for "all devices", 6 for a class and its mask
    // or an address; connection set-up filters add the auto-accept flag.
    const size_t extra = type == ConnectionSetup ? 1 : 0;
    // A class filter is 2 + 3 + 3 = 8 bytes and an address filter 2 + 6 = 8. For connection set-up
    // the flag makes that 9, or 3 for all devices.
    const size_t wanted = condition == 0 ? 2 + extra : 8 + extra;
    switch (type) {
    case ClearAll:
        if (p.size() != 1) {
            return InvalidParameters;
        }
        filters_.clear();
        return Success;
    case InquiryResultFilter:
    case ConnectionSetup:
        if (condition > 2 || p.size() != wanted) {
            return InvalidParameters;
        }
        // Connection set-up filters are checked and acknowledged but not kept; the stored filters
        // apply to inquiry results.
        if (type == InquiryResultFilter) {
            Filter f{condition};
            if (condition == 1) {
                f.cod = load_le24(p.data() + 2);
                f.mask = load_le24(p.data() + 5);
            } else if (condition == 2) {
                f.address = load_address(p.data() + 2);
            }
            filters_.push_back(f);
        }
        return Success;
    default:
        return InvalidParameters;
    }
}

// With no filter every device passes; otherwise one match is enough. Classes are compared only in
// the bits of the mask: class 0x002504 under mask 0x001F00 leaves 0x000500, which matches a filter
// class of 0x000500.
bool UsbOh1_57e_305::passes_filter(const bluetooth::Peer& peer) const {
    if (filters_.empty()) {
        return true;
    }
    for (const Filter& f : filters_) {
        if (f.condition == 0 ||
            (f.condition == 1 && (peer.class_of_device() & f.mask) == (f.cod & f.mask)) ||
            (f.condition == 2 && peer.address() == f.address)) {
            return true;
        }
    }
    return false;
}

// Sends the answers that have come due, then schedules the next look or the end. It uses inquiry_
// without a check because cancelling, ending and resetting each raise the generation this tick was
// scheduled under.
void UsbOh1_57e_305::inquiry_tick() {
    const u64 now = clock_.now_us();
    const auto& peers = world_.peers();
    for (size_t i = 0; i < peers.size(); ++i) {
        const bluetooth::Peer& peer = *peers[i];
        const auto since = peer.discoverable_since(now);
        auto& answered = inquiry_->answered;
        if (!since ||
            std::find(answered.begin(), answered.end(), peer.address()) != answered.end()) {
            continue;
        }
        // The delay runs from the start of the inquiry or from the moment the device became
        // discoverable, whichever is later. The second device, discoverable 2 s into the inquiry,
        // answers at 2 + 0.1 + 0.08 = 2.18 s.
        const u64 from = std::max(*since, inquiry_->started_us);
        if (now < from + kAnswerUs + i * kAnswerStepUs) {
            continue;
        }
        // Marked before the filter is applied, so a device the filter rejects is settled for this
        // inquiry and not looked at again.
        answered.push_back(peer.address());
        if (!passes_filter(peer)) {
            continue;
        }
        // One response per event: count, address, page-scan repetition mode R1, two reserved
        // bytes, class of device, clock offset.
        Bytes r{1};
        put_address(r, peer.address());
        put8(r, 1);
        put16(r, 0);
        put24(r, peer.class_of_device());
        // Made from the low 15 bits of the address, so a device reports the same offset in every
        // inquiry.
        put16(r, static_cast<u16>(peer.address() & 0x7FFF));
        event(InquiryResult, r);
        // Responses are counted only when there is a limit. Reaching it ends the inquiry early,
        // and the loop must be left at once because inquiry_ is then empty.
        if (inquiry_->max_responses != 0 && ++inquiry_->responses == inquiry_->max_responses) {
            return end_inquiry();
        }
    }
    // Once the next tick would fall on or after the end, the end itself is scheduled. With a
    // length of 1 this happens at the 1270 ms tick, as 1270 + 10 reaches 1280.
    if (now + kInquiryTickUs >= inquiry_->end_us) {
        return at(inquiry_->end_us, inquiry_generation_, [this] { end_inquiry(); });
    }
    at(now + kInquiryTickUs, inquiry_generation_, [this] { inquiry_tick(); });
}

void UsbOh1_57e_305::end_inquiry() {
    // The state is cleared before the event goes out, so by the time the host reads Inquiry
    // Complete a new inquiry is allowed.
    inquiry_.reset();
    ++inquiry_generation_;
    event(InquiryComplete, {Success});
}

// Looks for the device once, 30 ms after Create Connection. A device that becomes connectable
// after this look is not tried again, and the page ends in a time-out.
void UsbOh1_57e_305::page(Address a, u64 started_us) {
    if (!paging(a)) {
        return;
    }
    bluetooth::Peer* peer = world_.find(a);
    // The time-out is measured from the start of the page but never set in the past: 16 slots are
    // 10 ms, already over at this look, so the failure is then due at once.
    if (peer == nullptr || !peer->connectable(clock_.now_us())) {
        // Nothing answers: the page goes on until the page time-out.
        at(std::max(started_us + page_timeout_ * kSlotUs, clock_.now_us()), generation_, [this, a] {
            if (std::erase(paging_, a) != 0) {
                connection_complete(PageTimeout, 0, a);
            }
        });
        return;
    }
    std::erase(paging_, a);
    u16 handle = next_handle_;
    // Handles go round in a circle, passing over those in use and 0, which Connection Complete
    // carries for a failed page. Starting after the last one given puts off the reuse of a handle
    // just freed.
    while (links_.count(handle) != 0 || handle == 0) {
        handle = static_cast<u16>((handle + 1) & acl::HANDLE_MASK);
    }
    next_handle_ = static_cast<u16>((handle + 1) & acl::HANDLE_MASK);
    auto link = std::make_unique<AclLink>(*this, handle, *peer);
    // Taken before the pointer moves into links_; the link object itself does not move.
    AclLink& l = *link;
    links_.emplace(handle, std::move(link));
    // The event is queued before the device hears of the link, so the host is told the handle
    // ahead of anything the device sends on it.
    connection_complete(Success, handle, a);
    peer->link_up(l);
}

void UsbOh1_57e_305::connection_complete(u8 status, u16 handle, Address a) {
    Bytes p{status};
    put16(p, handle);
    put_address(p, a);
    put8(p, 1); // ACL link
    put8(p, 0); // no encryption
    event(ConnectionComplete, p);
}

// Both ends may ask to disconnect within the same 1.25 ms. The handle is looked up again when the
// action runs, so the first request ends the link and a later one finds nothing to do.
void UsbOh1_57e_305::disconnect_later(u16 handle, u8 reason) {
    at(clock_.now_us() + kAirUs, generation_, [this, handle, reason] {
        if (links_.count(handle) != 0) {
            disconnected(handle, reason);
        }
    });
}

// The handle must be in links_, which disconnect_later checks. The peer is reached through the
// link, so it is fetched before erase destroys the link.
void UsbOh1_57e_305::disconnected(u16 handle, u8 reason) {
    const auto it = links_.find(handle);
    bluetooth::Peer& peer = it->second->peer();
    links_.erase(it);
    peer.link_down();
    Bytes p{Success};
    put16(p, handle);
    put8(p, reason);
    event(DisconnectionComplete, p);
}

s32 UsbOh1_57e_305::acl_out(const Buffer& data, Decoded& decoded) {
    // The size is tested first, because the length field is read from bytes 2 and 3.
    if (data.len < acl::HEADER_SIZE || load_le16(data.data + 2) != data.len - acl::HEADER_SIZE) {
        return refuse(decoded, "not one ACL packet: its data length is not the buffer's less "
                               "the 4-byte header");
    }
    const std::span<const u8> packet{data.data, data.len};
    if (trace_.active()) {
        decoded["acl"] = describe_acl(packet);
    }
    const u16 hf = load_le16(data.data);
    const u16 handle = acl::handle_of(hf);
    const u8 boundary = acl::boundary_of(hf);
    const u16 acl_size = world_.config().acl_size;
    if (data.len - acl::HEADER_SIZE > acl_size) {
        return refuse(decoded, "ACL data of " + std::to_string(data.len - acl::HEADER_SIZE) +
                                   " bytes: the controller's buffers hold " +
                                   std::to_string(acl_size));
    }
    if (acl::broadcast_of(hf) != acl::POINT_TO_POINT ||
        (boundary != acl::FIRST_FLUSHABLE && boundary != acl::CONTINUING &&
         boundary != acl::FIRST_NON_FLUSHABLE)) {
        return refuse(decoded, "broadcast or packet-boundary flags a host does not send");
    }
    if (links_.count(handle) == 0) {
        return refuse(decoded, "no link has handle " + hex(handle));
    }
    if (free_acl_ == 0) {
        return refuse(decoded, "no free ACL buffer: the host sent more packets than Read Buffer "
                               "Size allows before Number of Completed Packets");
    }
    --free_acl_;
    // Copied, so that the scheduled delivery does not depend on what the host does with its buffer
    // after this transfer returns.
    Bytes payload(data.data + acl::HEADER_SIZE, data.data + data.len);
    // A reset before the packet is on the air gives every buffer back.
    at(clock_.now_us() + kAirUs, generation_,
       [this, handle, boundary, payload = std::move(payload)] {
           const auto it = links_.find(handle);
           // Under no_buffers the packet still reaches the device but its buffer is not returned,
           // so the count only falls and sends are refused once it is 0.
           if (!world_.config().no_buffers) {
               ++free_acl_;
               // A link that went meanwhile took its packets with it, without an event.
               if (it != links_.end()) {
                   Bytes p{1};
                   put16(p, handle);
                   put16(p, 1);
                   event(NumberOfCompletedPackets, p);
               }
           }
           if (it == links_.end()) {
               return;
           }
           // The device receives whole L2CAP frames; a packet that leaves its frame unfinished
           // delivers nothing yet.
           if (auto frame = it->second->take(boundary, payload)) {
               it->second->peer().receive(*frame);
           }
       });
    return static_cast<s32>(data.len);
}

// Three frames sent together at time 0 arrive at 1.25, 2.5 and 3.75 ms, in the order sent. A frame
// takes one such step whatever its length.
void UsbOh1_57e_305::acl_in(u16 handle, Bytes frame) {
    // The devices' frames take the air one after the other.
    air_busy_until_ = std::max(air_busy_until_, clock_.now_us()) + kAirUs;
    at(air_busy_until_, generation_, [this, handle, frame = std::move(frame)] {
        if (links_.count(handle) == 0) {
            return;
        }
        // In packets the controller's buffer size long, the first marked as such.
        const u16 acl_size = world_.config().acl_size;
        // With a buffer size of 339, a frame of 700 bytes becomes packets of 339, 339 and 22 bytes
        // of data, each with its own header and each filling one read.
        for (size_t at = 0; at < frame.size(); at += acl_size) {
            const size_t n = std::min<size_t>(acl_size, frame.size() - at);
            Bytes packet;
            put16(packet,
                  acl::header_word(handle, at == 0 ? acl::FIRST_FLUSHABLE : acl::CONTINUING));
            put16(packet, static_cast<u32>(n));
            packet.insert(packet.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                          frame.begin() + static_cast<std::ptrdiff_t>(at + n));
            // When the queue is full the rest of the frame is given up along with this packet, so
            // the trace gets one note per frame.
            if (acl_in_.size() >= kMaxQueued) {
                trace_.add({{"ev", "bt"}, {"lost_acl", handle}});
                break;
            }
            acl_in_.push_back(std::move(packet));
        }
        pump(acl_in_, acl_reads_, false);
    });
}

// An action is not withdrawn once scheduled; it compares the counter with the value noted here and
// does nothing if they differ. One scheduled at generation 4 is skipped after a reset makes it 5.
// The counter is captured by reference, so it must be a member that outlives the action, not a
// temporary.
void UsbOh1_57e_305::at(u64 due_us, const u32& generation, Scheduler::Action action) {
    iop_.at(due_us, [&generation, then = generation, action = std::move(action)] {
        if (then == generation) {
            action();
        }
    });
}

// Puts the controller back to its starting state. Raising both generations cancels the pending
// ticks, pages, disconnections and packets. Reads already waiting are kept, so one of them can
// take this Reset's Command Complete, which also restores the credit.
void UsbOh1_57e_305::reset() {
    ++generation_;
    ++inquiry_generation_;
    inquiry_.reset();
    paging_.clear();
    // Every link goes, without an event: the host started over.
    auto links = std::move(links_);
    // The links wait in a local while the devices are told, so a device that calls back from
    // link_down finds its handle gone while its link object still exists.
    links_.clear();
    for (auto& [handle, link] : links) {
        link->peer().link_down();
    }
    events_.clear();
    acl_in_.clear();
    filters_.clear();
    page_timeout_ = kDefaultPageTimeout;
    // Filled up in one go, because the deliveries that would have returned the buffers one by one
    // were cancelled above.
    free_acl_ = world_.config().acl_packets;
    if (trace_.active()) {
        trace_.add({{"ev", "bt"}, {"reset", true}, {"links_dropped", links.size()}});
    }
}

} // namespace sim::ios
