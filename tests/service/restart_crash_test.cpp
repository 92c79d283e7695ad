// Power lost while the service saves: the service is killed (SIGKILL) at
// moments spread around its first save of everything, then started again on
// the same data root. Every package left behind verifies, and the power-on
// load takes the newest one (the last completed save or the one that was
// under way); only with no package at all does it fall back to defaults.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "params/BaseSaveParam.h"
#include "params/ParamFileOps.h"
#include "params/ParamsTestSupport.h"
#include "support/ServiceFixture.h"
#include "util/FileUtils.h"

using P = COpProcessorParamFile;
using testsupport::ServiceFixture;

namespace {

constexpr const char* kPackageDir = "/data/local/videoProcessor/saveParam";
constexpr const char* kDefaults = "process: load param faild, init default param!";
constexpr const char* kDefaultName = "Processor";

std::vector<std::string> packages(const ServiceFixture& service) {
    std::vector<std::string> out;
    for (const std::string& p : P::listFilesOfType("zip", service.root().at(kPackageDir))) {
        if (!P::isTempName(p.substr(p.rfind('/') + 1))) out.push_back(p);
    }
    return out;
}

}  // namespace

TEST(RestartService, AKillDuringASaveNeverCostsTheGoodPackage) {
    ServiceFixture service;
    // Kill moments after the device is ready: before, about when and after
    // the save of everything that the defaults queued runs (its 3 s quiet
    // time counts once the device is ready).
    const int killAfterMs[] = {2500, 3400, 4500};
    for (const int delay : killAfterMs) {
        SCOPED_TRACE("kill " + std::to_string(delay) + " ms after ready");
        // A run that must save: no package to load.
        for (const std::string& p : packages(service)) removeRegularFile(p);
        ASSERT_TRUE(service.start()) << service.logText();
        ASSERT_TRUE(service.waitForLog(kDefaults, 20000)) << service.logText();
        ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready", 20000)) << service.logText();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(service.pid(), SIGKILL);
        service.stop();

        std::string newest;
        for (const std::string& p : packages(service)) {
            EXPECT_TRUE(CBaseSaveParam::verifyPackage(p)) << p;
            if (newest.empty() || P::parseFileIdx(p) > P::parseFileIdx(newest)) newest = p;
        }
        // The newest package holds the device name of the save that made it:
        // nothing changed the defaults' name.
        if (!newest.empty()) EXPECT_EQ(paramtest::deviceNameIn(newest), kDefaultName) << newest;

        ASSERT_TRUE(service.start()) << service.logText();
        ASSERT_TRUE(service.waitForLog("powerOnLoadParam end", 20000)) << service.logText();
        if (newest.empty()) {
            EXPECT_TRUE(service.waitForLog(kDefaults, 5000)) << service.logText();
        } else {
            // The defaults would follow the end line at once; the next step
            // of the job (the OSD redraw) comes after them.
            ASSERT_TRUE(service.waitForLog("initOsd: init osd start", 5000)) << service.logText();
            const std::string log = service.logText();
            EXPECT_NE(log.find("load param file success: " + newest), std::string::npos) << log;
            EXPECT_EQ(log.find(kDefaults), std::string::npos) << log;
        }
        EXPECT_EQ(service.stop(), 0);
    }
}
