// The port over the stand-in stack: the search, the connections with their refusals, sending.
#include "tests/wiiuse/remote_fixture.h"

namespace wiiuse_test {
namespace {

using fake_bte::device;
using fake_bte::stack;

// One address as the stack delivers it and the text the library makes of it: lowercase hex in
// entry order, not in the usual reversed notation. The rows differ in digit count, so 0xBC gives
// "bc" while 0x05 gives "5" and 0x00 gives "0".
struct AddressCase {
    const char* name;
    std::array<u8, 6> entry; // as the controller delivers it: least significant byte first
    const char* text;
};

class AddressTextTest : public RemoteTest, public testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTextTest, IsTheEntryBytesInOrderWithoutLeadingZeros) {
    const AddressCase c = GetParam();
    records = wiiuse_init(4, on_event);
    stack().devices = {device(c.entry, kWiimoteClass)};
    // Capturing starts after wiiuse_init, so the exact comparison below covers the output of the
    // search alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(wiiuse_find(records, 4, 5), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[INFO] Found 1 bluetooth device(s).\n[INFO] Found wiimote (") + c.text +
                  ") [id 1].\n");
    EXPECT_STREQ(records[0]->address_text, c.text);
    EXPECT_TRUE(std::equal(c.entry.begin(), c.entry.end(), records[0]->address));
    // The low four bits hold found, handshake, handshake complete and connected. Being found must
    // set the first without touching the other three.
    EXPECT_EQ(records[0]->state & 0x000F, WIIMOTE_STATE_DEV_FOUND);
    // A fresh inquiry over the whole array.
    EXPECT_EQ(stack().inquiry_max, std::vector<s32>{128});
    // The comparison is with a whole one-element vector, so an additional inquiry on record would
    // fail it too.
    EXPECT_EQ(stack().inquiry_fresh, std::vector<u8>{1});
}

// 12:34:56:78:9A:BC and 01:02:03:04:05:00 in the usual most-significant-first notation.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressTextTest,
    testing::Values(
        AddressCase{"letters", {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}, "bc:9a:78:56:34:12"},
        AddressCase{"zeros", {0x00, 0x05, 0x04, 0x03, 0x02, 0x01}, "0:5:4:3:2:1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteTest, OtherDevicesAreCountedButNotTaken) {
    records = wiiuse_init(4, on_event);
    // The foreign device answers first, which shows that a skipped device uses up no record: the
    // remote behind it still gets record 0 and id 1.
    stack().devices = {device(remote_address(9), 0x002508),
                       device(remote_address(1), kWiimoteClass)};
    // The return value counts remotes taken (1), while the printed line counts every device that
    // answered (2).
    EXPECT_EQ(wiiuse_find(records, 4, 5), 1);
    EXPECT_NE(text().find("[INFO] Found 2 bluetooth device(s).\n[INFO] Found wiimote "
                          "(1:11:22:33:44:55) [id 1].\n"),
              std::string::npos);
    EXPECT_EQ(records[0]->address[0], 1);
    EXPECT_FALSE(records[1]->state & WIIMOTE_STATE_DEV_FOUND);
}

TEST_F(RemoteTest, NoMoreRemotesThanMaxAreTaken) {
    records = wiiuse_init(4, on_event);
    for (u8 n = 1; n <= 5; ++n) {
        stack().devices.push_back(device(remote_address(n), kWiimoteClass));
    }
    EXPECT_EQ(wiiuse_find(records, 4, 5), 4);
    for (s32 i = 0; i < 4; ++i) {
        // Remotes fill the records in the order they answered: address byte n lands in record n -
        // 1.
        EXPECT_EQ(records[i]->address[0], i + 1);
        EXPECT_NE(text().find("[id " + std::to_string(i + 1) + "]"), std::string::npos);
    }
    EXPECT_EQ(text().find("5:11:22:33:44:55"), std::string::npos); // the fifth: no message
    // Equal positions mean that the count line exists and precedes every "Found wiimote" line. It
    // says 5 although only 4 were taken.
    EXPECT_EQ(text().find("Found 5 bluetooth device(s)"), text().find("Found"));
}

TEST_F(RemoteTest, AFailedInquiryIsReportedAndFindsNothing) {
    records = wiiuse_init(4, on_event);
    // A stale byte, so that the check after the failed search can tell a cleared address from one
    // that was never set.
    records[0]->address[0] = 0x77;
    stack().inquiry_failure = ERR_CONN;
    stack().inquiry_error = ENODEV; // the line says what the stack found
    testing::internal::CaptureStderr();
    EXPECT_EQ(wiiuse_find(records, 4, 5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bte_inquiry: No such device\n");
    EXPECT_EQ(records[0]->address[0], 0); // cleared before the search
    EXPECT_EQ(wiiuse_find(records, -1, 5), 0);
}

TEST_F(RemoteTest, ARefusedControlChannelSkipsTheRecordAndTheNextConnects) {
    // Only channel 0x11 of remote 1 is refused. Remote 2 has no entry and gets both of its
    // channels.
    stack().refusals.push_back({remote_address(1), 0x11, ERR_CONN});
    records = wiiuse_init(4, on_event);
    stack().devices = {device(remote_address(1), kWiimoteClass),
                       device(remote_address(2), kWiimoteClass)};
    wiiuse_find(records, 4, 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(wiiuse_connect(records, 4), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "bte_connect() output sock: Connection refused\n"
              "[INFO] Connected to wiimote [id 2].\n");
    EXPECT_FALSE(records[0]->state & WIIMOTE_STATE_CONNECTED);
    EXPECT_EQ(records[0]->output_channel, nullptr);
    EXPECT_EQ(records[0]->input_channel, nullptr);
    EXPECT_EQ(stack().pool[0].arg, nullptr); // the refused channel names no record
    EXPECT_TRUE(records[1]->state & WIIMOTE_STATE_CONNECTED);
    // Control channel first, then interrupt channel, one remote after the other.
    ASSERT_EQ(stack().connects.size(), 3u);
    // Entry 0 is the refused attempt of remote 1. Its interrupt channel was not tried, so entries
    // 1 and 2 both belong to remote 2.
    EXPECT_EQ(stack().connects[1]->psm, 0x11);
    EXPECT_EQ(stack().connects[2]->psm, 0x13);
    EXPECT_EQ(stack().connects[2]->arg, records[1]);
    // Frames arrive on the interrupt channel, so that one carries the record and the receive
    // callback; the control channel is for sending.
    EXPECT_EQ(stack().connects[2]->receive, &wiiuse_recv);
    EXPECT_EQ(stack().connects[1]->receive, nullptr);

    // A second call leaves the connected record alone and tries the other again.
    stack().refusals.clear();
    // The result counts new connections only. Record 0 stayed found after the refusal, so no
    // second search is needed, and its two channels bring the total from 3 to 5.
    EXPECT_EQ(wiiuse_connect(records, 4), 1);
    EXPECT_TRUE(records[0]->state & WIIMOTE_STATE_CONNECTED);
    EXPECT_EQ(stack().connects.size(), 5u);
    EXPECT_EQ(wiiuse_connect(records, 4), 0);
}

TEST_F(RemoteTest, ARefusedInterruptChannelLeavesTheRecordWithoutChannels) {
    stack().refusals.push_back({remote_address(1), 0x13, ERR_CONN, ETIMEDOUT});
    testing::internal::CaptureStderr();
    connect({device(remote_address(1), kWiimoteClass)});
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "bte_connect() input sock: Connection timed out\n"),
              std::string::npos);
    EXPECT_FALSE(records[0]->state & WIIMOTE_STATE_CONNECTED);
    // The control channel had already been accepted. It must be dropped all the same, since a
    // record that kept it would still take writes.
    EXPECT_EQ(records[0]->output_channel, nullptr);
    EXPECT_EQ(records[0]->input_channel, nullptr);
    EXPECT_EQ(text().find("Connected to"), std::string::npos);
}

TEST_F(RemoteTest, AnEmptyPoolSkipsTheRecordSilently) {
    // The control channel takes the last free block and the interrupt channel gets none.
    stack().used = stack().pool.size() - 1; // room for the control channel only
    connect({device(remote_address(1), kWiimoteClass)});
    EXPECT_FALSE(records[0]->state & WIIMOTE_STATE_CONNECTED);
    EXPECT_EQ(records[0]->output_channel, nullptr);
    EXPECT_EQ(text().find("Connected to"), std::string::npos);
    // Both refusal messages contain "sock", so this rules out either of them.
    EXPECT_EQ(text().find("sock"), std::string::npos);
}

TEST_F(RemoteTest, WritingWithoutAControlChannelSendsNothing) {
    wiimote_record* r = connect_one();
    const size_t before = sent(r).size();
    const u8 frame[] = {0x52, 0x15, 0x00};
    EXPECT_EQ(wiiuse_io_write(records[1], frame, 3), -6); // found nothing: no channel
    EXPECT_EQ(sent(r).size(), before);
    EXPECT_EQ(stack().used, 2u); // no other channel exists to have been written
    // With a channel the frame leaves exactly as built.
    EXPECT_EQ(wiiuse_io_write(r, frame, 3), 0);
    EXPECT_EQ(sent(r).back(), (Frame{0x52, 0x15, 0x00}));
}

TEST_F(RemoteTest, DisconnectForgetsTheLinkOfAConnectedRecordOnly) {
    wiimote_record* r = connect_one();
    // Found but not connected: this gives the call a state that it could wrongly clear.
    records[1]->state |= WIIMOTE_STATE_DEV_FOUND;
    const u32 state = records[1]->state;
    wiiuse_disconnect(records[1]);
    EXPECT_EQ(records[1]->state, state);
    wiiuse_disconnect(nullptr);

    // Saved first, because disconnecting sets the record's pointer to null and the late frame
    // below still needs the channel.
    bte_pcb* input = r->input_channel;
    wiiuse_disconnect(r);
    // connect_one leaves the handshake unanswered, so both bits were set before the call.
    EXPECT_EQ(r->state & (WIIMOTE_STATE_CONNECTED | WIIMOTE_STATE_HANDSHAKE), 0u);
    EXPECT_EQ(r->output_channel, nullptr);
    EXPECT_EQ(r->input_channel, nullptr);
    events.clear();
    fake_bte::deliver(input, buttons(0x0008));
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace wiiuse_test
