/*
 * Runs a real save thread against the steady clock and checks both when packages appear and what
 * they hold. A first request waits while the model is not ready; a second, made after a rename,
 * must wait out the quiet period. Snapshot work passes through a loop door that shares one mutex
 * with the test's own model change. After the thread stops, the test reads the package names, the
 * second package's contents and the names left in both directories.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/RunnerLoopDoor.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/BaseSaveParam.h"
#include "params/mapping/BaseStoreParam.h"
#include "params/ParamsTestSupport.h"
#include "params/save/SaveProcessorParamThread.h"
#include "support/Waits.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using P = COpProcessorParamFile;

namespace {

// Sorts by the index parsed from each name, so the last element is the package with the highest
// index and packages[1] below is the later save.
std::vector<std::string> packagesIn(const std::string& dir) {
    auto out = P::listFiles("zip", "", dir);
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return P::parseFileIdx(a) < P::parseFileIdx(b); });
    return out;
}

}  // namespace

// The real thread with the real clock and the model's readiness flag; the
// test's thread stands in for the main loop.
TEST(SaveThreadEndToEnd, SavesAboutThreeSecondsAfterTheLastChangeOnceReady) {
    testsupport::TempDataRoot root;
    testsupport::OwnModel own;
    paramtest::ensurePreviewBoard(own.tree);
    CDeviceSimulatorHelper* helper = &own.state;
    // Must precede the first request, or that request could be saved before the readiness check
    // below.
    helper->setDeviceParamReady(false);

    // The save thread's snapshots and the test's model changes take turns,
    // as the loop would make them.
    std::mutex modelTurn;
    // Runs the work on the calling thread and returns true once it has run. The mutex keeps a
    // snapshot from reading the name while the test is changing it.
    testsupport::RunnerLoopDoor loop([&modelTurn](const std::function<void()>& work) {
        std::lock_guard<std::mutex> turn(modelTurn);
        work();
        return true;
    });
    // The thread gets plain pointers to the model and the loop, so both are declared before it and
    // destroyed after it.
    SSaveThreadEnv env;
    env.model = helper;
    env.loop = &loop;
    CSaveProcessorParamThread thread(env);
    const std::string packageDir = root.at("/data/local/videoProcessor/saveParam");
    EXPECT_EQ(thread.packageDir(), packageDir);
    thread.start();

    thread.requestSave({ESaveKind::All});
    // Longer than the quiet period of about 3000 ms, so an empty directory shows that readiness
    // held the save back.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(packagesIn(packageDir).empty()) << "saved before ready";
    helper->setDeviceParamReady(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return packagesIn(packageDir).size() >= 1; }));

    char name[64] = "Renamed unit";
    {
        std::lock_guard<std::mutex> turn(modelTurn);
        helper->getDeviceParam().setDeviceName(name);
    }
    // Read before the request, so the measured time cannot come out shorter than the real wait;
    // the bound of 2990 leaves 10 ms of slack.
    const auto requested = Clock::now();
    thread.requestSave({ESaveKind::Basic});
    ASSERT_TRUE(testsupport::waitUntil([&] { return packagesIn(packageDir).size() >= 2; }));
    const auto elapsed = Clock::now() - requested;
    EXPECT_GE(elapsed, std::chrono::milliseconds(2990));
    thread.stop();

    const auto packages = packagesIn(packageDir);
    ASSERT_EQ(packages.size(), 2u);
    const std::regex pattern(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d_idx(\d+)\.zip)");
    for (const auto& p : packages) {
        EXPECT_TRUE(std::regex_match(fs::path(p).filename().string(), pattern)) << p;
        EXPECT_TRUE(parampackage::verifyPackage(p)) << p;
    }
    // Only Basic was requested for this package, yet it must also carry the secure, preview and
    // profile files.
    const auto files = paramtest::zipContents(packages[1]);
    std::string basic;
    bool secure = false, preview = false, profile = false;
    for (const auto& [n, content] : files) {
        if (n.rfind("basicParam_crc", 0) == 0) basic = content;
        secure |= n.rfind("secureParam_crc", 0) == 0;
        preview |= n.rfind("previewBoard/previewBoardParam_crc", 0) == 0;
        profile |= std::regex_match(n, std::regex("profile_md5[0-9a-f]{32}_crc3048558498\\.json"));
    }
    ASSERT_FALSE(basic.empty());
    const auto doc = nlohmann::json::parse(basic);
    // The stored name is encoded text, so it is decoded first; "Renamed unit" is 12 characters,
    // and whatever follows them is not compared.
    EXPECT_EQ(CBaseStoreParam::textToString(doc["basic"]["basic_deviceName"].get<std::string>()).substr(0, 12),
              "Renamed unit");
    EXPECT_TRUE(secure);
    EXPECT_TRUE(preview);
    EXPECT_TRUE(profile);
    // No bare or temporary names in the directories.
    for (const auto& entry : fs::recursive_directory_iterator(thread.workDir())) {
        // The recursive walk also yields subdirectories, whose names need no _crc.
        if (!entry.is_regular_file()) continue;
        const std::string n = entry.path().filename();
        EXPECT_NE(n.find("_crc"), std::string::npos) << n;
    }
    for (const auto& entry : fs::directory_iterator(packageDir)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".tmp-", 0), std::string::npos);
    }
}
