// Settings survive a restart of the running service: a package holding a
// device name and an input port's name and EDID is loaded at power-on, and
// a board pulled and plugged back (chassis edits reach the simulated FPGA's
// reports) gets its stored file from the working directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "params/save/BaseSaveParam.h"
#include "params/mapping/BaseStoreParam.h"
#include "params/directory/ParamFileOps.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "util/Crc32.h"
#include "util/FileUtils.h"
#include "util/ZipHelper.h"
#include "support/BlockRead.h"
#include "support/ChassisEdits.h"

using nlohmann::json;
using P = COpProcessorParamFile;
using testsupport::ServiceFixture;

namespace {

using testsupport::kPackageDir;

std::string newestPackage(const ServiceFixture& service) {
    std::string newest;
    for (const std::string& p : P::listFiles("", "zip", service.root().at(kPackageDir))) {
        if (P::isTempName(p.substr(p.rfind('/') + 1))) continue;
        if (newest.empty() || P::parseFileIdx(p) > P::parseFileIdx(newest)) newest = p;
    }
    return newest;
}

// Packs a parameter directory the way the save thread does (packing reads
// no model).
class Packer : public CBaseSaveParam {
public:
    Packer(const std::string& dir, const std::string& packageDir) : CBaseSaveParam(SSaveParamJob{}, dir) {
        setPackageDir(packageDir);
    }
    void takeSnapshot() override {}
    std::string saveParam(bool, uint32_t) override { return {}; }
};

// Rewrites the first JSON file of dir whose name holds nameText with the
// edit applied, under its new CRC name.
bool editCategoryFile(const std::string& dir, const std::string& nameText, const std::function<void(json&)>& edit) {
    const std::string file = P::findJsonFile(nameText, dir);
    if (file.empty()) return false;
    std::ifstream in(file);
    json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded()) return false;
    edit(doc);
    const std::string bytes = dumpParamJson(doc);
    CCrc32 crc;
    const std::string bare = file.substr(0, file.rfind("_crc"));
    const std::string target = P::crcName(bare, crc.update(bytes.data(), static_cast<uint32_t>(bytes.size()), true));
    std::remove(file.c_str());
    return P::writeFileAtomic(target, bytes);
}

// A package above the service's newest, made of the newest with the edits.
std::string repack(const ServiceFixture& service, const std::function<bool(const std::string& dir)>& edits) {
    const std::string source = newestPackage(service);
    if (source.empty()) return {};
    const std::string dir = service.root().path() + "/repack";
    removeDirTree(dir);
    if (!CZipHelper().unzipFile(source, dir) || !edits(dir)) return {};
    P::removeProfileFiles(dir);
    Packer packer(dir, service.root().at(kPackageDir));
    return packer.packParamDir(P::parseFileIdx(source) + 1, false);
}

std::string byteText(const std::string& text, size_t size) {
    std::string bytes(size, '\0');
    bytes.replace(0, text.size(), text);
    return CBaseStoreParam::stringToText(bytes);
}

// The HDMI board's first port: name, and EDID width.
void setPortZero(json& doc, const std::string& name, uint16_t width) {
    json& video = doc["videoInputBoardInfo"]["videoInfo"][0];
    video["videoname"]["videoName_name"] = byteText(name, 64);
    video["videoEDID"]["videoEDID_width"] = width;
}

using testsupport::readBlock;

std::string textAt(const std::vector<uint8_t>& block, size_t at, size_t size) {
    if (block.size() < at + size) return "<short block>";
    std::string text(block.begin() + static_cast<long>(at), block.begin() + static_cast<long>(at + size));
    return text.substr(0, text.find('\0'));
}

// Port 0 of the HDMI board in slot 17: its name and its EDID width.
std::pair<std::string, int> hdmiPortZero(testsupport::HostClient& tcp) {
    const std::vector<uint8_t> hdmi = {1, 0, 0, 0, 17, 0, 0x11, 0};
    const std::vector<uint8_t> names = readBlock(tcp, 0x0001, hdmi);
    const std::vector<uint8_t> edids = readBlock(tcp, 0x0004, hdmi);
    const size_t width = 32 + 6 + 2;
    const int w = edids.size() >= width + 2 ? edids[width] | (edids[width + 1] << 8) : -1;
    return {textAt(names, 32 + 8, 64), w};
}

std::string workDir(const ServiceFixture& service) {
    const std::string tmp = service.root().at("/tmp/videoProcessor/saveParam");
    return isDirectory(tmp) ? tmp : service.root().at("/data/local/tmp/videoProcessor/saveParam");
}

}  // namespace

TEST(RestartService, StoredSettingsComeBackAfterARestartAndAfterAHotPlug) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !newestPackage(service).empty(); })) << service.logText();
    ASSERT_EQ(service.stop(), 0);

    // The first package holds the chassis's board files.
    const std::string edited = repack(service, [](const std::string& dir) {
        EXPECT_FALSE(P::findJsonFile("s25b132param", dir + "/outputBoard").empty());
        EXPECT_FALSE(P::findJsonFile("s16b24param", dir + "/inputBoard").empty());
        return editCategoryFile(dir, "basicParam",
                                [](json& d) { d["basic"]["basic_deviceName"] = byteText("Hall A", 64); }) &&
               editCategoryFile(dir + "/inputBoard", "s17b17param", [](json& d) { setPortZero(d, "CAM-A", 1280); });
    });
    ASSERT_FALSE(edited.empty());
    const uint32_t count = P::parseFileIdx(edited);

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("load param file success: ")) << service.logText();
    EXPECT_NE(service.logText().find("powerOnLoadParam saveCount=" + std::to_string(count)), std::string::npos);
    EXPECT_NE(service.logText().find("load param file success: " + edited), std::string::npos) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient tcp;
    ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
    EXPECT_EQ(textAt(readBlock(tcp, 0x0060), 106, 64), "Hall A");
    EXPECT_EQ(hdmiPortZero(tcp), (std::pair<std::string, int>{"CAM-A", 1280}));

    // Pulled out; meanwhile its stored file changes; plugged back in.
    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", false));
    ASSERT_TRUE(service.waitForLog("board pullout,slot = 0x11")) << service.logText();
    ASSERT_TRUE(editCategoryFile(workDir(service) + "/inputBoard", "s17b17param",
                                 [](json& d) { setPortZero(d, "CAM-B", 1024); }));
    ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", true));
    ASSERT_TRUE(service.waitForLog("hotPlugLoadParam: input board hot plug ,load param. slot=17, boardType=17"))
        << service.logText();
    EXPECT_NE(service.logText().find("load input board finish"), std::string::npos);
    EXPECT_EQ(hdmiPortZero(tcp), (std::pair<std::string, int>{"CAM-B", 1024}));
    EXPECT_EQ(service.stop(), 0);
}

namespace {

// Renames an input video (command 0x0401/0x00): slot, board type, board
// index, video type, video index, then the 64-byte name.
std::vector<uint8_t> renameInput(uint16_t slot, uint8_t boardType, uint8_t videoType, uint8_t videoIdx,
                                 const std::string& name) {
    std::vector<uint8_t> payload = {static_cast<uint8_t>(slot & 0xFF), static_cast<uint8_t>(slot >> 8), boardType, 0,
                                    videoType, videoIdx};
    payload.resize(70, 0);
    std::copy(name.begin(), name.end(), payload.begin() + 6);
    return testsupport::buildCommandFrame(0x0401, 0x00, payload, 0);
}

// The input names block of a board holds the text.
bool namesHold(testsupport::HostClient& tcp, uint16_t slot, uint8_t boardType, const std::string& text) {
    const std::vector<uint8_t> names = readBlock(tcp, 0x0001, {1, 0, 0, 0, static_cast<uint8_t>(slot), 0, boardType, 0});
    return std::search(names.begin(), names.end(), text.begin(), text.end()) != names.end();
}

}  // namespace

// The main board's own input (video 4 of slot 16) and an HDMI input keep
// their names across a stop by SIGTERM and a start.
TEST(RestartService, TheMainBoardsInputsKeepTheirNamesAcrossARestart) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    {
        testsupport::HostClient tcp;
        ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
        ASSERT_TRUE(tcp.send(renameInput(16, 0x18, 0x40, 4, "MainIn4")));
        ASSERT_TRUE(tcp.send(renameInput(17, 0x11, 0x11, 0, "Hdmi0")));
        ASSERT_TRUE(namesHold(tcp, 16, 0x18, "MainIn4"));
        ASSERT_TRUE(namesHold(tcp, 17, 0x11, "Hdmi0"));
    }
    // The stop writes what is pending.
    ASSERT_EQ(service.stop(30000, SIGTERM), 0) << service.logText();

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient tcp;
    ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
    EXPECT_TRUE(namesHold(tcp, 16, 0x18, "MainIn4")) << service.logText();
    EXPECT_TRUE(namesHold(tcp, 17, 0x11, "Hdmi0"));
    EXPECT_EQ(service.logText().find("can't find input port in device, slot=16"), std::string::npos);
    EXPECT_EQ(service.stop(), 0);
}

// An ordinary stop right after a host changed stored settings: the network
// record (its interface change may still be running when the stop comes)
// and the device name are in the package the stop writes, and no save is
// reported failed for the loop that ended. Read back after a start.
TEST(RestartService, AStopRightAfterAChangeWritesItWithoutAFailedSave) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    {
        testsupport::HostClient tcp;
        ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
        std::vector<uint8_t> record(32, 0);
        const uint8_t numbers[] = {192, 168, 1, 77, 255, 255, 255, 0, 192, 168, 1, 1, 0x88, 0x13};
        std::copy(std::begin(numbers), std::end(numbers), record.begin() + 1);
        ASSERT_TRUE(tcp.send(testsupport::buildCommandFrame(0x0010, 0x00, record, 0)));
        std::vector<uint8_t> name(64, 0);
        const std::string text = "Stopped at once";
        std::copy(text.begin(), text.end(), name.begin());
        ASSERT_TRUE(tcp.send(testsupport::buildCommandFrame(0x0011, 0x00, name, 0)));
        ASSERT_TRUE(service.waitForLog("SSetDeviceName name=Stopped at once")) << service.logText();
    }
    ASSERT_EQ(service.stop(30000, SIGTERM), 0) << service.logText();
    EXPECT_EQ(service.logText().find("save batch failed"), std::string::npos) << service.logText();
    EXPECT_EQ(service.logText().find("did not run the snapshot"), std::string::npos);

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient tcp;
    ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
    EXPECT_EQ(textAt(readBlock(tcp, 0x0060), 106, 64), "Stopped at once");
    const std::vector<uint8_t> network = readBlock(tcp, 0x0061);
    const std::vector<uint8_t> address = {192, 168, 1, 77};
    EXPECT_NE(std::search(network.begin(), network.end(), address.begin(), address.end()), network.end());
    EXPECT_EQ(service.stop(), 0);
}

namespace {

size_t occurrencesIn(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

}  // namespace

// Input 3 of the HDMI board named and saved; a factory reset shown to the
// hosts; input 0 named anew; the board pulled out of the chassis before the
// reset's save of everything, which supersedes the board's own save. Plugged
// back, and after a stop by SIGTERM and a start, the board holds what the
// hosts were shown: input 0's new name, input 3's reset one.
TEST(RestartService, ASaveOfEverythingWithABoardOutKeepsWhatTheHostsWereShown) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const std::string boardLoaded = "hotPlugLoadParam: input board hot plug ,load param. slot=17, boardType=17";
    {
        testsupport::HostClient tcp;
        ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
        ASSERT_TRUE(tcp.send(renameInput(17, 0x11, 0x11, 3, "OLD-3")));
        ASSERT_TRUE(namesHold(tcp, 17, 0x11, "OLD-3"));
        ASSERT_TRUE(service.waitForLog("save input board param")) << service.logText();

        ASSERT_TRUE(tcp.send(testsupport::buildCommandFrame(0x0051, 0x00, {0, 0, 0, 0}, 0)));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !namesHold(tcp, 17, 0x11, "OLD-3"); })) << service.logText();
        // The reset's job is about to ask for its save of everything.
        ASSERT_TRUE(service.waitForLog("resertFactorySettingInfo: bSaveIp")) << service.logText();
        ASSERT_TRUE(tcp.send(renameInput(17, 0x11, 0x11, 0, "NEW-0")));
        ASSERT_TRUE(namesHold(tcp, 17, 0x11, "NEW-0"));
        const size_t savesOfAll = occurrencesIn(service.logText(), "save all param\n");
        ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", false));
        ASSERT_TRUE(service.waitForLog("board pullout,slot = 0x11")) << service.logText();
        ASSERT_TRUE(service.waitForLogCount("save all param\n", savesOfAll + 1)) << service.logText();

        ASSERT_TRUE(testsupport::setBoardValid(service, "HDMIx4In", true));
        ASSERT_TRUE(service.waitForLog(boardLoaded)) << service.logText();
        EXPECT_TRUE(namesHold(tcp, 17, 0x11, "NEW-0"));
        EXPECT_FALSE(namesHold(tcp, 17, 0x11, "OLD-3"));
    }
    ASSERT_EQ(service.stop(30000, SIGTERM), 0) << service.logText();

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient tcp;
    ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
    EXPECT_TRUE(namesHold(tcp, 17, 0x11, "NEW-0")) << service.logText();
    EXPECT_FALSE(namesHold(tcp, 17, 0x11, "OLD-3"));
    EXPECT_EQ(service.stop(), 0);
}

namespace {

// Sets the backup flag of netport id (command 0x0b31/0x00).
std::vector<uint8_t> setNetportBackup(uint16_t id, uint8_t flag) {
    return testsupport::buildCommandFrame(
        0x0b31, 0x00, {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8), flag}, 0);
}

// The backup flags of the netport board in slot 25 (block 0x00A1, bit 1 of
// each entry's byte 10), netport by netport; empty when no such block came.
// Blocks the service sends on its own (a factory reset uploads every block
// to the host that asked for it) may come before the answer: passed over.
std::vector<int> netportBackups(testsupport::HostClient& tcp) {
    if (!tcp.send(testsupport::blockReadFrame(0x00A1, {1, 0, 0, 0, 25, 0, 0x84, 0}))) return {};
    constexpr size_t kNetports = 10;
    for (int frame = 0; frame < 512; ++frame) {
        const std::vector<uint8_t> head = tcp.read(8);
        if (head.size() != 8) return {};
        const size_t length = head[3] | (head[4] << 8);
        if (length < 8) continue;
        const std::vector<uint8_t> block = tcp.read(length - 8);
        if (block.size() < 32 + 12 * kNetports || (block[4] | (block[5] << 8)) != 0x00A1 || block[32] != 25) continue;
        std::vector<int> flags;
        for (size_t k = 0; k < kNetports; ++k) flags.push_back((block[32 + 12 * k + 10] >> 1) & 1);
        return flags;
    }
    return {};
}

// The backup flags the board's stored file holds, netport by netport.
std::vector<int> storedBackups(const ServiceFixture& service) {
    const std::string file = P::findJsonFile("s25b132param", workDir(service) + "/outputBoard");
    if (file.empty()) return {};
    std::ifstream in(file);
    const json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc["outputBoardInfo"]["portInfo"].is_array()) return {};
    std::vector<int> flags;
    for (const json& e : doc["outputBoardInfo"]["portInfo"]) flags.push_back(e.value("netportBackup", 0));
    return flags;
}

}  // namespace

// Netports 0 and 1 of the output board set as backup and saved; netport 0
// set back and the board pulled out of the chassis before that change is
// saved; a factory reset (which resets the boards in the chassis) queues its
// save of everything, which supersedes the board's own save. Plugged back,
// and after a stop by SIGTERM and a start, the board holds what the hosts
// were shown, not its older file.
TEST(RestartService, ASaveOfEverythingWithAnOutputBoardOutKeepsWhatTheHostsWereShown) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    const std::vector<int> stored = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<int> shown = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    {
        testsupport::HostClient tcp;
        ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
        ASSERT_TRUE(tcp.send(setNetportBackup(0, 1)));
        ASSERT_TRUE(tcp.send(setNetportBackup(1, 1)));
        ASSERT_TRUE(testsupport::waitUntil([&] { return netportBackups(tcp) == stored; })) << service.logText();
        ASSERT_TRUE(testsupport::waitUntil([&] { return storedBackups(service) == stored; })) << service.logText();

        // A save runs once requests have stopped for 3 s: the pull comes first.
        ASSERT_TRUE(tcp.send(setNetportBackup(0, 0)));
        ASSERT_TRUE(testsupport::waitUntil([&] { return netportBackups(tcp) == shown; })) << service.logText();
        ASSERT_TRUE(testsupport::setBoardValid(service, "RJ45x10Netport", false));
        ASSERT_TRUE(service.waitForLog("board pullout,slot = 0x19")) << service.logText();
        ASSERT_TRUE(tcp.send(testsupport::buildCommandFrame(0x0051, 0x00, {0, 0, 0, 0}, 0)));
        // The reset's job is about to ask for its save of everything.
        ASSERT_TRUE(service.waitForLog("resertFactorySettingInfo: bSaveIp")) << service.logText();
        const size_t savesOfAll = occurrencesIn(service.logText(), "save all param\n");
        ASSERT_TRUE(service.waitForLogCount("save all param\n", savesOfAll + 1)) << service.logText();
        // Written while that save runs, after its first line.
        EXPECT_TRUE(service.waitForLog("save all param: output board slot=25, boardType=132 is out of the chassis, "
                                       "its file holds the values the hosts were shown"))
            << service.logText();

        // Plugged back while that save may still be writing: the board then
        // keeps its values (its own save is part of the batch) rather than
        // reading its file. Either way the plug's load step ends with this
        // line, and the outcome is what the hosts read and what is stored.
        const std::string plugLoaded = "hotPlugLoadParam: output board hot plug ,load param. slot=25, boardType=132";
        const size_t loads = occurrencesIn(service.logText(), plugLoaded);
        ASSERT_TRUE(testsupport::setBoardValid(service, "RJ45x10Netport", true));
        ASSERT_TRUE(service.waitForLogCount(plugLoaded, loads + 1)) << service.logText();
        EXPECT_TRUE(testsupport::waitUntil([&] { return netportBackups(tcp) == shown; })) << service.logText();
        EXPECT_TRUE(testsupport::waitUntil([&] { return storedBackups(service) == shown; })) << service.logText();
    }
    ASSERT_EQ(service.stop(30000, SIGTERM), 0) << service.logText();

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient tcp;
    ASSERT_TRUE(tcp.connectTcp(service.numberAfter("createTcpServer with port: ")));
    EXPECT_EQ(netportBackups(tcp), shown) << service.logText();
    EXPECT_EQ(service.stop(), 0);
}
