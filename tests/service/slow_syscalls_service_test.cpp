// The running service with its system calls really slowed or held (the
// preloaded library of tests/support/slow_syscalls): a stop on a slow flash
// during an import, and a board plugged while a save of everything swaps
// the working directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/BlockRead.h"
#include "support/ChassisEdits.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/Waits.h"

namespace slowsyscalls {

namespace fs = std::filesystem;
using testsupport::ServiceFixture;

constexpr const char* kManualPackage = "/data/local/videoProcessor/backUpData/manualBackUp/q_idx0.zip";
constexpr const char* kWebImport = "/data/local/web/backupData/import/backup.zip";

bool markerHolds(const ServiceFixture& service, const std::string& marker, const std::string& text) {
    return service.root().readFile(marker).find(text) != std::string::npos;
}

// The device name (block 0x0060).
std::string slowDeviceName(testsupport::HostClient& host) {
    const std::vector<uint8_t> block = testsupport::readBlock(host, 0x0060);
    if (block.size() < 106 + 64) return "<short block>";
    const std::string field(block.begin() + 106, block.begin() + 106 + 64);
    return field.substr(0, field.find('\0'));
}

std::vector<uint8_t> setNameFrame(const std::string& name) {
    std::vector<uint8_t> field(64, 0);
    std::copy(name.begin(), name.end(), field.begin());
    return testsupport::buildCommandFrame(0x0011, 0x00, field, 0);
}

// Video 0 of the HDMI board in slot 17 renamed (0x0401/00).
std::vector<uint8_t> renameSlot17(const std::string& name) {
    std::vector<uint8_t> payload = {17, 0, 0x11, 0, 0x11, 0};
    payload.resize(70, 0);
    std::copy(name.begin(), name.end(), payload.begin() + 6);
    return testsupport::buildCommandFrame(0x0401, 0x00, payload, 0);
}

// The input names block of slot 17's HDMI board holds the text.
bool slot17Holds(testsupport::HostClient& host, const std::string& text) {
    const std::vector<uint8_t> names = testsupport::readBlock(host, 0x0001, {1, 0, 0, 0, 17, 0, 0x11, 0});
    return std::search(names.begin(), names.end(), text.begin(), text.end()) != names.end();
}

// The lines after the first one holding `from` that hold every one of `what`.
size_t linesAfter(const std::string& text, const std::string& from, const std::vector<std::string>& what) {
    size_t at = text.find(from);
    if (at == std::string::npos) return 0;
    size_t count = 0;
    for (at = text.find('\n', at); at != std::string::npos && at + 1 < text.size();) {
        const size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (std::all_of(what.begin(), what.end(), [&line](const std::string& w) { return line.find(w) != std::string::npos; }))
            ++count;
        at = end;
    }
    return count;
}

}  // namespace slowsyscalls

using namespace slowsyscalls;

// Every sync a second long. An import of a backup package is copying the
// parameters in use aside (a file, a sync, the folder's sync, for each of
// its files) when a host sets the device name and SIGTERM comes. The
// import looks at the stop between its files: it ends "stopped", leaves
// nothing behind for the stop to abandon, queues no save of everything
// after the loop has ended, and keeps the host's upload; the stop writes the
// name and the process exits 0, not by the watchdog's 70. The name is read
// back after a start.
TEST(SlowSyscallsService, AStopOnASlowFlashDuringAnImportEndsItAndWritesWhatTheHostsWereShown) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    {
        testsupport::HostClient host;
        ASSERT_TRUE(host.connectTcp(service.tcpPort()));
        std::vector<uint8_t> name(32, 0);
        name[0] = 'q';
        ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x0020, 0x02, name, 0x04)));
        ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(service.root().at(kManualPackage)); }))
            << service.logText();
        ASSERT_TRUE(service.waitForLog("manualBackUp")) << service.logText();
    }
    ASSERT_EQ(service.stop(), 0);
    fs::create_directories(fs::path(service.root().at(kWebImport)).parent_path());
    fs::copy_file(service.root().at(kManualPackage), service.root().at(kWebImport));
    const std::string upload = service.root().readFile(kWebImport);

    const std::string synced = service.root().at("/sync-entered");
    testsupport::SSlowSyscalls slow;
    slow.syncDelayMs = 1000;
    slow.syncUnder = service.root().path();
    slow.syncEntered = synced;
    slow.syncLog = true;
    service.setSlowSyscalls(slow);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x001C, 0x01, {4, 0, 0}, 0)));
    ASSERT_TRUE(service.waitForLog("backUpLoadParam start")) << service.logText();
    // Inside a slowed sync of the copy of the parameters in use.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        if (markerHolds(service, "/sync-entered", "/modelBefore.")) return true;
        fs::remove(synced);
        return false;
    })) << service.logText();
    ASSERT_TRUE(host.send(setNameFrame("ShownAtStop")));
    ASSERT_TRUE(service.waitForLog("SSetDeviceName name=ShownAtStop")) << service.logText();
    host.close();

    EXPECT_EQ(service.stop(120000, SIGTERM), 0) << service.logText();
    const std::string log = service.logText();
    EXPECT_EQ(log.find("loop watchdog:"), std::string::npos) << log;
    EXPECT_NE(log.find("backUpLoadParam stopped: the service stops, device unchanged"), std::string::npos) << log;
    EXPECT_EQ(log.find("the stop leaves"), std::string::npos) << log;
    EXPECT_EQ(log.find("importBackupFile success!"), std::string::npos) << log;
    // After the loop's end the copy syncs at most the file in flight and
    // the one after it, and no save of everything is written.
    const std::string loopEnd = "loop holds since start";
    ASSERT_NE(log.find(loopEnd), std::string::npos) << log;
    EXPECT_LE(linesAfter(log, loopEnd, {"slow sync: ", "/modelBefore."}), 4u) << log;
    EXPECT_EQ(testsupport::occurrences(log.substr(log.find(loopEnd)), "save all param\n"), 0u) << log;
    // The upload is kept for another try.
    EXPECT_EQ(service.root().readFile(kWebImport), upload);

    service.clearSlowSyscalls();
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    EXPECT_EQ(slowDeviceName(host), "ShownAtStop") << service.logText();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

// Slot 17's video 0 named and saved; a start without the board; an import
// notice with no upload queues a save of everything, which carries the
// board's stored file over and swaps the working directory: its rename of
// the new directory into place is held. The board is put back meanwhile:
// its plug reads the stored file where the swap left it, and the hosts read
// the name while the rename is still held; after SIGTERM and a start the
// name is kept.
TEST(SlowSyscallsService, ABoardPluggedWhileASaveOfEverythingSwapsTheDirectoryGetsItsStoredFile) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const std::string name = "PluggedDuringSwap";
    {
        testsupport::HostClient host;
        ASSERT_TRUE(host.connectTcp(service.tcpPort()));
        ASSERT_TRUE(host.send(renameSlot17(name)));
        ASSERT_TRUE(slot17Holds(host, name));
        ASSERT_TRUE(service.waitForLog("save input board param")) << service.logText();
    }
    ASSERT_EQ(service.stop(), 0);
    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", false));

    const std::string held = service.root().at("/rename-held");
    testsupport::SSlowSyscalls slow;
    slow.renameMatch = "/videoProcessor/saveParam-staging$";
    slow.renameRelease = service.root().at("/rename-release");
    slow.renameEntered = held;
    service.setSlowSyscalls(slow);
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("can't find input board in device, slot=17")) << service.logText();
    ASSERT_FALSE(fs::exists(held));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x001C, 0x01, {4, 0, 0}, 0)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(held); })) << service.logText();
    // Logged before the swap's rename is held; the line reaches the log a
    // moment after (the service's logger writes from a thread of its own).
    EXPECT_TRUE(service.waitForLog("s17b17param")) << "carried over by the save";

    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", true));
    ASSERT_TRUE(service.waitForLog("hotPlugLoadParam: input board hot plug ,load param. slot=17, boardType=17"))
        << service.logText();
    EXPECT_TRUE(slot17Holds(host, name)) << service.logText();
    // Still held: what the hosts read came before the swap ended.
    EXPECT_EQ(service.logText().find("save all param\n"), std::string::npos) << service.logText();

    { std::ofstream(service.root().at("/rename-release")) << "go"; }
    ASSERT_TRUE(service.waitForLog("save all param\n")) << service.logText();
    EXPECT_TRUE(slot17Holds(host, name));
    host.close();
    EXPECT_EQ(service.stop(30000, SIGTERM), 0) << service.logText();

    service.clearSlowSyscalls();
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    EXPECT_TRUE(slot17Holds(host, name)) << service.logText();
    host.close();
    EXPECT_EQ(service.stop(), 0);
}
