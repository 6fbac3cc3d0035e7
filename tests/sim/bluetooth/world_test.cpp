// The radio world's options: --bt-device and --bt-fault as users spell them, taken into the
// configuration, or refused in one line that says what is expected.
#include "sim/bluetooth/world.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::bluetooth::WorldConfig;

// Checks how a radio world's configuration is filled from option text. Both add_fault and
// add_device answer with an empty string when they take a spec, and otherwise with the complete
// message for the user, which is compared word for word. Accepted specs pile up in one
// WorldConfig, so the first and last tests feed several to the same object and then read its
// fields and lists in the order given. Refusals are tried on both sides of each limit.
TEST(WorldConfig, FaultsAreTakenWithTheirValuesAndCounts) {
    WorldConfig c;
    for (const char* good : {"refuse-control", "refuse-interrupt:2", "no-buffers", "inquiry-fail",
                             "absent", "hardware-error=0c05", "drop-command=0x0401:3",
                             "drop-command=FFFF", "acl-size=1021", "acl-packets=0"}) {
        EXPECT_EQ(c.add_fault(good), "") << good;
    }
    // Stops the test here if an entry is lost, since the lines below index the list.
    ASSERT_EQ(c.refusals.size(), 2u);
    EXPECT_EQ(c.refusals[0].psm, 0x11); // the HID control channel
    // A spec without a count leaves times false, which no written count can do, as ":0" is
    // refused.
    EXPECT_FALSE(c.refusals[0].times);
    EXPECT_EQ(c.refusals[1].psm, 0x13); // and its interrupt channel
    EXPECT_EQ(c.refusals[1].times, 2u);
    EXPECT_TRUE(c.no_buffers && c.inquiry_fails && c.absent);
    // The opcodes are hexadecimal, with or without 0x; the sizes decimal.
    EXPECT_EQ(c.hardware_error, u16{0x0C05});
    ASSERT_EQ(c.drops.size(), 2u);
    // "drop-command=0x0401:3" splits twice: the opcode lies between '=' and ':', the count after
    // it.
    EXPECT_EQ(c.drops[0].opcode, 0x0401);
    EXPECT_EQ(c.drops[0].times, 3u);
    EXPECT_EQ(c.drops[1].opcode, 0xFFFF);
    EXPECT_FALSE(c.drops[1].times);
    EXPECT_EQ(c.acl_size, 1021);
    EXPECT_EQ(c.acl_packets, 0);
    // Without an opcode, the Hardware Error comes for the first command of all.
    WorldConfig first;
    EXPECT_EQ(first.add_fault("hardware-error"), "");
    // Zero can stand for "no opcode given" because a written "hardware-error=0" is refused.
    EXPECT_EQ(first.hardware_error, u16{0});
}

TEST(WorldConfig, AWrongFaultIsRefusedSayingWhatIsExpected) {
    struct Case {
        const char* spec;
        const char* why; // after "Bluetooth fault 'SPEC'"
    };
    // Several specs are wrong in one respect only: 5 is a valid size, so "acl-size=5:1" fails for
    // its count, and 0x10 would be 16, within range, but sizes are decimal. The hexadecimal 10000
    // is one past FFFF.
    const Case cases[] = {
        {"refuse-control:0", "': the count after ':' must be a number from 1 on"},
        {"refuse-control:x", "': the count after ':' must be a number from 1 on"},
        {"absent:1", "': only refuse-control, refuse-interrupt and drop-command take a count"},
        {"acl-size=5:1", "': only refuse-control, refuse-interrupt and drop-command take a count"},
        {"no-buffers=1",
         "': only hardware-error, drop-command, acl-size and acl-packets take a value"},
        {"hardware-error=0", "': the opcode is a hexadecimal number from 1 to FFFF (0C05: Set "
                             "Event Filter)"},
        {"hardware-error=10000", "': the opcode is a hexadecimal number from 1 to FFFF (0C05: Set "
                                 "Event Filter)"},
        {"hardware-error=", "': the opcode is a hexadecimal number from 1 to FFFF (0C05: Set "
                            "Event Filter)"},
        {"drop-command", "': expected drop-command=OPCODE[:COUNT], the opcode in hexadecimal "
                         "(0401: Inquiry)"},
        {"drop-command=xyz", "': expected drop-command=OPCODE[:COUNT], the opcode in hexadecimal "
                             "(0401: Inquiry)"},
        {"acl-size=0", "': the ACL packet length is from 1 to 1021 bytes"},
        {"acl-size=1022", "': the ACL packet length is from 1 to 1021 bytes"},
        {"acl-size=0x10", "': the ACL packet length is from 1 to 1021 bytes"},
        {"acl-size", "': the ACL packet length is from 1 to 1021 bytes"},
        {"acl-packets=256", "': the ACL packet count is from 0 to 255"},
        {"acl-packets=-1", "': the ACL packet count is from 0 to 255"},
    };
    for (const Case& c : cases) {
        // A fresh configuration for each case keeps one refusal from influencing the next.
        WorldConfig config;
        EXPECT_EQ(config.add_fault(c.spec), std::string("Bluetooth fault '") + c.spec + c.why);
    }
    WorldConfig config;
    EXPECT_EQ(config.add_fault("jam"),
              "unknown Bluetooth fault 'jam' (known: refuse-control[:K], refuse-interrupt[:K], "
              "no-buffers, inquiry-fail, absent, hardware-error[=OPCODE], drop-command=OPCODE[:K], "
              "acl-size=N, acl-packets=N)");
}

TEST(WorldConfig, DevicesAreSixHexadecimalBytesAndAClass) {
    WorldConfig c;
    EXPECT_EQ(c.add_device("00:1F:32:12:34:56,5A020C"), "");
    // A byte may be a single digit: 0:a:b:c:d:e is read as 00 0A 0B 0C 0D 0E.
    EXPECT_EQ(c.add_device("0:a:b:c:d:e,0x2508"), "");
    ASSERT_EQ(c.devices.size(), 2u);
    EXPECT_EQ(c.devices[0].address, 0x001F32123456u);
    EXPECT_EQ(c.devices[0].class_of_device, 0x5A020Cu);
    EXPECT_EQ(c.devices[1].address, 0x000A0B0C0D0Eu);
    EXPECT_EQ(c.devices[1].class_of_device, 0x2508u);
    // The address needs exactly six bytes of at most two digits, without the 0x that the class may
    // carry; the class 1000000 is one past FFFFFF, the largest of 24 bits.
    for (const char* bad :
         {"00:1F:32:12:34:56", "00:1F:32:12:34,5A020C", "00:1F:32:12:34:56:78,5A020C",
          "00:1F:32:12:34:123,5A020C", "0x0:1F:32:12:34:56,5A020C", "00:1F:32:12:34:5G,5A020C",
          "00:1F:32:12:34:56,1000000", "00:1F:32:12:34:56,", ",5A020C", ""}) {
        EXPECT_EQ(c.add_device(bad),
                  std::string("--bt-device ") + bad +
                      ": expected ADDRESS,CLASS, the address as six hexadecimal bytes most "
                      "significant first (00:1F:32:12:34:56), the class of device in hexadecimal "
                      "(5A020C)")
            << bad;
    }
    // Still the two accepted above: a refused spec adds no device, even when its address was good
    // and only the class was wrong.
    EXPECT_EQ(c.devices.size(), 2u);
}

} // namespace
