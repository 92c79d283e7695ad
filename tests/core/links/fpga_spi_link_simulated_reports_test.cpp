#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "core/links/FpgaSpiLink.h"
#include "platform/SimulatedChassis.h"
#include "platform/SimulatedFpga.h"
#include "platform/SimulatedFpgaReports.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/Bytes.h"

using Bytes = std::vector<uint8_t>;
using platform::SimulatedFpgaReports;

namespace {

using testsupport::le16;

// The all-boards detection request as the one-second tick sends it.
Bytes detectionRequest(uint8_t part) {
    Bytes f(25, 0);
    f[0] = 0x01;
    f[1] = 0xF0;
    f[6] = 0xF0;
    f[14] = 9;
    f[16] = 0x09;
    f[18] = part;
    f[19] = 1;
    f[20] = 1000 & 0xFF;
    f[21] = 1000 >> 8;
    return f;
}

// Walks a report's parts with the receiver's checks and returns the
// records, in order. Any check that fails is a test failure.
std::vector<Bytes> walkReport(const std::vector<Bytes>& parts) {
    std::vector<Bytes> records;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Bytes& p = parts[i];
        EXPECT_GT(p.size(), 55u);
        EXPECT_LE(p.size(), 3456u);
        EXPECT_EQ(p[0], 0x02);
        EXPECT_EQ(le16(p, 1), 0x00F0u);
        EXPECT_EQ(p[6], 0xF0);
        EXPECT_EQ(le16(p, 14), p.size() - 16);
        EXPECT_EQ(p[16], 0x0A);
        EXPECT_EQ(p[17], parts.size());
        EXPECT_EQ(p[18], i);
        const size_t length = le16(p, 22);
        EXPECT_GE(length, 1u);
        EXPECT_LE(length, 3432u);
        EXPECT_EQ(24 + length, p.size());
        size_t walked = 0;
        while (walked < length && 24 + walked + 2 <= p.size()) {
            const size_t r = le16(p, 24 + walked);
            EXPECT_GE(r, 32u) << "part " << i << " at " << walked;
            EXPECT_LE(r, length - walked);
            if (r == 0 || r > length - walked) return records;
            records.emplace_back(p.begin() + 24 + walked, p.begin() + 24 + walked + r);
            walked += r;
        }
        EXPECT_EQ(walked, length);
    }
    return records;
}

// The byte ranges of a chassis record that its source records carry, as
// the receiver maps them back: [begin, end) pairs with the source offset.
struct Range {
    size_t target, source, count;
};

void expectCarried(const Bytes& chassis, const Bytes& source, const std::vector<Range>& ranges) {
    for (const Range& r : ranges) {
        for (size_t k = 0; k < r.count; ++k) {
            ASSERT_EQ(chassis[r.target + k], source[r.source + k]) << "target byte " << r.target + k;
        }
    }
}

// Consumes the source records of one chassis record and checks that they
// carry its head and body back byte for byte.
void expectReassembles(const Bytes& chassis, const std::vector<Bytes>& records, size_t& next) {
    ASSERT_LT(next, records.size());
    const Bytes& src = records[next++];
    // Head: slot and type are the source's; the rest is the board's own.
    EXPECT_EQ(le16(src, 2), le16(chassis, 3506));
    EXPECT_EQ(src[8], chassis[3508]);
    expectCarried(chassis, src, {{4, 4, 4}, {9, 9, 23}});
    switch (chassis[3508]) {
        case 0xF0:
            ASSERT_EQ(src.size(), 1003u);
            expectCarried(chassis, src, {{32, 32, 18}, {50, 769, 234}});
            break;
        case 0x11:
        case 0x26:
            ASSERT_EQ(src.size(), 128u);
            expectCarried(chassis, src, {{32, 32, 96}});
            break;
        case 0x81: {
            ASSERT_EQ(src.size(), 64u);
            expectCarried(chassis, src, {{32, 32, 32}});
            bool secondChip = false;
            for (size_t k = 64; k < 96; ++k) secondChip = secondChip || chassis[k] != 0;
            if (secondChip) {
                ASSERT_LT(next, records.size());
                const Bytes& chip1 = records[next++];
                EXPECT_EQ(le16(chip1, 2), 0x19u);
                EXPECT_EQ(chip1[8], 0x81);
                expectCarried(chassis, chip1, {{64, 32, 32}});
            }
            break;
        }
        default:
            expectCarried(chassis, src, {{32, 32, src.size() - 32}});
            for (size_t k = src.size(); k < 3432; ++k) ASSERT_EQ(chassis[k], 0) << k;
            break;
    }
}

// A chassis record of a board the service does not map, with body bytes up
// to (not including) end.
Bytes otherBoard(uint8_t slot, size_t end) {
    Bytes r(platform::SimulatedChassis::kRecordSize, 0);
    r[2] = slot;
    r[4] = 1;
    r[8] = 0x87;
    r[3506] = slot;
    r[3508] = 0x87;
    for (size_t k = 32; k < end; ++k) r[k] = static_cast<uint8_t>(k * 7 + slot);
    return r;
}

Bytes inputBoard(uint8_t slot) {
    Bytes r(platform::SimulatedChassis::kRecordSize, 0);
    r[2] = slot;
    r[4] = 1;
    r[8] = 0x11;
    r[10] = slot;
    r[3506] = slot;
    r[3508] = 0x11;
    for (size_t k = 32; k < 128; ++k) r[k] = static_cast<uint8_t>(k + slot);
    return r;
}

struct SpiRig {
    platform::SimulatedFpga fpga;
    CSpi spi;
    SpiRig() {
        fpga.enableBoardReports();
        spi.init(std::make_unique<platform::CSimulatedSpiDevice>(fpga), false);
    }
    // Sends a frame and returns what the FPGA answered over SPI (none: empty).
    Bytes ask(const Bytes& request) {
        EXPECT_TRUE(spi.SendDataToFpga(request.data(), static_cast<int64_t>(request.size())));
        if (fpga.pendingSpiFrames() == 0) return {};
        _stFrameWrapper w(true);
        if (!spi.readFrame(w)) return {};
        return Bytes(w.data, w.data + w.bufferSize);
    }
};

}  // namespace

TEST(SimulatedFpgaReports, DefaultChassisAnswersEachRequestedPartAndReassembles) {
    testsupport::TempDataRoot root;
    SpiRig rig;
    // The first request asks for part 0 (no count reported yet).
    const Bytes first = rig.ask(detectionRequest(0));
    ASSERT_FALSE(first.empty());
    std::vector<Bytes> parts{first};
    for (size_t i = 1; i < first[17]; ++i) parts.push_back(rig.ask(detectionRequest(static_cast<uint8_t>(i))));

    platform::SimulatedChassis chassis;
    ASSERT_TRUE(chassis.init());
    EXPECT_EQ(parts, SimulatedFpgaReports::buildParts(chassis.records()));
    const std::vector<Bytes> records = walkReport(parts);
    size_t next = 0;
    for (const auto& r : chassis.records()) expectReassembles(r, records, next);
    EXPECT_EQ(next, records.size());

    // Past the report's end and other commands: no answer; the link stays clean.
    EXPECT_TRUE(rig.ask(detectionRequest(first[17])).empty());
    Bytes other = detectionRequest(0);
    other[16] = 0x07;
    EXPECT_TRUE(rig.ask(other).empty());
    EXPECT_EQ(rig.fpga.pendingSpiFrames(), 0u);
    // The same part again is the same bytes.
    EXPECT_EQ(rig.ask(detectionRequest(0)), first);
}

TEST(SimulatedFpgaReports, SimulatorWithoutReportsAndEmptyChassisAnswerNothing) {
    testsupport::TempDataRoot root;
    {
        platform::SimulatedFpga plain;
        CSpi spi;
        spi.init(std::make_unique<platform::CSimulatedSpiDevice>(plain), false);
        const Bytes request = detectionRequest(0);
        ASSERT_TRUE(spi.SendDataToFpga(request.data(), static_cast<int64_t>(request.size())));
        EXPECT_EQ(plain.pendingSpiFrames(), 0u);
    }
    root.writeFile("/chassis.json", R"({"boards":[]})");
    SpiRig rig;
    EXPECT_TRUE(rig.ask(detectionRequest(0)).empty());
    EXPECT_TRUE(SimulatedFpgaReports::buildParts({}).empty());
}

TEST(SimulatedFpgaReports, ManyBoardsSpreadOverPartsWithWholeRecords) {
    std::vector<Bytes> chassis;
    for (uint8_t s = 0; s < 40; ++s) chassis.push_back(inputBoard(static_cast<uint8_t>(0x40 + s)));
    chassis.push_back(otherBoard(0x90, 3000));
    chassis.push_back(otherBoard(0x91, 3509));  // more body than a part carries: cut to 3432
    chassis.push_back(otherBoard(0x92, 32));    // head only
    for (uint8_t s = 0; s < 20; ++s) chassis.push_back(inputBoard(static_cast<uint8_t>(0xA0 + s)));

    const std::vector<Bytes> parts = SimulatedFpgaReports::buildParts(chassis);
    ASSERT_GE(parts.size(), 4u);
    const std::vector<Bytes> records = walkReport(parts);
    size_t next = 0;
    for (size_t i = 0; i < chassis.size(); ++i) {
        if (chassis[i][2] == 0x91) {
            ASSERT_EQ(records[next].size(), 3432u);
            ++next;
            continue;
        }
        expectReassembles(chassis[i], records, next);
    }
    EXPECT_EQ(next, records.size());

    // Answered part by part through the simulator's reports.
    SimulatedFpgaReports reports;
    reports.setChassisRecords(chassis);
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto answer = reports.answer(detectionRequest(static_cast<uint8_t>(i)));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, parts[i]);
    }
    EXPECT_FALSE(reports.answer(detectionRequest(static_cast<uint8_t>(parts.size()))).has_value());
    EXPECT_FALSE(reports.answer(Bytes(18, 0x01)).has_value());  // too short to be a request
}

TEST(SimulatedFpgaReports, SourceRecordsOfTheMappedBoardTypes) {
    Bytes net(platform::SimulatedChassis::kRecordSize, 0);
    net[3506] = 0x18;
    net[3508] = 0x81;
    net[40] = 5;
    EXPECT_EQ(SimulatedFpgaReports::sourceRecords(net).size(), 1u);  // one chip
    net[70] = 3;
    const auto two = SimulatedFpgaReports::sourceRecords(net);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1][2], 0x19);
    EXPECT_EQ(two[1][32 + 6], 3);
    // A short record reads as zeros past its end.
    const auto shortOne = SimulatedFpgaReports::sourceRecords(Bytes(10, 0xFF));
    ASSERT_EQ(shortOne.size(), 1u);
    EXPECT_EQ(shortOne[0].size(), 32u);
    EXPECT_EQ(le16(shortOne[0], 0), 32u);
}

TEST(SimulatedFpgaReports, ChassisFileIsReadAgainForEveryReport) {
    testsupport::TempDataRoot root;
    SimulatedFpgaReports reports;
    const auto first = reports.answer(detectionRequest(0));
    ASSERT_TRUE(first.has_value());
    // The HDMI board's source record: slot 0x11, type 0x11, present.
    const auto hdmiValid = [](const Bytes& part) {
        for (size_t at = 24; at + 32 <= part.size();) {
            const size_t length = le16(part, at);
            if (length == 0) break;
            if (le16(part, at + 2) == 0x11 && part[at + 8] == 0x11) return int(part[at + 4] & 1);
            at += length;
        }
        return -1;
    };
    EXPECT_EQ(hdmiValid(*first), 1);

    std::string text = root.readFile("/chassis.json");
    const std::string key = "\"name\": \"HDMIx4In\"";
    ASSERT_NE(text.find(key), std::string::npos);
    text.replace(text.find(key), key.size(), key + ", \"valid\": false");
    root.writeFile("/chassis.json", text);
    // Unplugged: the FPGA still reports the slot, marked absent.
    EXPECT_EQ(reports.answer(detectionRequest(0)).value_or(Bytes{}).size(), first->size());
    const Bytes unplugged = reports.answer(detectionRequest(0)).value_or(Bytes{});
    EXPECT_EQ(hdmiValid(unplugged), 0);

    // An invalid description keeps the last good chassis, with its fault
    // logged once; a wrong type is just such a fault.
    testsupport::LogCapture log;
    for (const char* text : {"{ \"boards\": [ { \"slot\": 999 } ] }", "{ \"boards\": [ { \"mainBoard\": 1 } ] }",
                             "{ \"boards\": [ { \"mainBoard\": { \"workTime\": 1 } } ] }"}) {
        root.writeFile("/chassis.json", text);
        EXPECT_EQ(reports.answer(detectionRequest(0)).value_or(Bytes{}), unplugged) << text;
        EXPECT_EQ(reports.answer(detectionRequest(0)).value_or(Bytes{}), unplugged) << text;
    }
    EXPECT_EQ(log.count("chassis.json: "), 3u);
    // The log lines of a change and of an invalid file: the service test.
}

namespace {

// A small chassis: main board, an HDMI input board, a net-port output board
// and the preview board; `pulled` marks one of them "valid": false and
// `left` leaves one out.
std::string pluggedChassisText(const std::string& pulled, const std::string& left) {
    static const std::vector<std::pair<std::string, std::string>> kBoards = {
        {"main", R"("slot": 240, "boardType": 240, "mainBoard": {})"},
        {"hdmi", R"("slot": 17, "boardType": 17, "fpgaSlot": 17, "inputs": [{"signal": 1, "width": 1920}])"},
        {"net", R"("slot": 25, "boardType": 132, "fpgaSlot": 24, "fpgaBoardType": 129,)"
                R"( "netports": {"group1Count": 10, "group1LinkMask": 3})"},
        {"preview", R"("slot": 192, "boardType": 192)"},
    };
    std::string text = R"({"boards": [)";
    bool any = false;
    for (const auto& [name, fields] : kBoards) {
        if (name == left) continue;
        text += std::string(any ? ", " : "") + "{" + (name == pulled ? R"("valid": false, )" : "") + fields + "}";
        any = true;
    }
    return text + "]}";
}

}  // namespace

TEST(SimulatedFpgaReports, ABoardDeletedFromTheFileIsPulledOutAsValidFalsePullsIt) {
    for (const char* board : {"hdmi", "net", "main"}) {
        SCOPED_TRACE(board);
        testsupport::TempDataRoot root;
        testsupport::LogCapture log;
        SimulatedFpgaReports running;
        root.writeFile("/chassis.json", pluggedChassisText("", ""));
        const Bytes plugged = running.answer(detectionRequest(0)).value_or(Bytes{});
        ASSERT_FALSE(plugged.empty());

        // The entry deleted while the service runs: the same report as the
        // entry marked "valid": false, the board in its place.
        root.writeFile("/chassis.json", pluggedChassisText("", board));
        const Bytes deleted = running.answer(detectionRequest(0)).value_or(Bytes{});
        EXPECT_EQ(running.answer(detectionRequest(0)).value_or(Bytes{}), deleted);
        root.writeFile("/chassis.json", pluggedChassisText(board, ""));
        SimulatedFpgaReports flagged;
        EXPECT_EQ(deleted, flagged.answer(detectionRequest(0)).value_or(Bytes{}));
        EXPECT_NE(deleted, plugged);
        EXPECT_EQ(log.count("is gone from chassis.json: reported pulled out"), 1u);

        // A new entry plugs it again.
        root.writeFile("/chassis.json", pluggedChassisText("", ""));
        EXPECT_EQ(running.answer(detectionRequest(0)).value_or(Bytes{}), plugged);
    }
}
