// A chip upgrade end to end in the running service: the host's start command
// matches the chip against the package in the device, the scheduler runs its
// upgrader on the pool and the status block shows the chip's way. The main
// board's program is staged, monitoring comes back on and the device is free
// for the next start; the front panel's microcontroller (played on its
// pseudo-terminal) gets its line reserved for the upgrade frames and back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/links/PtyPeer.h"
#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/TarGzBuilder.h"
#include "upgrade/UpgradeTestSupport.h"

namespace {

using testsupport::occurrences;
using ChainBytes = std::vector<uint8_t>;

constexpr const char* kChainPackage = "/data/local/videoProcessor/update/Belmor.upgrade.fw";
constexpr const char* kChainMonitorOn =
    "monitorSwitchFun switch flag: 1 enableCaptureRecv: 1 enableCaptureDevice: 0 enableCaputreBoard: 0";
constexpr const char* kChainMonitorOff =
    "monitorSwitchFun switch flag: 0 enableCaptureRecv: 0 enableCaptureDevice: 0 enableCaputreBoard: 0";

// A main-board program the upgrader accepts: ends with its 64-byte trailer.
std::string chainMainProgram() {
    std::string bin(200, '\x5A');
    uint8_t trailer[64] = {'A', 'R', 'M', ':', 0, 0x22, 1, 2, 0, 0};
    uint8_t sum = 0;
    for (int i = 0; i < 63; ++i) sum = static_cast<uint8_t>(sum + trailer[i]);
    trailer[63] = sum;
    return bin + std::string(reinterpret_cast<const char*>(trailer), sizeof(trailer));
}

ChainBytes chainMainBoardPackage() {
    const ChainBytes archive = testsupport::TarGzBuilder()
                                   .file("update.sh", "#!/bin/sh\n", 0755)
                                   .dir("program")
                                   .file("program/main.bin", chainMainProgram())
                                   .bytes();
    // Chip type 2 in the package's coding is the main board's processor (3);
    // its program kind must be the one the board reports for it (1).
    return upgradetest::PackageBuilder()
        .program({.boardType = 0xF0, .chipType = 2, .chipIndex = 0, .kind = 1, .data = archive})
        .bytes();
}

// The host's chip record: slot, board type, reserved, chip type, chip index.
ChainBytes chainStartPayload(uint16_t slot, uint8_t boardType, uint8_t chipType, uint8_t chipIndex) {
    return {0, 1, 0, static_cast<uint8_t>(slot), static_cast<uint8_t>(slot >> 8), boardType, 0, chipType, chipIndex};
}

struct ChainChipStatus {
    int upgrading = -1;  // the block's own flag
    bool present = false;
    int result = -1;
    int percent = -1;
};

// The chip's entry in the upgrade status block, read over UDP (the device's
// uploads go to TCP hosts only, so the answer is the next datagram).
ChainChipStatus chainReadStatus(testsupport::HostClient& udp, uint16_t slot, uint8_t boardType) {
    if (!udp.send(testsupport::blockReadFrame(0x006D))) return {};
    const ChainBytes answer = udp.readOnce(5000);
    ChainChipStatus status;
    if (answer.size() < 8 + 160) return status;
    const uint8_t* block = answer.data() + 8;
    status.upgrading = block[14];
    const size_t count = block[12];
    for (size_t i = 0; i < count && 8 + 160 + 12 * (i + 1) <= answer.size(); ++i) {
        const uint8_t* e = block + 160 + 12 * i;
        if ((e[0] | (e[1] << 8)) != slot || e[2] != boardType) continue;
        status.present = true;
        status.result = e[6];
        status.percent = (e[7] | (e[8] << 8)) / 100;
    }
    return status;
}

// Whether work kind 2 (a firmware upgrade) is busy, as a host reads it: bit 2
// of the work bits at offset 248 of the basic block (0x0060).
bool chainUpgradeKindBusy(testsupport::HostClient& udp) {
    if (!udp.send(testsupport::blockReadFrame(0x0060))) return true;
    const ChainBytes answer = udp.readOnce(5000);
    if (answer.size() < 8 + 252) return true;
    const uint8_t* bits = answer.data() + 8 + 248;
    return (bits[0] & (1u << 2)) != 0;
}

// The dev shell reads its exit-code file for the extraction: as a FIFO it
// holds the extraction until the test opens the other end.
class ChainShellHold {
public:
    explicit ChainShellHold(std::string path) : m_path(std::move(path)) {
        m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
    }
    ~ChainShellHold() { release(); }
    bool made() const { return m_made; }
    // Waits until a shell command has the FIFO open, then lets every reader
    // go on with no codes set; later commands find no file.
    bool release() {
        if (!m_made) return true;
        int fd = -1;
        const bool opened = testsupport::waitUntil([&] {
            fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
            return fd >= 0 || errno != ENXIO;
        });
        ::unlink(m_path.c_str());
        m_made = false;
        if (fd >= 0) ::close(fd);
        return opened && fd >= 0;
    }

private:
    std::string m_path;
    bool m_made = false;
};

// The frames the service wrote to a line: each says its length at bytes 3-4.
std::vector<ChainBytes> chainFrames(const ChainBytes& stream) {
    std::vector<ChainBytes> frames;
    for (size_t at = 0; at + 5 <= stream.size();) {
        const size_t length = stream[at + 3] | (stream[at + 4] << 8);
        if (length < 5 || at + length > stream.size()) break;
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

// The keyboard microcontroller's version report (its chip is the front
// panel's chip type 2, index 1): program kind 1, program start address.
ChainBytes chainPanelVersionReport(uint8_t svn) {
    ChainBytes payload(22, 0);
    payload[0] = 9;
    payload[1] = 1;
    payload[6] = 1;
    payload[9] = svn;
    payload[16] = 0x00;
    payload[17] = 0x40;
    payload[18] = 0x00;
    payload[19] = 0x08;
    return testsupport::buildCommandFrame(0x0041, 0x00, payload, 0);
}

void chainStartReady(testsupport::ServiceFixture& service, testsupport::HostClient& udp) {
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    ASSERT_TRUE(udp.openUdp(service.udpPort()));
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
}

}  // namespace

TEST(UpgradeChainService, HostUpgradesTheMainBoardProgram) {
    testsupport::ServiceFixture service;
    const ChainBytes package = chainMainBoardPackage();
    service.root().writeFile(kChainPackage, std::string(package.begin(), package.end()));
    testsupport::HostClient udp;
    chainStartReady(service, udp);
    // The start-up switches monitoring on once, as its last step (its shell
    // commands are over then); the upgrade's end does it again.
    ASSERT_TRUE(service.waitForLog(kChainMonitorOn)) << service.logText();

    ChainShellHold hold(service.root().at("/shell-exit-codes.txt"));
    ASSERT_TRUE(hold.made());
    const ChainBytes start = testsupport::buildCommandFrame(0x00A1, 0x02, chainStartPayload(0xF0, 0xF0, 3, 0), 0);
    ASSERT_TRUE(udp.send(start));
    ASSERT_TRUE(service.waitForLog("canBeUpgradedChipInfo: boardSlot240, boardType240, chipType3, chipIndex0"))
        << service.logText();
    EXPECT_TRUE(service.waitForLog(kChainMonitorOff));

    // The extraction waits on the hold: the chip is waiting or running.
    ChainChipStatus status;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (status = chainReadStatus(udp, 0xF0, 0xF0)).present; }));
    EXPECT_EQ(status.result, 255);
    EXPECT_LT(status.percent, 100);
    EXPECT_TRUE(chainUpgradeKindBusy(udp));
    ASSERT_TRUE(hold.release());

    ASSERT_TRUE(service.waitForLog("CUpgradeManager upgrade done")) << service.logText();
    status = chainReadStatus(udp, 0xF0, 0xF0);
    EXPECT_EQ(status.upgrading, 0);
    EXPECT_TRUE(status.present);
    EXPECT_EQ(status.result, 0);
    EXPECT_EQ(status.percent, 100);
    std::string log = service.logText();
    EXPECT_EQ(occurrences(log, "CRKMainFwUpgrade upgrade succeed"), 1u);
    EXPECT_EQ(occurrences(log, "sendStatusColorAdept percent:100, result:0"), 1u);
    EXPECT_GE(occurrences(log, "sendStatusColorAdept percent:30, result:255"), 1u);
    EXPECT_EQ(service.root().readFile("/data/local/videoProcessor/update/program/main.bin"), chainMainProgram());
    // Monitoring came back on with the receiving-card capture.
    EXPECT_TRUE(service.waitForLogCount(kChainMonitorOn, 2)) << log;

    // Work kind 2 goes free last, after monitoring is back on; once a host
    // sees it free, a second start runs to its end as well.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !chainUpgradeKindBusy(udp); }));
    ASSERT_TRUE(udp.send(start));
    ASSERT_TRUE(service.waitForLogCount("CUpgradeManager upgrade done", 2)) << service.logText();
    log = service.logText();
    EXPECT_EQ(occurrences(log, "some chips is upgrading!!!"), 0u);
    EXPECT_EQ(occurrences(log, "CRKMainFwUpgrade upgrade succeed"), 2u);
    udp.close();
    EXPECT_EQ(service.stop(), 0);
}

TEST(UpgradeChainService, FrontPanelUpgradeHoldsTheLineAndGivesItBack) {
    testsupport::ServiceFixture service;
    linkstest::PtyPeer panel(service.root().at("/dev/ttyS6"));
    ASSERT_TRUE(panel.ok());
    upgradetest::PackageBuilder package;
    package.program({.boardType = 0xF8, .chipType = 0, .chipIndex = 1, .kind = 1, .data = ChainBytes(1000, 0xA5)});
    const ChainBytes packageBytes = package.bytes();
    service.root().writeFile(kChainPackage, std::string(packageBytes.begin(), packageBytes.end()));
    testsupport::HostClient udp;
    chainStartReady(service, udp);

    // What the service wrote to the panel's line, read until a frame past
    // the first `after` ends it.
    ChainBytes stream;
    const auto readUntilFrame = [&](const ChainBytes& last, size_t after) {
        return testsupport::waitUntil([&] {
            const ChainBytes more = panel.readSome(100);
            stream.insert(stream.end(), more.begin(), more.end());
            const std::vector<ChainBytes> frames = chainFrames(stream);
            return frames.size() > after && frames.back() == last;
        });
    };
    // The panel reports its chip; the service answers on the panel's line.
    const std::string ack = "answerSTM32:mcu version info change, send ack";
    const ChainBytes stm32Ack = {0xF4, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0xFE, 0x01};
    ASSERT_TRUE(panel.write(chainPanelVersionReport(1)));
    ASSERT_TRUE(service.waitForLog(ack)) << service.logText();
    ASSERT_TRUE(readUntilFrame(stm32Ack, 0));
    const size_t before = chainFrames(stream).size();

    ASSERT_TRUE(udp.send(testsupport::buildCommandFrame(0x00A1, 0x02, chainStartPayload(0xF8, 0xF8, 2, 1), 0)));
    ASSERT_TRUE(service.waitForLog("CUpgradeManager upgrade done")) << service.logText();
    // Nobody confirmed the erase: result 1 at 100 %, nothing written.
    const ChainChipStatus status = chainReadStatus(udp, 0xF8, 0xF8);
    EXPECT_TRUE(status.present);
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(status.percent, 100);
    const std::string log = service.logText();
    EXPECT_EQ(occurrences(log, "CArmToFrontFrame0040: lock/unlock front panel: 1"), 2u);
    EXPECT_EQ(occurrences(log, "CArmToFrontFrame0040: lock/unlock front panel: 0"), 2u);
    EXPECT_EQ(occurrences(log, "FlashBoardWrite finish"), 0u);

    // The line is free again: the next report's answer reaches the panel,
    // after the lock frames and the erase that passed while it was held.
    ASSERT_TRUE(panel.write(chainPanelVersionReport(2)));
    ASSERT_TRUE(service.waitForLogCount(ack, 2)) << service.logText();
    ASSERT_TRUE(readUntilFrame(stm32Ack, before));
    const std::vector<ChainBytes> all = chainFrames(stream);
    const std::vector<ChainBytes> frames(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    std::vector<uint8_t> kinds;
    for (const ChainBytes& f : frames) kinds.push_back(f.at(0));
    // Lock twice, the erase (a flash frame), unlock twice, the answer.
    EXPECT_EQ(kinds, (std::vector<uint8_t>{0x40, 0x40, 0x06, 0x40, 0x40, 0xF4}));
    if (frames.size() == 6) {
        EXPECT_EQ(frames[0].at(8), 1);
        EXPECT_EQ(frames[2].at(8 + 2), 0xF8);
        EXPECT_EQ(frames[4].at(8), 0);
    }
    udp.close();
    EXPECT_EQ(service.stop(), 0);
}
