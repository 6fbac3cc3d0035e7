// The library's reports and its handling of a remote's frames, over the stand-in stack: frames
// are built here as a Wii Remote sends them, and the frames the library sends are read back.
#include "tests/support/text.h"
#include "tests/wiiuse/remote_fixture.h"

#include <cstring>

namespace wiiuse_test {
namespace {

using testing::ElementsAre;

using support::count_of;

TEST_F(RemoteTest, InitMakesFreshRecordsAndPrintsTheBannerOnce) {
    records = wiiuse_init(4, on_event);
    ASSERT_NE(records, nullptr);
    for (s32 i = 0; i < 4; ++i) {
        const wiimote_record* r = records[i];
        EXPECT_EQ(r->id, i + 1);
        // The whole word is compared, so a fresh record has no bit set besides the default IR
        // sensitivity level.
        EXPECT_EQ(r->state, WIIMOTE_STATE_IR_SENS_LVL3); // not found, not connected
        EXPECT_EQ(r->event_callback, &on_event);
        EXPECT_EQ(r->output_channel, nullptr);
        EXPECT_EQ(r->input_channel, nullptr);
        EXPECT_EQ(r->current_buttons, 0);
    }
    // Asking for no records gives null. This is also the second call to wiiuse_init, without which
    // the banner count below would prove nothing.
    EXPECT_EQ(wiiuse_init(0, on_event), nullptr);
    EXPECT_EQ(count_of(text(), "wiiuse v0.12"), 1u); // the banner is the run's first call only
}

TEST_F(RemoteTest, ConnectingStartsTheHandshakeAndAsksForButtonReportsOnly) {
    wiimote_record* r = connect_one();
    // LEDs off, the read of both calibration copies (20 bytes at 0x0016), then report mode 0x30
    // without continuous reporting.
    EXPECT_THAT(sent(r), ElementsAre(Frame{0x52, 0x11, 0x00},
                                     Frame{0x52, 0x17, 0x00, 0x00, 0x00, 0x16, 0x00, 0x14},
                                     Frame{0x52, 0x12, 0x00, 0x30}));
    // The handshake bit stays set until the calibration read has ended; connecting alone does not
    // complete it.
    EXPECT_EQ(r->state & 0x000F,
              WIIMOTE_STATE_DEV_FOUND | WIIMOTE_STATE_HANDSHAKE | WIIMOTE_STATE_CONNECTED);

    complete_handshake(r);
    EXPECT_EQ(r->state & 0x000F,
              WIIMOTE_STATE_DEV_FOUND | WIIMOTE_STATE_HANDSHAKE_COMPLETE | WIIMOTE_STATE_CONNECTED);
    // After the calibration the status request; after the status report the mode again.
    EXPECT_THAT(sent(r, 3), ElementsAre(Frame{0x52, 0x15, 0x00}, Frame{0x52, 0x12, 0x00, 0x30}));
    // The first two entries are the two calibration replies. The library handles the end of its
    // own read internally, so the user sees no WIIUSE_READ_DATA for it.
    EXPECT_THAT(events, ElementsAre(std::pair{1, WIIUSE_NONE}, std::pair{1, WIIUSE_NONE},
                                    std::pair{1, WIIUSE_STATUS}));
    EXPECT_FLOAT_EQ(r->battery_level, 1.0f); // 0xC8 / 200
}

// Which of the two calibration copies has a correct checksum, and the zero point that must result.
// The copies carry different zero points, 0x70 and 0x75, so the value tells which one was used;
// 0x80 is the default when both fail.
struct CalibrationCase {
    const char* name;
    bool first_good;
    bool second_good;
    u8 zero; // the zero point taken
};

class CalibrationTest : public RemoteTest, public testing::WithParamInterface<CalibrationCase> {};

TEST_P(CalibrationTest, TakesTheFirstCopyWithAGoodChecksum) {
    const CalibrationCase c = GetParam();
    wiimote_record* r = connect_one();
    // Each copy is 10 bytes, 20 together, but one reply carries at most 16. The data is therefore
    // split into 16 bytes at 0x0016 and 4 bytes at 0x0026, which cuts the second copy after its
    // sixth byte.
    std::vector<u8> both = calibration_block(0x70, 0x90, c.first_good);
    const std::vector<u8> backup = calibration_block(0x75, 0x95, c.second_good);
    both.insert(both.end(), backup.begin(), backup.end());
    deliver(r, read_reply(0x0016, {both.begin(), both.begin() + 16}));
    EXPECT_TRUE(r->state & WIIMOTE_STATE_HANDSHAKE); // 4 bytes still to come
    deliver(r, read_reply(0x0026, {both.begin() + 16, both.end()}));

    EXPECT_EQ(r->accel_calib.zero[0], c.zero);
    // The handshake bit must go when the complete bit comes: the two are never expected together.
    EXPECT_EQ(r->state & (WIIMOTE_STATE_HANDSHAKE | WIIMOTE_STATE_HANDSHAKE_COMPLETE),
              WIIMOTE_STATE_HANDSHAKE_COMPLETE);
    // The status request follows in every row, including the one without usable calibration, so a
    // bad checksum does not stall the start-up.
    EXPECT_EQ(sent(r).back(), (Frame{0x52, 0x15, 0x00}));
    // Compares two truth values: the warning must appear when both copies are bad and must be
    // absent when either is good.
    EXPECT_EQ(text().find("no valid accelerometer calibration") != std::string::npos,
              !c.first_good && !c.second_good);
}

INSTANTIATE_TEST_SUITE_P(Copies, CalibrationTest,
                         testing::Values(CalibrationCase{"first", true, false, 0x70},
                                         CalibrationCase{"backup", false, true, 0x75},
                                         CalibrationCase{"neither", false, false, 0x80}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteTest, ARefusedCalibrationReadStillEndsTheHandshake) {
    wiimote_record* r = connect_one();
    // An empty reply with error 8 in the low nibble of its size byte. The read is over at this
    // point although none of the 20 bytes arrived.
    deliver(r, read_reply(0x0016, {}, 8));
    EXPECT_TRUE(r->state & WIIMOTE_STATE_HANDSHAKE_COMPLETE);
    // The same default zero point as when both checksums are wrong.
    EXPECT_EQ(r->accel_calib.zero[0], 0x80);
    EXPECT_NE(text().find("refused the read of 0x16: error 8"), std::string::npos);
}

// A remote takes bit 0 of any output report as its motor's state: every report carries it while
// rumble is on, or a report-mode request would stop the rumble.
TEST_F(RemoteTest, RumbleBitRidesOnEveryReportWhileRumbleIsOn) {
    wiimote_record* r = connect_one();
    complete_handshake(r);
    // Remembers how many frames the handshake sent, so that only those sent from here on are
    // compared.
    const size_t from = sent(r).size();
    wiiuse_rumble(r, 1);
    EXPECT_TRUE(r->state & WIIMOTE_STATE_RUMBLE);
    // 0x1F keeps its high nibble, 0x10, and the rumble bit is added, giving 0x11. With rumble off,
    // WIIMOTE_LED_1 gives plain 0x10 further down.
    wiiuse_set_leds(r, 0x1F); // only the high nibble counts
    wiiuse_status(r);
    wiiuse_set_report_type(r);
    const u8 data = 0xAA;
    wiiuse_write_data(r, 0x0100, &data, 1);
    u8 buffer[2];
    // The rumble bit shares a byte with the top of the address: 0x04 becomes 0x05 in the frame.
    // The other address bytes, A4 00 20, go out unchanged.
    wiiuse_read_data_cb(r, nullptr, buffer, 0x04A40020, 2);
    wiiuse_rumble(r, 0);
    EXPECT_FALSE(r->state & WIIMOTE_STATE_RUMBLE);
    wiiuse_set_leds(r, WIIMOTE_LED_1);
    wiiuse_set_report_type(r);

    // Rumble bit, three address bytes 00 01 00, size 1, then the data byte. A write report has a
    // fixed length, so the frame is filled with zeros to 23 bytes.
    Frame write = {0x52, 0x16, 0x01, 0x00, 0x01, 0x00, 0x01, 0xAA};
    write.resize(23, 0);
    EXPECT_THAT(sent(r, from),
                ElementsAre(Frame{0x52, 0x13, 0x01}, Frame{0x52, 0x11, 0x11},
                            Frame{0x52, 0x15, 0x01}, Frame{0x52, 0x12, 0x01, 0x30}, write,
                            Frame{0x52, 0x17, 0x05, 0xA4, 0x00, 0x20, 0x00, 0x02},
                            Frame{0x52, 0x13, 0x00}, Frame{0x52, 0x11, 0x10},
                            Frame{0x52, 0x12, 0x00, 0x30}));
}

TEST_F(RemoteTest, NothingIsSentToARecordThatIsNotConnected) {
    // The remote is found but its control channel is refused, which leaves a record that has an
    // address and no link.
    fake_bte::stack().refusals.push_back({remote_address(1), 0x11, ERR_CONN});
    connect({fake_bte::device(remote_address(1), kWiimoteClass)});
    wiimote_record* r = records[0];
    wiiuse_set_leds(r, WIIMOTE_LED_1);
    wiiuse_rumble(r, 1);
    wiiuse_status(r);
    // The request must not be remembered either: a rumble bit left in the state would ride on the
    // reports of a later connection.
    EXPECT_EQ(r->state & WIIMOTE_STATE_RUMBLE, 0u);
    // The record has no output channel to ask, so the refused channel itself is checked in the
    // pool.
    EXPECT_TRUE(fake_bte::stack().pool[0].sent.empty());
    wiiuse_set_leds(nullptr, WIIMOTE_LED_1);
    wiiuse_rumble(nullptr, 1);
}

TEST_F(RemoteTest, MotionSensingAsksForContinuousAccelerometerReports) {
    wiimote_record* r = connect_one();
    complete_handshake(r);
    wiiuse_motion_sensing(r, 1);
    // 0x04 asks for continuous reports and 0x31 for buttons with accelerometer. Without the
    // continuous flag the remote would report only on a change.
    EXPECT_EQ(sent(r).back(), (Frame{0x52, 0x12, 0x04, 0x31}));
    // Flat on a table: x and y at their zero point, z at 1 g.
    deliver(r, {0xA1, 0x31, 0x00, 0x00, 0x80, 0x80, 0x9A});
    // From the calibration in complete_handshake: (0x9A - 0x80) / (0x9A - 0x80) = 26 / 26 = 1 g on
    // z.
    EXPECT_FLOAT_EQ(r->accel.gforce[2], 1.0f);
    EXPECT_FLOAT_EQ(r->accel.roll, 0.0f);
    // On its side: roll 90 degrees, a change of state without any button.
    deliver(r, {0xA1, 0x31, 0x00, 0x00, 0x9A, 0x80, 0x80});
    EXPECT_NEAR(r->accel.roll, 90.0f, 0.01f);
    // No button changed in this frame, so the event comes from the change of orientation alone.
    EXPECT_EQ(events.back().second, WIIUSE_EVENT);
    // Smoothing follows the measured angle a step at a time, also in the idle step.
    const float before = r->accel.sroll;
    // The measured roll jumped from 0 to 90 degrees; the smoothed one must have left 0 without
    // having arrived.
    EXPECT_GT(before, 0.0f);
    EXPECT_LT(before, 90.0f);
    const size_t n = events.size();
    // Null data with length 0 is the idle step. It brings no new measurement, so any change of the
    // smoothed angle comes from another smoothing step towards the last one.
    EXPECT_EQ(wiiuse_recv(r, nullptr, 0), 0);
    EXPECT_GT(r->accel.sroll, before);
    EXPECT_EQ(events.size(), n); // no callback for the idle step
    wiiuse_motion_sensing(r, 0);
    EXPECT_EQ(sent(r).back(), (Frame{0x52, 0x12, 0x00, 0x30}));
}

TEST_F(RemoteTest, IdleStepPrintsItsTwoLinesAndCallsNoCallback) {
    wiimote_record* r = connect_one();
    testing::internal::CaptureStdout();
    // Both forms of an empty frame count as idle: a null pointer here and a valid pointer with
    // length 0 below. Each prints its own pair of lines.
    EXPECT_EQ(wiiuse_recv(r, nullptr, 0), 0);
    u8 byte = 0;
    EXPECT_EQ(wiiuse_recv(r, &byte, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "idle_cycle()\n  done: idle_cycle()\nidle_cycle()\n  done: idle_cycle()\n");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(wiiuse_recv(nullptr, &byte, 1), 0); // no record: dropped
}

// Two successive button words as a report carries them, and the three sets that must follow from
// the second one.
struct ButtonCase {
    u16 old_word, word;
    u16 current, held, released;
};

class PressedButtonsTest : public testing::TestWithParam<ButtonCase> {};

TEST_P(PressedButtonsTest, DerivesHeldAndReleasedFromTheLastTwoWords) {
    const ButtonCase c = GetParam();
    // A bare record is enough, since the function works on the record and two bytes. Zeroing it
    // means that the first call starts with no button down.
    wiimote_record r{};
    const u8 old_bytes[2] = {static_cast<u8>(c.old_word >> 8), static_cast<u8>(c.old_word)};
    // The old word goes through the function too instead of being stored directly, so it is masked
    // like any other word: 0x6068 becomes 0x0008.
    wiiuse_pressed_buttons(&r, old_bytes);
    const u8 bytes[2] = {static_cast<u8>(c.word >> 8), static_cast<u8>(c.word)};
    wiiuse_pressed_buttons(&r, bytes);
    EXPECT_EQ(r.current_buttons, c.current);
    EXPECT_EQ(r.held_buttons, c.held);
    // Held buttons are in both words; released ones are in the old word only. For 0x0C08 followed
    // by 0x0400 that gives held 0x0400 and released 0x0808. For 0xFFFF, masking leaves 0x1F9F.
    EXPECT_EQ(r.released_buttons, c.released);
}

// The accelerometer's low bits (0x6060) never reach the words.
INSTANTIATE_TEST_SUITE_P(Words, PressedButtonsTest,
                         testing::Values(ButtonCase{0x0000, 0x0008, 0x0008, 0x0000, 0x0000},
                                         ButtonCase{0x0008, 0x0C08, 0x0C08, 0x0008, 0x0000},
                                         ButtonCase{0x0C08, 0x0400, 0x0400, 0x0400, 0x0808},
                                         ButtonCase{0x0000, 0xFFFF, 0x1F9F, 0x0000, 0x0000},
                                         ButtonCase{0x6068, 0x6060, 0x0000, 0x0000, 0x0008}));

TEST_F(RemoteTest, ChangeDetectionGivesCodeOneOnlyWhenTheButtonsChange) {
    wiimote_record* r = connect_one();
    complete_handshake(r);
    // Drops the events of the handshake so that the list below matches the four frames one to one.
    events.clear();
    deliver(r, buttons(0x0008));
    // The repeated word is still reported through the callback, but with code 0, because nothing
    // changed since the frame before.
    deliver(r, buttons(0x0008));
    deliver(r, buttons(0x0000));
    deliver(r, {0xA1, 0x22, 0x00, 0x00, 0x11, 0x00}); // acknowledgement: nothing changed
    EXPECT_THAT(events, ElementsAre(std::pair{1, WIIUSE_EVENT}, std::pair{1, WIIUSE_NONE},
                                    std::pair{1, WIIUSE_EVENT}, std::pair{1, WIIUSE_NONE}));
    // The buffer keeps the frame with its header byte, so the report code is at index 1.
    EXPECT_EQ(r->event_buffer[1], 0x22);
    EXPECT_EQ(r->event_buffer[6], 0); // the rest of the buffer cleared
}

TEST_F(RemoteTest, AnUnhandledReportWarnsAndStillCallsBackWithCodeZero) {
    wiimote_record* r = connect_one();
    testing::internal::CaptureStderr();
    // Bytes 2 and 3 hold a button word with 0x0008 set, which makes it visible if an unhandled
    // report were decoded after all.
    deliver(r, {0xA1, 0x32, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARNING] Unknown event, can not handle it [Code 0x32].\n");
    EXPECT_THAT(events, ElementsAre(std::pair{1, WIIUSE_NONE}));
    EXPECT_EQ(r->current_buttons, 0); // not taken from an unhandled report
}

// A frame that ends before the layout of its report does, named after the report it cuts short.
struct ShortCase {
    const char* name;
    Frame frame;
};

class ShortReportTest : public RemoteTest, public testing::WithParamInterface<ShortCase> {};

// Every report is checked against its layout before a byte of it is read: a short one is
// dropped with a warning, the callback still called with code 0.
TEST_P(ShortReportTest, IsDroppedWithAWarning) {
    wiimote_record* r = connect_one();
    complete_handshake(r, 0);
    // Set by hand, without the identification exchange, so that reports with expansion bytes would
    // be decoded as far as the nunchuk if the length check let them through.
    r->state |= WIIMOTE_STATE_EXP; // an expansion known: the data reports would read it
    r->exp.type = Expansion::nunchuk;
    // A copy of the whole record, taken after the state was prepared, to compare with once the
    // frame has been handled.
    const wiimote_record before = *r;
    events.clear();
    deliver(r, GetParam().frame);
    EXPECT_NE(text().find("dropped."), std::string::npos);
    EXPECT_THAT(events, ElementsAre(std::pair{1, WIIUSE_NONE}));
    EXPECT_EQ(r->current_buttons, before.current_buttons);
    EXPECT_EQ(r->state, before.state);
    EXPECT_EQ(r->read_count, before.read_count);
    // Takes back the bit set by hand before the fixture cleans up the record.
    r->state &= ~WIIMOTE_STATE_EXP;
}

// The button row has 3 of 4 bytes, status 7 of 8, acknowledgement 5 of 6 and accelerometer 6 of 7,
// so an error of one in a length check shows. The last two rows fill the frame with the report
// code, which puts it at index 1, where it is read.
INSTANTIATE_TEST_SUITE_P(
    Frames, ShortReportTest,
    testing::Values(ShortCase{"header_only", {0xA1}}, ShortCase{"buttons", {0xA1, 0x30, 0x08}},
                    ShortCase{"status", {0xA1, 0x20, 0x00, 0x08, 0x02, 0x00, 0x00}},
                    ShortCase{"read", {0xA1, 0x21, 0x00, 0x08, 0xF0, 0x00}},
                    ShortCase{"ack", {0xA1, 0x22, 0x00, 0x08, 0x11}},
                    ShortCase{"accel", {0xA1, 0x31, 0x00, 0x08, 0x80, 0x80}},
                    ShortCase{"accel_ir", Frame(18, 0x33)}, ShortCase{"all", Frame(22, 0x37)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteTest, AFrameLongerThanTheEventBufferIsDroppedWhole) {
    wiimote_record* r = connect_one();
    complete_handshake(r);
    events.clear();
    Frame f = buttons(0x0008);
    // The first four bytes are a valid button report. If the library cut the frame to size instead
    // of dropping it, 0x0008 would show up in current_buttons.
    f.resize(40, 0xEE);
    testing::internal::CaptureStderr();
    deliver(r, f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARNING] Frame of 40 bytes from Wii Remote 1 is longer than any report: "
              "dropped.\n");
    EXPECT_THAT(events, ElementsAre(std::pair{1, WIIUSE_NONE}));
    EXPECT_EQ(r->current_buttons, 0);
    // The handshake left earlier frames in the buffer, so zeros throughout mean that it was
    // cleared and that no part of the long frame was copied.
    for (u8 b : r->event_buffer) {
        EXPECT_EQ(b, 0);
    }
}

TEST_F(RemoteTest, ReadRepliesMustFitTheReadTheyAnswer) {
    wiimote_record* r = connect_one();
    complete_handshake(r);
    // A 4-byte read into the middle of a guarded buffer.
    u8 buffer[12];
    // The read targets bytes 4 to 7. The four 0xCC bytes on either side reveal a write before or
    // behind the destination.
    memset(buffer, 0xCC, sizeof buffer);
    ASSERT_EQ(wiiuse_read_data_cb(r, nullptr, buffer + 4, 0x1234, 4), 0);
    EXPECT_EQ(sent(r).back(), (Frame{0x52, 0x17, 0x00, 0x00, 0x12, 0x34, 0x00, 0x04}));
    events.clear();

    deliver(r, read_reply(0x1234, std::vector<u8>(16, 0xAB))); // 16 bytes for a 4-byte read
    // These four bytes cover 0x1230 to 0x1233 and end just before the read begins. Placing them by
    // their offset would write in front of the destination.
    deliver(r, read_reply(0x1230, {1, 2, 3, 4}));              // before the read's address
    for (u8 b : buffer) {
        EXPECT_EQ(b, 0xCC);
    }
    // Both replies were dropped without ending the read, which stays pending for the correct ones
    // below.
    EXPECT_EQ(count_of(text(), "does not fit the read of 0x1234: dropped."), 2u);

    // A reply may carry part of a read. Each part is placed by its address: 0x1236 - 0x1234 = 2,
    // so 3 and 4 go to the third and fourth byte.
    deliver(r, read_reply(0x1234, {1, 2}));
    deliver(r, read_reply(0x1236, {3, 4}));
    EXPECT_THAT(buffer, ElementsAre(0xCC, 0xCC, 0xCC, 0xCC, 1, 2, 3, 4, 0xCC, 0xCC, 0xCC, 0xCC));
    // A read with no callback of its own ends with code 6.
    EXPECT_THAT(events, ElementsAre(std::pair{1, WIIUSE_NONE}, std::pair{1, WIIUSE_NONE},
                                    std::pair{1, WIIUSE_NONE}, std::pair{1, WIIUSE_READ_DATA}));

    // The read is complete after its fourth byte, so a further reply has no destination, even
    // though its address follows on directly.
    deliver(r, read_reply(0x1238, {5}));
    EXPECT_NE(text().find("with no read pending: dropped."), std::string::npos);
    EXPECT_EQ(r->read_count, 0);
}

TEST_F(RemoteTest, ReadsWaitInTheirQueueAndGoOutOneAtATime) {
    wiimote_record* r = connect_one();
    complete_handshake(r);
    u8 a[2], b[2];
    const size_t from = sent(r).size();
    ASSERT_EQ(wiiuse_read_data_cb(r, nullptr, a, 0x0100, 2), 0);
    ASSERT_EQ(wiiuse_read_data_cb(r, nullptr, b, 0x0200, 2), 0);
    // Both calls succeeded, but one frame was sent: a return value of 0 means queued, not
    // necessarily sent.
    EXPECT_EQ(sent(r, from).size(), 1u); // the second waits for the first
    deliver(r, read_reply(0x0100, {1, 2}));
    // The reply that completes the first read also triggers the request for the second; no further
    // call is needed.
    EXPECT_EQ(sent(r, from).back(), (Frame{0x52, 0x17, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02}));
    deliver(r, read_reply(0x0200, {3, 4}));
    EXPECT_THAT(a, ElementsAre(1, 2));
    EXPECT_THAT(b, ElementsAre(3, 4));
    // Finished reads leave the queue at the next frame.
    deliver(r, buttons(0));
    EXPECT_EQ(r->read_count, 0);

    // The queue is empty again here, so exactly WIIUSE_MAX_READS reads fit. The one sent and still
    // unanswered takes up a place as well.
    for (size_t i = 0; i < WIIUSE_MAX_READS; ++i) {
        EXPECT_EQ(wiiuse_read_data_cb(r, nullptr, a, 0x0100, 2), 0);
    }
    // A full queue refuses the read with -1 and leaves the waiting ones in place.
    EXPECT_EQ(wiiuse_read_data_cb(r, nullptr, a, 0x0100, 2), -1);
    EXPECT_NE(text().find("too many reads pending"), std::string::npos);
    EXPECT_EQ(wiiuse_read_data_cb(r, nullptr, a, 0x0100, 0), -1);
}

// The identifier that an expansion answers with, whether its calibration is read next, and the
// event codes for plugging it in and pulling it out.
struct ExpansionCase {
    const char* name;
    std::vector<u8> id;
    bool calibrated; // a calibration read follows the identifier
    s32 inserted, removed;
};

class ExpansionTest : public RemoteTest, public testing::WithParamInterface<ExpansionCase> {};

TEST_P(ExpansionTest, IsIdentifiedWhenPluggedInAndForgottenWhenPulledOut) {
    const ExpansionCase c = GetParam();
    wiimote_record* r = connect_one();
    complete_handshake(r);
    events.clear();
    const size_t from = sent(r).size();

    // Bit 0x02 of the status flags says that an expansion is attached. The library compares it
    // with what it knows and starts the identification.
    deliver(r, status(0x02, 0x64)); // an expansion plugged in
    Frame plain = {0x52, 0x16, 0x04, 0xA4, 0x00, 0xF0, 0x01, 0x55};
    plain.resize(23, 0);
    Frame zero = {0x52, 0x16, 0x04, 0xA4, 0x00, 0xFB, 0x01, 0x00};
    zero.resize(23, 0);
    // Two one-byte writes to 0x04A400F0 and 0x04A400FB must precede the 6-byte read of the
    // identifier at 0x04A400FA. The report mode comes last and is still 0x30, since the expansion
    // is not known yet.
    EXPECT_THAT(sent(r, from),
                ElementsAre(plain, zero, Frame{0x52, 0x17, 0x04, 0xA4, 0x00, 0xFA, 0x00, 0x06},
                            Frame{0x52, 0x12, 0x00, 0x30}));
    // A reply names only the low 16 bits of the address, so the read of 0x04A400FA is answered
    // with 0x00FA.
    deliver(r, read_reply(0x00FA, c.id));
    // The guitar is ready right after its identifier. The other two stay in the handshake until
    // the 16 calibration bytes at 0x04A40020 have arrived.
    if (c.calibrated) {
        EXPECT_EQ(sent(r).back(), (Frame{0x52, 0x17, 0x04, 0xA4, 0x00, 0x20, 0x00, 0x10}));
        std::vector<u8> cal(16, 0);
        cal[0] = cal[1] = cal[2] = 0x80;
        cal[4] = cal[5] = cal[6] = 0xB3;
        deliver(r, read_reply(0x0020, cal));
    }
    EXPECT_TRUE(r->state & WIIMOTE_STATE_EXP);
    EXPECT_EQ(sent(r).back(), (Frame{0x52, 0x12, 0x04, 0x34})); // buttons and expansion
    // The insertion is reported by the frame that ends the identification, not by the status
    // report that announced the expansion.
    EXPECT_EQ(events.back().second, c.inserted);

    // Expansion data starts at index 4, behind the header, the report code and the two button
    // bytes.
    Frame data(23, 0);
    data[0] = 0xA1;
    data[1] = 0x34;
    data[4] = 0x20;           // stick x
    data[8] = data[9] = 0xFF; // classic and guitar buttons: all up
    // Expansion buttons are active low, so a cleared bit means down: 0xFE clears bit 0 and 0xFB
    // clears bit 2.
    data[9] = c.removed == WIIUSE_NUNCHUK_REMOVED ? 0xFE : 0xFB; // Z / a button down
    deliver(r, data);
    EXPECT_EQ(events.back().second, WIIUSE_EVENT);

    deliver(r, status(0x00, 0x64)); // pulled out
    // The kind has to be read before it is reset to none, because the removal code depends on it.
    EXPECT_EQ(events.back().second, c.removed);
    EXPECT_FALSE(r->state & WIIMOTE_STATE_EXP);
    EXPECT_EQ(r->exp.type, Expansion::none);
    // With the expansion gone, the report mode falls back from 0x34 to buttons only.
    EXPECT_EQ(sent(r).back(), (Frame{0x52, 0x12, 0x00, 0x30}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExpansionTest,
                         testing::Values(ExpansionCase{"nunchuk",
                                                       {0x00, 0x00, 0xA4, 0x20, 0x00, 0x00},
                                                       true,
                                                       WIIUSE_NUNCHUK_INSERTED,
                                                       WIIUSE_NUNCHUK_REMOVED},
                                         ExpansionCase{"classic",
                                                       {0x00, 0x00, 0xA4, 0x20, 0x01, 0x01},
                                                       true,
                                                       WIIUSE_CLASSIC_CTRL_INSERTED,
                                                       WIIUSE_CLASSIC_CTRL_REMOVED},
                                         ExpansionCase{"guitar",
                                                       {0x00, 0x00, 0xA4, 0x20, 0x01, 0x03},
                                                       false,
                                                       WIIUSE_GUITAR_HERO_3_CTRL_INSERTED,
                                                       WIIUSE_GUITAR_HERO_3_CTRL_REMOVED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteTest, AnUnknownExpansionIsIgnoredWithAWarning) {
    wiimote_record* r = connect_one();
    complete_handshake(r);
    deliver(r, status(0x02, 0x64));
    // The last four identifier bytes decide the kind and appear in the warning as one number: A4
    // 20 09 09 becomes 0xa4200909.
    deliver(r, read_reply(0x00FA, {0x00, 0x00, 0xA4, 0x20, 0x09, 0x09}));
    EXPECT_FALSE(r->state & WIIMOTE_STATE_EXP);
    EXPECT_NE(text().find("is of an unknown kind (0xa4200909): ignored."), std::string::npos);
    deliver(r, status(0x00, 0x64)); // pulled out: nothing was known, only the status code
    EXPECT_EQ(events.back().second, WIIUSE_STATUS);
}

TEST_F(RemoteTest, AnExpansionWithNoRoomForItsReadIsTriedAgainAtTheNextStatus) {
    wiimote_record* r = connect_one();
    complete_handshake(r);
    u8 buffer[WIIUSE_MAX_READS][2];
    for (size_t i = 0; i < WIIUSE_MAX_READS; ++i) {
        // Fills every place in the queue, so the identifier read has nowhere to go.
        ASSERT_EQ(wiiuse_read_data_cb(r, nullptr, buffer[i], 0x0100, 2), 0);
    }
    deliver(r, status(0x02, 0x64));
    EXPECT_NE(text().find("could not be asked for its identifier: ignored."), std::string::npos);
    // The attempt must be undone completely. If the handshake stayed in its identify step, the
    // next status report would not start it again.
    EXPECT_EQ(r->exp_handshake, ExpHandshake::none);
    for (size_t i = 0; i < WIIUSE_MAX_READS; ++i) {
        // All reads ask for the same address, so the same reply answers whichever one is currently
        // out.
        deliver(r, read_reply(0x0100, {1, 2}));
    }
    deliver(r, status(0x02, 0x64));
    EXPECT_EQ(r->exp_handshake, ExpHandshake::identify);
    // The last frame is the report mode request that follows a status report; the identifier read
    // is the one before it.
    EXPECT_EQ(sent(r).at(sent(r).size() - 2),
              (Frame{0x52, 0x17, 0x04, 0xA4, 0x00, 0xFA, 0x00, 0x06}));
}

TEST_F(RemoteTest, CleanupDetachesTheChannelsBeforeFreeing) {
    wiimote_record* r = connect_one();
    complete_handshake(r);
    // Both channels are saved because the record that points to them is freed by the cleanup.
    bte_pcb* input = r->input_channel;
    bte_pcb* output = r->output_channel;
    events.clear();
    testing::internal::CaptureStderr();
    wiiuse_cleanup(records, 4);
    // The fixture's destructor cleans up as well. With null it does nothing, as the end of this
    // test shows; the old pointer would be freed twice.
    records = nullptr;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[INFO] wiiuse clean up...\n");
    // The stack hands this argument to the receive callback. Null there keeps a late frame from
    // reaching a freed record.
    EXPECT_EQ(input->arg, nullptr);
    EXPECT_EQ(output->arg, nullptr);
    // The channels stay open in the stack; their frames reach no record (ASan would see one).
    EXPECT_TRUE(fake_bte::deliver(input, buttons(0x0008)));
    EXPECT_TRUE(events.empty());

    testing::internal::CaptureStderr();
    wiiuse_cleanup(nullptr, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace wiiuse_test
