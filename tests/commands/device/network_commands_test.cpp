// Network record, device name and clock: what is stored, applied, saved,
// uploaded and sent, and the records and dates that are refused.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "commands/admin_TestSupport.h"
#include "commands/device/NetworkCommands.h"
#include "model/state/BasicData.h"
#include "model/state/SecurityInfo.h"
#include "platform/Platform.h"
#include "support/LogCapture.h"

using namespace admintest;
using L = std::vector<std::string>;

namespace {

// Builds a record with every field not set here at zero. The tests compare whole records byte by
// byte, so leftover values would show up as differences.
SNetworkInfo record(uint8_t dhcp, std::array<uint8_t, 4> ip, std::array<uint8_t, 4> mask,
                    std::array<uint8_t, 4> gate = {0, 0, 0, 0}, uint16_t port = 5000) {
    SNetworkInfo info{};
    info.nw_bdhcp = dhcp;
    std::memcpy(info.nw_ipAddr, ip.data(), 4);
    std::memcpy(info.nw_mask, mask.data(), 4);
    std::memcpy(info.nw_gateway, gate.data(), 4);
    info.nw_port = port;
    return info;
}

// The payload of command 0x10 is the structure's bytes as they lie in memory, so a change to the
// layout of SNetworkInfo changes what these tests send.
std::vector<uint8_t> bytesOfRecord(const SNetworkInfo& info) {
    std::vector<uint8_t> b(sizeof(info));
    std::memcpy(b.data(), &info, sizeof(info));
    return b;
}

// Seven bytes, with the year low byte first: 2025 is 0x07E9 and goes out as E9 07.
std::vector<uint8_t> dateTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                              uint8_t second) {
    return {static_cast<uint8_t>(year & 0xFF), static_cast<uint8_t>(year >> 8), month, day, hour, minute, second};
}

// 0x16 as hosts send it: the date in one enciphered 16-byte block.
std::vector<uint8_t> timeFrame(const std::vector<uint8_t>& date, bool enciphered = true) {
    std::vector<uint8_t> payload = date;
    // The seven date bytes are filled up with nine zeros. This comes before enciphering, so the
    // padding is part of the enciphered block.
    payload.resize(16, 0);
    if (!enciphered) return frame(0x0016, 0, payload);
    return frame(0x0016, 0, encipherFrom(payload, 0), 0x08);
}

// The record and the name live in the case's model: each case starts from
// empty ones.
struct NetworkTest : AdminTest {
    // With an empty record, an empty name and default security data, the first valid frame of a
    // case counts as a change. The handlers do nothing for values that are already stored.
    NetworkTest() {
        model().getDeviceParam().setNetworkInfo(SNetworkInfo{});
        const char empty[64] = {};
        model().getDeviceParam().setDeviceName(empty);
        model().getSecurityInfo().resetDefaults();
    }
};

}  // namespace

TEST(NetworkRecord, StaticRecordsThatWouldCutTheDeviceOffAreFaulty) {
    struct Case {
        const char* what;
        SNetworkInfo info;
        bool usable;
    };
    const Case cases[] = {
        {"DHCP ignores the numbers", record(1, {0, 0, 0, 0}, {0, 0, 0, 0}), true},
        {"plain static", record(0, {192, 168, 1, 50}, {255, 255, 255, 0}, {192, 168, 1, 1}), true},
        {"point-to-point /31", record(0, {10, 0, 0, 1}, {255, 255, 255, 254}), true},
        {"host bits of a wider subnet", record(0, {10, 0, 0, 255}, {255, 255, 0, 0}), true},
        {"zero-filled record", record(0, {0, 0, 0, 0}, {0, 0, 0, 0}), false},
        {"address 0.0.0.0", record(0, {0, 0, 0, 0}, {255, 255, 255, 0}), false},
        {"limited broadcast", record(0, {255, 255, 255, 255}, {255, 255, 255, 0}), false},
        {"subnet broadcast", record(0, {192, 168, 1, 255}, {255, 255, 255, 0}), false},
        {"multicast", record(0, {224, 0, 0, 1}, {255, 255, 255, 0}), false},
        {"loopback", record(0, {127, 0, 0, 1}, {255, 0, 0, 0}), false},
        {"holes in the mask", record(0, {192, 168, 1, 50}, {255, 0, 255, 0}), false},
        {"empty mask", record(0, {192, 168, 1, 50}, {0, 0, 0, 0}), false},
    };
    // networkRecordFault returns null for a usable record, so the test is for null and not for a
    // particular reason.
    for (const Case& c : cases) EXPECT_EQ(networkRecordFault(c.info) == nullptr, c.usable) << c.what;
}

TEST_F(NetworkTest, AChangedRecordIsStoredAppliedSavedAndUploadedOnce) {
    const SNetworkInfo info = record(0, {192, 168, 1, 50}, {255, 255, 255, 0}, {192, 168, 1, 1});
    // 0x0777 is the request id, which has to come back in the origin of the upload. The same frame
    // is sent again further down.
    const std::vector<uint8_t> request = frame(0x0010, 0, bytesOfRecord(info), 0x04, 0x0777);
    EXPECT_TRUE(harness.send(request).empty());  // no answer even when asked
    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(context.applied.size(), 1u);
    EXPECT_EQ(std::memcmp(&context.applied[0], &info, sizeof(info)), 0);
    EXPECT_EQ(context.interfaces, L{"br0"});
    const SNetworkInfo stored = model().getDeviceParam().getNetworkInfo();
    EXPECT_EQ(std::memcmp(&stored, &info, sizeof(info)), 0);
    EXPECT_EQ(post.lines(), (L{"save basic", "upload blocks 97"}));
    EXPECT_EQ(post.origins().at(0).requestId, 0x0777);

    // The record now equals the stored one, so the interface must not be set up again: the count
    // of applied records stays at 1, and nothing is saved or uploaded.
    post.clear();
    EXPECT_TRUE(harness.send(request).empty());
    EXPECT_EQ(context.applied.size(), 1u);
    EXPECT_TRUE(post.lines().empty());
}

// The save is queued as the model takes the record (hosts read it back at
// once), while the interface change is still running: a stop during the
// apply writes it. The record is reported once the interface is up again.
TEST_F(NetworkTest, TheRecordIsSavedWhenTheModelTakesItAndReportedOnceTheInterfaceIsUpAgain) {
    // From here on the context keeps the completion callbacks in appliesHeld and does not run
    // them, so the test decides when each interface change is finished.
    context.holdApplies = true;
    const SNetworkInfo first = record(0, {192, 168, 1, 50}, {255, 255, 255, 0}, {192, 168, 1, 1});
    // The numbers are all zero, which is accepted only because DHCP is on.
    const SNetworkInfo second = record(1, {0, 0, 0, 0}, {0, 0, 0, 0});
    EXPECT_TRUE(harness.send(frame(0x0010, 0, bytesOfRecord(first), 0x04, 0x0701)).empty());
    EXPECT_TRUE(harness.send(frame(0x0010, 0, bytesOfRecord(second), 0x04, 0x0702)).empty());
    // Both changes asked for, in order; the handler returned before either ran.
    ASSERT_EQ(context.applied.size(), 2u);
    EXPECT_EQ(context.applied[1].nw_bdhcp, 1);
    // Both saves are there before either callback has run, and no upload is.
    EXPECT_EQ(post.lines(), (L{"save basic", "save basic"}));
    ASSERT_EQ(context.appliesHeld.size(), 2u);
    // Finishing the first change reports only that one, under its own request id 0x0701, although
    // the model already holds the second record.
    context.appliesHeld[0]();
    EXPECT_EQ(post.lines(), (L{"save basic", "save basic", "upload blocks 97"}));
    EXPECT_EQ(post.origins().at(0).requestId, 0x0701);
    context.appliesHeld[1]();
    EXPECT_EQ(post.lines(), (L{"save basic", "save basic", "upload blocks 97", "upload blocks 97"}));
    EXPECT_EQ(post.origins().at(1).requestId, 0x0702);
}

TEST_F(NetworkTest, AFaultyStaticRecordChangesNothing) {
    const SNetworkInfo good = record(0, {192, 168, 1, 50}, {255, 255, 255, 0}, {192, 168, 1, 1});
    // Put straight into the model, past the handler, so the applied list and the post-change lines
    // are still empty when the faulty frames arrive.
    model().getDeviceParam().setNetworkInfo(good);
    const std::vector<std::vector<uint8_t>> payloads = {
        bytesOfRecord(record(0, {0, 0, 0, 0}, {255, 255, 255, 0})),
        bytesOfRecord(record(0, {192, 168, 1, 50}, {255, 255, 0, 255})),
        {0, 10},  // short: the rest reads as zero
    };
    for (const std::vector<uint8_t>& payload : payloads) {
        testsupport::LogCapture log;
        EXPECT_TRUE(harness.send(frame(0x0010, 0, payload)).empty());
        EXPECT_TRUE(log.contains("network settings refused")) << payload.size();
    }
    EXPECT_TRUE(context.applied.empty());
    EXPECT_TRUE(post.lines().empty());
    const SNetworkInfo stored = model().getDeviceParam().getNetworkInfo();
    EXPECT_EQ(std::memcmp(&stored, &good, sizeof(good)), 0);
}

TEST_F(NetworkTest, TheNameIsStoredWithinItsFieldAndUploadedOnce) {
    const std::vector<uint8_t> request = frame(0x0011, 0, textField("Test", 64), 0x04);
    EXPECT_TRUE(harness.send(request).empty());
    EXPECT_EQ(model().getDeviceParam().getDeviceNameText(), "Test");
    EXPECT_EQ(post.lines(), (L{"save basic", "upload blocks 96"}));
    // The same name again is no change, so the second send must leave this trace empty.
    post.clear();
    EXPECT_TRUE(harness.send(request).empty());
    EXPECT_TRUE(post.lines().empty());

    // A full field has no terminator: the log and the model stop at its end.
    const std::string full(64, 'N');
    // The payload is 66 bytes: 64 times N, then X and Y. Reading on to the next zero byte would
    // carry the X into the log line, which is what the check for the name followed by X would
    // catch.
    testsupport::LogCapture log;
    harness.send(frame(0x0011, 0, concat(textField(full, 64), {'X', 'Y'})));
    EXPECT_TRUE(log.contains("SSetDeviceName name=" + full));
    EXPECT_FALSE(log.contains(full + "X"));
    EXPECT_EQ(model().getDeviceParam().getDeviceNameText(), full);
}

TEST(ClockFrame, CarriesTheDateWithBothSums) {
    SDateTime t;
    t.year = 2025;
    t.month = 6;
    t.day = 1;
    t.hour = 12;
    // The date starts at byte 9 as E9 07 06 01 0C, with zeros for minute, second and filling. The
    // last byte is the low byte of the sum over that part: E9 + 07 + 06 + 01 + 0C = 0x103, which
    // leaves 03.
    const std::array<uint8_t, 25> expected = {0xF3, 0x00, 0x03, 0x19, 0x00, 0x00, 0x00, 0x95, 0x00,
                                              0xE9, 0x07, 0x06, 0x01, 0x0C, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0x03};
    EXPECT_EQ(buildClockFrame(t), expected);
}

TEST(ClockFrame, DatesTheClocksCannotHoldAreFaulty) {
    struct Case {
        uint16_t year;
        uint8_t month, day, hour, minute, second;
        bool usable;
    };
    // The cases sit on both sides of each limit: 29 February exists in 2024 and not in 2023, and
    // hour 23 passes where 24 does not. A signed 64-bit count of nanoseconds from 1970 runs out in
    // April 2262, which agrees with the last second of 2261 being usable and December 2262 not.
    const Case cases[] = {
        {2025, 6, 1, 12, 0, 0, true},   {1970, 1, 1, 0, 0, 0, true},    {2024, 2, 29, 23, 59, 59, true},
        {1969, 12, 31, 23, 59, 59, false}, {2025, 13, 1, 0, 0, 0, false}, {2025, 0, 1, 0, 0, 0, false},
        {2025, 6, 0, 0, 0, 0, false},   {2025, 6, 31, 0, 0, 0, false},  {2023, 2, 29, 0, 0, 0, false},
        {2025, 6, 1, 24, 0, 0, false},  {2025, 6, 1, 0, 60, 0, false},  {2025, 6, 1, 0, 0, 60, false},
        // Later than the clock counts to (2262): stored, it would differ from the clock.
        {2261, 12, 31, 23, 59, 59, true}, {2262, 12, 1, 0, 0, 0, false}, {9999, 1, 1, 0, 0, 0, false},
        {65535, 12, 31, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SDateTime t;
        t.year = c.year;
        t.month = c.month;
        t.day = c.day;
        t.hour = c.hour;
        t.minute = c.minute;
        t.second = c.second;
        // The uint8_t parts are widened to int because a stream would print them as characters.
        // The year is a uint16_t and prints as a number already.
        EXPECT_EQ(dateTimeFault(t) == nullptr, c.usable)
            << c.year << "-" << int{c.month} << "-" << int{c.day} << " " << int{c.hour} << ":" << int{c.minute} << ":"
            << int{c.second};
    }
}

TEST_F(NetworkTest, ANewTimeSetsTheClocksAndGoesToTheCascadeLine) {
    // The list of recorded actions may already hold entries, so the test counts how many are added
    // and does not expect a total.
    const size_t actionsBefore = platform::recordedActions().size();
    const std::vector<FrameWrapperPtr> answers = harness.send(timeFrame(dateTime(2025, 6, 1, 12, 0, 0)));
    ASSERT_EQ(answers.size(), 1u);
    // The one frame that comes back is addressed to the UART channel: it is the clock frame for
    // the cascade line, not a reply to the host.
    EXPECT_EQ(answers[0]->channelType, FrameChannelType_ATMMC_UART);
    EXPECT_EQ(answers[0]->debug, "localProcess");
    SDateTime t;
    t.year = 2025;
    t.month = 6;
    t.day = 1;
    t.hour = 12;
    // The expected bytes come from buildClockFrame itself. Their layout is pinned by the
    // ClockFrame test above, so this case checks only that the right date reaches the right
    // channel.
    const std::array<uint8_t, 25> clock = buildClockFrame(t);
    EXPECT_EQ(readstest::bytesOf(answers[0]), std::vector<uint8_t>(clock.begin(), clock.end()));
    EXPECT_EQ(platform::recordedActions().size(), actionsBefore + 2);  // hardware and system clock
    EXPECT_EQ(post.lines(), (L{"save security", "upload blocks 96"}));
}

TEST_F(NetworkTest, TheSameTimeAClearFrameOrAnImpossibleDateDoNothing) {
    // An accepted time comes first, so that the first request below repeats a stored value and
    // there is a June date to compare with at the end.
    harness.send(timeFrame(dateTime(2025, 6, 1, 12, 0, 0)));
    post.clear();
    const size_t actionsBefore = platform::recordedActions().size();
    // None of the refused dates is in June, so a single one being stored would change the month
    // checked at the end. The clear frame carries a valid date, so only the missing cipher can
    // stop it.
    const std::vector<std::vector<uint8_t>> requests = {
        timeFrame(dateTime(2025, 6, 1, 12, 0, 0)),
        timeFrame(dateTime(2025, 7, 1, 12, 0, 0), false),
        timeFrame(dateTime(2025, 13, 1, 12, 0, 0)),
        timeFrame(dateTime(1969, 7, 1, 12, 0, 0)),
        timeFrame(dateTime(9999, 7, 1, 12, 0, 0)),
        timeFrame(dateTime(65535, 7, 1, 12, 0, 0)),
    };
    for (const std::vector<uint8_t>& request : requests) EXPECT_TRUE(harness.send(request).empty());
    EXPECT_EQ(platform::recordedActions().size(), actionsBefore);
    EXPECT_TRUE(post.lines().empty());
    EXPECT_EQ(model().getSecurityInfo().getLeadingBlock().hostSetTime.month, 6);
}

// While the stored settings are held back a change would be undone when the
// package loads: the name is not changed, the host that asked for an answer
// gets status 10, and the log says why.
TEST_F(NetworkTest, WhileTheStoredSettingsAreHeldBackTheNameIsRefused) {
    context.held = true;
    testsupport::LogCapture log;
    const std::vector<FrameWrapperPtr> answers = harness.send(frame(0x0011, 0, textField("Held", 64), 0x04));
    ASSERT_EQ(answers.size(), 1u);
    // The status is read from bytes 20 and 21, low byte first, so the frame must be at least 22
    // bytes long.
    ASSERT_GE(answers[0]->bufferSize, 22);
    EXPECT_EQ(answers[0]->data[20] | (answers[0]->data[21] << 8), 10);
    EXPECT_EQ(model().getDeviceParam().getDeviceNameText(), "");
    EXPECT_TRUE(post.lines().empty());
    EXPECT_TRUE(log.contains("the stored settings are held back"));
    // The same name goes through once the hold is lifted, which shows that the hold was the reason
    // for the refusal and not the frame.
    context.held = false;
    harness.send(frame(0x0011, 0, textField("Held", 64)));
    EXPECT_EQ(model().getDeviceParam().getDeviceNameText(), "Held");
}

// The time is kept in the security record the held package would put back:
// while held neither clock is set, nothing is saved, and the log says why.
TEST_F(NetworkTest, WhileTheStoredSettingsAreHeldBackTheTimeIsRefused) {
    // Stores a June date while nothing is held, so the check below can tell a kept value from an
    // overwritten one.
    harness.send(timeFrame(dateTime(2025, 6, 1, 12, 0, 0)));
    post.clear();
    const size_t actionsBefore = platform::recordedActions().size();
    context.held = true;
    testsupport::LogCapture log;
    // The date is valid, new and enciphered, so only the hold can stop it. The frame does not
    // carry the 0x04 request for an answer, so no status comes back, unlike the name case above.
    EXPECT_TRUE(harness.send(timeFrame(dateTime(2025, 8, 1, 12, 0, 0))).empty());
    EXPECT_EQ(platform::recordedActions().size(), actionsBefore);
    EXPECT_TRUE(post.lines().empty());
    EXPECT_EQ(model().getSecurityInfo().getLeadingBlock().hostSetTime.month, 6);
    EXPECT_TRUE(log.contains("the stored settings are held back"));
}
