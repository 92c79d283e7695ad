/*
 * Installs a package for one of two boards: the program's bytes are copied into an archive under
 * the board's folder, tested for gzip, then unpacked and run by one shell line. Both boards share
 * one upgrade() and differ in the constant profile handed to the base, which keeps a reference to
 * it, so a profile must outlive its upgrader. The result ends as 0 for success, 2 for a package
 * that is not gzip and 3 for a failed shell line.
 */
#include "upgrade/RkBoardUpgrade.h"

#include "platform/Log.h"
#include "platform/Platform.h"
#include "upgrade/RkMainFwUpgrade.h"
#include "util/FileUtils.h"

namespace {
constexpr const char* kAndroidDir = "/data/local/android";
}

// The shell line in upgrade() spells out "update.tar.gz" and "./update", so archive and unpackDir
// must keep these names directly under boardDir.
const SRkBoardProfile CRKFrontBoardUpgrade::kProfile{
    "CRKFrontBoardUpgrade",
    "/data/local/android/FrontBoard",
    "/data/local/android/FrontBoard/update",
    "/data/local/android/FrontBoard/update.tar.gz",
    "CRFrontBoardFwUpgrade error : create upgrade file failed",
    "upgrade rkFront success",
    "upgrade rkFront failed, exit code:{}",
    "CRFrontBoardFwUpgrade upgrade succeed",
};

const SRkBoardProfile CRKPreviewBoardUpgrade::kProfile{
    "CRKPreviewBoardUpgrade",
    "/data/local/android/Preview",
    "/data/local/android/Preview/update",
    "/data/local/android/Preview/update.tar.gz",
    nullptr,
    "upgrade RKPreviewBoard success",
    "upgrade RKPreviewBoard failed, exit code:{}",
    nullptr,
};

CRKBoardUpgrade::CRKBoardUpgrade(const SRkBoardProfile& profile, std::vector<UpgradeChipKey> chips,
        const SFwChipProgram* program, uint16_t requestId, const SFrameRoute& route, CJobCreator creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator), m_profile(profile) {
    logging::debug("{} constructed", m_profile.name);
}

void CRKBoardUpgrade::lockIO(bool lock) { logging::info("{} lockIO: {}", m_profile.name, lock); }

void CRKBoardUpgrade::upgrade() {
    // Nothing of an earlier upgrade of this board may remain.
    removeDirTree(platform::resolvePath(m_profile.boardDir));
    // Creating unpackDir also brings back the board folder removed above, and gives tar -C the
    // folder it needs. The last value is the copy chunk in bytes, 10 MiB: a 25 MiB package is
    // written in pieces of 10, 10 and 5.
    const rkstaging::SUpgradeFileTarget target{m_profile.unpackDir, m_profile.archive, 10485760};
    const std::string path = rkstaging::createUpgradeFile(m_program, target, [this](const std::string& file) {
        if (m_profile.createFailedLine != nullptr) logging::error("{}", m_profile.createFailedLine);
        return file;
    });
    if (!rkstaging::isGzipFile(path)) {
        logging::error("{} error : upgrade file format not supported", m_profile.name);
        removeDirTree(platform::resolvePath(m_profile.boardDir));
        setUpgradeResult(2);
        setUpgradePercent(10000);
        reportUpgradeStatus();
        return;
    }
    rkstaging::SUnpackStep step;
    // The && chain runs update.sh just when the unpacking worked, and source keeps it in the same
    // shell, with the update folder as its working directory.
    step.command = std::string("cd ") + m_profile.boardDir + "/" + " && tar zxvf update.tar.gz -C " +
                   m_profile.unpackDir + "  && cd ./update && source update.sh";
    step.final = true;
    step.outcome = [this](bool succeeded) {
        if (succeeded) {
            logging::info("{}", m_profile.successLine);
            platform::runShellCommand(std::string("chmod -R 777 ") + kAndroidDir);
            setUpgradeResult(0);
        } else {
            // The format string comes from the profile, so fmt cannot check it while compiling; it
            // must keep its single {} for the exit code.
            logging::error(fmt::runtime(m_profile.failureLine), lastShellExitCode());
            setUpgradeResult(3);
        }
    };
    step.completionLine = m_profile.completionLine;
    rkstaging::upgradeGzip(*this, path, step);
}

CRKFrontBoardUpgrade::CRKFrontBoardUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program,
        uint16_t requestId, const SFrameRoute& route, CJobCreator creator)
    : CRKBoardUpgrade(kProfile, std::move(chips), program, requestId, route, creator) {}

CRKPreviewBoardUpgrade::CRKPreviewBoardUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program,
        uint16_t requestId, const SFrameRoute& route, CJobCreator creator)
    : CRKBoardUpgrade(kProfile, std::move(chips), program, requestId, route, creator) {}
