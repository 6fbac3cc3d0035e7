// The Bluetooth host stack against the simulated controller: start-up, inquiry, channels, sends
// and their failures, as the stack's callers see them and as the controller's trace shows them.
#include "bluetooth/bte.h"

#include "common/bt_reset.h"
#include "platform/ios.h"
#include "platform/processor.h"
#include "tests/bluetooth/bte_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ostream>

namespace bte_test {
namespace {

using sim::bluetooth::kWiimoteClass;
using Lines = std::vector<std::string>;

// The start-up sequence.
const Lines kStartup = {
    "HCI_Reset",
    "HCI_Read_Buffer_Size",
    "HCI_Read_BD_ADDR",
    "HCI_Read_Local_Version_Information",
    "HCI_Write_Class_of_Device",
    "HCI_Write_Local_Name",
    "HCI_Write_PIN_Type",
    "HCI_Write_Page_Timeout",
    "HCI_Set_Event_Filter",
    "HCI_Write_Scan_Enable",
};

// The start-up sequence, each command sent only once the event answering the one before it
// has been taken (the controller gives one credit at a time).
TEST_F(BteTest, StartRunsTheSequenceOnceEachCommandOnItsCredit) {
    power_on();
    const size_t from = mark();
    ASSERT_EQ(bte_start(), 0);
    const Lines& expected = kStartup;
    // Sent in this order, each answered by Command Complete with success; the controller
    // refuses a command sent without a credit.
    Lines sent;
    Lines answered;
    for (const std::string& l : traffic(from)) {
        if (l.rfind("> HCI_", 0) == 0) {
            sent.push_back(l.substr(2));
        } else if (l.rfind("< Command Complete ", 0) == 0) {
            answered.push_back(l.substr(19));
        }
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(answered, expected);
    for (const sim::json& e : bt_events(from)) {
        const sim::json& d = e["decoded"];
        EXPECT_FALSE(d.contains("error")) << e.dump();
        if (d.contains("status")) {
            EXPECT_EQ(d["status"], 0) << e.dump();
        }
        // The filter passes classes with both bits of 0x000500 (class, then mask, least
        // significant byte first); the page time-out is 0x8000 slots.
        if (d.value("command", "") == "HCI_Set_Event_Filter" && e["ev"] == "ios") {
            EXPECT_EQ(d["params"], "0101000500000500");
        }
        if (d.value("command", "") == "HCI_Write_Page_Timeout" && e["ev"] == "ios") {
            EXPECT_EQ(d["params"], "0080");
            EXPECT_EQ(d["page_timeout_ms"], 20480.0);
        }
    }
    // Started: at once, and nothing more goes to the controller.
    const size_t again = mark();
    const u64 t = now_us();
    EXPECT_EQ(bte_start(), 0);
    EXPECT_EQ(now_us(), t);
    EXPECT_TRUE(traffic(again).empty());
}

// The controller's filter passes a class with both bits of 0x000500 (a Wii Remote's, and
// 0x001F00, which has them too) and drops one that lacks one (a headset, 0x240404).
TEST_F(BteTest, InquiryFilterPassesOnlyClassesWithBothBits) {
    start([](sim::bluetooth::WorldConfig& w) {
        ASSERT_EQ(w.add_device("00:11:22:33:44:55,240404"), "");
        ASSERT_EQ(w.add_device("00:11:22:33:44:66,001F00"), "");
    });
    std::vector<u32> classes;
    for (const inquiry_entry& e : inquire()) {
        classes.push_back(class_of(e));
    }
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(classes, (std::vector<u32>{0x001F00, kWiimoteClass}));
}

// The entries list the most recent answer first: the reverse of the order the controller
// reported them in.
TEST_F(BteTest, InquiryListsTheNewestAnswerFirst) {
    start(
        [](sim::bluetooth::WorldConfig& w) {
            ASSERT_EQ(w.add_device("00:11:22:33:44:55,002508"), "");
        },
        2);
    const size_t from = mark();
    const std::vector<inquiry_entry> entries = inquire();
    std::vector<std::string> answered;
    for (const sim::json& e : bt_events(from)) {
        if (e["decoded"].value("event", "") == "Inquiry Result") {
            answered.push_back(e["decoded"]["address"]);
        }
    }
    ASSERT_EQ(answered.size(), 3u);
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sim::bluetooth::address_text(address_of(entries[i])), answered[2 - i]) << i;
    }
    // Without fresh, the last inquiry's answers serve, and the controller is not asked.
    const size_t cached = mark();
    inquiry_entry two[2]{};
    EXPECT_EQ(bte_inquiry(two, 2, 0), 2);
    EXPECT_EQ(address_of(two[0]), address_of(entries[0]));
    EXPECT_EQ(address_of(two[1]), address_of(entries[1]));
    EXPECT_TRUE(traffic(cached).empty());
    // An inquiry of at most one answer asks the controller for one.
    inquiry_entry one[1]{};
    const size_t single = mark();
    EXPECT_EQ(bte_inquiry(one, 1, 1), 1);
    for (const sim::json& e : bt_events(single)) {
        if (e["ev"] == "ios" && e["decoded"].value("command", "") == "HCI_Inquiry") {
            EXPECT_EQ(e["decoded"]["params"], "338B9E0401"); // GIAC, 4 x 1.28 s, one answer
        }
    }
}

// A device in range that only becomes discoverable after 12 s: the stack asks again at once
// after each empty 5.12-second inquiry, and the third one finds it.
class LateDevice : public sim::bluetooth::Bystander {
  public:
    LateDevice() : Bystander(0x0000A1B2C3D4, kWiimoteClass) {}
    std::optional<u64> discoverable_since(u64 now) const override {
        return now >= 12'000'000 ? std::optional<u64>(12'000'000) : std::nullopt;
    }
};

TEST_F(BteTest, InquiryRepeatsUntilADeviceAnswers) {
    start({}, 0);
    machine->world().add(std::make_unique<LateDevice>());
    const size_t from = mark();
    const u64 t0 = now_us();
    const std::vector<inquiry_entry> entries = inquire();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(address_of(entries[0]), 0x0000A1B2C3D4u);
    const Lines lines = traffic(from);
    EXPECT_EQ(count(lines, "> HCI_Inquiry"), 3);
    for (const sim::json& e : bt_events(from)) {
        if (e["ev"] == "ios" && e["decoded"].value("command", "") == "HCI_Inquiry") {
            EXPECT_EQ(e["decoded"]["params"], "338B9E0480"); // GIAC, 4 x 1.28 s, 128 answers
        }
    }
    EXPECT_EQ(count(lines, "< Inquiry Complete"), 3);
    // Three rounds of 4 x 1.28 s, give or take the requests' own time.
    const u64 took = now_us() - t0;
    EXPECT_GE(took, 3 * 5'120'000u);
    EXPECT_LT(took, 3 * 5'120'000u + 100'000u);
}

// A controller that fails the inquiry: a negative result instead of a wait without end.
TEST_F(BteTest, FailedInquiryGivesANegativeResult) {
    start([](sim::bluetooth::WorldConfig& w) { w.inquiry_fails = true; });
    inquiry_entry entries[8]{};
    EXPECT_LT(bte_inquiry(entries, 8, 1), 0);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(bte_inquiry(nullptr, 8, 1), ERR_VAL);
    EXPECT_EQ(bte_inquiry(entries, 0, 1), ERR_VAL);
}

// The two channels of a Wii Remote open in the order asked, control then interrupt, over one
// baseband link, each configured both ways.
TEST_F(BteTest, ConnectsControlThenInterruptOverOneLink) {
    start();
    const std::vector<inquiry_entry> entries = inquire();
    ASSERT_EQ(entries.size(), 1u);
    const size_t from = mark();
    Remote r;
    ASSERT_EQ(connect(entries[0], r), 0);
    EXPECT_EQ(machine->bt().links(), 1u);
    std::vector<u32> psms;
    int creates = 0;
    for (const sim::json& e : bt_events(from)) {
        const sim::json& d = e["decoded"];
        creates += e["ev"] == "ios" && d.value("command", "") == "HCI_Create_Connection";
        if (e["ev"] == "ios" && d.contains("acl") && d["acl"].contains("l2cap")) {
            for (const sim::json& c : d["acl"]["l2cap"].value("signalling", sim::json::array())) {
                if (c["name"] == "Connection Request") {
                    psms.push_back(c["psm"]);
                }
            }
        }
    }
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(psms, (std::vector<u32>{0x11, 0x13}));
    const Lines lines = traffic(from);
    EXPECT_EQ(count(lines, "> L2CAP Configuration Request"), 2);
    EXPECT_EQ(count(lines, "> L2CAP Configuration Response"), 2);
    // Each request of the stack carried a new identifier (the device refuses one still in use).
    std::vector<int> ids;
    for (const sim::json& c : signalling(from)) {
        const std::string name = c["name"];
        if (name.ends_with("Request")) {
            ids.push_back(c["id"]);
        }
    }
    EXPECT_EQ(ids.size(), 4u);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(count(lines, "< L2CAP Command Reject"), 0);
    // A record already in use is not connected again.
    EXPECT_EQ(bte_connect(r.control, entries[0].address, 0x11, nullptr), ERR_CONN);
}

// A page that reaches nobody ends at the page time-out (0x8000 slots, 20.48 s) and fails the
// connection; the controller is not restarted for it.
TEST_F(BteTest, ConnectionToADeviceOutOfRangeFailsAtThePageTimeout) {
    start();
    const u8 nowhere[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    bte_pcb* pcb = bte_new();
    const size_t from = mark();
    const u64 t0 = now_us();
    EXPECT_EQ(bte_connect(pcb, nowhere, 0x11, nullptr), ERR_CONN);
    EXPECT_EQ(errno, ETIMEDOUT);
    const u64 took = now_us() - t0;
    EXPECT_GE(took, 20'480'000u);
    EXPECT_LT(took, 20'600'000u);
    EXPECT_EQ(count(traffic(from), "> HCI_Reset"), 0);
    EXPECT_EQ(bte_sendmessage(pcb, "\x52\x15\x00", 3), ERR_CONN);
}

// A device that takes the link and then answers nothing: the connection fails after the
// signalling time-out of 10 s, counted by the stack's one-second timer, and the controller is
// restarted.
class SilentDevice : public sim::bluetooth::Bystander {
  public:
    SilentDevice() : Bystander(0x0000A1B2C3D5, kWiimoteClass) {}
    void receive(std::span<const u8> /*frame*/) override {}
};

TEST_F(BteTest, UnansweredChannelFailsAfterTheSignallingTimeout) {
    start({}, 0);
    machine->world().add(std::make_unique<SilentDevice>());
    const inquiry_entry e = inquire()[0];
    const size_t from = mark();
    u64 linked = 0;
    bte_pcb* pcb = bte_new();
    EXPECT_EQ(bte_connect(pcb, e.address, 0x11, nullptr), ERR_CONN);
    EXPECT_EQ(errno, ETIMEDOUT);
    const u64 failed = now_us();
    for (const sim::json& ev : bt_events(from)) {
        if (ev["decoded"].value("event", "") == "Connection Complete") {
            linked = ev["us"];
        }
    }
    ASSERT_NE(linked, 0u);
    EXPECT_GE(failed - linked, 9'000'000u);
    EXPECT_LE(failed - linked, 11'000'000u);
    EXPECT_EQ(count(traffic(from), "> HCI_Reset"), 1);
}

// A channel the Wii Remote refuses once: -6 for it, and the controller restarted (Reset and the
// start-up sequence) right after the refusal, which drops the link; once it is started again
// the remote connects.
struct Refusal {
    const char* name;
    const char* fault;
    s32 control;   // bte_connect's result for the control channel
    s32 interrupt; // and for the interrupt channel, when the control channel opened
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.fault;
}

class BteRefusalTest : public BteTest, public testing::WithParamInterface<Refusal> {};

TEST_P(BteRefusalTest, RefusedChannelRestartsTheController) {
    start([](sim::bluetooth::WorldConfig& w) { ASSERT_EQ(w.add_fault(GetParam().fault), ""); });
    const inquiry_entry e = inquire()[0];
    const size_t from = mark();
    Remote r;
    r.control = bte_new();
    EXPECT_EQ(bte_connect(r.control, e.address, 0x11, nullptr), GetParam().control);
    if (GetParam().control == 0) {
        r.interrupt = bte_new();
        bte_arg(r.interrupt, &r.received);
        EXPECT_EQ(bte_connect(r.interrupt, e.address, 0x13, collect), GetParam().interrupt);
    }
    EXPECT_EQ(errno, ECONNREFUSED);
    // The Reset follows the refusing answer; the link is gone with it.
    const Lines lines = traffic(from);
    const auto refused = std::find(lines.begin(), lines.end(), "< L2CAP Connection Response");
    ASSERT_NE(refused, lines.end());
    const auto last_response =
        std::find(lines.rbegin(), lines.rend(), "< L2CAP Connection Response");
    EXPECT_EQ(std::find(lines.begin(), last_response.base(), "> HCI_Reset"), last_response.base());
    EXPECT_NE(std::find(last_response.base(), lines.end(), "> HCI_Reset"), lines.end());
    EXPECT_EQ(machine->bt().links(), 0u);
    EXPECT_EQ(bte_sendmessage(r.control, "\x52\x15\x00", 3), ERR_CONN);
    // bte_start waits for the restart under way.
    EXPECT_EQ(bte_start(), 0);
    Remote again;
    EXPECT_EQ(connect(e, again), 0);
    EXPECT_EQ(machine->bt().links(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, BteRefusalTest,
                         testing::Values(Refusal{"Control", "refuse-control:1", ERR_CONN, 0},
                                         Refusal{"Interrupt", "refuse-interrupt:1", 0, ERR_CONN}),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

// A device connected before a refusal loses its link too: a bystander that offers no HID
// channel refuses, and the Wii Remote connected earlier is dropped by the restart.
TEST_F(BteTest, RefusalDropsTheLinksOfDevicesConnectedBefore) {
    start([](sim::bluetooth::WorldConfig& w) {
        ASSERT_EQ(w.add_device("00:11:22:33:44:55,002508"), "");
    });
    const std::vector<inquiry_entry> entries = inquire();
    ASSERT_EQ(entries.size(), 2u);
    const auto wiimote = std::find_if(entries.begin(), entries.end(), [](const inquiry_entry& e) {
        return class_of(e) == kWiimoteClass;
    });
    ASSERT_NE(wiimote, entries.end());
    Remote r;
    ASSERT_EQ(connect(*wiimote, r), 0);
    u8 bystander[6];
    sim::bluetooth::store_address(bystander, 0x001122334455);
    EXPECT_EQ(bte_connect(bte_new(), bystander, 0x11, nullptr), ERR_CONN);
    EXPECT_EQ(machine->bt().links(), 0u);
    EXPECT_EQ(bte_sendmessage(r.control, "\x52\x15\x00", 3), ERR_CONN);
    EXPECT_EQ(bte_sendmessage(r.interrupt, "\x52\x15\x00", 3), ERR_CONN);
}

// Every send result: 0 on an open channel, -6 on one not open, -1 once no packet buffer is
// free (the controller never gives its buffers back, so the stack's run out).
TEST_F(BteTest, SendResults) {
    start([](sim::bluetooth::WorldConfig& w) { w.no_buffers = true; });
    const inquiry_entry e = inquire()[0];
    Remote r;
    ASSERT_EQ(connect(e, r), 0);
    errno = 0;
    EXPECT_EQ(bte_sendmessage(bte_new(), "\x52\x15\x00", 3), ERR_CONN);
    EXPECT_EQ(errno, ENOTCONN);
    errno = 0;
    EXPECT_EQ(bte_sendmessage(nullptr, "\x52\x15\x00", 3), ERR_CONN);
    EXPECT_EQ(errno, ENOTCONN);
    // A send from the main thread masks interrupts around its work: the packet goes to the
    // controller between EE cleared and EE set again.
    const size_t at = mark();
    ASSERT_EQ(bte_sendmessage(r.control, "\x52\x15\x00", 3), 0);
    std::vector<std::string> steps;
    const auto& events = machine->trace().events();
    for (size_t i = at; i < events.size(); ++i) {
        if (events[i]["ev"] == "msr") {
            steps.push_back((events[i]["msr"].get<u32>() & MSR_EE) ? "EE on" : "EE off");
        } else if (events[i]["ev"] == "ios") {
            steps.push_back("send");
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"EE off", "send", "EE on"}));
    int sent = 0;
    s32 result = 0;
    while ((result = bte_sendmessage(r.control, "\x52\x15\x00", 3)) == 0 && sent < 100) {
        ++sent;
        usleep(1000);
    }
    EXPECT_EQ(result, ERR_MEM);
    EXPECT_EQ(errno, ENOBUFS); // the channel is open: what it lacks is a buffer
    // The controller's ten buffers, less the six set-up packets and the one above, took three;
    // the stack's sixteen packet buffers hold the rest.
    EXPECT_EQ(sent, 3 + 16);
    // A connection that cannot send its request has no memory for it.
    EXPECT_EQ(bte_connect(bte_new(), e.address, 0x11, nullptr), ERR_MEM);
}

// Packets beyond the controller's ten buffers wait in the stack until Number of Completed
// Packets gives buffers back; none is lost and the controller never refuses one.
TEST_F(BteTest, FlowControlHoldsPacketsUntilCompleted) {
    start();
    Remote r;
    ASSERT_EQ(connect(inquire()[0], r), 0);
    ASSERT_TRUE(run_until([&] { return machine->bt().free_acl_buffers() == 10; }));
    const size_t from = mark();
    for (int i = 0; i < 14; ++i) {
        ASSERT_EQ(bte_sendmessage(r.control, "\x52\x11\x10", 3), 0) << i;
    }
    ASSERT_TRUE(run_until([&] { return machine->bt().free_acl_buffers() == 10; }));
    int outstanding = 0;
    int most = 0;
    int sent = 0;
    for (const sim::json& e : bt_events(from)) {
        const sim::json& d = e["decoded"];
        EXPECT_FALSE(d.contains("error")) << e.dump();
        if (e["ev"] == "ios" && d.contains("acl") && d["acl"].contains("l2cap") &&
            d["acl"]["l2cap"].contains("payload")) {
            ++sent;
            most = std::max(most, ++outstanding);
        } else if (d.value("event", "") == "Number Of Completed Packets") {
            --outstanding;
        }
    }
    EXPECT_EQ(sent, 14);
    EXPECT_EQ(most, 10);
}

// An HCI Reset sent to the controller by another descriptor, as loader_gfx does, drops every
// link: the stack sees it, closes the channels and starts the controller again.
TEST_F(BteTest, ResetByAnotherDescriptorDropsTheLinks) {
    start();
    Remote r;
    const inquiry_entry e = inquire()[0];
    ASSERT_EQ(connect(e, r), 0);
    ASSERT_EQ(bte_sendmessage(r.control, "\x52\x15\x00", 3), 0);

    // loader_gfx's own request: the control message of HCI Reset.
    const s32 fd = IOS_Open(usb_path, BT_RESET_OPEN_MODE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IOS_Ioctlv(fd, USB_IOCTL_CTRLMSG, BT_RESET_VECTORS_IN, BT_RESET_VECTORS_IO,
                         bluetooth_reset_request()),
              3);
    EXPECT_EQ(machine->bt().links(), 0u);

    ASSERT_TRUE(run_until([&] { return bte_sendmessage(r.control, "\x52\x15\x00", 3) != 0; }));
    EXPECT_EQ(bte_sendmessage(r.control, "\x52\x15\x00", 3), ERR_CONN);
    // Started again: the remote connects anew.
    Remote again;
    EXPECT_EQ(connect(e, again), 0);
}

// Signalling commands as a device sends them to the host, field by field (least significant
// byte first, as L2CAP has it).
namespace sig {

namespace l2cap = sim::bluetooth::l2cap;

constexpr size_t kIdentifier = 1; // of a command: after its code
// A channel id neither end has given.
constexpr u16 kNoChannel = 0x007F;
// Information Request types, and the Configuration Response result for a request refused.
constexpr u16 kConnectionlessMtu = 1;
constexpr u16 kExtendedFeatures = 2;
constexpr u16 kConfigRejected = 2;

Bytes le16(u16 v) {
    Bytes b;
    sim::bluetooth::put16(b, v);
    return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Bytes without their last n.
Bytes cut(Bytes b, size_t n) {
    b.resize(b.size() - n);
    return b;
}

// A command: code, identifier, data length (the data's own unless length is given), data.
Bytes command(u8 code, u8 id, const Bytes& data, std::optional<u16> length = {}) {
    return Bytes{code, id} + le16(length.value_or(static_cast<u16>(data.size()))) + data;
}
Bytes connection_request(u8 id, u16 psm, u16 scid) {
    return command(l2cap::ConnectionRequest, id, le16(psm) + le16(scid));
}
Bytes connection_response(u8 id, u16 dcid, u16 scid, u16 result, u16 status) {
    return command(l2cap::ConnectionResponse, id,
                   le16(dcid) + le16(scid) + le16(result) + le16(status));
}
// A configuration option: type, value length, value.
Bytes option(u8 type, const Bytes& value) {
    return Bytes{type, static_cast<u8>(value.size())} + value;
}
Bytes unknown_option() {
    return option(0x42, {1, 2});
}
Bytes configuration_request(u8 id, u16 dcid, const Bytes& options = {}) {
    const u16 flags = 0; // the whole configuration in this request
    return command(l2cap::ConfigurationRequest, id, le16(dcid) + le16(flags) + options);
}
Bytes disconnection_request(u8 id, u16 dcid, u16 scid) {
    return command(l2cap::DisconnectionRequest, id, le16(dcid) + le16(scid));
}
Bytes information_request(u8 id, u16 type) {
    return command(l2cap::InformationRequest, id, le16(type));
}

} // namespace sig

// A device linked with the stack, its control and interrupt channels open as the Wii Remote
// port opens them.
class OpenChannelsTest : public BteTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        const inquiry_entry e = inquire()[0];
        const size_t from = mark();
        ASSERT_EQ(connect(e, remote), 0);
        for (const sim::json& c : signalling(from)) {
            if (c["name"] == "Connection Request") {
                (c["psm"] == 0x11 ? control : interrupt) = c["scid"];
            }
        }
        for (const sim::json& c : signalling(from, false)) {
            if (c["name"] == "Connection Response" && c["scid"] == interrupt) {
                device_interrupt = c["dcid"];
            }
        }
        ASSERT_NE(control, 0);
        ASSERT_NE(device_interrupt, 0);
    }

    // Sends the host a signalling frame of command from the device: the signalling commands
    // the stack answers with.
    std::vector<sim::json> answers_to(const Bytes& command) {
        const size_t at = mark();
        hid_devices[0]->inject(
            sim::bluetooth::l2cap::frame(sim::bluetooth::l2cap::kSignalling, command));
        usleep(10'000);
        return signalling(at);
    }

    Remote remote;
    u16 control = 0; // the stack's channel ids
    u16 interrupt = 0;
    u16 device_interrupt = 0; // the device's id of the interrupt channel
};

// What a device sends is outside input: each signalling command is answered as a host without
// channels of its own answers it, with the request's identifier, and a command cut short or
// running past its frame gets no answer. None of it touches the open channels.
TEST_F(OpenChannelsTest, DeviceSignallingIsAnsweredAsByAHostWithoutChannelsOfItsOwn) {
    using namespace sig;
    using namespace sim::bluetooth::l2cap;
    const Bytes mtu_48 = option(kOptionMtu, le16(48));
    const Bytes mtu_20 = option(kOptionMtu, le16(20));
    const Bytes mtu_one_byte = option(kOptionMtu, {0x30});
    struct Case {
        const char* what;
        Bytes command;
        const char* answer; // the one command the stack answers with, or none
        const char* field;
        int value;
    };
    const Case cases[] = {
        {"unknown code", command(0x7F, 1, {}), "Command Reject", "reason", NotUnderstood},
        {"data past the frame", command(EchoRequest, 2, {1, 2}, 10), nullptr, nullptr, 0},
        {"header cut short", cut(command(EchoRequest, 3, {}), 1), nullptr, nullptr, 0},
        {"echo", command(EchoRequest, 4, {0xAB, 0xCD}), "Echo Response", nullptr, 0},
        {"extended features", information_request(5, kExtendedFeatures), "Information Response",
         "result", 0},
        {"connectionless MTU", information_request(6, kConnectionlessMtu), "Information Response",
         "result", kInfoNotSupported},
        {"information cut short", command(InformationRequest, 7, cut(le16(kExtendedFeatures), 1)),
         nullptr, nullptr, 0},
        {"a channel asked of the host", connection_request(8, 0x11, 0x70), "Connection Response",
         "result", PsmNotSupported},
        {"configuration of no channel", configuration_request(9, kNoChannel), "Command Reject",
         "reason", InvalidCid},
        {"unknown option", configuration_request(10, control, unknown_option()),
         "Configuration Response", "result", ConfigUnknownOptions},
        {"unknown hint", configuration_request(11, control, option(kOptionHint | 0x42, {1, 2})),
         "Configuration Response", "result", ConfigSuccess},
        {"option past the command", configuration_request(12, control, cut(mtu_48, 1)),
         "Configuration Response", "result", kConfigRejected},
        {"MTU below 48", configuration_request(13, control, mtu_20), "Configuration Response",
         "result", ConfigUnacceptable},
        // A malformed option rejects the request, whatever comes before or after it.
        {"MTU of one byte, then an unknown option",
         configuration_request(17, control, mtu_one_byte + unknown_option()),
         "Configuration Response", "result", kConfigRejected},
        {"an unknown option, then an MTU of one byte",
         configuration_request(18, control, unknown_option() + mtu_one_byte),
         "Configuration Response", "result", kConfigRejected},
        {"an unknown option and an MTU below 48",
         configuration_request(19, control, unknown_option() + mtu_20), "Configuration Response",
         "result", ConfigUnknownOptions},
        {"disconnection of no channel", disconnection_request(14, kNoChannel, kFirstDynamicCid),
         "Command Reject", "reason", InvalidCid},
        {"answer to nothing asked",
         connection_response(15, interrupt, kNoChannel, ConnectSuccess, 0), nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        const std::vector<sim::json> sent = answers_to(c.command);
        if (c.answer == nullptr) {
            EXPECT_TRUE(sent.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0]["name"], c.answer) << c.what;
        EXPECT_EQ(sent[0]["id"], c.command[kIdentifier]) << c.what;
        if (c.field != nullptr) {
            EXPECT_EQ(sent[0][c.field], c.value) << c.what;
        }
    }
    EXPECT_EQ(bte_sendmessage(remote.control, "\x52\x15\x00", 3), 0);
    EXPECT_EQ(bte_sendmessage(remote.interrupt, "\x52\x15\x00", 3), 0);
}

// A frame longer than one ACL packet comes whole, up to the stack's MTU of 672 bytes of payload
// (the L2CAP default); a longer one, or one for a channel that is not there, is dropped.
TEST_F(OpenChannelsTest, DeviceFramesComeWholeUpToTheMtuAndOnlyOnOpenChannels) {
    constexpr size_t kMtu = 672;
    std::vector<Bytes> taken;
    for (const size_t size : {600, 672, 673, 700}) {
        Bytes frame(size, static_cast<u8>(size));
        frame[0] = 0xA1; // HID input
        ASSERT_TRUE(hid_devices[0]->send(0x13, frame));
        if (size <= kMtu) {
            taken.push_back(frame);
        }
    }
    hid_devices[0]->inject(sim::bluetooth::l2cap::frame(sig::kNoChannel, Bytes{0xA1, 0x30, 0, 0}));
    ASSERT_TRUE(run_until([&] { return remote.received.frames.size() >= taken.size(); }));
    usleep(10'000);
    EXPECT_EQ(remote.received.frames, taken);
}

// The device closes the interrupt channel: the stack answers with both ends' ids, the channel
// is no longer open and the control channel stays.
TEST_F(OpenChannelsTest, DeviceClosingAChannelIsAnsweredAndTheChannelCloses) {
    const std::vector<sim::json> sent =
        answers_to(sig::disconnection_request(16, interrupt, device_interrupt));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["name"], "Disconnection Response");
    EXPECT_EQ(sent[0]["id"], 16);
    EXPECT_EQ(sent[0]["dcid"], interrupt);
    EXPECT_EQ(sent[0]["scid"], device_interrupt);
    EXPECT_EQ(bte_sendmessage(remote.interrupt, "\x52\x15\x00", 3), ERR_CONN);
    EXPECT_EQ(bte_sendmessage(remote.control, "\x52\x15\x00", 3), 0);
}

// The pool holds 14 channel records; the 15th call finds it empty, and a connection without a
// record is refused as such.
TEST_F(BteTest, PoolOfFourteenChannelRecordsRunsOut) {
    power_on();
    for (int i = 0; i < 14; ++i) {
        EXPECT_NE(bte_new(), nullptr) << i;
    }
    EXPECT_EQ(bte_new(), nullptr);
    const u8 address[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(bte_connect(nullptr, address, 0x11, nullptr), ERR_VAL);
}

// A console without the controller: the start reports the open's error and returns, and
// nothing else waits for a controller that is not there.
TEST_F(BteTest, StartWithoutControllerFails) {
    power_on([](sim::bluetooth::WorldConfig& w) { ASSERT_EQ(w.add_fault("absent"), ""); });
    EXPECT_EQ(bte_start(), IPC_ENOENT);
    EXPECT_EQ(errno, ENODEV);
    inquiry_entry entries[4]{};
    errno = 0;
    EXPECT_EQ(bte_inquiry(entries, 4, 1), ERR_CONN);
    EXPECT_EQ(errno, ENODEV);
    bte_pcb* pcb = bte_new();
    const u8 address[6] = {1, 2, 3, 4, 5, 6};
    errno = 0;
    EXPECT_EQ(bte_connect(pcb, address, 0x11, nullptr), ERR_CONN);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(bte_sendmessage(pcb, "\x52\x11\x10", 3), ERR_CONN);
    EXPECT_EQ(errno, ENOTCONN);
}

// The commands sent since from, by name, in order.
Lines commands_sent(const Lines& traffic) {
    Lines sent;
    for (const std::string& l : traffic) {
        if (l.rfind("> HCI_", 0) == 0) {
            sent.push_back(l.substr(2));
        }
    }
    return sent;
}

// A controller that reports a hardware error in place of a command's answer has dropped that
// command: the stack starts it afresh from Reset, the call waiting for it fails (an inquiry) or
// goes on with the new start (the start-up), and the stack works on.
struct ControllerFault {
    const char* name;
    const char* fault;
    bool in_startup; // the fault hits the start-up sequence, else the inquiry after it
    int error;       // errno of the failed call: the start's, or the inquiry's
    u64 min_us;      // how long the failed call waits, at least and at most
    u64 max_us;
};

void PrintTo(const ControllerFault& f, std::ostream* os) {
    *os << f.fault;
}

class BteControllerFaultTest : public BteTest,
                               public testing::WithParamInterface<ControllerFault> {};

TEST_P(BteControllerFaultTest, StartsAfreshFromReset) {
    const ControllerFault& f = GetParam();
    power_on([&f](sim::bluetooth::WorldConfig& w) { ASSERT_EQ(w.add_fault(f.fault), ""); }, 1);
    const size_t from = mark();
    const u64 t0 = now_us();
    if (f.in_startup) {
        const s32 started = bte_start();
        if (f.error != 0) {
            // The start fails with the time-out; the restart under way is the next start's.
            EXPECT_EQ(started, ERR_CONN);
            EXPECT_EQ(errno, f.error);
        } else {
            EXPECT_EQ(started, 0);
        }
    } else {
        ASSERT_EQ(bte_start(), 0);
        inquiry_entry entries[8]{};
        EXPECT_EQ(bte_inquiry(entries, 8, 1), ERR_CONN);
        EXPECT_EQ(errno, f.error);
    }
    const u64 took = now_us() - t0;
    EXPECT_GE(took, f.min_us);
    EXPECT_LE(took, f.max_us);
    EXPECT_EQ(bte_start(), 0); // the restart under way, or done
    // Reset went out again, and the whole start-up after it.
    const Lines sent = commands_sent(traffic(from));
    ASSERT_FALSE(sent.empty());
    const auto again = std::find(sent.begin() + 1, sent.end(), "HCI_Reset");
    ASSERT_GE(sent.end() - again, 10);
    EXPECT_EQ(Lines(again, again + 10), kStartup);
    // Started again: the device is found and connects.
    const std::vector<inquiry_entry> entries = inquire();
    ASSERT_EQ(entries.size(), 1u);
    Remote r;
    EXPECT_EQ(connect(entries[0], r), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BteControllerFaultTest,
    testing::Values(
        ControllerFault{"HardwareErrorAtReset", "hardware-error", true, 0, 0, 100'000},
        ControllerFault{"HardwareErrorInStartup", "hardware-error=0C05", true, 0, 0, 100'000},
        ControllerFault{"HardwareErrorAtInquiry", "hardware-error=0401", false, EIO, 0, 100'000},
        // A command left unanswered: the time-out of 5 s, counted by the one-second timer.
        ControllerFault{"DroppedInStartup", "drop-command=0C05:1", true, ETIMEDOUT, 4'000'000,
                        5'100'000},
        ControllerFault{"DroppedInquiry", "drop-command=0401:1", false, ETIMEDOUT, 4'000'000,
                        5'100'000}),
    [](const testing::TestParamInfo<ControllerFault>& info) {
        return std::string(info.param.name);
    });

// A controller that never answers a command at all: every start fails at its time-out, and
// none waits for ever.
TEST_F(BteTest, AControllerThatAnswersNothingFailsEveryStart) {
    power_on(
        [](sim::bluetooth::WorldConfig& w) { ASSERT_EQ(w.add_fault("drop-command=0C03"), ""); });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bte_start(), ERR_CONN) << i;
        EXPECT_EQ(errno, ETIMEDOUT) << i;
    }
    inquiry_entry entries[4]{};
    EXPECT_EQ(bte_inquiry(entries, 4, 1), ERR_CONN);
}

// A failed read on the event or the ACL data endpoint ends the session: the channels close, and
// the next call opens the device again, starts the controller and goes on.
class BteTransportTest : public BteTest, public testing::WithParamInterface<bool> {};

TEST_P(BteTransportTest, AFailedReadIsFollowedByAFreshStart) {
    start();
    const inquiry_entry e = inquire()[0];
    Remote r;
    ASSERT_EQ(connect(e, r), 0);
    const size_t from = mark();
    machine->bt().fail_reads(GetParam());
    usleep(10'000);
    EXPECT_EQ(bte_sendmessage(r.control, "\x52\x15\x00", 3), ERR_CONN);
    // The next call starts over: a new descriptor, Reset, the start-up, the inquiry.
    const std::vector<inquiry_entry> again = inquire();
    ASSERT_EQ(again.size(), 1u);
    int opens = 0;
    int closes = 0;
    for (const sim::json& ev : bt_events(from)) {
        opens += ev["ev"] == "ios" && ev.value("op", "") == "open";
        closes += ev["ev"] == "ios" && ev.value("op", "") == "close";
    }
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
    const Lines sent = commands_sent(traffic(from));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "HCI_Reset");
    Remote fresh;
    EXPECT_EQ(connect(again[0], fresh), 0);
    EXPECT_EQ(bte_sendmessage(fresh.control, "\x52\x15\x00", 3), 0);
}

INSTANTIATE_TEST_SUITE_P(Endpoints, BteTransportTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AclData" : "Events");
                         });

// A controller with no ACL packet of room could carry no frame: its start-up fails, as any
// failed start-up command does, and nothing waits for a connection that could never open.
TEST_F(BteTest, NoAclPacketsIsAFailedStart) {
    power_on([](sim::bluetooth::WorldConfig& w) { ASSERT_EQ(w.add_fault("acl-packets=0"), ""); });
    EXPECT_EQ(bte_start(), ERR_CONN);
    EXPECT_EQ(errno, EIO);
    inquiry_entry entries[4]{};
    EXPECT_EQ(bte_inquiry(entries, 4, 1), ERR_CONN);
    EXPECT_EQ(errno, ENOTCONN);
    const u8 address[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(bte_connect(bte_new(), address, 0x11, nullptr), ERR_CONN);
    EXPECT_EQ(errno, ENOTCONN);
}

} // namespace
} // namespace bte_test
