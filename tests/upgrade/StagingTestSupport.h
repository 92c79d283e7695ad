#pragma once
// The frame of the staging upgraders' tests: a fresh data root, the archive
// readers of the development shell (handed to each upgrader), waits of no length, a package program
// record, and every status the chip's entry took, in order.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UpgradeTestSupport.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/UpgradeFileManager.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "support/FakeModelServices.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/HandedLinks.h"
#include "upgrade/FwFileUnpack.h"
#include "upgrade/FwUpgradeBase.h"
#include "util/ShellArchiveTools.h"

namespace upgradetest {

class StagingTest : public ::testing::Test {
protected:
    static constexpr UpgradeChipKey kKey{0xFF00, 0xF0, 0, 3, 0};

    StagingTest() {
        files().clearUpgradeStatus();
        // The entry the scheduler writes before the upgrader runs.
        files().setChipUpgradeStatus(kKey, 255u << 16);
        entries.push_back(255u << 16);
        services.onUpload = [this](const std::vector<uint16_t>&) {
            std::lock_guard<std::mutex> lock(m_entriesMutex);
            entries.push_back(files().getChipUpgradeStatus().at(kKey));
        };
    }

    CUpgradeFileManager& files() { return own.state.getUpgradeFileManager(); }
    const CUpgradeFileManager& files() const { return own.state.getUpgradeFileManager(); }

    // A package on the data root holding these bytes as its one program.
    const SFwChipProgram* program(const std::string& bytes) {
        return writeProgramPackage(reader, root.path() + "/pkg.fw", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }

    // Runs the upgrader the way the pool's upgrade worker does.
    void runJob(const std::shared_ptr<CFwUpgradeBase>& upgrader) {
        upgrader->setUploads(&services);  // as the manager hands it its uploads
        upgrader->setModel(&own.state);
        upgrader->setArchiveTools(&archiveTools);  // as the manager hands it app's readers
        CUpgradeWorker worker;
        ASSERT_TRUE(worker.canHandle(upgrader));
        worker.process(upgrader);
    }

    uint32_t finalEntry() const { return files().getChipUpgradeStatus().at(kKey); }
    bool exists(const std::string& devicePath) const { return std::filesystem::exists(root.at(devicePath)); }
    std::vector<std::string> commands() const { return platform::recordedShellCommands(); }
    bool ran(const std::string& line) const {
        const auto all = commands();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
    testsupport::FakeModelServices services;
    platform::ScopedWaitPercent noWaits{0};
    CShellArchiveTools archiveTools;
    CFwFileUnpack reader{[](uint8_t, int, uint8_t) { return std::map<uint16_t, SFwChipOfSlot>{}; }};
    std::vector<uint32_t> entries;

private:
    std::mutex m_entriesMutex;
};

inline std::string asText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace upgradetest
