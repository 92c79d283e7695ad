// The running service takes the administration commands: the device name
// and login reach the basic-info block, the network set-up and the factory
// reset reach the shell, the clock frame reaches the cascade line, the
// working mode reaches its block and the monitoring switch, and the manual
// backup answers its status.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/links/PtyPeer.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "util/Aes.h"

using Bytes = std::vector<uint8_t>;
using testsupport::HostClient;
using testsupport::occurrences;
using testsupport::ServiceFixture;

namespace {

// The tests pass flags 0x08 along with an enciphered payload and 0x04 where they read an answer
// back; a payload in clear goes out with the default 0.
Bytes request(uint16_t mainType, uint8_t sub, const Bytes& payload, uint8_t flags = 0, uint16_t requestId = 1) {
    testsupport::HostFrameSpec spec;
    spec.mainType = mainType;
    spec.subCmdNum = sub;
    spec.flags = flags;
    spec.requestId = requestId;
    return testsupport::buildHostFrame(spec, payload);
}

// Pads with zeros up to the field width: text("admin", 32) is five letters and 27 zeros. A string
// as long as the field or longer is cut and leaves no closing zero.
Bytes text(const std::string& s, size_t width) {
    Bytes b(width, 0);
    std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), width)), b.begin());
    return b;
}

// The left operand is taken by value, so the append works on a copy. Vectors have no + of their
// own; this one lets a test join fixed-width fields into one payload.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The payload from `from` on enciphered, its last byte the sum before it.
Bytes encipherFrom(Bytes payload, size_t from) {
    // Needs `from` below the payload's size. The sum wraps at 256: for "pw1" it is 112 + 119 + 49
    // = 280, stored as 24. It replaces whatever the last byte held, so callers leave padding
    // there.
    uint8_t sum = 0;
    for (size_t i = from; i + 1 < payload.size(); ++i) sum = static_cast<uint8_t>(sum + payload[i]);
    payload.back() = sum;
    // The sum has to be in place by now, because it is enciphered with the rest. The tests pass 32
    // or 16 bytes here, whole AES blocks.
    CAES().Aes(payload.data() + from, static_cast<int>(payload.size() - from));
    return payload;
}

// Returns the next datagram to arrive, whatever it is, so no earlier answer may still be
// outstanding. Callers check the size before they index into it, which also catches a read that
// timed out.
Bytes readBlockDatagram(HostClient& udp, uint8_t code) {
    Bytes payload(18, 0);
    payload[6] = code;
    udp.send(testsupport::buildHostFrame(testsupport::HostFrameSpec{}, payload));
    return udp.readOnce(5000);
}

using testsupport::linesWith;
using testsupport::shellLines;

// Starts the service and waits until its device parameters are ready.
void startReady(ServiceFixture& service, HostClient& udp) {
    // A failed ASSERT leaves only this helper. GoogleTest skips the test body when that happens
    // under SetUp; a test that calls the helper itself has to ask HasFatalFailure.
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
}

// Each test gets a service of its own. TearDown runs even after a failed assertion in the body, so
// a clean exit code is part of every test on this fixture.
struct AdminService : ::testing::Test {
    void SetUp() override { startReady(service, udp); }
    void TearDown() override { EXPECT_EQ(service.stop(), 0); }

    ServiceFixture service;
    HostClient udp;
};

}  // namespace

TEST_F(AdminService, NameAndLoginReachTheBasicInfoBlock) {
    // The frame is spelled out byte by byte instead of going through request(). Its fourth byte,
    // 0x50, is the whole length: 16 head bytes and 64 of name.
    const Bytes name = Bytes{0x11, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0x84,
                             0x01, 0x00, 0x00, 0x00} + text("Test", 64);
    ASSERT_TRUE(udp.send(name));
    ASSERT_TRUE(service.waitForLog("SSetDeviceName name=Test"));
    Bytes block = readBlockDatagram(udp, 0x60);  // no immediate answer came before it
    ASSERT_EQ(block.size(), 308u);
    EXPECT_EQ(std::string(block.begin() + 114, block.begin() + 118), "Test");

    Bytes flag(16, 0);
    flag[0] = 1;
    udp.send(request(0x0012, 0, flag));
    // Only this second command is waited for, so the flag check below counts on the two being
    // taken in the order sent.
    udp.send(request(0x0013, 0, text("admin", 32) + text("pw1", 32)));
    ASSERT_TRUE(service.waitForLog("SSetDeviceUserAccountPassword account=admin"));
    block = readBlockDatagram(udp, 0x60);
    ASSERT_EQ(block.size(), 308u);
    EXPECT_EQ(block[8 + 57], 1);
    // Building the string from a pointer stops at the first zero, so this relies on the field's
    // padding. The account fills 32 bytes from 58, which puts the password at 90.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[8 + 58])), "admin");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[8 + 90])), "pw1");

    udp.send(request(0x0014, 0, text("admin", 32) + text("pw1", 32)));  // in clear: dropped
    // Enciphering starts at byte 32: the account stays in clear, and the sum covers the password
    // field alone.
    udp.send(request(0x0014, 0, encipherFrom(text("admin", 32) + text("pw1", 32), 32), 0x08));
    ASSERT_TRUE(service.waitForLog("SetLoginVerifyPassword success"));
    // The clear request went first, so by the time the success is logged it would have left a line
    // of its own.
    EXPECT_EQ(occurrences(service.logText(), "SVerifyDeviceUserAccountPassword"), 1u);
    EXPECT_EQ(service.logText().find("pw1"), std::string::npos);
}

TEST_F(AdminService, TheNetworkIsSetUpFromTheRecordOnce) {
    Bytes record(32, 0);
    const uint8_t numbers[] = {192, 168, 1, 50, 255, 255, 255, 0, 192, 168, 1, 1};
    std::copy(std::begin(numbers), std::end(numbers), record.begin() + 1);
    // Start-up may already have run shell commands; only lines from this index on are compared.
    const size_t before = shellLines(service).size();
    udp.send(request(0x0010, 0, record));
    ASSERT_TRUE(service.waitForLogCount("SSetDeviceNetwork", 1));
    const std::vector<std::string> expected = {
        "ip link set br0 down", "setprop persist.net.br0.mode 1",
        "setprop persist.net.br0.staticinfo 192.168.1.50,24,192.168.1.1,8.8.8.8,114.114.114.114",
        "ip link set br0 up"};
    // The result is not checked: after a timeout the comparison below fails and shows the lines
    // that did come.
    testsupport::waitUntil([&] { return shellLines(service).size() >= before + expected.size(); });
    std::vector<std::string> lines = shellLines(service);
    EXPECT_EQ(linesWith(lines, before, "br0"), expected);

    // The same record again, and a record that would cut the device off.
    udp.send(request(0x0010, 0, record));
    Bytes zero(32, 0);
    udp.send(request(0x0010, 0, zero));
    // The count includes the repeated record and the zero one, so both have been handled before
    // the shell lines are compared again.
    ASSERT_TRUE(service.waitForLogCount("SSetDeviceNetwork", 3));
    ASSERT_TRUE(service.waitForLog("network settings refused"));
    EXPECT_EQ(linesWith(shellLines(service), before, "br0"), expected);
}

// Not on the fixture, whose SetUp would start the service before the body could attach the line.
// This test therefore starts and stops the service itself.
TEST(AdminServiceClock, TheClockFrameGoesToTheCascadeLine) {
    ServiceFixture service;
    HostClient udp;
    // The line is attached before the service opens it.
    linkstest::PtyPeer cascade(service.root().at("/dev/ttyS0"));
    ASSERT_TRUE(cascade.ok());
    startReady(service, udp);
    if (HasFatalFailure()) return;

    auto timeFrame = [](uint16_t year, uint8_t month, bool enciphered) {
        // The year goes low byte first: 2025 is 0x07E9, sent as E9 07.
        Bytes payload = {static_cast<uint8_t>(year & 0xFF), static_cast<uint8_t>(year >> 8), month, 1, 12, 0, 0};
        payload.resize(16, 0);
        return enciphered ? request(0x0016, 0, encipherFrom(payload, 0), 0x08) : request(0x0016, 0, payload);
    };
    udp.send(timeFrame(2025, 6, true));
    Bytes expected = {0xF3, 0x00, 0x03, 0x19, 0x00, 0x00, 0x00, 0x95, 0x00, 0xE9, 0x07, 0x06, 0x01, 0x0C, 0x00, 0x00};
    expected.resize(24, 0);
    // Byte 24 matches the sum encipherFrom puts in the payload's last byte: 0xE9 + 7 + 6 + 1 + 12
    // = 259, which wraps to 3.
    expected.push_back(0x03);
    // The service acknowledges the microcontrollers at start: the clock
    // frame follows whatever came before it.
    Bytes line;
    // Reads are gathered and the whole is searched each time, since a frame may arrive split over
    // several reads.
    testsupport::waitUntil([&] {
        const Bytes more = cascade.readSome(200);
        line.insert(line.end(), more.begin(), more.end());
        return std::search(line.begin(), line.end(), expected.begin(), expected.end()) != line.end();
    });
    const auto at = std::search(line.begin(), line.end(), expected.begin(), expected.end());
    ASSERT_NE(at, line.end()) << "no clock frame on the cascade line";
    EXPECT_EQ(line.end() - at, 25);  // nothing after it
    ASSERT_TRUE(service.waitForLog("SSetCurrentTime dateY=2025,dataM=6"));
    const std::string actions = service.root().readFile("/platform-actions.log");
    EXPECT_NE(actions.find("rtc_set_time"), std::string::npos);
    EXPECT_NE(actions.find("settimeofday"), std::string::npos);

    udp.send(timeFrame(2025, 6, true));    // the same time
    udp.send(timeFrame(2025, 7, false));   // in clear
    udp.send(timeFrame(2025, 13, true));   // no such month
    ASSERT_TRUE(service.waitForLog("date and time refused"));
    ASSERT_TRUE(service.waitForLogCount("SSetCurrentTime", 2));
    // Compared with the copy taken after the first frame: an unchanged file shows that none of the
    // three set the clock again.
    EXPECT_EQ(service.root().readFile("/platform-actions.log"), actions);
    // Whatever reaches the line after the first frame is not a clock frame.
    const Bytes more = cascade.readSome(300);
    EXPECT_TRUE(more.empty() || more[0] != 0xF3);
    EXPECT_EQ(service.stop(), 0);
}

TEST_F(AdminService, BypassWritesItsBlockAndSwitchesMonitoringOnce) {
    const std::string on = "monitorSwitchFun switch flag: 1 enableCaptureRecv: 1";
    // The start-up switches monitoring on first.
    ASSERT_TRUE(service.waitForLogCount(on, 1)) << service.logText();
    const Bytes bypass = {0x68, 0x00, 0x01, 0x11, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                          0x04, 0x00, 0x85, 0x08, 0x00, 0x00, 0x00, 0x01};
    udp.send(bypass);
    ASSERT_TRUE(service.waitForLog("setDeviceWorkingMode last=0, mode=1"));
    ASSERT_TRUE(service.waitForLogCount(on, 2)) << service.logText();
    const Bytes block = readBlockDatagram(udp, 0x67);
    // Guards the index below: byte 55 exists only in a block of at least 56 bytes.
    ASSERT_GT(block.size(), 8u + 47u);
    EXPECT_EQ(block[8 + 47], 1);

    udp.send(bypass);
    ASSERT_TRUE(service.waitForLogCount("setDeviceWorkingMode last=1, mode=1", 1));
    EXPECT_EQ(occurrences(service.logText(), "enterBypassModePretreated"), 1u);
    // Counts switches in either direction: the one at start-up and the one from the first bypass
    // command. The repeat adds none.
    EXPECT_EQ(occurrences(service.logText(), "monitorSwitchFun"), 2u);

    udp.send(request(0x0068, 0x01, {2}));
    ASSERT_TRUE(service.waitForLog("monitorSwitchFun switch flag: 0 enableCaptureRecv: 0"));
}

TEST_F(AdminService, FactoryResetRunsTheScriptThenSetsUpTheNetwork) {
    const size_t before = shellLines(service).size();
    udp.send(request(0x0051, 0, {0, 0, 0, 0}));
    ASSERT_TRUE(service.waitForLog("CHostToArmFrame005100: bSaveIp=0, bSaveLayout=0"));
    ASSERT_TRUE(service.waitForLogCount("intent = setprop persist.net.br0.staticinfo", 1)) << service.logText();
    // The script's line is looked for only once the network step's last command has shown up, so
    // both are in the copy taken next.
    testsupport::waitUntil([&] { return !linesWith(shellLines(service), before, "ip link set br0 up").empty(); });
    const std::vector<std::string> lines = shellLines(service);
    const std::vector<std::string> script = linesWith(lines, before, "web2_backup.sh");
    ASSERT_EQ(script.size(), 1u);
    EXPECT_NE(script[0].find(" -r restoreall"), std::string::npos);
    size_t scriptAt = 0, upAt = 0;
    for (size_t i = before; i < lines.size(); ++i) {
        if (lines[i].find("web2_backup.sh") != std::string::npos) scriptAt = i;
        if (lines[i] == "ip link set br0 up") upAt = i;
    }
    // If the network line were missing, upAt would stay 0 and this would fail as well.
    EXPECT_LT(scriptAt, upAt);

    // Keep everything: the other option and no network step.
    const size_t second = lines.size();
    udp.send(request(0x0051, 0, {0x1F, 0, 0, 0}));
    ASSERT_TRUE(service.waitForLogCount("resertFactorySettingInfo: bSaveIp", 2));
    testsupport::waitUntil([&] { return !linesWith(shellLines(service), second, "web2_backup.sh").empty(); });
    const std::vector<std::string> after = shellLines(service);
    EXPECT_EQ(linesWith(after, second, "web2_backup.sh").size(), 1u);
    // The size check above does not stop the test, so at(0) throws on an empty list where [0]
    // would be undefined.
    EXPECT_NE(linesWith(after, second, "web2_backup.sh").at(0).find(" -r keepuser_keepsplice"), std::string::npos);
    EXPECT_TRUE(linesWith(after, second, "br0").empty());
}

TEST_F(AdminService, ManualBackupAnswersItsStatus) {
    auto manual = [&](const std::string& name) {
        udp.send(request(0x0020, 0x02, text(name, 32), 0x04, 0x0050));
        return udp.readOnce(5000);
    };
    Bytes answer = manual("bk1");
    ASSERT_EQ(answer.size(), 36u);
    const Bytes head = {0xEF, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 7), head);
    // The request's own numbers come back, low byte first: request id 0x0050, main type 0x0020,
    // sub-command 2.
    EXPECT_EQ(Bytes(answer.begin() + 8, answer.begin() + 13), (Bytes{0x50, 0x00, 0x20, 0x00, 0x02}));
    // Accepted (0), or busy (13) while the backup thread takes no jobs.
    const uint16_t status = static_cast<uint16_t>(answer[20] | answer[21] << 8);
    EXPECT_TRUE(status == 0 || status == 13) << status;

    answer = manual("../x");
    ASSERT_EQ(answer.size(), 36u);
    EXPECT_EQ(answer[20], 10);

    // Five files placed directly fill the directory whether or not "bk1" was accepted, so the
    // refusal of "bk2" does not depend on that earlier outcome.
    for (int i = 0; i < 5; ++i) {
        service.root().writeFile(
            "/data/local/videoProcessor/backUpData/manualBackUp/b" + std::to_string(i) + "_idx" + std::to_string(100 + i) + ".zip", "x");
    }
    answer = manual("bk2");
    ASSERT_EQ(answer.size(), 36u);
    EXPECT_EQ(answer[20], 12);
    EXPECT_TRUE(service.waitForLog("The data backup capacity has reached its max 5 files"));
}
