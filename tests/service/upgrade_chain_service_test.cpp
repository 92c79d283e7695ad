// A chip upgrade end to end in the running service: the host's start command
// matches the main board's chip against the package in the device, the
// scheduler runs its upgrader on the pool, the status block shows the chip
// waiting and then done, monitoring comes back on and the device is free for
// the next start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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
    bool present = false;
    int result = -1;
    int percent = -1;
};

// The chip's entry in the upgrade status block, read over UDP (the device's
// uploads go to TCP hosts only, so the answer is the next datagram).
ChainChipStatus chainReadStatus(testsupport::HostClient& udp, uint16_t slot, uint8_t boardType) {
    ChainBytes payload(18, 0);
    payload[6] = 0x6D;
    if (!udp.send(testsupport::buildHostFrame(testsupport::HostFrameSpec{}, payload))) return {};
    const ChainBytes answer = udp.readOnce(5000);
    ChainChipStatus status;
    if (answer.size() < 8 + 160) return status;
    const uint8_t* block = answer.data() + 8;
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

// The dev shell reads its exit-code file for the extraction: as a FIFO it
// holds the extraction until the test opens the other end.
class ChainShellHold {
public:
    explicit ChainShellHold(std::string path) : m_path(std::move(path)) { m_made = ::mkfifo(m_path.c_str(), 0600) == 0; }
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
    const size_t monitorOnBefore = occurrences(service.logText(), kChainMonitorOn);

    ChainShellHold hold(service.root().at("/shell-exit-codes.txt"));
    ASSERT_TRUE(hold.made());
    const ChainBytes start = testsupport::buildCommandFrame(0x00A1, 0x02, chainStartPayload(0xF0, 0xF0, 3, 0), 0);
    ASSERT_TRUE(udp.send(start));
    ASSERT_TRUE(service.waitForLog("canBeUpgradedChipInfo: boardSlot240, boardType240, chipType3, chipIndex0")) << service.logText();
    EXPECT_TRUE(service.waitForLog(kChainMonitorOff));

    // The extraction waits on the hold: the chip is waiting or running.
    ChainChipStatus status;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (status = chainReadStatus(udp, 0xF0, 0xF0)).present; }));
    EXPECT_EQ(status.result, 255);
    EXPECT_LT(status.percent, 100);
    ASSERT_TRUE(hold.release());

    ASSERT_TRUE(service.waitForLog("CUpgradeManager upgrade done")) << service.logText();
    status = chainReadStatus(udp, 0xF0, 0xF0);
    EXPECT_TRUE(status.present);
    EXPECT_EQ(status.result, 0);
    EXPECT_EQ(status.percent, 100);
    std::string log = service.logText();
    EXPECT_EQ(occurrences(log, "CRKMainFwUpgrade upgrade succeed"), 1u);
    EXPECT_EQ(occurrences(log, "sendStatusColorAdept percent:100, result:0"), 1u);
    EXPECT_GE(occurrences(log, "sendStatusColorAdept percent:30, result:255"), 1u);
    EXPECT_EQ(service.root().readFile("/data/local/videoProcessor/update/program/main.bin"), chainMainProgram());
    // Monitoring came back on with the receiving-card capture.
    EXPECT_TRUE(service.waitForLogCount(kChainMonitorOn, monitorOnBefore + 1)) << log;

    // Work kind 2 is free again: a second start runs to its end as well.
    ASSERT_TRUE(udp.send(start));
    ASSERT_TRUE(service.waitForLogCount("CUpgradeManager upgrade done", 2)) << service.logText();
    log = service.logText();
    EXPECT_EQ(occurrences(log, "some chips is upgrading!!!"), 0u);
    EXPECT_EQ(occurrences(log, "CRKMainFwUpgrade upgrade succeed"), 2u);
    udp.close();
    EXPECT_EQ(service.stop(), 0);
}
