// The simulated Bluetooth controller as a host stack meets it: through raw IOS requests, with
// its own rules for the USB framing and for HCI.
#include "sim/ios/usb_oh1_57e_305.h"

#include "platform/processor.h"
#include "sim/fault.h"
#include "tests/sim/ios/bt_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using bt_peer::Bytes;
using bt_peer::is_complete;
using bt_peer::is_status;

constexpr u16 kInquiry = 0x0401;
constexpr u16 kInquiryCancel = 0x0402;
constexpr u16 kCreateConnection = 0x0405;
constexpr u16 kDisconnect = 0x0406;
constexpr u16 kWriteLinkPolicy = 0x080D;
constexpr u16 kReset = 0x0C03;
constexpr u16 kSetEventFilter = 0x0C05;
constexpr u16 kWritePageTimeout = 0x0C18;
constexpr u16 kReadBufferSize = 0x1005;
constexpr u16 kReadBdAddr = 0x1009;

// An L2CAP Connection Request for PSM 0x11 from source channel 0x0040.
const Bytes kConnectControl = {8, 0, 1, 0, 0x02, 1, 4, 0, 0x11, 0, 0x40, 0};

// Two devices in range: one of a Wii Remote's class, one of another (a phone's major class).
constexpr sim::bluetooth::Address kRemote = 0x001F32000001;
constexpr sim::bluetooth::Address kOther = 0x001F32000002;

Bytes address_bytes(sim::bluetooth::Address a) {
    Bytes b(6);
    sim::bluetooth::store_address(b.data(), a);
    return b;
}

Bytes create_connection(sim::bluetooth::Address a) {
    Bytes p = address_bytes(a);
    for (const u8 b : {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01}) {
        p.push_back(b);
    }
    return p;
}

struct ControllerTest : testing::Test, bt_peer::Console {
    void power_on(const std::vector<std::string>& faults = {}) {
        sim::MachineConfig config;
        config.bluetooth.wiimotes = 0;
        config.bluetooth.devices = {{kRemote, 0x002504}, {kOther, 0x001F00}};
        Console::power_on(config, faults);
    }
    void SetUp() override {
        power_on();
        ASSERT_GE(host->fd, 0);
    }
    sim::ios::UsbOh1_57e_305& bt() { return machine->bt(); }
    u64 now() { return machine->clock().now_us(); }

    // A link to the device of a Wii Remote's class: its handle.
    u16 connect() {
        EXPECT_TRUE(is_status(host->ask(kCreateConnection, create_connection(kRemote)),
                              kCreateConnection, 0));
        const Bytes e = host->event();
        EXPECT_EQ(e[0], 0x03);
        EXPECT_EQ(e[2], 0); // success
        return load_le16(&e[3]);
    }
};

TEST_F(ControllerTest, ResetAsTheLoaderSendsItIsAnsweredAndTheEventWaitsForARead) {
    // The exact request of the picture loader: 20, 00, 00 00, 00 00, 03 00, 00 and 03 0C 00.
    EXPECT_EQ(host->control({0x03, 0x0C, 0x00}), 3);
    EXPECT_EQ(host->control({0x03, 0x0C, 0x00}), 3); // again, with nothing read in between
    usleep(1'000'000);
    // Reset empties what the controller kept: only the second answer is there.
    const Bytes e = host->event();
    EXPECT_TRUE(is_complete(e, kReset, 0));
    EXPECT_EQ(e.size(), 6u);
    const auto replies = machine->trace().of("ios_reply");
    EXPECT_EQ(replies.back()["decoded"]["event"], "Command Complete");
    EXPECT_EQ(replies.back()["decoded"]["command"], "HCI_Reset");
}

TEST_F(ControllerTest, MalformedTransfersAreRefused) {
    struct Case {
        const char* what;
        std::function<s32(bt_peer::Host&)> send;
    } const cases[] = {
        {"class request to an interface",
         [](auto& h) {
             return h.control({0x03, 0x0C, 0}, 0x21);
         }},
        {"data stage shorter than a command",
         [](auto& h) {
             return h.control({0x03, 0x0C});
         }},
        {"parameter length past the data",
         [](auto& h) {
             return h.control({0x03, 0x0C, 1});
         }},
        {"wLength not the data's",
         [](auto& h) {
             h.control({0x03, 0x0C, 0});
             store_le16(h.mem(bt_peer::kSetup + 128, 2), 4);
             return IOS_Ioctlv(h.fd, 0, 6, 1, bt_peer::kTable);
         }},
        {"seven vectors all inputs",
         [](auto& h) {
             h.control({0x03, 0x0C, 0});
             return IOS_Ioctlv(h.fd, 0, 7, 0, bt_peer::kTable);
         }},
        {"data stage off its 32-byte boundary",
         [](auto& h) {
             h.control({0x03, 0x0C, 0});
             store_be32(h.mem(bt_peer::kTable + 48, 4), bt_peer::kData + 4);
             std::memcpy(h.mem(bt_peer::kData + 4, 3), "\x03\x0C\x00", 3);
             return IOS_Ioctlv(h.fd, 0, 6, 1, bt_peer::kTable);
         }},
        {"events from the bulk endpoint", [](auto& h) { return h.transfer(2, 0x82, 64); }},
        {"ACL data from the event endpoint", [](auto& h) { return h.transfer(1, 0x81, 64); }},
        {"a read on the out endpoint's number", [](auto& h) { return h.transfer(2, 0x01, 64); }},
        {"length field not the buffer's",
         [](auto& h) {
             h.transfer(2, 0x81, 64);
             store_be16(h.mem(bt_peer::kLength, 2), 63);
             return IOS_Ioctlv(h.fd, 2, 2, 1, bt_peer::kTable);
         }},
        {"ACL to a handle no link has",
         [](auto& h) {
             return h.send_acl(0x0001, {0, 0, 1, 0});
         }},
        {"ACL length not the packet's",
         [](auto& h) {
             return h.transfer(1, 0x02, 8, {1, 0x20, 9, 0, 0, 0, 0, 0});
         }},
        {"request 3", [](auto& h) { return IOS_Ioctlv(h.fd, 3, 0, 0, 0); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(*host), IPC_EINVAL) << c.what;
        EXPECT_FALSE(machine->trace().of("ios").back()["decoded"]["error"].is_null()) << c.what;
    }
}

TEST_F(ControllerTest, CommandsAreAnsweredWithTheirEventsAndStatusCodes) {
    struct Case {
        u16 opcode;
        Bytes params;
        bool with_status; // Command Status rather than Command Complete
        u8 status;
    } const cases[] = {
        {0x0C7F, {}, true, 0x01},                         // no such command: Unknown HCI Command
        {kReset, {0}, false, 0x12},                       // a parameter too many
        {kReadBdAddr, {}, false, 0x00},                   //
        {kInquiryCancel, {}, false, 0x0C},                // no inquiry to cancel: disallowed
        {kWritePageTimeout, {0, 0}, false, 0x12},         // a page time-out of 0 is invalid
        {kWritePageTimeout, {0x00, 0x80}, false, 0x00},   // 0x8000 slots, 20.48 s
        {kDisconnect, {0x01, 0x00, 0x13}, true, 0x02},    // no such connection
        {kWriteLinkPolicy, {1, 0, 5, 0}, false, 0x02},    // no such connection
        {kSetEventFilter, {1, 1, 0, 5}, false, 0x12},     // class condition without its mask
        {kSetEventFilter, {3}, false, 0x12},              // no filter type 3
        {kInquiry, {0x00, 0x00, 0x00, 4, 0}, true, 0x12}, // not an inquiry access code
        {kInquiry, {0x33, 0x8B, 0x9E, 0, 0}, true, 0x12}, // length 0
        {0x0C0A, {2}, false, 0x12},                       // PIN type 2 does not exist
        {0x0C1A, {3}, false, 0x00},                       // scan enable
    };
    for (const Case& c : cases) {
        const Bytes e = host->ask(c.opcode, c.params);
        EXPECT_TRUE(c.with_status ? is_status(e, c.opcode, c.status)
                                  : is_complete(e, c.opcode, c.status))
            << std::hex << c.opcode << ": " << sim::bluetooth::hex_bytes(e);
    }
    // Return values after the status.
    const Bytes buffers = host->ask(kReadBufferSize);
    ASSERT_EQ(buffers.size(), 13u);
    EXPECT_EQ(load_le16(&buffers[6]), 339); // ACL packet length
    EXPECT_EQ(load_le16(&buffers[9]), 10);  // ACL packets
    const Bytes addr = host->ask(kReadBdAddr);
    EXPECT_EQ(Bytes(addr.begin() + 6, addr.end()),
              address_bytes(sim::ios::UsbOh1_57e_305::kLocalAddress));
}

TEST_F(ControllerTest, OneCommandAtATimeUntilItsEventIsRead) {
    EXPECT_EQ(host->command(kReadBdAddr), 3);
    EXPECT_EQ(host->command(kReadBdAddr), IPC_EINVAL); // the credit has not come back
    EXPECT_TRUE(is_complete(host->event(), kReadBdAddr, 0));
    EXPECT_EQ(host->command(kReadBdAddr), 3);
}

TEST_F(ControllerTest, InquiryTakesLengthTimesOnePointTwoEightSecondsThroughTheClassFilter) {
    // Class 0x000500 under the mask of the major device class (bits 8-12): peripherals only.
    // The controller compares the masked bits, as the standard says; a mask of 0x000500 alone
    // would let 0x001F00 through, which has both bits too.
    EXPECT_TRUE(is_complete(host->ask(kSetEventFilter, {1, 1, 0x00, 0x05, 0x00, 0x00, 0x1F, 0x00}),
                            kSetEventFilter, 0));
    const u64 start = now();
    EXPECT_TRUE(is_status(host->ask(kInquiry, {0x33, 0x8B, 0x9E, 4, 0}), kInquiry, 0));
    const Bytes result = host->event();
    ASSERT_EQ(result.size(), 17u);
    EXPECT_EQ(result[0], 0x02);
    EXPECT_EQ(result[2], 1); // one response per event
    EXPECT_EQ(Bytes(result.begin() + 3, result.begin() + 9), address_bytes(kRemote));
    EXPECT_EQ(Bytes(result.begin() + 12, result.begin() + 15), (Bytes{0x04, 0x25, 0x00}));
    // Major class 0x1F is not 0x05: no result for 0x001F00; the inquiry ends at 4 x 1.28 s.
    const Bytes done = host->event();
    EXPECT_EQ(done, (Bytes{0x01, 0x01, 0x00}));
    EXPECT_EQ(now() - start, 5'120'000u);
    // Without a filter both answer; a limit of one response ends the inquiry at the first.
    host->ask(kSetEventFilter, {0});
    EXPECT_TRUE(is_status(host->ask(kInquiry, {0x33, 0x8B, 0x9E, 4, 1}), kInquiry, 0));
    EXPECT_EQ(host->event()[0], 0x02);
    EXPECT_EQ(host->event(), (Bytes{0x01, 0x01, 0x00}));
    EXPECT_LT(now() - start, 5'120'000u + 1'280'000u);
}

TEST_F(ControllerTest, InquiryFaultFailsTheCommand) {
    power_on({"inquiry-fail"});
    EXPECT_TRUE(is_status(host->ask(kInquiry, {0x33, 0x8B, 0x9E, 4, 0}), kInquiry, 0x03));
}

// A hardware error comes once, in place of the answer to the command named (or the first of
// all); the controller then takes nothing but Reset, and answers as before after it.
TEST_F(ControllerTest, HardwareErrorFaultReplacesOneAnswer) {
    for (const char* fault : {"hardware-error=1009", "hardware-error"}) {
        power_on({fault});
        const bool named = std::string(fault).find('=') != std::string::npos;
        if (named) {
            EXPECT_TRUE(is_complete(host->ask(kReadBufferSize), kReadBufferSize, 0)) << fault;
        }
        EXPECT_EQ(host->ask(kReadBdAddr), (Bytes{0x10, 0x01, 0x01})) << fault;
        EXPECT_EQ(host->command(kReadBufferSize), IPC_EINVAL) << fault; // no credit
        EXPECT_TRUE(is_complete(host->ask(kReset), kReset, 0)) << fault;
        EXPECT_TRUE(is_complete(host->ask(kReadBdAddr), kReadBdAddr, 0)) << fault;
    }
}

// A dropped command is taken and never answered (a read for its answer waits with nothing to
// end it), the first K times or always; Reset starts the controller over.
TEST_F(ControllerTest, DropCommandFaultLeavesItUnanswered) {
    power_on({"drop-command=1009"});
    EXPECT_EQ(host->command(kReadBdAddr), 3);
    EXPECT_THROW(host->event(), sim::MachineFault);
    power_on({"drop-command=1009:2"});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(host->command(kReadBdAddr), 3) << i;
        EXPECT_EQ(host->command(kReadBufferSize), IPC_EINVAL) << i; // no credit given back
        EXPECT_TRUE(is_complete(host->ask(kReset), kReset, 0)) << i;
    }
    EXPECT_TRUE(is_complete(host->ask(kReadBdAddr), kReadBdAddr, 0)); // the third is answered
}

// Read Buffer Size reports the packet length and count the faults set; a longer packet is
// refused, and a device's frame comes in packets of that length.
TEST_F(ControllerTest, AclSizeFaultSetsThePacketLength) {
    power_on({"acl-size=8", "acl-packets=3"});
    EXPECT_EQ(host->ask(kReadBufferSize),
              (Bytes{0x0E, 0x0B, 1, 0x05, 0x10, 0, 8, 0, 64, 3, 0, 0, 0}));
    const u16 handle = connect();
    EXPECT_EQ(host->send_acl(handle, Bytes(kConnectControl.begin(), kConnectControl.begin() + 8)),
              12);
    EXPECT_EQ(host->send_acl(handle, kConnectControl), IPC_EINVAL); // 12 bytes of data
    EXPECT_EQ(host->send_acl(handle, Bytes(kConnectControl.begin() + 8, kConnectControl.end()),
                             acl::CONTINUING),
              8);
    // The answer (16 bytes) comes in two packets of 8, the second a continuation.
    usleep(100'000);
    Bytes first;
    do {
        first = host->acl();
    } while (first.size() >= 2 &&
             acl::boundary_of(load_le16(first.data())) != acl::FIRST_FLUSHABLE);
    ASSERT_EQ(first.size(), 4u + 8);
    EXPECT_EQ(first[4 + 4], 0x03); // Connection Response
    const Bytes second = host->acl();
    ASSERT_EQ(second.size(), 4u + 8);
    EXPECT_EQ(acl::boundary_of(load_le16(second.data())), acl::CONTINUING);
    EXPECT_EQ(second[4 + 4], 2); // its result: PSM not supported
}

TEST_F(ControllerTest, PageReachesADeviceInRangeOrTimesOut) {
    const u16 handle = connect();
    EXPECT_NE(handle, 0);
    EXPECT_EQ(bt().links(), 1u);
    // A second link to the same device already exists.
    EXPECT_TRUE(is_status(host->ask(kCreateConnection, create_connection(kRemote)),
                          kCreateConnection, 0x0B));
    // Nobody at this address: Connection Complete with Page Timeout after 0x8000 slots.
    host->ask(kWritePageTimeout, {0x00, 0x80});
    const u64 start = now();
    host->ask(kCreateConnection, create_connection(0x123456789ABC));
    const Bytes e = host->event();
    EXPECT_EQ(e[0], 0x03);
    EXPECT_EQ(e[2], 0x04);
    EXPECT_EQ(now() - start, 20'480'000u);
    // Disconnect: Command Status, then Disconnection Complete by the local host.
    EXPECT_TRUE(
        is_status(host->ask(kDisconnect, {static_cast<u8>(handle), 0, 0x13}), kDisconnect, 0));
    const Bytes gone = host->event();
    EXPECT_EQ(gone, (Bytes{0x05, 0x04, 0x00, static_cast<u8>(handle), 0x00, 0x16}));
    EXPECT_EQ(bt().links(), 0u);
}

TEST_F(ControllerTest, ResetDropsEveryLinkAndThePendingInquiry) {
    const u16 handle = connect();
    host->ask(kInquiry, {0x33, 0x8B, 0x9E, 4, 0});
    EXPECT_TRUE(is_complete(host->ask(kReset), kReset, 0));
    EXPECT_EQ(bt().links(), 0u);
    EXPECT_TRUE(is_complete(host->ask(kWriteLinkPolicy, {static_cast<u8>(handle), 0, 5, 0}),
                            kWriteLinkPolicy, 0x02));
    EXPECT_EQ(host->send_acl(handle, {0, 0, 1, 0}), IPC_EINVAL);
    // No result and no Inquiry Complete of the dropped inquiry: the next event is the answer to
    // a command sent long after.
    usleep(6'000'000);
    EXPECT_TRUE(is_complete(host->ask(kReadBdAddr), kReadBdAddr, 0));
}

TEST_F(ControllerTest, AclBuffersComeBackWithNumberOfCompletedPackets) {
    const u16 handle = connect();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(host->send_acl(handle, kConnectControl), 16) << i;
    }
    EXPECT_EQ(bt().free_acl_buffers(), 0);
    EXPECT_EQ(host->send_acl(handle, kConnectControl), IPC_EINVAL); // an eleventh does not fit
    for (int i = 0; i < 10; ++i) {
        const Bytes e = host->event();
        EXPECT_EQ(e, (Bytes{0x13, 0x05, 1, static_cast<u8>(handle), 0, 1, 0})) << i;
    }
    EXPECT_EQ(bt().free_acl_buffers(), 10);
    // The device answers on the signalling channel: it has no PSM 0x11.
    const Bytes answer = host->acl();
    ASSERT_EQ(answer.size(), 4u + 4 + 4 + 8);
    EXPECT_EQ(load_le16(&answer[0]) & 0x0FFF, handle);
    EXPECT_EQ(answer[8], 0x03);           // Connection Response
    EXPECT_EQ(load_le16(&answer[16]), 2); // PSM not supported
    const auto replies = machine->trace().of("ios_reply");
    EXPECT_EQ(replies.back()["decoded"]["l2cap"]["signalling"][0]["name"], "Connection Response");
}

TEST_F(ControllerTest, NoBuffersFaultKeepsThemAll) {
    power_on({"no-buffers"});
    const u16 handle = connect();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(host->send_acl(handle, kConnectControl), 16);
    }
    usleep(100'000);
    EXPECT_EQ(bt().free_acl_buffers(), 0);
    EXPECT_EQ(host->send_acl(handle, kConnectControl), IPC_EINVAL);
}

TEST_F(ControllerTest, AbsentControllerCannotBeOpened) {
    power_on({"absent"});
    EXPECT_EQ(host->fd, IPC_ENOENT);
}

} // namespace
