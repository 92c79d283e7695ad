/*
 * Two upgrades that share little but their base class. The image-library one copies its package
 * into a work folder, tests that it is a zip and copies it over the installed application while
 * the partition is writable. The other takes an image already lying at a fixed path and hands that
 * path to the platform's update service.
 */
#include "upgrade/RkImageUpgrade.h"

#include <filesystem>

#include "platform/Log.h"
#include "platform/Platform.h"
#include "upgrade/RkMainFwUpgrade.h"
#include "util/FileUtils.h"

CRKImageLibUpgrade::CRKImageLibUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const SFrameRoute& route, CJobCreator creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {
    logging::debug("CRKImageLibUpgrade constructed");
}

void CRKImageLibUpgrade::lockIO(bool lock) { logging::info("CRKImageLibUpgrade lockIO: {}", lock); }

void CRKImageLibUpgrade::upgrade() {
    removeDirTree(platform::resolvePath(kWorkDir));
    static constexpr rkstaging::SUpgradeFileTarget kTarget{kWorkDir, kPackage, 10240};
    const std::string path = rkstaging::createUpgradeFile(m_program, kTarget, [](const std::string& file) {
        logging::error("CRKImageLibUpgrade error : create upgrade file failed");
        return file;
    });
    // An APK is a ZIP archive, hence this test where the board packages are tested for gzip.
    if (!rkstaging::isZipFile(path)) {
        logging::error("CRKImageLibUpgrade error : upgrade file format not supported");
        setUpgradeResult(2);
        setUpgradePercent(10000);
        reportUpgradeStatus();
        return;
    }
    rkstaging::SUnpackStep step;
    step.command = "cp -f " + path + " " + kInstalled;
    step.final = true;
    step.before = [] {
        platform::runShellCommand("mount -o rw,remount /system_ext");
        platform::runShellCommand("sync");
    };
    // upgradeGzip calls outcome before after, so the chmod still finds the partition writable;
    // once it is read-only again the mode could not be changed.
    step.outcome = [this](bool succeeded) {
        if (succeeded) {
            logging::info("upgrade RKImageLib success");
            platform::runShellCommand(std::string("chmod -R 777 ") + kInstalled);
            setUpgradeResult(0);
            platform::runShellCommand("sync");
        } else {
            logging::error("upgrade RKImageLib failed, exit code:{}", lastShellExitCode());
            setUpgradeResult(3);
        }
    };
    // The partition goes back to read-only whatever the copy did.
    step.after = [] { platform::runShellCommand("mount -o ro,remount /system_ext"); };
    step.completionLine = "CRKImageLibUpgrade upgrade succeed";
    // The helper looks at no format: it logs the path and runs the step, so it serves a plain copy
    // as well.
    rkstaging::upgradeGzip(*this, path, step);
}

// The base gets no chips and a null program, because upgrade() works from kImagePath alone.
CRKImgFwUpgrade::CRKImgFwUpgrade(const std::string& /*path*/, uint16_t requestId, const SFrameRoute& route,
        CJobCreator creator)
    : CFwUpgradeBase({}, nullptr, requestId, route, creator, kImageJobType) {
    logging::info(" 2{} constructed", m_name);
}

void CRKImgFwUpgrade::lockIO(bool lock) { logging::info("{} lock:{}", "lockIO", lock); }

void CRKImgFwUpgrade::upgrade() {
    lockIO(true);
    const std::string local = platform::resolvePath(kImagePath);
    if (isRegularFile(local)) {
        std::error_code ec;
        // The error_code overload reports a failure through ec instead of throwing, so the job
        // goes on to the start request.
        std::filesystem::permissions(local, std::filesystem::perms::all, ec);
        platform::runShellCommand("sync");
        platform::runShellCommand("pm enable android.rockchip.update.service");
        platform::runShellCommand(
            "am start  -n  android.rockchip.update.service/.UpdateAndRebootActivity --es "
            "android.rockchip.update.extra.IMAGE_PATH " +
            std::string(kImagePath));
        // Result 0 means the image was found and the start was requested; the installation itself
        // goes on in the update service.
        setUpgradeResult(0);
    } else {
        setUpgradeResult(2);
    }
    lockIO(false);
}
